// The cycles' deconvolution: the deconvolver made once for the signal, then every cycle
// of every sweep channel at every microphone as a job of its own; see stages.h.
#include "stages.h"

#include "harmonics.h"
#include "highpass.h"
#include "parallel.h"
#include "resample.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace lsg
{
namespace
{
// A cycle's late silence whose loudest eighth holds ten times the power of its median
// eighth (10 dB) holds a burst: that cycle's noise spectrum, so its regularisation and
// its peak-to-noise, follow the burst (no other cycle's do).
const double kBurstRatio = 10.0;
// Recording samples resampled before and after a cycle's stretch, so that the
// resampler's start and end lie outside it (its filter is far shorter).
const int64_t kResampleMarginSamples = 4096;
// Points of an energy-time curve.
const int64_t kEnergyTimePoints = 2000;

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

// The energy-time curve of a deconvolved cycle with the windows of its harmonics.
EnergyTime EnergyTimeOf(const CycleContext &c, const RealBuffer &h)
{
   const double fs = c.e.rateHz;
   const int64_t energyFrom = c.windows.empty() ? -c.irSamples / 10 : c.windows.back().from;
   EnergyTime curve = EnergyTimeCurve(h, energyFrom, c.irSamples, fs);
   for (const HarmonicWindow &w : c.windows)
      curve.windows.push_back(
         {"H" + std::to_string(w.order), static_cast<double>(w.from) / fs, static_cast<double>(w.to) / fs});
   curve.windows.push_back({"linear", 0.0, static_cast<double>(c.irSamples) / fs});
   return curve;
}

// The deconvolved cycle: a drifting recording's stretch is resampled back onto the
// playback clock first, by the exact ratio, with a margin on both sides.
const RealBuffer &Deconvolve(const CycleJob &job, const SweepInverse &inverse)
{
   const CycleContext &c = job.context;
   const Excitation &e = c.e;
   const std::vector<float> &x = job.x;
   Workspace &work = job.work;
   const float *from = nullptr;
   int64_t available = 0;
   double advance = 0;
   if (c.ratio != 1.0)
   {
      // Resampled output m lies at recording position first + m × ratio.
      const double at = job.start * c.ratio;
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
      const int64_t first = static_cast<int64_t>(std::floor(job.start));
      advance = job.start - static_cast<double>(first);
      from = Stretch(x, first, e.cycleSamples, work.padded);
      available = std::min<int64_t>(e.cycleSamples, static_cast<int64_t>(x.size()) - first);
   }
   return job.deconvolver.Run(from, available, inverse, advance);
}

// The noise spectrum of one cycle from its own late silence (`silence`, recording
// samples of the microphone x), and a flag when a burst lands there.
NoiseSpectrum CycleNoise(const std::vector<float> &x, const std::pair<int64_t, int64_t> &silence, const Excitation &e,
                         const IrResult &ir, std::vector<AnalysisFlag> &flags)
{
   // Bins as fine as the high-pass's corner, where a rumble the high-pass leaves lies.
   const double rateHz = e.rateHz, resolutionHz = std::min(e.startHz, e.endHz) * std::exp2(-kHighPassOctavesBelowBand);
   const double unsteadiness = NoiseUnsteadiness(x, silence.first, silence.second);
   if (unsteadiness >= kBurstRatio)
   {
      FlagPlace where;
      where.channel = ir.channel;
      where.cycle = ir.cycle;
      where.mic = ir.mic;
      flags.push_back(MakeFlag("noise_burst",
                               "the late silence of channel " + std::to_string(ir.channel) + ", cycle " +
                                  std::to_string(ir.cycle) + ", microphone " + std::to_string(ir.mic) +
                                  " holds a burst " + Num(10 * std::log10(unsteadiness), 1) +
                                  " dB above its median: that cycle's regularisation and peak-to-noise follow it",
                               where));
   }
   return MeasureNoise(x, {silence}, rateHz, 0.0, resolutionHz);
}

// The job list: sweep channel, cycle, microphone (0-based; mic indexes the roles' mics).
struct Job
{
   int channel, cycle;
   std::size_t mic;
};

std::vector<Job> Jobs(const Excitation &e, std::size_t mics)
{
   std::vector<Job> jobs;
   for (int ch = 0; ch < e.sweepChannels; ++ch)
      for (int j = 0; j < e.repetitions; ++j)
         for (std::size_t m = 0; m < mics; ++m)
            jobs.push_back({ch, j, m});
   return jobs;
}

// The deconvolvers of the workers: worker 0 uses the one prepared, each other worker a
// twin it makes itself, when it first needs it.
class Deconvolvers
{
 public:
   Deconvolvers(Deconvolver &first, int workers) : mFirst(first), mTwins(static_cast<std::size_t>(workers - 1)) {}
   Deconvolver &Of(int worker)
   {
      if (worker == 0)
         return mFirst;
      std::unique_ptr<Deconvolver> &twin = mTwins[static_cast<std::size_t>(worker - 1)];
      if (!twin)
         twin = mFirst.Twin();
      return *twin;
   }

 private:
   Deconvolver &mFirst;
   std::vector<std::unique_ptr<Deconvolver>> mTwins;
};
}  // namespace

int64_t DeconvolutionSize(const Excitation &e)
{
   // The cycle plus a quarter sweep of zero padding between the linear response's window
   // and the harmonics' region (the last Ns samples).
   return FastFftSize(e.cycleSamples + e.sweepSamples / 4);
}

int64_t IrSamples(const Excitation &e, const AnalysisOptions &options)
{
   // Any length beyond a cycle is refused (PlaceStage): held below what an int64_t holds.
   const double most = 1e18;
   return options.irLengthS ? static_cast<int64_t>(std::llround(std::min(*options.irLengthS * e.rateHz, most)))
                            : e.silenceSamples;
}

namespace
{
std::atomic<int> &ChosenThreads()
{
   static std::atomic<int> threads{0};
   return threads;
}

int Chosen(int threads)
{
   ChosenThreads().store(threads);
   return threads;
}
}  // namespace

int LastAnalysisThreads()
{
   return ChosenThreads().load();
}

int AnalysisThreads(const Excitation &e, const AnalysisOptions &options)
{
   if (options.threads > 0)
      return Chosen(options.threads);
   // A deconvolving thread holds three buffers of the FFT size (8 bytes a point each: its
   // in-place transforms and the band-limited spectrum), its cycle's inverse and weight,
   // the power gain and the density of its noise and a sweep's spectrum (about 28 more),
   // its stretch of a drifting recording, with room to spare: 80 bytes a point; and the
   // transform of the fundamental's window (twice the response, padded, real and
   // complex): 32 a response sample.
   return Chosen(DefaultAnalysisThreads(80.0 * static_cast<double>(DeconvolutionSize(e)) +
                                        32.0 * static_cast<double>(IrSamples(e, options))));
}

Prepared Prepare(const Excitation &e, const AnalysisOptions &options)
{
   Prepared p;
   const double fs = e.rateHz;
   const int64_t irSamples = IrSamples(e, options);
   const double lowHz = std::min(e.startHz, e.endHz);
   const double highPassHz = lowHz * std::exp2(-kHighPassOctavesBelowBand);
   const int64_t size = DeconvolutionSize(e);
   p.deconvolver = std::make_unique<Deconvolver>(size, fs, e.startHz, e.endHz, HighPassResponse(fs, highPassHz, size));
   // No harmonic window reaches into the linear response's.
   p.windows = PlanHarmonics({e, options, irSamples, size, std::max(irSamples, e.silenceSamples)});
   // The harmonics start at 2 f1: what lies below belongs to the fundamental.
   if (!p.windows.empty())
      p.deconvolver->KeepAbove(2.0 * lowHz);
   // Each order's noise gain at the deconvolution's bins (as NoiseInResponse spaces them).
   const double binHz = fs / static_cast<double>(size);
   for (HarmonicWindow &w : p.windows)
   {
      auto gains = std::make_shared<std::vector<double>>(static_cast<std::size_t>(size / 2 + 1));
      for (std::size_t k = 0; k < gains->size(); ++k)
      {
         const double hz = static_cast<double>(k) * binHz;
         (*gains)[k] = p.deconvolver->AboveAt(hz) * HarmonicBandGain(hz, w.order, lowHz, w.bandTopHz);
      }
      w.noiseGain = std::move(gains);
   }
   return p;
}

void AnalyzeCycle(const CycleJob &job, const CycleOutput &out)
{
   const CycleContext &c = job.context;
   const Excitation &e = c.e;
   IrResult &ir = out.ir;
   // The regularisation from this cycle's own noise, never below the samples' rounding: a
   // disturbance in another cycle changes nothing here. The noise the response holds is
   // what the silence holds (a recording of exact samples holds no rounding noise).
   NoiseSpectrum regularising = job.noise;
   for (double &p : regularising.power)
      p = std::max(p, job.noiseFloor);
   // The cycles of every sweep channel and microphone share their sweep's spectrum.
   Workspace &work = job.work;
   if (work.sweepCycle != ir.cycle)
   {
      work.sweepSpectrum = job.deconvolver.SweepSpectrum(e.cycles[static_cast<std::size_t>(ir.cycle - 1)]);
      work.sweepCycle = ir.cycle;
   }
   const SweepInverse inverse = job.deconvolver.Inverse(work.sweepSpectrum, regularising, e.cycleSamples);
   if (!work.keepSweep)
   {
      work.sweepSpectrum = SpectrumBuffer();
      work.sweepCycle = -1;
   }
   const ResponseNoise held = NoiseInResponse(job.deconvolver.PowerGain(inverse), job.noise, e.rateHz, job.deconvolver.Size());
   const RealBuffer &h = Deconvolve(job, inverse);

   ir.levelDb = e.levelsDb[static_cast<std::size_t>(ir.cycle - 1)];
   ir.ir = Cut(h, 0, c.irSamples);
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
   // The noise the whole response window holds: there every frequency sees recorded
   // samples (the completion outside the band adds none).
   ir.noiseMeanSquare = held.MeanSquare();
   ir.peakToNoiseDb = PowerRatioDb(peak * peak, ir.noiseMeanSquare);

   if (!c.windows.empty())
   {
      HarmonicsResult harmonics = HarmonicsStage({c, h, job.deconvolver, job.work, ir, held, name});
      ir.harmonics = std::move(harmonics.harmonics);
      out.flags.insert(out.flags.end(), harmonics.flags.begin(), harmonics.flags.end());
   }
   if (c.options.energyTime)
      ir.energyTime = EnergyTimeOf(c, h);
}

CyclesResult CyclesStage(const CyclesInput &in)
{
   const Excitation &e = in.e;
   const std::vector<int> &mics = in.roles.mics;
   const CycleContext context{e,
                              in.options,
                              in.placement.irSamples,
                              in.conditioned.recordingPeak,
                              std::min(e.startHz, e.endHz),
                              std::move(in.prepared.windows),
                              in.conditioned.ratio};
   const std::vector<Job> jobs = Jobs(e, mics.size());
   const int workers = std::max(1, std::min<int>(in.threads, static_cast<int>(jobs.size())));
   Deconvolvers deconvolvers(*in.prepared.deconvolver, workers);

   std::vector<Workspace> workspaces(static_cast<std::size_t>(workers));
   workspaces.front().keepSweep = workers == 1;
   CyclesResult result;
   result.irs.resize(jobs.size());
   std::vector<std::vector<AnalysisFlag>> jobFlags(jobs.size());
   // One thread takes the jobs cycle by cycle, so that each sweep's spectrum is made once;
   // results keep their places by channel, cycle and microphone.
   std::vector<std::size_t> order(jobs.size());
   for (std::size_t i = 0; i < order.size(); ++i)
      order[i] = i;
   if (workers == 1)
      std::stable_sort(order.begin(), order.end(),
                       [&jobs](std::size_t a, std::size_t b) { return jobs[a].cycle < jobs[b].cycle; });
   const bool finished = ParallelFor(
      jobs.size(), workers,
      [&](int w, std::size_t n) {
         const std::size_t i = order[n];
         const Job &job = jobs[i];
         const double start = in.conditioned.firstCycle +
                              static_cast<double>((static_cast<int64_t>(job.channel) * e.repetitions + job.cycle) *
                                                  e.cycleSamples);
         IrResult &ir = result.irs[i];
         ir.channel = job.channel + 1;
         ir.cycle = job.cycle + 1;
         ir.mic = static_cast<int>(job.mic) + 1;
         const std::vector<float> &x = in.rec.channels[static_cast<std::size_t>(mics[job.mic])];
         const NoiseSpectrum noise =
            CycleNoise(x, in.conditioned.lateSilences[static_cast<std::size_t>(job.channel * e.repetitions + job.cycle)],
                       e, ir, jobFlags[i]);
         AnalyzeCycle({context, x, start, noise, in.conditioned.noiseFloor[job.mic], deconvolvers.Of(w),
                       workspaces[static_cast<std::size_t>(w)]},
                      {ir, jobFlags[i]});
      },
      [&](std::size_t done) {
         return !in.progress || in.progress(static_cast<double>(done) / static_cast<double>(jobs.size()));
      });
   if (!finished || (in.progress && !in.progress(1.0)))
      throw AnalysisStopped();
   for (const std::vector<AnalysisFlag> &flags : jobFlags)
      result.flags.insert(result.flags.end(), flags.begin(), flags.end());
   return result;
}

}  // namespace lsg
