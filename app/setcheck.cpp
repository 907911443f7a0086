// Checks of an entered sweep set; see setcheck.h.
#include "setcheck.h"

#include "cli/plural.h"
#include "logswgen.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

// Reads the sweep dialog's control values by window ID and turns unfit ones into sentences for the
// user. FieldRefusal and ChoiceEntryFor judge a single text. ExplainRefusal rebuilds the engine's
// record from a whole DialogState, asks the engine's Plan why it refuses and words the answer with
// the texts as typed. CheckSweepSet works from the texts without the engine and gathers warnings.
// They share the field table and keep no state between calls. CheckSweepSet parses for itself, so
// a change to the parse rules in RealOf, SecondsOf or FillRecord must be made there too.
const char *const kSweepEffectIdentifier = "LogSweepGenerator";

namespace
{
// Window IDs of the effect's text fields.
enum : int
{
   // These numbers are the keys of DialogState's two maps, so they cover the choices, radio
   // buttons and check box as well as the text fields.
   kStartFrequencyId = 1000,
   kEndFrequencyId = 1001,
   kSweepDurationId = 1002,
   kAmplitudeId = 1003,
   kChannelsId = 1004,
   kLinearSweepId = 1005,
   kLogSweepId = 1006,
   kPinkSweepId = 1007,
   kFadeInId = 1008,
   kFadeInWindowId = 1009,
   kFadeOutId = 1010,
   kFadeOutWindowId = 1011,
   kSilenceId = 1012,
   kCyclesId = 1013,
   kLevelVariationId = 1014,
   kControlPulsesId = 1015
};

// The dialog reads a duration at or above this as a count of samples, below as seconds.
const double kSamplesThreshold = 100.0;

// A text field that holds a real number; `duration` marks those whose value may be a count of
// samples instead of seconds.
struct Field
{
   int id;
   const char *label;
   bool duration;
};

// The order here is the order of CheckSweepSet's parse warnings, and decides which of several
// non-finite values ExplainRefusal names. The number of cycles is absent because it parses as a
// whole number, on its own path.
const Field kRealFields[] = {
   {kStartFrequencyId, "Start Frequency", false}, {kEndFrequencyId, "End Frequency", false},
   {kSweepDurationId, "Duration", true},          {kAmplitudeId, "Amplitude", false},
   {kFadeInId, "Fade-in", true},                  {kFadeOutId, "Fade-out", true},
   {kSilenceId, "Silence duration", true},        {kLevelVariationId, "Level variation (dB/rep)", false},
};

std::string Utf8(const wxString &s)
{
   // The copy is made while the temporary UTF-8 buffer still exists; returning a pointer into it
   // would dangle.
   return std::string(s.utf8_str());
}

// Six significant digits without trailing zeros: 22050.0 gives "22050", 0.5 gives "0.5".
std::string Number(double value)
{
   char text[64];
   std::snprintf(text, sizeof text, "%g", value);
   return text;
}

// Null for an ID outside the table, which includes the number of cycles; callers must test for it.
const Field *FindField(int id)
{
   for (const Field &f : kRealFields)
      if (f.id == id)
         return &f;
   return nullptr;
}

// The field's label and its text as typed, for a sentence: Duration "0".
std::string Quoted(const DialogState &state, int id)
{
   const Field *f = FindField(id);
   const auto it = state.texts.find(id);
   // An ID outside the table is taken for the number of cycles, so pass no choice or button here.
   // A field missing from the map shows as empty quotes.
   return std::string(f ? f->label : "Number of cycles") + " \"" +
          (it == state.texts.end() ? std::string() : Utf8(it->second)) + "\"";
}

// The dialog's parse of a real field: the number, or 0 for a text that is not one.
double RealOf(const DialogState &state, int id)
{
   const auto it = state.texts.find(id);
   double v = 0.0;
   return it != state.texts.end() && it->second.ToDouble(&v) ? v : 0.0;
}

// A duration field in seconds, as the dialog reads it: seconds below 100, samples from
// 100 on.
double SecondsOf(const DialogState &state, int id, double rateHz)
{
   const double v = RealOf(state, id);
   // At 48000 Hz, "99" is 99 s but "48000" is 1 s. The threshold looks at the signed value, so
   // "-480" stays -480 s.
   return v >= kSamplesThreshold ? v / rateHz : v;
}

int ChoiceOf(const DialogState &state, int id, int otherwise)
{
   const auto it = state.choices.find(id);
   return it == state.choices.end() ? otherwise : it->second;
}

// The engine with the record the dialog gives for `state`, as the dialog's handlers
// fill it in.
void FillRecord(const DialogState &state, double rateHz, LogSweepGenerator &g)
{
   g.mSampleRate = rateHz;
   g.mStartFrequency = RealOf(state, kStartFrequencyId);
   g.mEndFrequency = RealOf(state, kEndFrequencyId);
   g.mSweepDuration = SecondsOf(state, kSweepDurationId, rateHz);
   g.mAmplitude = RealOf(state, kAmplitudeId);
   g.mFadeInDuration = SecondsOf(state, kFadeInId, rateHz);
   g.mFadeOutDuration = SecondsOf(state, kFadeOutId, rateHz);
   g.mSilenceDuration = SecondsOf(state, kSilenceId, rateHz);
   g.mDeltaL = RealOf(state, kLevelVariationId);
   long cycles = 0;
   const auto it = state.texts.find(kCyclesId);
   // The range is tested before the cast because a long can be wider than 32 bits; a count outside
   // it becomes 0, not a wrapped number.
   g.mRepetitions = it != state.texts.end() && it->second.ToLong(&cycles, 10) && cycles >= INT32_MIN &&
                          cycles <= INT32_MAX
                       ? static_cast<int32_t>(cycles)
                       : 0;
   // Without an entry in the map the engine keeps the window it was constructed with.
   g.mFadeInWindow = ChoiceOf(state, kFadeInWindowId, g.mFadeInWindow);
   g.mFadeOutWindow = ChoiceOf(state, kFadeOutWindowId, g.mFadeOutWindow);
   // The first button set to 1 decides; with none set, the engine's own sweep type stays.
   if (ChoiceOf(state, kLinearSweepId, 0) == 1)
      g.mSweepType = kLinearSweep;
   else if (ChoiceOf(state, kPinkSweepId, 0) == 1)
      g.mSweepType = kPinkSweep;
   else if (ChoiceOf(state, kLogSweepId, 0) == 1)
      g.mSweepType = kLogSweep;
   // The choice's index counts from 0 and the channels from 1, so item 0, or no entry, means one
   // channel.
   g.SetSweepChnlsNumber(ChoiceOf(state, kChannelsId, 0) + 1);
   g.SetControlPulses(ChoiceOf(state, kControlPulsesId, 0) == 1);
}
}

