// The cycles' deconvolution: the deconvolver made once for the signal, then every cycle
// of every sweep channel at every microphone as a job of its own; see stages.h.
#include "stages.h"

#include "highpass.h"
#include "parallel.h"
#include "resample.h"

#include <algorithm>
#include <cmath>

namespace lsg
{
namespace
{
// The stretch of a response where its noise is measured: 1/256 of the sweep (4 ms of a
// 1 s sweep, so that its top 0.4 % in time is missed), at least 1024 samples.
const int64_t kNoiseStretchFraction = 256;
const int64_t kMinNoiseSamples = 1024;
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
const RealBuffer &Deconvolve(const CycleJob &job)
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
   return job.deconvolver.Run(from, available, job.inverse, advance);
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
   // The cycle plus room for a noise estimate between the linear response's window and
   // the harmonics' region (the last Ns samples).
   return FastFftSize(e.cycleSamples + e.sweepSamples / 4);
}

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

Prepared Prepare(const Excitation &e, const AnalysisOptions &options)
{
   Prepared p;
   const double fs = e.rateHz;
   const int64_t irSamples = IrSamples(e, options);
   const double lowHz = std::min(e.startHz, e.endHz);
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
   p.windows = PlanHarmonics({e, options, irSamples, size, p.noiseFrom});
   // The harmonics start at 2 f1: what lies below belongs to the fundamental.
   if (!p.windows.empty())
      p.deconvolver->KeepAbove(2.0 * lowHz);
   return p;
}

void AnalyzeCycle(const CycleJob &job, const CycleOutput &out)
{
   const CycleContext &c = job.context;
   const Excitation &e = c.e;
   IrResult &ir = out.ir;
   const RealBuffer &h = Deconvolve(job);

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
   ir.noiseMeanSquare = c.noiseTo > c.noiseFrom ? MeanSquare(h, c.noiseFrom, c.noiseTo)
                                                : MeanSquare(h, c.irSamples - c.irSamples / 10, c.irSamples);
   ir.peakToNoiseDb = PowerRatioDb(peak * peak, ir.noiseMeanSquare);

   if (!c.windows.empty())
   {
      HarmonicsResult harmonics = HarmonicsStage({c, h, job.deconvolver, job.work, ir, name});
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
                              in.prepared.noiseFrom,
                              in.prepared.noiseTo,
                              in.conditioned.ratio};
   const std::vector<Job> jobs = Jobs(e, mics.size());
   const int workers = std::max(1, std::min<int>(in.threads, static_cast<int>(jobs.size())));
   Deconvolvers deconvolvers(*in.prepared.deconvolver, workers);

   // The inverse of every level's sweep, per microphone (its noise sets the regularisation).
   const std::size_t levels = e.cycles.size();
   std::vector<std::vector<SweepInverse>> inverses(mics.size(), std::vector<SweepInverse>(levels));
   ParallelFor(mics.size() * levels, workers, [&](int w, std::size_t i) {
      const std::size_t m = i / levels, j = i % levels;
      inverses[m][j] = deconvolvers.Of(w).Inverse(e.cycles[j], in.conditioned.noise[m], e.cycleSamples);
   });
   std::vector<Workspace> workspaces(static_cast<std::size_t>(workers));
   CyclesResult result;
   result.irs.resize(jobs.size());
   std::vector<std::vector<AnalysisFlag>> jobFlags(jobs.size());
   const bool finished = ParallelFor(
      jobs.size(), workers,
      [&](int w, std::size_t i) {
         const Job &job = jobs[i];
         const double start = in.conditioned.firstCycle +
                              static_cast<double>((static_cast<int64_t>(job.channel) * e.repetitions + job.cycle) *
                                                  e.cycleSamples);
         IrResult &ir = result.irs[i];
         ir.channel = job.channel + 1;
         ir.cycle = job.cycle + 1;
         ir.mic = static_cast<int>(job.mic) + 1;
         AnalyzeCycle({context, in.rec.channels[static_cast<std::size_t>(mics[job.mic])], start,
                       inverses[job.mic][static_cast<std::size_t>(job.cycle)], deconvolvers.Of(w),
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
