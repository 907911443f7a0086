// The measurement analysis as the list of its stages; see analyze.h, and stages.h for
// each stage's input and result.
#include "analyze.h"

#include "error.h"
#include "stages.h"

#include "logswgen.h"

#include <algorithm>
#include <cmath>
#include <future>

namespace lsg
{
namespace
{
// A first cycle may start this far before the recording (a latency measured as a hair
// below 0), samples.
const double kEarliestFirstCycleSamples = 1.0;

// The whole result from the stages' results, which it takes over.
struct ResultInput
{
   const Excitation &e;
   const Recording &rec;
   const ChannelRoles &roles;
   TimingResult &timing;
   const Placement &placement;
   CyclesResult &cycles;
   std::vector<AverageResult> &averages;
   std::vector<AnalysisFlag> &flags;
};
AnalysisResult ResultStage(const ResultInput &in)
{
   AnalysisResult result;
   result.rateHz = in.rec.rateHz;
   result.startHz = in.e.startHz;
   result.endHz = in.e.endHz;
   if (in.timing.fromLoopback)
   {
      result.latencySamples = in.timing.latency;
      result.driftPpm = in.timing.driftPpm;
   }
   result.loopbackChannel = in.roles.loopback;
   result.timingReference = in.timing.reference;
   if (in.timing.reference == "onset")
      result.onsetSamples = in.timing.latency;
   result.irSamples = in.placement.irSamples;
   result.pulses = std::move(in.timing.pulses);
   result.irs = std::move(in.cycles.irs);
   result.averages = std::move(in.averages);
   result.flags = std::move(in.flags);
   return result;
}

// What the signal itself keeps from the analysis. A downward log sweep plays n f before
// f, so harmonic n lands P log2 n samples after the linear response instead of before
// it: inside the response's own decay, where no window can take it apart.
std::vector<AnalysisFlag> SignalFlags(const Excitation &e, const AnalysisOptions &options)
{
   std::vector<AnalysisFlag> flags;
   if (options.harmonics >= 2 && e.sweepType == kLogSweep && e.endHz < e.startHz)
      flags.push_back(MakeFlag("harmonics_not_separated",
                               "the log sweep runs downward (" + Num(e.startHz, 1) + " Hz to " + Num(e.endHz, 1) +
                                  " Hz), so its harmonics arrive after the linear response, within it, and none is "
                                  "separated: an upward sweep separates them"));
   return flags;
}

// A microphone that heard nothing of the sweep: every response of it, at every sweep
// channel and cycle, peaks no higher above the noise it holds than that noise alone
// would. The largest of N samples of Gaussian noise of mean square σ² lies near
// 2 ln(N) σ² (13 dB for N = 24000); a response below twice that (3 dB more) holds
// nothing but its noise. An all-zero or constant microphone gives responses of zeros,
// 0 dB.
std::vector<AnalysisFlag> SilentMicrophones(const std::vector<IrResult> &irs, int64_t irSamples)
{
   const double noisePeakDb = 10.0 * std::log10(2.0 * std::log(static_cast<double>(std::max<int64_t>(irSamples, 3))));
   const double thresholdDb = noisePeakDb + 3.0;
   int mics = 0;
   for (const IrResult &ir : irs)
      mics = std::max(mics, ir.mic);
   std::vector<double> best(static_cast<std::size_t>(mics), -HUGE_VAL);
   for (const IrResult &ir : irs)
      best[static_cast<std::size_t>(ir.mic - 1)] = std::max(best[static_cast<std::size_t>(ir.mic - 1)], ir.peakToNoiseDb);
   std::vector<AnalysisFlag> flags;
   for (int m = 1; m <= mics; ++m)
      if (best[static_cast<std::size_t>(m - 1)] < thresholdDb)
      {
         FlagPlace where;
         where.mic = m;
         flags.push_back(MakeFlag("nothing_in_band",
                                  "microphone " + std::to_string(m) + " holds nothing of the sweep in the band: its " +
                                     "responses peak at most " + Num(best[static_cast<std::size_t>(m - 1)], 1) +
                                     " dB above their noise, below the " + Num(thresholdDb, 1) +
                                     " dB that noise alone stays under (a dead or unplugged microphone, a muted input, "
                                     "or a recording of silence or DC)",
                                  where));
      }
   return flags;
}

// A recording that ends inside the last cycle's silence: refused when it holds less than
// half of that cycle's late silence, where its noise is measured (a noise measured on a
// few samples, or on none, is no noise, and the peak-to-noise would be made up); flagged
// when it ends before the last response window or late silence does, since that
// response ends in silence there.
void RequireLastCycle(const PlaceInput &in, int64_t cycles, Placement &p)
{
   const Excitation &e = in.e;
   const double latency = in.timing.latency, ratio = in.conditioned.ratio;
   const int64_t samples = static_cast<int64_t>(in.rec.channels[static_cast<std::size_t>(in.roles.mics.front())].size());
   const LateSilence silence = LateSilenceOf(e, latency, ratio, cycles - 1);
   const int64_t half = silence.from + (silence.to - silence.from + 1) / 2;
   FlagPlace where;
   where.channel = e.sweepChannels;
   where.cycle = e.repetitions;
   const std::string last = "channel " + std::to_string(where.channel) + ", cycle " + std::to_string(where.cycle);
   if (samples < half)
      throw AnalysisError("the recording ends at sample " + std::to_string(samples) + ", before half of the late silence of " +
                          "its last cycle (" + last + ", samples " + std::to_string(silence.from) + " to " +
                          std::to_string(silence.to) + "), where that cycle's noise is measured: it must run to sample " +
                          std::to_string(half) + " at least");
   const double windowEnd = latency + static_cast<double>((cycles - 1) * e.cycleSamples +
                                                          std::max(e.cycleSamples, e.sweepSamples + p.irSamples)) * ratio;
   const int64_t end = std::max(silence.to, static_cast<int64_t>(std::ceil(windowEnd)));
   if (samples < end)
      p.flags.push_back(MakeFlag("recording_ends_early",
                                 "the recording ends at sample " + std::to_string(samples) + ", " +
                                    std::to_string(end - samples) + " samples (" +
                                    Num(static_cast<double>(end - samples) / e.rateHz, 3) + " s) before the response " +
                                    "window and late silence of its last cycle (" + last + ") end: that response ends " +
                                    "in silence there and its noise is measured on the " +
                                    std::to_string(std::max<int64_t>(0, samples - silence.from)) +
                                    " samples of its late silence recorded",
                                 where));
}
}  // namespace

ReadResult ReadStage(const ReadInput &in)
{
   const SignalDescription signal = ReadSignalDescription(in.signalPath);
   const RecordingInfo info = ProbeRecording(in.recordingPath);
   if (info.rateHz != signal.rateHz)
      throw AnalysisError("the recording '" + in.recordingPath + "' is at " + std::to_string(info.rateHz) +
                          " Hz, but the signal is at " + std::to_string(signal.rateHz) + " Hz");
   CheckLoopback(in.options.loopback, info.channels);
   // Before anything big is made: a recording shorter than the signal's sweeps.
   const LsgSignalRecord &r = signal.record;
   const int64_t lastSweepEnd = r.mBuffersLength - signal.derived.silenceSamples;
   if (info.frames < lastSweepEnd)
      throw AnalysisError("the recording '" + in.recordingPath + "' is too short for the signal: it has " +
                          std::to_string(info.frames) + " samples, the signal's sweeps take " +
                          std::to_string(lastSweepEnd));
   ReadResult read;
   read.excitation = Regenerate(signal);
   read.recording = ReadRecording(in.recordingPath, AnalysisThreads(read.excitation, in.options));
   return read;
}

Placement PlaceStage(const PlaceInput &in)
{
   const Excitation &e = in.e;
   const double fs = e.rateHz;
   Placement p;
   p.irSamples = IrSamples(e, in.options);
   if (p.irSamples < 1 || p.irSamples > e.cycleSamples)
      throw AnalysisError("--ir-length " + NumG(in.options.irLengthS.value_or(0)) + " s must give 1 sample to a cycle (" +
                          NumG(static_cast<double>(e.cycleSamples) / fs) + " s)");
   if (p.irSamples > e.silenceSamples)
      p.flags.push_back(MakeFlag("ir_longer_than_silence",
                                 "the impulse responses of " + std::to_string(p.irSamples) +
                                    " samples are longer than the silence of " + std::to_string(e.silenceSamples) +
                                    " samples: the next cycle's sweep reaches into them"));
   const int64_t cycles = static_cast<int64_t>(e.sweepChannels) * e.repetitions;
   // In recording samples.
   const double latency = in.timing.latency, ratio = in.conditioned.ratio;
   const double lastStart = latency + static_cast<double>((cycles - 1) * e.cycleSamples) * ratio;
   for (int c : in.roles.mics)
   {
      const double need = lastStart + static_cast<double>(e.sweepSamples) * ratio;
      const std::size_t samples = in.rec.channels[static_cast<std::size_t>(c)].size();
      if (latency < -kEarliestFirstCycleSamples || need > static_cast<double>(samples))
         throw AnalysisError("the recording is too short for the signal: its " + std::to_string(samples) +
                             " samples end before the last sweep, which ends at sample " + Num(need, 1) +
                             " (first cycle at " + Num(latency, 2) + ")");
   }
   if (!in.roles.mics.empty())
      RequireLastCycle(in, cycles, p);
   return p;
}

std::vector<AnalysisFlag> FlagsStage(const FlagsInput &in)
{
   std::vector<AnalysisFlag> flags = SignalFlags(in.e, in.options);
   for (const std::vector<AnalysisFlag> *from :
        {&in.roles.flags, &in.timing.flags, &in.conditioned.flags, &in.placement.flags, &in.cycles.flags})
      flags.insert(flags.end(), from->begin(), from->end());
   const std::vector<AnalysisFlag> silent = SilentMicrophones(in.cycles.irs, in.placement.irSamples);
   flags.insert(flags.end(), silent.begin(), silent.end());
   return flags;
}

AnalysisResult Analyze(const Excitation &e, Recording &rec, const AnalysisOptions &options,
                       const AnalysisProgress &progress)
{
   const ChannelRoles roles = AssignChannels({e, rec, options});
   const int threads = AnalysisThreads(e, options);
   // The deconvolver's tables and the harmonic windows depend on the signal only: made
   // while the recording's timing is measured.
   std::future<Prepared> preparing = std::async([&e, &options] { return Prepare(e, options); });
   TimingResult timing = TimingStage({e, rec, options, roles, threads});
   const Conditioned conditioned = ConditionStage({e, rec, options, roles, timing, threads});
   const Placement placement = PlaceStage({e, rec, options, roles, timing, conditioned});
   Prepared prepared = preparing.get();
   CyclesResult cycles = CyclesStage({e, rec, options, roles, conditioned, placement, prepared, threads, progress});
   std::vector<AverageResult> averages = AveragesStage({cycles.irs, placement.irSamples, threads});
   if (options.roomBands)
      RoomStage({cycles.irs, averages, e.rateHz, *options.roomBands, threads});
   SpeakerStage({cycles.irs, averages, e.rateHz, std::min(e.startHz, e.endHz), std::max(e.startHz, e.endHz), options, threads});
   std::vector<AnalysisFlag> flags = FlagsStage({e, options, roles, timing, conditioned, placement, cycles});
   AnalysisResult result = ResultStage({e, rec, roles, timing, placement, cycles, averages, flags});
   result.roomBands = options.roomBands;
   result.speaker.smoothingOctaves = options.smoothingOctaves;
   result.speaker.gate = options.gate;
   return result;
}

AnalysisOptions TimingFromRecording()
{
   AnalysisOptions options;
   options.findLoopback = true;
   options.latencySamples.reset();
   return options;
}

AnalysisResult Measure(const std::string &signalPath, const std::string &recordingPath, const AnalysisOptions &options,
                       const AnalysisProgress &progress)
{
   ReadResult read = ReadStage({signalPath, recordingPath, options});
   return Analyze(read.excitation, read.recording, options, progress);
}

}  // namespace lsg