// Tests only whether the text parses, not whether the value makes sense: "-3" cycles passes here
// and is left to CheckSweepSet, while "2.5" is refused.
std::string FieldRefusal(int id, const wxString &text)
{
   if (id == kCyclesId)
   {
      long cycles = 0;
      return text.ToLong(&cycles, 10) && cycles >= INT32_MIN && cycles <= INT32_MAX
                ? std::string()
                : "one whole number of cycles, without a sign of a fraction or spaces";
   }
   const Field *f = FindField(id);
   double v = 0.0;
   // Controls outside the table have no number to parse, so they count as accepted.
   if (!f || text.ToDouble(&v))
      return std::string();
   if (f->duration)
      return "a number without a unit: seconds below 100, a count of samples from 100 on";
   if (id == kStartFrequencyId || id == kEndFrequencyId)
      return "a number of hertz, without a unit";
   if (id == kAmplitudeId)
      return "a number, 1.0 for full scale";
   // Only the level variation gets this far; a new entry in kRealFields that is not a duration
   // needs its own branch above.
   return "a number of dB per cycle, without a unit";
}

wxString ChoiceEntryFor(int id, const wxString &typed)
{
   if (id != kFadeInWindowId && id != kFadeOutWindowId)
      return typed;
   struct Spelling
   {
      const wchar_t *usual, *entry;
   };
   static const Spelling kSpellings[] = {
      {L"Blackman", L"Blackmann"},          {L"Blackman-Harris", L"Black/Harris"},
      {L"Blackman Harris", L"Black/Harris"}, {L"Blackman/Harris", L"Black/Harris"},
      {L"Hanning", L"Hann"},                 {L"Quarter Sine", L"1/4 Sine"},
      {L"Rectangle", L"Rectangular"},        {L"Logarithmic", L"Log"},
   };
   // Spaces around the text and letter case do not matter for a match: " blackman harris" gives
   // "Black/Harris". Without a match the caller gets the text back untrimmed.
   const wxString wanted = wxString(typed).Strip(wxString::both);
   for (const Spelling &s : kSpellings)
      if (wanted.CmpNoCase(s.usual) == 0)
         return s.entry;
   return typed;
}

