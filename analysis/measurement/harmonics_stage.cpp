// The harmonics: the windows of the orders an upward log sweep separates, and each
// deconvolved cycle's harmonic responses and levels against the fundamental; see stages.h.
#include "stages.h"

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
// A harmonic whose window holds less than twice the noise power is below the noise.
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

// One order's response, its power over its window and its levels against the fundamental.
HarmonicResult Harmonic(const HarmonicsInput &in, const HarmonicWindow &w, const Fundamental &fundamental)
{
   const CycleContext &c = in.context;
   const double fs = c.e.rateHz;
   const RealBuffer &high = in.deconvolver.Above();
   HarmonicResult hr;
   hr.order = w.order;
   const int64_t arrival = static_cast<int64_t>(std::llround(-w.delay));
   hr.ir = Cut(high, arrival, std::max<int64_t>(1, w.to - arrival));
   RequireFinite(hr.ir, "harmonic " + std::to_string(w.order) + " of " + in.name, c.recordingPeak);
   hr.meanSquare = MeanSquare(high, w.from, w.to);
   hr.belowNoise = hr.meanSquare < kBelowNoiseRatio * in.ir.noiseMeanSquare;
   // Fading in over the first half of the stretch before the arrival and out over
   // the last tenth of the window.
   const int64_t pre = arrival - w.from;
   int64_t sizeN = 0;
   const SpectrumBuffer &Hn =
      WindowSpectrum(in.work.spectra, kHarmonicSlot, {high, w.from, w.to, pre / 2, (w.to - w.from) / 10}, sizeN);
   const double binNHz = fs / static_cast<double>(sizeN);
   const double edge = std::exp2(0.5 * kLevelBandOctaves);
   for (int i = 0;; ++i)
   {
      const double f = c.lowHz * edge * std::exp2(static_cast<double>(i) / kLevelPointsPerOctave);
      if (f * edge > w.topHz)
         break;
      const double p1 = BandPower(fundamental.H1, f, fundamental.binHz), pn = BandPower(Hn, w.order * f, binNHz);
      hr.freqHz.push_back(f);
      hr.levelDb.push_back(PowerRatioDb(pn, p1));
   }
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
      const double delay = P * std::log2(n);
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
      if (n * lowHz >= 0.5 * fs || w.to - w.from < kMinHarmonicWindowSamples || in.fftSize + w.from < in.noiseFrom)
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
