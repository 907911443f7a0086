// The measurement analysis as the list of its stages; see analyze.h, and stages.h for
// each stage's input and result.
#include "analyze.h"

#include "error.h"
#include "stages.h"

#include "logswgen.h"

#include <algorithm>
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
      throw AnalysisError("--ir-length " + Num(in.options.irLengthS.value_or(0), 6) + " s must give 1 sample to a cycle (" +
                          Num(static_cast<double>(e.cycleSamples) / fs, 6) + " s)");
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
   return p;
}

std::vector<AnalysisFlag> FlagsStage(const FlagsInput &in)
{
   std::vector<AnalysisFlag> flags = SignalFlags(in.e, in.options);
   for (const std::vector<AnalysisFlag> *from :
        {&in.roles.flags, &in.timing.flags, &in.conditioned.flags, &in.placement.flags, &in.cycles.flags})
      flags.insert(flags.end(), from->begin(), from->end());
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
