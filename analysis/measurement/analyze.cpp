// The measurement analysis; see analyze.h.
#include "analyze.h"

#include "deconvolver.h"
#include "highpass.h"
#include "resample.h"
#include "spectra.h"
#include "parallel.h"
#include <optional>
#include "error.h"
#include "logswgen.h"
#include "timing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <future>
#include <map>
#include <memory>
#include <numeric>

namespace lsg
{
namespace
{
// Clipping: three or more equal samples in a row at or above this magnitude (full
// scale less 1 LSB of 16 bits), the flat top a converter gives; a sweep that only
// reaches full scale has no two equal neighbours there.
const double kClipLevel = 0.99997;
// A loopback pulse must reach −60 dBFS and stand 20 dB above the channel's noise.
const double kMinPulseLevel = 1e-3;
const double kMinPulseToNoise = 10.0;
// A first cycle may start this far before the recording (a latency measured as a hair
// below 0), samples.
const double kEarliestFirstCycleSamples = 1.0;
// A pulse further than this from the fitted line is misplaced, samples.
const double kMisplacedPulseSamples = 0.5;
// The clocks of one measurement differ by parts per million (±200 ppm is a poor
// interface already): a drift of a percent or more comes from misplaced pulses, and
// resampling by it would make the recording up to a million times longer.
const double kMaxDriftPpm = 10000.0;
// The high-pass before deconvolution, this many octaves below the band.
const double kHighPassOctavesBelowBand = 2.0;
// Harmonic windows: each starts this fraction of the gap to the next order before its
// arrival; an order whose window would be shorter than kMinHarmonicWindowSamples, or
// reach into the linear response, is not separated.
const double kHarmonicPreFraction = 0.1;
const int64_t kMinHarmonicWindowSamples = 32;
// Harmonic levels: points per octave and the width of the band averaged at each, octaves.
const int kLevelPointsPerOctave = 12;
const double kLevelBandOctaves = 1.0 / 6.0;
// The stretch of a response where its noise is measured: 1/256 of the sweep (4 ms of a
// 1 s sweep, so that its top 0.4 % in time is missed), at least 1024 samples.
const int64_t kNoiseStretchFraction = 256;
const int64_t kMinNoiseSamples = 1024;
// A harmonic whose window holds less than twice the noise power is below the noise.
const double kBelowNoiseRatio = 2.0;

std::string Num(double v, int decimals = 2)
{
   char text[64];
   std::snprintf(text, sizeof text, "%.*f", decimals, v);
   return text;
}

void CheckLoopback(int loopback, int channels)
{
   if (loopback < 0 || loopback > channels)
      throw AnalysisError("--loopback " + std::to_string(loopback) + " names no channel of the recording, which has " +
                          std::to_string(channels));
   if (loopback > 0 && channels < 2)
      throw AnalysisError("the recording has one channel, so with --loopback no microphone is left");
}

// The one FFT size of every cycle's deconvolution: the cycle plus room for a noise
// estimate between the linear response's window and the harmonics' region (the last Ns
// samples).
int64_t DeconvolutionSize(const Excitation &e)
{
   return FastFftSize(e.cycleSamples + e.sweepSamples / 4);
}

struct Timing
{
   double latency = 0;               // recording samples, before compensation
   std::optional<double> driftPpm;   // measured
   bool fromLoopback = false;
   std::optional<double> onePulseAt; // the nominal centre of the only pulse found
};

// The clock drift from the repetitions' impulse responses, when the loopback gave one
// pulse only: the direct sound of every cycle of the first sweep channel at the first
// microphone, placed on the nominal grid from `latency`, moves by drift × j × Nc
// samples from cycle to cycle. None with fewer than two cycles.
std::optional<double> DriftFromResponses(const Excitation &e, const std::vector<float> &mic, double latency)
{
   if (e.repetitions < 2)
      return std::nullopt;
   Deconvolver deconvolver(DeconvolutionSize(e), e.rateHz, e.startHz, e.endHz, std::vector<std::complex<double>>());
   NoiseSpectrum none;
   std::vector<double> nominal, direct;
   for (int j = 0; j < e.repetitions; ++j)
   {
      const double start = latency + static_cast<double>(j) * static_cast<double>(e.cycleSamples);
      const int64_t first = static_cast<int64_t>(std::floor(start));
      if (first < 0 || first + e.sweepSamples > static_cast<int64_t>(mic.size()))
         return std::nullopt;
      const int64_t available = std::min<int64_t>(e.cycleSamples, static_cast<int64_t>(mic.size()) - first);
      deconvolver.Run(mic.data() + first, available, deconvolver.Inverse(e.cycles[static_cast<std::size_t>(j)], none, e.cycleSamples),
                      start - static_cast<double>(first));
      nominal.push_back(static_cast<double>(j) * static_cast<double>(e.cycleSamples));
      direct.push_back(deconvolver.LastDirectSound());
   }
   return FitLine(nominal, direct).slope * 1e6;
}

Timing MeasureTiming(const Excitation &e, const std::vector<float> &loop, int channel, int threads,
                     AnalysisResult &result)
{
   Timing t;
   t.fromLoopback = true;
   const PulseSearch found =
      FindPulses(loop.data(), static_cast<int64_t>(loop.size()), e.pulseSamples, e.cycleSamples / 2, threads);
   if (found.starts.empty() || found.amplitude < kMinPulseLevel || found.amplitude < kMinPulseToNoise * found.noiseRms)
      throw AnalysisError("the loopback channel " + std::to_string(channel) + " holds no pulse: its strongest " +
                          std::to_string(e.pulseSamples) + "-sample stretch is at " +
                          Num(20 * std::log10(std::max(found.amplitude, 1e-30)), 1) + " dBFS");
   // The first pulse found starts cycle 1; the others belong to the cycle nearest to
   // their nominal distance from it.
   std::vector<double> nominal, measured;
   std::vector<int> cycles;
   const double centre = 0.5 * static_cast<double>(e.pulseSamples - 1);
   const int64_t first = found.starts.front();
   for (int64_t s : found.starts)
   {
      const int j = static_cast<int>(std::llround(static_cast<double>(s - first) / static_cast<double>(e.cycleSamples)));
      if (j >= e.repetitions || (!cycles.empty() && cycles.back() == j))
      {
         AnalysisFlag f;
         f.flag = "pulse_misplaced";
         f.message = "the loopback channel has a pulse at sample " + std::to_string(s) +
                     " where the signal has none";
         result.flags.push_back(f);
         continue;
      }
      // The line goes through the pulses' centres: a drifting clock stretches each pulse
      // about its centre, which the fit to the ideal shape finds.
      cycles.push_back(j);
      nominal.push_back(static_cast<double>(j) * static_cast<double>(e.cycleSamples) + static_cast<double>(e.pulseOffset) +
                        centre);
      measured.push_back(PulseStart(loop.data(), static_cast<int64_t>(loop.size()), s, e.pulseSamples) + centre);
   }
   for (int j = 0, k = 0; j < e.repetitions; ++j)
   {
      if (k < static_cast<int>(cycles.size()) && cycles[static_cast<std::size_t>(k)] == j)
      {
         ++k;
         continue;
      }
      AnalysisFlag f;
      f.flag = "pulse_missing";
      f.cycle = j + 1;
      f.message = "the pulse of cycle " + std::to_string(j + 1) + " is missing from the loopback channel";
      result.flags.push_back(f);
   }
   const LineFit fit = FitLine(nominal, measured);
   if (measured.size() >= 2)
   {
      t.latency = fit.intercept;
      t.driftPpm = (fit.slope - 1.0) * 1e6;
   }
   else
   {
      t.latency = measured.front() - nominal.front();
      t.onePulseAt = nominal.front();
   }
   for (std::size_t i = 0; i < measured.size(); ++i)
   {
      PulseTiming p;
      p.cycle = cycles[i] + 1;
      p.start = measured[i] - centre;
      p.residual = measured.size() >= 2 ? fit.residuals[i] : 0.0;
      result.pulses.push_back(p);
      if (std::fabs(p.residual) > kMisplacedPulseSamples)
      {
         AnalysisFlag f;
         f.flag = "pulse_misplaced";
         f.cycle = p.cycle;
         f.message = "the pulse of cycle " + std::to_string(p.cycle) + " is " + Num(p.residual, 3) +
                     " samples off the line through the others";
         result.flags.push_back(f);
      }
   }
   return t;
}

// Where a microphone hears only noise: the last quarter of every cycle's silence, where
// the room has gone quiet; in recording samples, the first cycle at `firstCycle` and the
// recording's clock `ratio` times the playback's.
std::vector<std::pair<int64_t, int64_t>> LateSilences(const Excitation &e, double firstCycle, double ratio)
{
   std::vector<std::pair<int64_t, int64_t>> stretches;
   const int64_t cycles = static_cast<int64_t>(e.sweepChannels) * e.repetitions;
   const int64_t quiet = e.sweepSamples + 3 * e.silenceSamples / 4;
   for (int64_t c = 0; c < cycles; ++c)
   {
      const int64_t start = static_cast<int64_t>(std::floor(firstCycle + static_cast<double>(c * e.cycleSamples) * ratio));
      stretches.emplace_back(start + std::llround(static_cast<double>(quiet) * ratio),
                             start + std::llround(static_cast<double>(e.cycleSamples) * ratio));
   }
   return stretches;
}

// The rounding noise of the samples, mean square a sample: a step of q gives q²/12; a
// float rounds to half a unit in the last place, 2^-24 |x|, so 2^-48 x² / 3 (floats are
// how the analysis holds every recording, so that is the least).
double QuantisationNoise(const std::vector<float> &x, int integerBits)
{
   double power = 0;
   for (float v : x)
      power += static_cast<double>(v) * v;
   power /= static_cast<double>(std::max<std::size_t>(1, x.size()));
   double noise = power * std::ldexp(1.0, -48) / 3.0;
   // An integer step is 2^−(bits − 1) of full scale.
   if (integerBits)
      noise = std::max(noise, std::ldexp(1.0, -2 * (integerBits - 1)) / 12.0);
   return noise;
}

// Where sample i of a circular block of n samples is stored (i may be negative), and the
// place after `at`: one division per stretch instead of one per sample.
std::size_t Circular(int64_t i, int64_t n)
{
   return static_cast<std::size_t>(((i % n) + n) % n);
}
std::size_t NextCircular(std::size_t at, std::size_t n)
{
   return at + 1 == n ? 0 : at + 1;
}

double MeanSquare(const RealBuffer &h, int64_t from, int64_t to)
{
   const int64_t n = static_cast<int64_t>(h.size());
   double sum = 0;
   int64_t count = 0;
   for (std::size_t at = Circular(from, n); from + count < to; ++count, at = NextCircular(at, h.size()))
   {
      const double v = h[at];
      sum += v * v;
   }
   return count ? sum / static_cast<double>(count) : 0.0;
}

// Mean |X|² over the band of kLevelBandOctaves around f.
double BandPower(const SpectrumBuffer &X, double f, double binHz)
{
   const double half = std::exp2(0.5 * kLevelBandOctaves);
   const int64_t lo = static_cast<int64_t>(std::ceil(f / half / binHz));
   const int64_t hi = std::min<int64_t>(static_cast<int64_t>(X.size()) - 1, static_cast<int64_t>(std::floor(f * half / binHz)));
   double sum = 0;
   int64_t count = 0;
   for (int64_t k = std::max<int64_t>(lo, 1); k <= hi; ++k, ++count)
      sum += std::norm(X[static_cast<std::size_t>(k)]);
   return count ? sum / static_cast<double>(count) : 0.0;
}

// A copy of h from `from` (circular) for `count` samples, as floats.
std::vector<float> Cut(const RealBuffer &h, int64_t from, int64_t count)
{
   const int64_t n = static_cast<int64_t>(h.size());
   std::vector<float> out(static_cast<std::size_t>(count));
   std::size_t at = Circular(from, n);
   for (float &v : out)
   {
      v = static_cast<float>(h[at]);
      at = NextCircular(at, h.size());
   }
   return out;
}

// A window of h (circular) from `from` to `to`, rising by a raised cosine over its first
// `fadeIn` samples and falling over its last `fadeOut`, written to out[0 … to − from).
void Window(const RealBuffer &h, int64_t from, int64_t to, int64_t fadeIn, int64_t fadeOut, double *out)
{
   const int64_t n = static_cast<int64_t>(h.size());
   const double pi = 3.14159265358979323846;
   std::size_t at = Circular(from, n);
   for (int64_t i = from; i < to; ++i, at = NextCircular(at, h.size()))
   {
      double g = 1.0;
      if (i - from < fadeIn)
         g = 0.5 - 0.5 * std::cos(pi * static_cast<double>(i - from) / static_cast<double>(fadeIn));
      else if (to - 1 - i < fadeOut)
         g = 0.5 - 0.5 * std::cos(pi * static_cast<double>(to - 1 - i) / static_cast<double>(fadeOut));
      out[i - from] = g * h[at];
   }
}

// The spectrum of a window of h (as Window) in `slot` of `spectra`, and its size.
const SpectrumBuffer &WindowSpectrum(BlockSpectra &spectra, int slot, const RealBuffer &h, int64_t from, int64_t to,
                                     int64_t fadeIn, int64_t fadeOut, int64_t &size)
{
   Window(h, from, to, fadeIn, fadeOut, spectra.Block(static_cast<std::size_t>(to - from), slot));
   return spectra.Transform(slot, size);
}

// 10 log10(num / den) of two powers, each taken as at least 1e-300 (−3000 dB). The
// difference of the logarithms, not the logarithm of the quotient: a quotient of a
// silent and a loud power would underflow to 0 (or overflow) and give an infinity.
double PowerRatioDb(double num, double den)
{
   const double kFloor = 1e-300;
   return 10.0 * (std::log10(std::max(num, kFloor)) - std::log10(std::max(den, kFloor)));
}

// The responses are kept as 32-bit floats. A recording loud enough that the filters, the
// resampler or the deconvolution carry a sample past the largest float (about 3.4e38)
// has no response to report: refused, naming the response and the recording's peak.
void RequireFinite(const std::vector<float> &samples, const std::string &what, double recordingPeak)
{
   for (float v : samples)
      if (!std::isfinite(v))
      {
         char peak[32];
         std::snprintf(peak, sizeof peak, "%.3g", recordingPeak);
         throw AnalysisError(what + " leaves the range of 32-bit floats: the recording's samples (up to " + peak +
                             ") are too large to analyse");
      }
}

// Points of an energy-time curve.
const int64_t kEnergyTimePoints = 2000;

EnergyTime EnergyTimeCurve(const RealBuffer &h, int64_t from, int64_t to, double rateHz)
{
   EnergyTime e;
   const int64_t n = static_cast<int64_t>(h.size());
   const int64_t step = std::max<int64_t>(1, (to - from) / kEnergyTimePoints);
   for (int64_t i = from; i < to; i += step)
   {
      double peak = 0;
      for (int64_t k = i; k < std::min(to, i + step); ++k)
      {
         const double v = h[static_cast<std::size_t>(((k % n) + n) % n)];
         peak = std::max(peak, v * v);
      }
      e.timeS.push_back(static_cast<double>(i) / rateHz);
      e.levelDb.push_back(10.0 * std::log10(std::max(peak, 1e-30)));
   }
   return e;
}

struct HarmonicWindow
{
   int order;
   double delay;        // samples before the linear response: P log2 n
   int64_t from, to;    // window, relative to the linear response's sample 0
   double topHz;        // highest excitation frequency whose harmonic lies in the band
};

// The slots of BlockSpectra: the fundamental's spectrum stays while the harmonics' come.
const int kFundamentalSlot = 0, kHarmonicSlot = 1;

// What every cycle's analysis shares: set up once, then only read.
struct CycleContext
{
   const Excitation &e;
   const AnalysisOptions &options;
   int64_t irSamples;
   double recordingPeak;                 // for the refusal of a response past the float range
   double lowHz;                         // the sweep's lowest frequency
   std::vector<HarmonicWindow> windows;  // upward log sweeps: the orders separated
   int64_t noiseFrom, noiseTo;           // where the response holds noise only
   double ratio;                         // recording clock / playback clock, when compensated; else 1
};

// What a thread keeps from one cycle to the next.
struct Workspace
{
   BlockSpectra spectra;
   std::vector<float> padded, resampled;   // a cycle's stretch of a drifting recording
};

// Recording samples resampled before and after a cycle's stretch, so that the
// resampler's start and end lie outside it (its filter is far shorter).
const int64_t kResampleMarginSamples = 4096;

// Samples [from, from + count) of x, with zeros where they lie outside it: `x` itself
// when they all lie inside, else a copy in `padded`.
const float *Stretch(const std::vector<float> &x, int64_t from, int64_t count, std::vector<float> &padded)
{
   const int64_t size = static_cast<int64_t>(x.size());
   if (from >= 0 && from + count <= size)
      return x.data() + from;
   padded.assign(static_cast<std::size_t>(count), 0.0f);
   for (int64_t i = std::max<int64_t>(0, -from); i < count && from + i < size; ++i)
      padded[static_cast<std::size_t>(i)] = x[static_cast<std::size_t>(from + i)];
   return padded.data();
}

// One cycle of one sweep channel at one microphone: `x` the microphone (filtered, on the
// recording's clock), the cycle beginning to play at sample `start` of the playback
// clock. A drifting recording's stretch is resampled back onto the playback clock first,
// by the exact ratio, with a margin on both sides. `ir` comes with its channel, cycle and
// microphone set; flags raised go to `flags`.
void AnalyzeCycle(const CycleContext &c, const std::vector<float> &x, double start, const SweepInverse &inverse,
                  Deconvolver &deconvolver, Workspace &work, IrResult &ir, std::vector<AnalysisFlag> &flags)
{
   const Excitation &e = c.e;
   const double fs = e.rateHz;
   const int64_t irSamples = c.irSamples;
   const float *from = nullptr;
   int64_t available = 0;
   double advance = 0;
   if (c.ratio != 1.0)
   {
      // Resampled output m lies at recording position first + m × ratio.
      const double at = start * c.ratio;
      const int64_t first = static_cast<int64_t>(std::floor(at)) - kResampleMarginSamples;
      const int64_t count =
         static_cast<int64_t>(std::ceil(static_cast<double>(e.cycleSamples) * c.ratio)) + 2 * kResampleMarginSamples;
      Resample(Stretch(x, first, count, work.padded), static_cast<std::size_t>(count), (c.ratio - 1.0) * 1e6,
               work.resampled);
      const double begins = (at - static_cast<double>(first)) / c.ratio;
      const int64_t whole = static_cast<int64_t>(std::floor(begins));
      advance = begins - static_cast<double>(whole);
      from = work.resampled.data() + whole;
      available = std::min<int64_t>(e.cycleSamples, static_cast<int64_t>(work.resampled.size()) - whole);
   }
   else
   {
      // A first cycle measured to start a fraction of a sample before the recording
      // begins has silence before it.
      const int64_t first = static_cast<int64_t>(std::floor(start));
      advance = start - static_cast<double>(first);
      from = Stretch(x, first, e.cycleSamples, work.padded);
      available = std::min<int64_t>(e.cycleSamples, static_cast<int64_t>(x.size()) - first);
   }
   const RealBuffer &h = deconvolver.Run(from, available, inverse, advance);

   ir.levelDb = e.levelsDb[static_cast<std::size_t>(ir.cycle - 1)];
   ir.ir = Cut(h, 0, irSamples);
   const std::string name = "the impulse response of channel " + std::to_string(ir.channel) + ", cycle " +
                            std::to_string(ir.cycle) + ", microphone " + std::to_string(ir.mic);
   RequireFinite(ir.ir, name, c.recordingPeak);
   std::size_t peakAt = 0;
   double peak = 0;
   for (std::size_t i = 0; i < ir.ir.size(); ++i)
      if (std::fabs(ir.ir[i]) > peak)
      {
         peak = std::fabs(ir.ir[i]);
         peakAt = i;
      }
   ir.inverted = ir.ir[peakAt] < 0;
   ir.noiseMeanSquare = c.noiseTo > c.noiseFrom ? MeanSquare(h, c.noiseFrom, c.noiseTo)
                                                : MeanSquare(h, irSamples - irSamples / 10, irSamples);
   ir.peakToNoiseDb = PowerRatioDb(peak * peak, ir.noiseMeanSquare);

   if (!c.windows.empty())
   {
      // The fundamental over the linear window, the same edges as the harmonics.
      const int64_t linearPre = static_cast<int64_t>(std::floor(kHarmonicPreFraction * e.samplesPerOctave));
      int64_t size1 = 0, sizeN = 0;
      const SpectrumBuffer &H1 =
         WindowSpectrum(work.spectra, kFundamentalSlot, h, -linearPre, irSamples, linearPre / 2, linearPre / 2, size1);
      const double bin1Hz = fs / static_cast<double>(size1);
      const RealBuffer &high = deconvolver.Above();
      for (const HarmonicWindow &w : c.windows)
      {
         HarmonicResult hr;
         hr.order = w.order;
         const int64_t arrival = static_cast<int64_t>(std::llround(-w.delay));
         hr.ir = Cut(high, arrival, std::max<int64_t>(1, w.to - arrival));
         RequireFinite(hr.ir, "harmonic " + std::to_string(w.order) + " of " + name, c.recordingPeak);
         hr.meanSquare = MeanSquare(high, w.from, w.to);
         hr.belowNoise = hr.meanSquare < kBelowNoiseRatio * ir.noiseMeanSquare;
         // Fading in over the first half of the stretch before the arrival and out over
         // the last tenth of the window.
         const int64_t pre = arrival - w.from;
         const SpectrumBuffer &Hn =
            WindowSpectrum(work.spectra, kHarmonicSlot, high, w.from, w.to, pre / 2, (w.to - w.from) / 10, sizeN);
         const double binNHz = fs / static_cast<double>(sizeN);
         const double edge = std::exp2(0.5 * kLevelBandOctaves);
         for (int i = 0;; ++i)
         {
            const double f = c.lowHz * edge * std::exp2(static_cast<double>(i) / kLevelPointsPerOctave);
            if (f * edge > w.topHz)
               break;
            const double p1 = BandPower(H1, f, bin1Hz), pn = BandPower(Hn, w.order * f, binNHz);
            hr.freqHz.push_back(f);
            hr.levelDb.push_back(PowerRatioDb(pn, p1));
         }
         if (hr.belowNoise)
         {
            AnalysisFlag f;
            f.flag = "harmonic_below_noise";
            f.channel = ir.channel;
            f.cycle = ir.cycle;
            f.mic = ir.mic;
            f.order = w.order;
            f.message = "harmonic " + std::to_string(w.order) + " of channel " + std::to_string(ir.channel) + ", cycle " +
                        std::to_string(ir.cycle) + ", microphone " + std::to_string(ir.mic) + " is below the noise";
            flags.push_back(f);
         }
         ir.harmonics.push_back(std::move(hr));
      }
   }
   if (c.options.energyTime)
   {
      const int64_t energyFrom = c.windows.empty() ? -irSamples / 10 : c.windows.back().from;
      ir.energyTime = EnergyTimeCurve(h, energyFrom, irSamples, fs);
      for (const HarmonicWindow &w : c.windows)
         ir.energyTime.windows.push_back(
            {"H" + std::to_string(w.order), static_cast<double>(w.from) / fs, static_cast<double>(w.to) / fs});
      ir.energyTime.windows.push_back({"linear", 0.0, static_cast<double>(irSamples) / fs});
   }
}
}

namespace
{
// The length of every impulse response, samples (checked where the analysis reports it).
int64_t IrSamples(const Excitation &e, const AnalysisOptions &options)
{
   return options.irLengthS ? static_cast<int64_t>(std::llround(*options.irLengthS * e.rateHz)) : e.silenceSamples;
}

int AnalysisThreads(const Excitation &e, const AnalysisOptions &options)
{
   if (options.threads > 0)
      return options.threads;
   // A deconvolving thread holds two real and three complex buffers of the FFT size and
   // the transform of the fundamental's window (twice the response, padded, real and
   // complex): about 64 bytes a point and 32 a response sample.
   return DefaultAnalysisThreads(64.0 * static_cast<double>(DeconvolutionSize(e)) +
                                 32.0 * static_cast<double>(IrSamples(e, options)));
}

// What the deconvolutions of a signal share: the deconvolver (with the response above the
// harmonics' corner when there are harmonic windows), the windows, and where a response
// holds noise only.
struct Prepared
{
   std::unique_ptr<Deconvolver> deconvolver;
   std::vector<HarmonicWindow> windows;
   int64_t noiseFrom = 0, noiseTo = 0;
};

Prepared Prepare(const Excitation &e, const AnalysisOptions &options)
{
   Prepared p;
   const double fs = e.rateHz;
   const int64_t irSamples = IrSamples(e, options);
   const double lowHz = std::min(e.startHz, e.endHz), highHz = std::max(e.startHz, e.endHz);
   const double highPassHz = lowHz * std::exp2(-kHighPassOctavesBelowBand);
   const int64_t size = DeconvolutionSize(e);
   p.deconvolver = std::make_unique<Deconvolver>(size, fs, e.startHz, e.endHz, HighPassResponse(fs, highPassHz, size));
   // Response sample t sees the recorded samples [t, t + Ns) through the inverse: beyond
   // the silence that window runs past the cycle into the zero padding, and what it misses
   // is the noise of the sweep's last (t − silence) samples, its highest frequencies, where
   // the inverse of a log sweep gains most. The noise is taken where that is at most
   // 1/kNoiseStretchFraction of the sweep, right after the response's window.
   p.noiseFrom = std::max(irSamples, e.silenceSamples);
   p.noiseTo = std::min<int64_t>(size - e.sweepSamples,
                                 p.noiseFrom + std::max<int64_t>(kMinNoiseSamples, e.sweepSamples / kNoiseStretchFraction));

   // Harmonic windows (upward log sweep only).
   if (e.sweepType == kLogSweep && e.endHz > e.startHz && e.samplesPerOctave > 0)
   {
      const double P = e.samplesPerOctave;
      for (int n = 2; n <= options.harmonics; ++n)
      {
         const double delay = P * std::log2(n);
         const double gapAfter = P * std::log2(static_cast<double>(n + 1) / n);   // to order n + 1
         const double gapBefore = P * std::log2(static_cast<double>(n) / (n - 1)); // to order n − 1
         const double preBefore = kHarmonicPreFraction * gapBefore;   // of order n − 1 (or the linear)
         HarmonicWindow w;
         w.order = n;
         w.delay = delay;
         w.from = static_cast<int64_t>(std::floor(-delay - kHarmonicPreFraction * gapAfter));
         w.to = std::min<int64_t>(static_cast<int64_t>(std::floor(-delay + gapBefore - preBefore)),
                                  static_cast<int64_t>(std::floor(-delay)) + irSamples);
         w.topHz = std::min(highHz, 0.5 * fs) / n;
         if (n * lowHz >= 0.5 * fs || w.to - w.from < kMinHarmonicWindowSamples || size + w.from < p.noiseFrom)
            break;
         p.windows.push_back(w);
      }
   }
   // The harmonics start at 2 f1: what lies below belongs to the fundamental.
   if (!p.windows.empty())
      p.deconvolver->KeepAbove(2.0 * lowHz);
   return p;
}
}

AnalysisResult Analyze(const Excitation &e, Recording &rec, const AnalysisOptions &options,
                       const AnalysisProgress &progress)
{
   AnalysisResult result;
   const double fs = e.rateHz;
   result.rateHz = rec.info.rateHz;
   result.startHz = e.startHz;
   result.endHz = e.endHz;
   const int channels = static_cast<int>(rec.channels.size());
   CheckLoopback(options.loopback, channels);
   if (options.loopback > 0 && !e.pulses)
      throw AnalysisError("--loopback " + std::to_string(options.loopback) + " needs a signal with control pulses; this one has none");

   std::vector<int> micChannels;   // 0-based recording channels, in order
   for (int c = 0; c < channels; ++c)
      if (c + 1 != options.loopback)
         micChannels.push_back(c);

   const int threads = AnalysisThreads(e, options);
   // The deconvolver's tables and the harmonic windows depend on the signal only: made
   // while the recording's timing is measured.
   std::future<Prepared> preparing = std::async([&e, &options] { return Prepare(e, options); });

   // Timing.
   Timing timing;
   if (options.loopback > 0)
   {
      timing = MeasureTiming(e, rec.channels[static_cast<std::size_t>(options.loopback - 1)], options.loopback, threads,
                             result);
      if (timing.onePulseAt)
      {
         // One pulse: the drift from the responses of the repetitions, if there are some,
         // and the latency from the pulse and that drift.
         const std::vector<float> &mic = rec.channels[static_cast<std::size_t>(micChannels.front())];
         timing.driftPpm = DriftFromResponses(e, mic, timing.latency);
         AnalysisFlag f;
         f.flag = "drift_not_measured";
         if (timing.driftPpm)
         {
            timing.latency -= *timing.driftPpm * 1e-6 * *timing.onePulseAt;
            f.flag = "drift_from_responses";
            f.message = "one pulse only: the clock drift is measured from the " + std::to_string(e.repetitions) +
                        " repetitions' impulse responses";
         }
         else
         {
            timing.driftPpm = 0.0;
            f.message = "one pulse and one repetition give no clock drift; it is taken as 0 ppm";
         }
         result.flags.push_back(f);
      }
      if (timing.driftPpm && !(std::fabs(*timing.driftPpm) < kMaxDriftPpm))
         throw AnalysisError("the loopback pulses give a clock drift of " + Num(*timing.driftPpm, 1) +
                             " ppm; clocks differ by less than " + Num(kMaxDriftPpm, 0) +
                             " ppm, so the pulses are misplaced");
      result.latencySamples = timing.latency;
      result.driftPpm = timing.driftPpm;
      rec.channels[static_cast<std::size_t>(options.loopback - 1)].clear();
      rec.channels[static_cast<std::size_t>(options.loopback - 1)].shrink_to_fit();
   }
   else
      timing.latency = options.latencySamples;

   // Clipping, before anything changes the samples; then drift compensation, back onto
   // the playback clock, where cycles are Nc samples apart. Each microphone on its own.
   const bool compensate = timing.driftPpm && options.compensateDrift && *timing.driftPpm != 0.0;
   const double ratio = compensate ? 1.0 + *timing.driftPpm * 1e-6 : 1.0;
   // Where the first cycle begins, on the playback clock.
   const double firstCycle = timing.latency / ratio;
   std::vector<double> micPeaks(micChannels.size(), 0.0);
   std::vector<int64_t> micClipped(micChannels.size(), 0);
   // Then the high-pass two octaves below the band (it takes DC and rumble out), and the
   // noise of each microphone from the late silences: a microphone goes on as soon as it
   // is back on the playback clock, on its share of the threads.
   const double lowHz = std::min(e.startHz, e.endHz);
   const double highPassHz = lowHz * std::exp2(-kHighPassOctavesBelowBand);
   const int threadsPerMic = std::max<int>(1, threads / static_cast<int>(micChannels.size()));
   std::vector<NoiseSpectrum> noise(micChannels.size());
   ParallelFor(micChannels.size(), threads, [&](int, std::size_t m) {
      std::vector<float> &x = rec.channels[static_cast<std::size_t>(micChannels[m])];
      double peak = 0;
      for (float v : x)
         peak = std::max(peak, static_cast<double>(std::fabs(v)));
      int64_t clipped = 0;
      for (std::size_t i = 2; i < x.size(); ++i)
         clipped += std::fabs(x[i]) >= kClipLevel && x[i] == x[i - 1] && x[i] == x[i - 2];
      micPeaks[m] = peak;
      micClipped[m] = clipped;
      HighPass(x, fs, highPassHz, threadsPerMic);
      noise[m] = MeasureNoise(x, LateSilences(e, timing.latency, ratio), fs, QuantisationNoise(x, rec.info.integerBits));
   });
   const double recordingPeak = *std::max_element(micPeaks.begin(), micPeaks.end());
   for (std::size_t m = 0; m < micChannels.size(); ++m)
      if (micClipped[m] > 0)
      {
         AnalysisFlag f;
         f.flag = "clipping";
         f.mic = static_cast<int>(m) + 1;
         f.message = "microphone " + std::to_string(m + 1) + " holds " + std::to_string(micClipped[m]) +
                     " samples flat at full scale: the recording clipped";
         result.flags.push_back(f);
      }

   // The IR length and the place of every cycle.
   const int64_t irSamples = IrSamples(e, options);
   if (irSamples < 1 || irSamples > e.cycleSamples)
      throw AnalysisError("--ir-length " + Num(options.irLengthS.value_or(0), 6) + " s must give 1 sample to a cycle (" +
                          Num(static_cast<double>(e.cycleSamples) / fs, 6) + " s)");
   result.irSamples = irSamples;
   if (irSamples > e.silenceSamples)
   {
      AnalysisFlag f;
      f.flag = "ir_longer_than_silence";
      f.message = "the impulse responses of " + std::to_string(irSamples) + " samples are longer than the silence of " +
                  std::to_string(e.silenceSamples) + " samples: the next cycle's sweep reaches into them";
      result.flags.push_back(f);
   }
   const int64_t cycles = static_cast<int64_t>(e.sweepChannels) * e.repetitions;
   // In recording samples.
   const double lastStart = timing.latency + static_cast<double>((cycles - 1) * e.cycleSamples) * ratio;
   for (int c : micChannels)
   {
      const double need = lastStart + static_cast<double>(e.sweepSamples) * ratio;
      if (timing.latency < -kEarliestFirstCycleSamples ||
          need > static_cast<double>(rec.channels[static_cast<std::size_t>(c)].size()))
         throw AnalysisError("the recording is too short for the signal: its " +
                             std::to_string(rec.channels[static_cast<std::size_t>(c)].size()) +
                             " samples end before the last sweep, which ends at sample " + Num(need, 1) +
                             " (first cycle at " + Num(timing.latency, 2) + ")");
   }

   Prepared prepared = preparing.get();
   CycleContext context{e, options, irSamples, recordingPeak, lowHz, std::move(prepared.windows), prepared.noiseFrom,
                        prepared.noiseTo, ratio};
   Deconvolver &deconvolver = *prepared.deconvolver;

   // Every cycle of every sweep channel at every microphone, on `threads` deconvolvers.
   struct Job
   {
      int channel, cycle;   // 0-based
      std::size_t mic;      // index into micChannels
   };
   std::vector<Job> jobs;
   for (int ch = 0; ch < e.sweepChannels; ++ch)
      for (int j = 0; j < e.repetitions; ++j)
         for (std::size_t m = 0; m < micChannels.size(); ++m)
            jobs.push_back({ch, j, m});
   const int workers = std::max(1, std::min<int>(threads, static_cast<int>(jobs.size())));
   // Worker 0 uses the deconvolver made above, each other worker a twin it makes itself.
   std::vector<std::unique_ptr<Deconvolver>> twins(static_cast<std::size_t>(workers - 1));
   auto deconvolverOf = [&](int w) -> Deconvolver & {
      if (w == 0)
         return deconvolver;
      std::unique_ptr<Deconvolver> &twin = twins[static_cast<std::size_t>(w - 1)];
      if (!twin)
         twin = deconvolver.Twin();
      return *twin;
   };

   // The inverse of every level's sweep, per microphone (its noise sets the regularisation).
   const std::size_t levels = e.cycles.size();
   std::vector<std::vector<SweepInverse>> inverses(micChannels.size(), std::vector<SweepInverse>(levels));
   ParallelFor(micChannels.size() * levels, workers, [&](int w, std::size_t i) {
      const std::size_t m = i / levels, j = i % levels;
      inverses[m][j] = deconvolverOf(w).Inverse(e.cycles[j], noise[m], e.cycleSamples);
   });
   std::vector<Workspace> workspaces(static_cast<std::size_t>(workers));
   std::vector<IrResult> irs(jobs.size());
   std::vector<std::vector<AnalysisFlag>> jobFlags(jobs.size());
   const bool finished = ParallelFor(
      jobs.size(), workers,
      [&](int w, std::size_t i) {
         const Job &job = jobs[i];
         const double start =
            firstCycle + static_cast<double>((static_cast<int64_t>(job.channel) * e.repetitions + job.cycle) * e.cycleSamples);
         const std::vector<float> &x = rec.channels[static_cast<std::size_t>(micChannels[job.mic])];
         Deconvolver &d = deconvolverOf(w);
         irs[i].channel = job.channel + 1;
         irs[i].cycle = job.cycle + 1;
         irs[i].mic = static_cast<int>(job.mic) + 1;
         AnalyzeCycle(context, x, start, inverses[job.mic][static_cast<std::size_t>(job.cycle)], d,
                      workspaces[static_cast<std::size_t>(w)], irs[i], jobFlags[i]);
      },
      [&](std::size_t done) { return !progress || progress(static_cast<double>(done) / static_cast<double>(jobs.size())); });
   if (!finished || (progress && !progress(1.0)))
      throw AnalysisStopped();
   for (std::size_t i = 0; i < jobs.size(); ++i)
   {
      result.irs.push_back(std::move(irs[i]));
      result.flags.insert(result.flags.end(), jobFlags[i].begin(), jobFlags[i].end());
   }

   // Averages of the cycles at the same level, per sweep channel and microphone.
   std::map<std::tuple<int, int, double>, std::vector<const IrResult *>> groups;
   for (const IrResult &ir : result.irs)
      groups[{ir.channel, ir.mic, ir.levelDb}].push_back(&ir);
   std::vector<const std::pair<const std::tuple<int, int, double>, std::vector<const IrResult *>> *> averaged;
   for (const auto &g : groups)
      if (g.second.size() >= 2)
         averaged.push_back(&g);
   result.averages.resize(averaged.size());
   ParallelFor(averaged.size(), threads, [&](int, std::size_t k) {
      const auto &g = *averaged[k];
      AverageResult &a = result.averages[k];
      a.channel = std::get<0>(g.first);
      a.mic = std::get<1>(g.first);
      a.levelDb = std::get<2>(g.first);
      std::vector<double> sum(static_cast<std::size_t>(irSamples), 0.0);
      for (const IrResult *ir : g.second)
      {
         a.cycles.push_back(ir->cycle);
         for (std::size_t i = 0; i < sum.size(); ++i)
            sum[i] += ir->ir[i];
      }
      const double n = static_cast<double>(g.second.size());
      double power = 0, worst = 0;
      for (double &v : sum)
      {
         v /= n;
         power += v * v;
      }
      for (const IrResult *ir : g.second)
      {
         double d = 0;
         for (std::size_t i = 0; i < sum.size(); ++i)
            d += (ir->ir[i] - sum[i]) * (ir->ir[i] - sum[i]);
         worst = std::max(worst, d);
      }
      a.spreadDb = PowerRatioDb(worst, power);
      a.ir.assign(sum.begin(), sum.end());
   });
   return result;
}

AnalysisResult Measure(const std::string &signalPath, const std::string &recordingPath, const AnalysisOptions &options,
                       const AnalysisProgress &progress)
{
   const SignalDescription signal = ReadSignalDescription(signalPath);
   const RecordingInfo info = ProbeRecording(recordingPath);
   if (info.rateHz != signal.rateHz)
      throw AnalysisError("the recording '" + recordingPath + "' is at " + std::to_string(info.rateHz) +
                          " Hz, but the signal is at " + std::to_string(signal.rateHz) + " Hz");
   CheckLoopback(options.loopback, info.channels);
   // Before anything big is made: a recording shorter than the signal's sweeps.
   const LsgSignalRecord &r = signal.record;
   const int64_t lastSweepEnd = r.mBuffersLength - signal.derived.silenceSamples;
   if (info.frames < lastSweepEnd)
      throw AnalysisError("the recording '" + recordingPath + "' is too short for the signal: it has " +
                          std::to_string(info.frames) + " samples, the signal's sweeps take " +
                          std::to_string(lastSweepEnd));
   const Excitation excitation = Regenerate(signal);
   Recording recording = ReadRecording(recordingPath, AnalysisThreads(excitation, options));
   return Analyze(excitation, recording, options, progress);
}

}  // namespace lsg
