// signal.json; see signaldesc.h.
#include "signaldesc.h"

#include "logswgen.h"
#include "track.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>

const char *const kSignalFormatName = "lsg-signal";
const char *const kSignalFileName = "signal.json";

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

json DescribeSignal(const LsgSignalRecord &r, long rateHz, const std::vector<const WaveTrack *> &tracks,
                    const std::vector<std::string> &files)
{
   // The lengths as the engine made them: the inverse filter is one sweep (Ns samples)
   // and every sweep channel holds M × R cycles of Nc samples.
   const int64_t cycles = static_cast<int64_t>(r.mSweepChnlsNumber) * r.mRepetitions;
   const int64_t ns = r.mInverseFilterLength;
   const int64_t nc = cycles > 0 ? r.mBuffersLength / cycles : 0;
   const double exactSweep = r.mSweepDuration * r.mSampleRate;
   const sweepmath::SweepConstants sc = sweepmath::SweepConstantsFor(
      r.mSweepType == kLogSweep, r.mSampleRate, r.mStartFrequency, r.mEndFrequency, exactSweep);

   // The pulse as it was written: the first run of non-zero samples of the pulses track
   // within the first cycle.
   json pulseSamples = nullptr, pulseOffset = nullptr;
   if (r.mControlPulses && r.mPulsesIndex >= 0 && static_cast<std::size_t>(r.mPulsesIndex) < tracks.size())
   {
      const std::vector<float> &p = tracks[static_cast<std::size_t>(r.mPulsesIndex)]->GetSamples();
      const int64_t end = std::min<int64_t>(nc, static_cast<int64_t>(p.size()));
      int64_t first = 0;
      while (first < end && p[static_cast<std::size_t>(first)] == 0.0f)
         ++first;
      int64_t last = first;
      while (last < end && p[static_cast<std::size_t>(last)] != 0.0f)
         ++last;
      if (first < end)
      {
         pulseOffset = first;
         pulseSamples = last - first;
      }
   }

   json levels = json::array();
   for (int32_t j = 0; j < r.mRepetitions; ++j)
      levels.push_back(Number(20.0 * std::log10(std::fabs(r.mAmplitude)) + j * r.mDeltaL));

   json trackList = json::array();
   for (std::size_t i = 0; i < tracks.size() && i < files.size(); ++i)
      trackList.push_back({{"name", std::string(tracks[i]->GetName().utf8_str())},
                           {"file", files[i]},
                           {"kind", TrackKind(r, static_cast<int>(i))},
                           {"channel", static_cast<int>(i) + 1}});

   return json{{"format", kSignalFormatName},
               {"version", kSignalFormatVersion},
               {"rate_hz", rateHz},
               {"record", RecordJson(r)},
               {"derived",
                {{"sweep_samples", ns},
                 {"silence_samples", nc - ns},
                 {"cycle_samples", nc},
                 {"inverse_filter_samples", r.mInverseFilterLength},
                 {"samples_per_octave", Number(sc.P)},
                 {"pulse_samples", pulseSamples},
                 {"pulse_offset_samples", pulseOffset},
                 {"cycle_levels_db", levels}}},
               {"tracks", trackList}};
}

bool WriteSignalDescription(const json &description, const std::string &dir, std::string &error)
{
   const std::filesystem::path path = std::filesystem::path(dir) / kSignalFileName;
   const std::filesystem::path temporary =
      std::filesystem::path(dir) / ("." + std::string(kSignalFileName) + ".partial-" +
                                    std::to_string(static_cast<long>(getpid())));
   {
      std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
      out << description.dump(2) << '\n';
      out.close();
      if (!out)
      {
         std::remove(temporary.c_str());
         error = "cannot write '" + path.string() + "'";
         return false;
      }
   }
   if (std::rename(temporary.c_str(), path.c_str()) != 0)
   {
      error = "cannot rename '" + temporary.string() + "' to '" + path.string() + "': " + std::strerror(errno);
      std::remove(temporary.c_str());
      return false;
   }
   return true;
}
