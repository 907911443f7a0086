// signal.json and the regenerated excitation; see signal.h.
#include "signalset.h"

#include "error.h"
#include "logswgen.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <type_traits>

namespace lsg
{
namespace
{
using nlohmann::json;

// The largest signal the analysis regenerates: 2^28 samples a sweep channel (93 minutes
// at 48 kHz), 1 GiB of floats.
const int64_t kMaxSignalSamples = int64_t(1) << 28;

const json &Field(const json &object, const char *name, const std::string &path, const std::string &where)
{
   if (!object.is_object() || !object.contains(name))
      throw AnalysisError(where + " has no field '" + path + name + "'");
   return object.at(name);
}

template <typename T>
T Get(const json &object, const char *name, const std::string &path, const std::string &where)
{
   const json &v = Field(object, name, path, where);
   const std::string full = path + name;
   if constexpr (std::is_same_v<T, bool>)
   {
      if (!v.is_boolean())
         throw AnalysisError(where + ": field '" + full + "' must be true or false, not " + v.dump());
      return v.get<bool>();
   }
   else if constexpr (std::is_integral_v<T>)
   {
      if (!v.is_number_integer())
         throw AnalysisError(where + ": field '" + full + "' must be a whole number, not " + v.dump());
      if (v.is_number_unsigned() ? v.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<T>::max())
                                 : (v.get<int64_t>() < std::numeric_limits<T>::min() ||
                                    v.get<int64_t>() > std::numeric_limits<T>::max()))
         throw AnalysisError(where + ": field '" + full + "' is out of range: " + v.dump());
      return static_cast<T>(v.get<int64_t>());
   }
   else
   {
      if (!v.is_number())
         throw AnalysisError(where + ": field '" + full + "' must be a number, not " + v.dump());
      return v.get<double>();
   }
}

std::optional<int64_t> OptionalCount(const json &object, const char *name, const std::string &where)
{
   if (Field(object, name, "derived.", where).is_null())
      return std::nullopt;
   return Get<int64_t>(object, name, "derived.", where);
}

std::string Text(const json &object, const char *name, const std::string &path, const std::string &where)
{
   const json &v = Field(object, name, path, where);
   if (!v.is_string())
      throw AnalysisError(where + ": field '" + path + name + "' must be a text, not " + v.dump());
   return v.get<std::string>();
}

// A text from the file as it appears in a refusal: quoted and escaped as JSON, so that a
// newline or a control character in it cannot break the one-line message.
std::string Quoted(const std::string &text)
{
   return json(text).dump(-1, ' ', false, json::error_handler_t::replace);
}
}

SignalDescription ParseSignalDescription(const std::string &text, const std::string &where)
{
   const json j = json::parse(text, nullptr, false);
   if (j.is_discarded() || !j.is_object())
      throw AnalysisError(where + " is not a JSON object");
   SignalDescription s;
   const std::string format = Text(j, "format", "", where);
   if (format != "lsg-signal")
      throw AnalysisError(where + " is of the format " + Quoted(format) + ", not \"lsg-signal\"");
   const int version = Get<int>(j, "version", "", where);
   if (version != kSignalVersion)
      throw AnalysisError(where + " is of version " + std::to_string(version) + "; this program reads version " +
                          std::to_string(kSignalVersion));
   s.rateHz = Get<long>(j, "rate_hz", "", where);
   if (s.rateHz <= 0)
      throw AnalysisError(where + ": the rate must be above 0 Hz, not " + std::to_string(s.rateHz) + " Hz");

   const json &r = Field(j, "record", "", where);
   s.record.size = sizeof s.record;
#define LSG_READ_FIELD(type, name) s.record.name = Get<type>(r, #name, "record.", where);
   LSG_SIGNAL_RECORD_FIELDS(LSG_READ_FIELD)
#undef LSG_READ_FIELD
   if (s.record.mSampleRate != static_cast<double>(s.rateHz))
      throw AnalysisError(where + ": the record's sample rate " + json(s.record.mSampleRate).dump() +
                          " Hz is not the signal's rate " + std::to_string(s.rateHz) + " Hz");

   const json &d = Field(j, "derived", "", where);
   s.derived.sweepSamples = Get<int64_t>(d, "sweep_samples", "derived.", where);
   s.derived.silenceSamples = Get<int64_t>(d, "silence_samples", "derived.", where);
   s.derived.cycleSamples = Get<int64_t>(d, "cycle_samples", "derived.", where);
   s.derived.inverseFilterSamples = Get<int64_t>(d, "inverse_filter_samples", "derived.", where);
   s.derived.samplesPerOctave =
      Field(d, "samples_per_octave", "derived.", where).is_null()
         ? std::numeric_limits<double>::quiet_NaN()
         : Get<double>(d, "samples_per_octave", "derived.", where);
   s.derived.pulseSamples = OptionalCount(d, "pulse_samples", where);
   s.derived.pulseOffsetSamples = OptionalCount(d, "pulse_offset_samples", where);
   const json &levels = Field(d, "cycle_levels_db", "derived.", where);
   if (!levels.is_array())
      throw AnalysisError(where + ": field 'derived.cycle_levels_db' must be a list");
   for (const json &l : levels)
   {
      if (!l.is_null() && !l.is_number())
         throw AnalysisError(where + ": field 'derived.cycle_levels_db' holds " + l.dump() + ", not a number");
      s.derived.cycleLevelsDb.push_back(l.is_null() ? std::nullopt : std::optional<double>(l.get<double>()));
   }

   const json &tracks = Field(j, "tracks", "", where);
   if (!tracks.is_array())
      throw AnalysisError(where + ": field 'tracks' must be a list");
   for (const json &t : tracks)
   {
      SignalTrack track;
      track.name = Text(t, "name", "tracks[].", where);
      track.file = Text(t, "file", "tracks[].", where);
      track.kind = Text(t, "kind", "tracks[].", where);
      track.channel = Get<int>(t, "channel", "tracks[].", where);
      if (track.kind != "sweep" && track.kind != "inverse" && track.kind != "pulses")
         throw AnalysisError(where + ": track kind " + Quoted(track.kind) + " is none of sweep, inverse, pulses");
      s.tracks.push_back(track);
   }
   return s;
}

