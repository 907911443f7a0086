// Checks of an entered sweep set; see setcheck.h.
#include "setcheck.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

const char *const kSweepEffectIdentifier = "LogSweepGenerator";

namespace
{
// Window IDs of the effect's text fields.
enum : int
{
   kStartFrequencyId = 1000,
   kEndFrequencyId = 1001,
   kSweepDurationId = 1002,
   kAmplitudeId = 1003,
   kFadeInId = 1008,
   kFadeOutId = 1010,
   kSilenceId = 1012,
   kCyclesId = 1013,
   kLevelVariationId = 1014
};

// The dialog reads a duration at or above this as a count of samples, below as seconds.
const double kSamplesThreshold = 100.0;

struct Field
{
   int id;
   const char *label;
   bool duration;
};

const Field kRealFields[] = {
   {kStartFrequencyId, "Start Frequency", false}, {kEndFrequencyId, "End Frequency", false},
   {kSweepDurationId, "Duration", true},          {kAmplitudeId, "Amplitude", false},
   {kFadeInId, "Fade-in", true},                  {kFadeOutId, "Fade-out", true},
   {kSilenceId, "Silence duration", true},        {kLevelVariationId, "Level variation (dB/rep)", false},
};

std::string Utf8(const wxString &s)
{
   return std::string(s.utf8_str());
}

std::string Number(double value)
{
   char text[64];
   std::snprintf(text, sizeof text, "%g", value);
   return text;
}
}

std::vector<std::string> CheckSweepSet(const std::map<int, wxString> &texts, double rateHz)
{
   std::vector<std::string> warnings;
   auto text = [&texts](int id) {
      const auto it = texts.find(id);
      return it == texts.end() ? wxString() : it->second;
   };

   // The module's parse rules: a real number as a whole, else 0; durations from 100 on
   // are counts of samples.
   std::map<int, double> value;
   for (const Field &f : kRealFields)
   {
      double v = 0.0;
      if (!text(f.id).ToDouble(&v))
      {
         v = 0.0;
         warnings.push_back(std::string(f.label) + " \"" + Utf8(text(f.id)) +
                            "\" is not a number and is stored as 0" +
                            (f.id == kAmplitudeId ? ": every sweep is silent" : ""));
      }
      value[f.id] = f.duration && v >= kSamplesThreshold ? v / rateHz : v;
   }
   long cycles = 0;
   const wxString cyclesText = text(kCyclesId);
   if (!cyclesText.ToLong(&cycles, 10) || cycles < INT32_MIN || cycles > INT32_MAX)
   {
      cycles = 0;
      warnings.push_back("Number of cycles \"" + Utf8(cyclesText) +
                         "\" is not one whole number and is stored as 0: the sweep "
                         "channels are empty and the inverse filter is silent");
   }
   else if (cycles < 1)
      warnings.push_back("Number of cycles " + std::to_string(cycles) +
                         " is below 1: the sweep channels are empty and the inverse filter is silent");

   const double nyquistHz = rateHz / 2.0;
   for (int id : {kStartFrequencyId, kEndFrequencyId})
      if (value[id] > nyquistHz)
         warnings.push_back(std::string(id == kStartFrequencyId ? "Start" : "End") + " Frequency " +
                            Number(value[id]) + " Hz is above half the project rate (" +
                            Number(nyquistHz) + " Hz at " + Number(rateHz) +
                            " Hz): the sweep aliases");

   // Cycle j has the level A × 10^(j × ΔL / 20); the loudest is the first or the last.
   if (cycles >= 1)
   {
      const double amplitude = value[kAmplitudeId], deltaDb = value[kLevelVariationId];
      const double loudestDb = std::max(0.0, static_cast<double>(cycles - 1) * deltaDb);
      const double peak = std::fabs(amplitude) * std::pow(10.0, loudestDb / 20.0);
      if (peak > 1.0)
      {
         char dbfs[32];
         std::snprintf(dbfs, sizeof dbfs, "%+.1f", 20.0 * std::log10(peak));
         warnings.push_back("Amplitude " + Number(amplitude) + " with a level variation of " +
                            Number(deltaDb) + " dB over " + std::to_string(cycles) +
                            " cycles peaks at " + dbfs +
                            " dBFS: the loudest sweep passes full scale and clips when played "
                            "or stored as integers");
      }
   }
   if (value[kSilenceId] < 0.0)
      warnings.push_back("Silence duration " + Number(value[kSilenceId]) +
                         " s is negative: each cycle is shorter than its sweep, so the next "
                         "cycle cuts the sweep off");
   return warnings;
}