std::string ExplainRefusal(const DialogState &state, double rateHz)
{
   LogSweepGenerator g;
   FillRecord(state, rateHz, g);
   const std::string duration = Quoted(state, kSweepDurationId);
   // Plan judges the record as it stands, so FillRecord has to come first.
   switch (g.Plan().refusal)
   {
   case Refusal::kZeroSweepDuration:
      return duration + " gives a sweep of 0 s: the sweep needs a duration other than 0";
   case Refusal::kNotFinite:
      // The engine does not say which value it was, so the texts are parsed again and the first
      // non-finite one is named.
      for (const Field &f : kRealFields)
         if (!std::isfinite(RealOf(state, f.id)))
            return Quoted(state, f.id) + " is not a finite number: every value of the set must be one";
      return std::string();
   case Refusal::kNegativeCount:
      // One refusal covers two fields; when both are negative, the duration is the one named.
      if (g.mSweepDuration < 0.0)
         return duration + " is negative: the sweep needs a duration above 0 s";
      return Quoted(state, kCyclesId) + " is negative: the number of cycles is 1 or more";
   // Equal frequencies are a fault only for the log sweep, hence the two wordings.
   case Refusal::kFrequencies:
      return Quoted(state, kStartFrequencyId) + " and " + Quoted(state, kEndFrequencyId) + ": a " +
             (g.mSweepType == kLogSweep ? "log sweep needs both frequencies above 0 Hz and different"
                                        : "pink sweep needs both frequencies above 0 Hz");
   case Refusal::kLengthBeyondCount:
      return duration + " and " + Quoted(state, kSilenceId) + " at " + Number(rateHz) +
             " Hz: a cycle would have more samples than a 64-bit count holds";
   case Refusal::kNegativeCycle:
      return Quoted(state, kSilenceId) + " is more negative than the sweep (" + duration +
             ") is long: a cycle would have fewer than 0 samples";
   case Refusal::kBuffersBeyondCount:
      return Quoted(state, kCyclesId) + " cycles of " + duration + " and " + Quoted(state, kSilenceId) +
             " on every sweep channel: more samples than a 64-bit count holds";
   default:
      return std::string();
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
   // Fills `value` for every real field, which the later checks index without looking for a
   // missing key. A field absent from `texts` reads as empty and is warned about.
   for (const Field &f : kRealFields)
   {
      double v = 0.0;
      if (!text(f.id).ToDouble(&v))
      {
         // Sets the stored value explicitly, whatever the failed parse left in v.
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
      // Also covers a count that parsed but lies outside 32 bits, such as 5000000000, so that the
      // peak check below is skipped for it.
      cycles = 0;
      warnings.push_back("Number of cycles \"" + Utf8(cyclesText) +
                         "\" is not one whole number and is stored as 0: the sweep "
                         "channels are empty and the inverse filter is silent");
   }
   else if (cycles < 1)
      warnings.push_back("Number of cycles " + std::to_string(cycles) +
                         " is below 1: the sweep channels are empty and the inverse filter is silent");

   // Exactly half the rate passes: at 48000 Hz, 24000 gives no warning and 24001 does.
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
      // With a falling level the product is negative and the first cycle, at 0 dB, is the loudest.
      // Amplitude 0.5 with +3 dB over 4 cycles gives 9 dB, a peak of about 1.41 and the text
      // "+3.0".
      const double loudestDb = std::max(0.0, static_cast<double>(cycles - 1) * deltaDb);
      const double peak = std::fabs(amplitude) * std::pow(10.0, loudestDb / 20.0);
      if (peak > 1.0)
      {
         char dbfs[32];
         std::snprintf(dbfs, sizeof dbfs, "%+.1f", 20.0 * std::log10(peak));
         warnings.push_back("Amplitude " + Number(amplitude) + " with a level variation of " +
                            Number(deltaDb) + " dB over " + lsg::Count(cycles, "cycle", "cycles") +
                            " peaks at " + dbfs +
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