SignalDescription ReadSignalDescription(const std::string &path)
{
   std::ifstream in(path, std::ios::binary);
   if (!in)
      throw AnalysisError("cannot read the signal description '" + path + "'");
   std::ostringstream text;
   text << in.rdbuf();
   if (in.bad())
      throw AnalysisError("cannot read the signal description '" + path + "'");
   return ParseSignalDescription(text.str(), "the signal description '" + path + "'");
}

std::unique_ptr<LogSweepGenerator> MakeEngine(const SignalDescription &signal, bool oneSweepChannel)
{
   const LsgSignalRecord &r = signal.record;
   if (r.mSweepChnlsNumber < 1 || r.mSweepChnlsNumber > 8)
      throw AnalysisError("signal.json has " + std::to_string(r.mSweepChnlsNumber) +
                          " sweep channels; a signal set has 1 to 8");
   auto g = std::make_unique<LogSweepGenerator>();
   g->SetSweepChnlsNumber(r.mSweepChnlsNumber);
   g->SetControlPulses(r.mControlPulses);
   if (g->mChannelsNumber != r.mChannelsNumber || g->mInverseFilterIndex != r.mInverseFilterIndex ||
       g->mPulsesIndex != r.mPulsesIndex)
      throw AnalysisError("the channel layout in signal.json (" + std::to_string(r.mChannelsNumber) +
                          " channels, inverse filter " + std::to_string(r.mInverseFilterIndex) + ", pulses " +
                          std::to_string(r.mPulsesIndex) + ") is not the one of " +
                          std::to_string(r.mSweepChnlsNumber) + " sweep channels");
   if (oneSweepChannel)
      g->SetSweepChnlsNumber(1);
#define LSG_COPY_PARAMETER(type, name) g->name = r.name;
   LSG_SIGNAL_RECORD_PARAMETERS(LSG_COPY_PARAMETER)
#undef LSG_COPY_PARAMETER
   return g;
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
   // The plan first: the lengths are checked against signal.json before anything is
   // allocated, so that a record claiming a short signal cannot make a huge one.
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
   if (e.signalSamples != r.mBuffersLength || e.sweepSamples != r.mInverseFilterLength ||
       e.sweepSamples != signal.derived.sweepSamples || e.cycleSamples != signal.derived.cycleSamples ||
       e.silenceSamples != signal.derived.silenceSamples)
      throw AnalysisError("signal.json says " + std::to_string(r.mBuffersLength) + " samples a sweep channel in cycles of " +
                          std::to_string(signal.derived.cycleSamples) + ", but its record gives " +
                          std::to_string(e.signalSamples) + " in cycles of " + std::to_string(e.cycleSamples));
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
      e.levelsDb.push_back(20.0 * std::log10(std::fabs(r.mAmplitude)) + j * r.mDeltaL);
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
