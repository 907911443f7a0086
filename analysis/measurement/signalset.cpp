// signal.json read for the analysis and the regenerated excitation; see signalset.h.
#include "signalset.h"

#include "error.h"
#include "logswgen.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>

namespace lsg
{
namespace
{
using nlohmann::json;

// The largest signal the analysis regenerates: 2^28 samples a sweep channel (93 minutes
// at 48 kHz), 1 GiB of floats.
const int64_t kMaxSignalSamples = int64_t(1) << 28;

// The library's refusal as the analysis's one error type.
template <typename F>
auto Refusing(F &&read) -> decltype(read())
{
   try
   {
      return read();
   }
   catch (const SignalFileError &e)
   {
      throw AnalysisError(e.what());
   }
}
}

SignalDescription ParseSignalDescription(const std::string &text, const std::string &where)
{
   return Refusing([&] { return ParseSignalText(text, where); });
}

SignalDescription ReadSignalDescription(const std::string &path)
{
   return Refusing([&] { return ReadSignalFile(path); });
}

std::unique_ptr<LogSweepGenerator> MakeEngine(const SignalDescription &signal, bool oneSweepChannel)
{
   return Refusing([&] { return MakeSignalEngine(signal.record, oneSweepChannel); });
}

Excitation Regenerate(const SignalDescription &signal)
{
   const LsgSignalRecord &r = signal.record;
   if (r.mRepetitions < 1)
      throw AnalysisError("signal.json has " + std::to_string(r.mRepetitions) +
                          " cycles per sweep channel; there is nothing to analyse");
   if (r.mBuffersLength <= 0 || r.mBuffersLength > kMaxSignalSamples)
      throw AnalysisError("signal.json gives the sweep channels " + std::to_string(r.mBuffersLength) +
                          " samples; the analysis takes 1 to " + std::to_string(kMaxSignalSamples));
   // The record's lengths are its plan's (ReadSignalDescription checked them), so the
   // bound above holds for what is made: a record cannot claim a short signal and make
   // a huge one.
   std::unique_ptr<LogSweepGenerator> g = MakeEngine(signal, true);
   const GenerationPlan plan = g->Plan();
   auto refused = [&r]() {
      return AnalysisError("the engine refuses the record in signal.json (sweep " + json(r.mSweepDuration).dump() +
                           " s, " + json(r.mStartFrequency).dump() + " Hz to " + json(r.mEndFrequency).dump() +
                           " Hz): it gives no finite signal");
   };
   if (plan.refusal != Refusal::kNone)
      throw refused();

   Excitation e;
   e.rateHz = r.mSampleRate;
   e.sweepType = r.mSweepType;
   e.startHz = r.mStartFrequency;
   e.endHz = r.mEndFrequency;
   e.sweepChannels = r.mSweepChnlsNumber;
   e.repetitions = r.mRepetitions;
   e.sweepSamples = plan.sweepSamples;
   e.cycleSamples = plan.cycleSamples;
   e.silenceSamples = e.cycleSamples - e.sweepSamples;
   // M × (Nc × R): the plan made one sweep channel's length fit a 64-bit count, but a
   // record that states a short signal can still make M of them pass it.
   if (__builtin_mul_overflow(plan.buffersLength, static_cast<int64_t>(r.mSweepChnlsNumber), &e.signalSamples))
      throw AnalysisError("the record in signal.json gives " + std::to_string(r.mSweepChnlsNumber) +
                          " sweep channels of " + std::to_string(plan.buffersLength) +
                          " samples, more than a 64-bit count; signal.json says " + std::to_string(r.mBuffersLength));
   e.samplesPerOctave = plan.sweep.P;
   if (e.sweepSamples < 2 || e.silenceSamples < 1)
      throw AnalysisError("the signal's sweep of " + std::to_string(e.sweepSamples) + " samples and silence of " +
                          std::to_string(e.silenceSamples) + " samples leave no impulse response to measure");
   if (!g->Generate())
      throw refused();

   const float *sweep = g->mDataBuffers[0];
   for (int j = 0; j < r.mRepetitions; ++j)
   {
      const float *first = sweep + static_cast<int64_t>(j) * e.cycleSamples;
      e.cycles.emplace_back(first, first + e.sweepSamples);
      e.levelsDb.push_back(CycleLevelDb(r.mAmplitude, r.mDeltaL, j));
   }
   float peak = 0.0f;
   for (const std::vector<float> &c : e.cycles)
      for (float v : c)
         peak = std::max(peak, std::fabs(v));
   if (!(peak > 0.0f))
      throw AnalysisError("the record in signal.json gives a silent sweep (amplitude " + json(r.mAmplitude).dump() +
                          ", sweep type " + std::to_string(r.mSweepType) + "): nothing can be deconvolved");

   e.pulses = plan.writesPulses && plan.pulseSamples > 0;
   e.pulseOffset = plan.pulseStart;
   e.pulseSamples = plan.pulseSamples;
   return e;
}

}  // namespace lsg
