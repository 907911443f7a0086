// The harmonics: the windows of the orders an upward log sweep separates, and each
// deconvolved cycle's harmonic responses and levels against the fundamental; see stages.h.
#include "stages.h"

#include "harmonics.h"
#include "logswgen.h"

#include <algorithm>
#include <cmath>

namespace lsg
{
namespace
{
// An order whose window would be shorter than this, or reach into the linear response,
// is not separated, samples.
const int64_t kMinHarmonicWindowSamples = 32;
// Harmonic levels: points per octave and the width of the band averaged at each, octaves.
const int kLevelPointsPerOctave = 12;
const double kLevelBandOctaves = 1.0 / 6.0;
// A harmonic whose band-limited window holds less than twice the power the noise alone
// gives there is below the noise.
const double kBelowNoiseRatio = 2.0;
// The slots of BlockSpectra: the fundamental's spectrum stays while the harmonics' come.
const int kFundamentalSlot = 0, kHarmonicSlot = 1;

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

// The fundamental's spectrum (and its bin width) against which every order is levelled.
struct Fundamental
{
   const SpectrumBuffer &H1;
   double binHz;
};

// Σ g_i² of WindowSpectrum's gains over a window of `length` samples.
double WindowPower(int64_t length, int64_t fadeIn, int64_t fadeOut)
{
   double sum = 0;
   for (int64_t i = 0; i < length; ++i)
   {
      const double g = FadeGain(i, length, fadeIn, fadeOut);
      sum += g * g;
   }
   return sum;
}

// One order's levels against the fundamental, and the noise's levels there: the noise's
// |X|² in the window's spectrum is Σ g_i² of the window times the response noise's
// density q (ResponseNoise) at the harmonic's frequency.
void Levels(const HarmonicsInput &in, const HarmonicWindow &w, const Fundamental &fundamental, const SpectrumBuffer &Hn,
            double binNHz, double windowPower, HarmonicResult &hr)
{
   const double edge = std::exp2(0.5 * kLevelBandOctaves);
   for (int i = 0;; ++i)
   {
      const double f = in.context.lowHz * edge * std::exp2(static_cast<double>(i) / kLevelPointsPerOctave);
      if (f * edge > w.topHz)
         break;
      const double F = w.order * f;
      const double p1 = BandPower(fundamental.H1, f, fundamental.binHz), pn = BandPower(Hn, F, binNHz);
      hr.freqHz.push_back(f);
      hr.levelDb.push_back(PowerRatioDb(pn, p1));
      hr.noiseDb.push_back(PowerRatioDb(windowPower * in.held.Density(F / edge, F * edge), p1));
   }
}

// The gains gain(k) for k = 0 … bins − 1, made at a thread's first use of (order, bins).
template <typename Gain>
const std::vector<double> &CachedGains(std::map<std::pair<int, std::size_t>, std::vector<double>> &cache, int order,
                                       std::size_t bins, const Gain &gain)
{
   std::vector<double> &gains = cache[{order, bins}];
   if (gains.size() != bins)
   {
      gains.resize(bins);
      for (std::size_t k = 0; k < bins; ++k)
         gains[k] = gain(k);
   }
   return gains;
}

// One order: its levels against the fundamental, and its response file, the window
// band-limited to where the sweep excited and measured it (HarmonicBandGain), with its
// power after the fade-in and before the fade-out against what the noise alone gives in
// that window and band.
HarmonicResult Harmonic(const HarmonicsInput &in, const HarmonicWindow &w, const Fundamental &fundamental)
{
   const CycleContext &c = in.context;
   const double fs = c.e.rateHz;
   const RealBuffer &high = in.deconvolver.Above();
   HarmonicResult hr;
   hr.order = w.order;
   const int64_t arrival = static_cast<int64_t>(std::llround(-w.delay));
   // Fading in over the first half of the stretch before the arrival and out over
   // the last tenth of the window.
   const int64_t pre = arrival - w.from, length = w.to - w.from;
   const int64_t fadeIn = pre / 2, fadeOut = length / 10;
   int64_t sizeN = 0;
   const SpectrumBuffer &Hn = WindowSpectrum(in.work.spectra, kHarmonicSlot, {high, w.from, w.to, fadeIn, fadeOut}, sizeN);
   const double binNHz = fs / static_cast<double>(sizeN);
   Levels(in, w, fundamental, Hn, binNHz, WindowPower(length, fadeIn, fadeOut), hr);
   const auto gain = [&w, &c](double hz) { return HarmonicBandGain(hz, w.order, c.lowHz, w.bandTopHz); };
   const std::vector<double> &bandGain = CachedGains(in.work.bandGains, w.order, Hn.size(), [&](std::size_t k) {
      return gain(static_cast<double>(k) * binNHz);
   });
   const RealBuffer &band = in.work.spectra.Filter(kHarmonicSlot, [&](std::size_t k) { return bandGain[k]; });
   hr.ir = Cut(band, 0, length);
   hr.arrivalSample = pre;
   RequireFinite(hr.ir, "harmonic " + std::to_string(w.order) + " of " + in.name, c.recordingPeak);
   hr.meanSquare = MeanSquare(band, fadeIn, length - fadeOut);
   hr.noiseMeanSquare = in.held.MeanSquare(*w.noiseGain);
   hr.belowNoise = hr.meanSquare < kBelowNoiseRatio * hr.noiseMeanSquare;
   return hr;
}
}  // namespace

std::vector<HarmonicWindow> PlanHarmonics(const HarmonicPlanInput &in)
{
   const Excitation &e = in.e;
   std::vector<HarmonicWindow> windows;
   if (!(e.sweepType == kLogSweep && e.endHz > e.startHz && e.samplesPerOctave > 0))
      return windows;
   const double fs = e.rateHz;
   const double lowHz = std::min(e.startHz, e.endHz), highHz = std::max(e.startHz, e.endHz);
   const double P = e.samplesPerOctave;
   for (int n = 2; n <= in.options.harmonics; ++n)
   {
      const double delay = HarmonicAdvanceSamples(n, P);
      const double gapAfter = P * std::log2(static_cast<double>(n + 1) / n);    // to order n + 1
      const double gapBefore = P * std::log2(static_cast<double>(n) / (n - 1)); // to order n − 1
      const double preBefore = kHarmonicPreFraction * gapBefore;   // of order n − 1 (or the linear)
      HarmonicWindow w;
      w.order = n;
      w.delay = delay;
      w.from = static_cast<int64_t>(std::floor(-delay - kHarmonicPreFraction * gapAfter));
      w.to = std::min<int64_t>(static_cast<int64_t>(std::floor(-delay + gapBefore - preBefore)),
                               static_cast<int64_t>(std::floor(-delay)) + in.irSamples);
      w.topHz = std::min(highHz, 0.5 * fs) / n;
      w.bandTopHz = std::min({highHz, 0.5 * fs, SweepFullLevelTopHz(e.cycles.front(), lowHz, P)});
      if (n * lowHz >= 0.5 * fs || w.to - w.from < kMinHarmonicWindowSamples || in.fftSize + w.from < in.linearEnd)
         break;
      windows.push_back(w);
   }
   return windows;
}

HarmonicsResult HarmonicsStage(const HarmonicsInput &in)
{
   const CycleContext &c = in.context;
   const IrResult &ir = in.ir;
   HarmonicsResult result;
   // The fundamental over the linear window, the same edges as the harmonics.
   const int64_t linearPre = static_cast<int64_t>(std::floor(kHarmonicPreFraction * c.e.samplesPerOctave));
   int64_t size1 = 0;
   const SpectrumBuffer &H1 = WindowSpectrum(in.work.spectra, kFundamentalSlot,
                                             {in.h, -linearPre, c.irSamples, linearPre / 2, linearPre / 2}, size1);
   const Fundamental fundamental{H1, c.e.rateHz / static_cast<double>(size1)};
   for (const HarmonicWindow &w : c.windows)
   {
      HarmonicResult hr = Harmonic(in, w, fundamental);
      if (hr.belowNoise)
      {
         FlagPlace where;
         where.channel = ir.channel;
         where.cycle = ir.cycle;
         where.mic = ir.mic;
         where.order = w.order;
         result.flags.push_back(MakeFlag("harmonic_below_noise",
                                         "harmonic " + std::to_string(w.order) + " of channel " +
                                            std::to_string(ir.channel) + ", cycle " + std::to_string(ir.cycle) +
                                            ", microphone " + std::to_string(ir.mic) + " is below the noise",
                                         where));
      }
      result.harmonics.push_back(std::move(hr));
   }
   return result;
}

}  // namespace lsg
