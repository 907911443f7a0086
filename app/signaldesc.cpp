// signal.json; see signaldesc.h.
#include "signaldesc.h"

#include "track.h"

#include <nlohmann/json.hpp>

#include <cmath>

const char *const kSignalFormatName = "lsg-signal";

namespace
{
using nlohmann::json;

json RecordJson(const LsgSignalRecord &r)
{
   json record = json::object();
#define LSG_FIELD_JSON(type, name) record[#name] = r.name;
   LSG_SIGNAL_RECORD_FIELDS(LSG_FIELD_JSON)
#undef LSG_FIELD_JSON
   return record;
}

// A JSON number, or null where the value is not finite (JSON has no NaN or infinity).
json Number(double value)
{
   return std::isfinite(value) ? json(value) : json(nullptr);
}

const char *TrackKind(const LsgSignalRecord &r, int channel)
{
   if (channel == r.mInverseFilterIndex)
      return "inverse";
   if (r.mControlPulses && channel == r.mPulsesIndex)
      return "pulses";
   return "sweep";
}
}

std::string DescribeSignal(const LsgSignalRecord &r, long rateHz, const std::vector<const WaveTrack *> &tracks,
                           const std::vector<std::string> &files, const std::vector<std::string> &pictures,
                           const std::string &playback)
{
   const LsgSignalDerived &d = r.derived;
   const json pulseSamples = d.pulses ? json(d.pulseSamples) : json(nullptr);
   const json pulseOffset = d.pulses ? json(d.pulseOffsetSamples) : json(nullptr);

   json levels = json::array();
   for (int32_t j = 0; j < r.mRepetitions; ++j)
      levels.push_back(Number(20.0 * std::log10(std::fabs(r.mAmplitude)) + j * r.mDeltaL));

   json trackList = json::array();
   for (std::size_t i = 0; i < tracks.size() && i < files.size(); ++i)
      trackList.push_back({{"name", std::string(tracks[i]->GetName().utf8_str())},
                           {"file", files[i]},
                           {"kind", TrackKind(r, static_cast<int>(i))},
                           {"channel", static_cast<int>(i) + 1}});

   json description{{"format", kSignalFormatName},
               {"version", kSignalFormatVersion},
               {"rate_hz", rateHz},
               {"record", RecordJson(r)},
               {"derived",
                {{"sweep_samples", d.sweepSamples},
                 {"silence_samples", d.cycleSamples - d.sweepSamples},
                 {"cycle_samples", d.cycleSamples},
                 {"inverse_filter_samples", r.mInverseFilterLength},
                 {"samples_per_octave", Number(d.samplesPerOctave)},
                 {"pulse_samples", pulseSamples},
                 {"pulse_offset_samples", pulseOffset},
                 {"cycle_levels_db", levels}}},
               {"tracks", trackList}};
   if (!pictures.empty())
      description["pictures"] = pictures;
   if (!playback.empty())
      description["playback"] = playback;
   return description.dump(2) + "\n";
}
