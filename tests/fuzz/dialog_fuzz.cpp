// Fuzz target of the parameter dialog's number rules: arbitrary text typed into the text
// controls of a real dialog on a real record, and the record checked against the rules
// after every keystroke. Run by libFuzzer under Xvfb (scripts/fuzz) and replayed over
// the corpus by CTest.
//
// The rules, written out here from the C library's own parsers (not the toolkit's):
// - a number field takes the text's value if wcstod consumes the whole text, sets no
//   ERANGE and consumes at least one character; otherwise 0.0;
// - the repetitions take wcstol's value in base 10 under the same conditions, and only
//   when it fits a signed 32-bit int (so the count never wraps); otherwise 0;
// - the four durations store a parsed x below 100 as seconds, and x of 100 or more as
//   x / mSampleRate; for the two fades that quotient is moved up by a double step or
//   two where its product with the rate would truncate to fewer than the whole samples
//   typed;
// - the constructor writes back each field as shown: "%.1f" (counts "%d"), then parsed.
#include "gui.h"
#include "logswgen.h"

#include "fuzz_bytes.h"

#include <wx/app.h>
#include <wx/choice.h>
#include <wx/init.h>
#include <wx/textctrl.h>

#include <cerrno>
#include <cmath>
#include <clocale>
#include <cstdint>
#include <cwchar>
#include <memory>
#include <string>

class FuzzApp : public wxApp
{
public:
   bool OnInit() override { return true; }
};

namespace
{
// A toolkit assertion during the run is a fault of its own: stop with the input kept.
void AbortOnAssert(const wxString &file, int line, const wxString &func, const wxString &cond,
                   const wxString &msg)
{
   FUZZ_CHECK(false, "toolkit assertion %s:%d in %s: %s %s", (const char *)file.utf8_str(),
              line, (const char *)func.utf8_str(), (const char *)cond.utf8_str(),
              (const char *)msg.utf8_str());
}

// Text controls, their field and their rule.
enum Rule
{
   kNumber,
   kDuration,
   kFade,
   kCount
};
struct TextField
{
   int id;
   Rule rule;
   const char *name;
};
const TextField kTextFields[] = {
   {ID_START_FREQUENCY_TEXT, kNumber, "start frequency"},
   {ID_END_FREQUENCY_TEXT, kNumber, "end frequency"},
   {ID_SWEEP_DURATION_TEXT, kDuration, "sweep duration"},
   {ID_AMPLITUDE_TEXT, kNumber, "amplitude"},
   {ID_FADE_IN_TEXT, kFade, "fade-in"},
   {ID_FADE_OUT_TEXT, kFade, "fade-out"},
   {ID_SILENCE_DURATION_TEXT, kDuration, "silence"},
   {ID_REPETITIONS_TEXT, kCount, "repetitions"},
   {ID_DELTA_L_TEXT, kNumber, "level step"},
};
const size_t kTextFieldCount = sizeof(kTextFields) / sizeof(kTextFields[0]);

// The record, field by field, as plain values (so that "unchanged" is a bitwise test).
struct Record
{
   double rate, start, end, sweep, amplitude, silence;
   int32_t repetitions;
   double fadeIn, fadeOut;
   int32_t fadeInWindow, fadeOutWindow;
   double deltaL;
   int32_t channels, sweepChannels, inverseIndex, pulsesIndex, sweepType;
   bool pulses;
};

Record Read(const LogSweepGenerator &g)
{
   Record r;
   std::memset(&r, 0, sizeof r);   // padding too, for memcmp
   r.rate = g.mSampleRate; r.start = g.mStartFrequency; r.end = g.mEndFrequency;
   r.sweep = g.mSweepDuration; r.amplitude = g.mAmplitude; r.silence = g.mSilenceDuration;
   r.repetitions = g.mRepetitions; r.fadeIn = g.mFadeInDuration;
   r.fadeOut = g.mFadeOutDuration; r.fadeInWindow = g.mFadeInWindow;
   r.fadeOutWindow = g.mFadeOutWindow; r.deltaL = g.mDeltaL; r.channels = g.mChannelsNumber;
   r.sweepChannels = g.mSweepChnlsNumber; r.inverseIndex = g.mInverseFilterIndex;
   r.pulsesIndex = g.mPulsesIndex; r.sweepType = g.mSweepType; r.pulses = g.mControlPulses;
   return r;
}

double *DoubleField(Record &r, int id)
{
   switch (id)
   {
   case ID_START_FREQUENCY_TEXT: return &r.start;
   case ID_END_FREQUENCY_TEXT: return &r.end;
   case ID_SWEEP_DURATION_TEXT: return &r.sweep;
   case ID_AMPLITUDE_TEXT: return &r.amplitude;
   case ID_FADE_IN_TEXT: return &r.fadeIn;
   case ID_FADE_OUT_TEXT: return &r.fadeOut;
   case ID_SILENCE_DURATION_TEXT: return &r.silence;
   case ID_DELTA_L_TEXT: return &r.deltaL;
   default: return nullptr;
   }
}

bool SameRecord(const Record &a, const Record &b)
{
   return std::memcmp(&a, &b, sizeof a) == 0;
}

void Show(const char *what, const Record &r)
{
   std::fprintf(stderr,
                "%s: rate=%.17g start=%.17g end=%.17g sweep=%.17g amp=%.17g silence=%.17g "
                "reps=%d fadeIn=%.17g fadeOut=%.17g win=%d/%d dL=%.17g layout=%d/%d/%d/%d "
                "type=%d pulses=%d\n",
                what, r.rate, r.start, r.end, r.sweep, r.amplitude, r.silence, r.repetitions,
                r.fadeIn, r.fadeOut, r.fadeInWindow, r.fadeOutWindow, r.deltaL, r.channels,
                r.sweepChannels, r.inverseIndex, r.pulsesIndex, r.sweepType, r.pulses ? 1 : 0);
}

// The number a text stands for under the parse rule: whole text, at least one character
// consumed, no range error.
double ParsedNumber(const std::wstring &text)
{
   const wchar_t *begin = text.c_str();
   wchar_t *end = nullptr;
   errno = 0;
   const double v = std::wcstod(begin, &end);
   if (end == begin || errno == ERANGE || *end != L'\0')
      return 0.0;
   return v;
}

int32_t ParsedCount(const std::wstring &text)
{
   const wchar_t *begin = text.c_str();
   wchar_t *end = nullptr;
   errno = 0;
   const long v = std::wcstol(begin, &end, 10);
   if (end == begin || errno == ERANGE || *end != L'\0')
      return 0;
   if (v < INT32_MIN || v > INT32_MAX)
      return 0;
   return (int32_t)v;
}

double SecondsOrSamples(double x, double rate)
{
   return x < 100.0 ? x : x / rate;
}

// A fade of x ≥ 100 samples keeps ⌊x⌋ whole samples under the engine's truncation of
// seconds × rate: the first of x / rate and the next four doubles beyond it (away from
// 0) whose product with the rate reaches ⌊x⌋, or the last of them if none does.
double FadeSecondsOrSamples(double x, double rate)
{
   double s = SecondsOrSamples(x, rate);
   if (x < 100.0)
      return s;
   for (int k = 0; k < 4 && std::trunc(s * rate) < std::floor(x); ++k)
      s = std::nextafter(s, std::copysign(HUGE_VAL, s));
   return s;
}

// Applies the rule of `field` for `text` to the expected record.
void ApplyRule(Record &r, const TextField &field, const std::wstring &text)
{
   if (field.rule == kCount)
   {
      r.repetitions = ParsedCount(text);
      return;
   }
   const double x = ParsedNumber(text);
   double stored = x;
   if (field.rule == kDuration)
      stored = SecondsOrSamples(x, r.rate);
   else if (field.rule == kFade)
      stored = FadeSecondsOrSamples(x, r.rate);
   *DoubleField(r, field.id) = stored;
}

// The layout as the two setters keep it.
void Layout(Record &r, int sweepChannels, bool pulses)
{
   r.sweepChannels = sweepChannels;
   r.inverseIndex = sweepChannels;
   r.pulses = pulses;
   r.channels = sweepChannels + (pulses ? 2 : 1);
   r.pulsesIndex = pulses ? sweepChannels + 1 : -1;
}

// Texts that sit on the rules' edges; the fuzzer adds bytes around them.
const char *const kTexts[] = {
   "", "0", "100", "99.9", "99.99999999999999", "100.0", "1e2", "4800", "-5", "22000",
   "2.5", "12abc", "10 s", " 12", "12 ", "\t7", "+5", "-0", "0x10", "0x1p4", "nan", "-nan",
   "NaN(123)", "inf", "-infinity", "1e400", "-1e400", "1e-320", "2.2250738585072014e-308",
   "4.9e-324", "2147483647", "2147483648", "-2147483648", "-2147483649", "4294967296",
   "9223372036854775807", "9223372036854775808", "1,5", "1.5.5", ".5", "5.", "e5", "1e",
   "\xd9\xa3", "\xef\xbc\x91", "\xe2\x80\x83" "5", "\xc2\xa0" "5", "1_000", "0.1", "8.0",
};
const size_t kTextCount = sizeof(kTexts) / sizeof(kTexts[0]);

const double kRates[] = {48000, 44100, 1, 0, -48000, 1e-300, 1e300, 0.5, 96000};
const double kValues[] = {22, 22000, 10, 1, 0.1, 8, 0, 0.125, 150, -5, 99.95, 100, 1e300};
const int32_t kCounts[] = {1, 0, -1, 3, INT32_MAX, INT32_MIN};

// Decodes UTF-8 into code points, every malformed sequence (overlong, surrogate, beyond
// U+10FFFF, cut short) becoming U+FFFD, and drops every NUL: a text control holds no NUL.
std::wstring Sanitised(const std::string &bytes)
{
   std::wstring out;
   size_t i = 0;
   while (i < bytes.size())
   {
      const unsigned char c = (unsigned char)bytes[i];
      uint32_t cp = 0xFFFD;
      size_t len = 1;
      if (c < 0x80)
         cp = c;
      else if (c >= 0xC2 && c <= 0xF4)
      {
         const size_t need = c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
         uint32_t v = c & (0x3F >> (need - 1));
         size_t k = 1;
         for (; k < need && i + k < bytes.size(); ++k)
         {
            const unsigned char d = (unsigned char)bytes[i + k];
            if ((d & 0xC0) != 0x80)
               break;
            v = (v << 6) | (d & 0x3F);
         }
         if (k == need)
         {
            const uint32_t minimum = need == 2 ? 0x80 : need == 3 ? 0x800 : 0x10000;
            if (v >= minimum && v <= 0x10FFFF && !(v >= 0xD800 && v <= 0xDFFF))
               cp = v;
            len = need;
         }
         else
            len = k;
      }
      if (cp != 0)
         out.push_back((wchar_t)cp);
      i += len;
   }
   return out;
}

// One text from the input: a table entry, raw bytes, or both, sometimes made long with
// leading zeros or spaces (the parser must look at the whole text).
std::wstring NextText(ByteReader &in)
{
   const uint8_t sel = in.Byte();
   std::string bytes;
   if (sel & 1)
      bytes = kTexts[(sel >> 1) % kTextCount];
   if (sel & 2)
   {
      const size_t n = in.Byte() % 48;
      for (size_t i = 0; i < n; ++i)
         bytes.push_back((char)in.Byte());
   }
   if ((sel & 0x1c) == 0x1c)
   {
      // Up to 16 K characters: far beyond any buffer a parser might keep, and below the
      // 64 K where the toolkit's own text layout, not the parser, takes a second a text.
      const size_t pad = 1 + in.U32() % 16384;
      const char filler = (sel & 0x20) ? ' ' : '0';
      bytes.insert(0, std::string(pad, filler));
   }
   return Sanitised(bytes);
}

LogSweepGenerator *gEngine = nullptr;
LogSweepGeneratorDialog *gDialog = nullptr;   // lives for the whole run, on gEngine

void Seed(LogSweepGenerator &g, ByteReader &in)
{
   g.mSampleRate = in.Double(kRates);
   g.mStartFrequency = in.Double(kValues);
   g.mEndFrequency = in.Double(kValues);
   g.mSweepDuration = in.Double(kValues);
   g.mAmplitude = in.Double(kValues);
   g.mSilenceDuration = in.Double(kValues);
   g.mRepetitions = in.Int(kCounts);
   g.mFadeInDuration = in.Double(kValues);
   g.mFadeOutDuration = in.Double(kValues);
   g.mFadeInWindow = in.Byte() % 9;
   g.mFadeOutWindow = in.Byte() % 9;
   g.mDeltaL = in.Double(kValues);
   g.mSweepType = in.Byte() % 3;
   const uint8_t layout = in.Byte();
   g.SetControlPulses(false);
   g.SetSweepChnlsNumber(1 + layout % 8);
   g.SetControlPulses((layout & 0x80) != 0);
}

// The text a "%.1f" or "%d" fill shows, in the C locale the run uses.
std::wstring Shown(double value)
{
   char buffer[400];
   std::snprintf(buffer, sizeof buffer, "%.1f", value);
   return std::wstring(buffer, buffer + std::strlen(buffer));
}

std::wstring Shown(int32_t value)
{
   char buffer[16];
   std::snprintf(buffer, sizeof buffer, "%d", (int)value);
   return std::wstring(buffer, buffer + std::strlen(buffer));
}

void Expect(const Record &expected, const LogSweepGenerator &g, const char *after)
{
   const Record actual = Read(g);
   if (!SameRecord(expected, actual))
   {
      Show("expected", expected);
      Show("actual  ", actual);
   }
   FUZZ_CHECK(SameRecord(expected, actual), "record differs from the rule after %s", after);
}

void SendCommand(wxWindow *control, wxEventType type, int value)
{
   wxCommandEvent event(type, control->GetId());
   event.SetEventObject(control);
   event.SetInt(value);
   control->GetEventHandler()->ProcessEvent(event);
}

// Edits through the dialog, each followed by the check of the whole record.
void Edit(LogSweepGeneratorDialog &dialog, LogSweepGenerator &g, ByteReader &in)
{
   const int steps = 1 + in.Byte() % 8;
   for (int step = 0; step < steps && (step == 0 || in.Remaining() > 0); ++step)
   {
      Record expected = Read(g);
      const uint8_t kind = in.Byte();
      const unsigned what = kind % 16;
      if (what < kTextFieldCount)
      {
         const TextField &field = kTextFields[what];
         wxTextCtrl *text = wxDynamicCast(wxWindow::FindWindowById(field.id, &dialog), wxTextCtrl);
         FUZZ_CHECK(text != nullptr, "no text control %d", field.id);
         const wxString typed(NextText(in));
         if (kind & 0x80)
            text->SetValue(typed);   // raises the text event itself
         else
         {
            // The other way the toolkit delivers typing: the value first, the event after.
            text->ChangeValue(typed);
            SendCommand(text, wxEVT_COMMAND_TEXT_UPDATED, 0);
         }
         // The rule works on what the control holds (the toolkit may refuse characters).
         ApplyRule(expected, field, text->GetValue().ToStdWstring());
         Expect(expected, g, field.name);
      }
      else if (what == 9)
      {
         const int selection = in.Byte() % 8;
         SendCommand(wxWindow::FindWindowById(ID_SWEEP_CHANNELS_CHOICE, &dialog),
                     wxEVT_COMMAND_CHOICE_SELECTED, selection);
         Layout(expected, selection + 1, expected.pulses);
         Expect(expected, g, "the channel choice");
      }
      else if (what == 10 || what == 11)
      {
         const int selection = in.Byte() % 9;
         const int id = what == 10 ? ID_FADE_IN_CHOICE : ID_FADE_OUT_CHOICE;
         SendCommand(wxWindow::FindWindowById(id, &dialog), wxEVT_COMMAND_CHOICE_SELECTED,
                     selection);
         (what == 10 ? expected.fadeInWindow : expected.fadeOutWindow) = selection;
         Expect(expected, g, "a window choice");
      }
      else if (what == 12)
      {
         const int type = in.Byte() % 3;
         const int ids[] = {ID_LINEAR_SWEEP_RADIO, ID_LOG_SWEEP_RADIO, ID_PINK_SWEEP_RADIO};
         SendCommand(wxWindow::FindWindowById(ids[type], &dialog),
                     wxEVT_COMMAND_RADIOBUTTON_SELECTED, 1);
         expected.sweepType = type;
         Expect(expected, g, "a sweep radio button");
      }
      else if (what == 13)
      {
         const bool on = in.Bit();
         SendCommand(wxWindow::FindWindowById(ID_CONTROL_PULSES_CHECK, &dialog),
                     wxEVT_COMMAND_CHECKBOX_CLICKED, on ? 1 : 0);
         Layout(expected, expected.sweepChannels, on);
         Expect(expected, g, "the pulses check box");
      }
      else
      {
         // Help changes nothing.
         SendCommand(wxWindow::FindWindowById(wxID_HELP, &dialog), wxEVT_COMMAND_BUTTON_CLICKED, 0);
         Expect(expected, g, "Help");
      }
   }
}
} // namespace

wxIMPLEMENT_APP_NO_MAIN(FuzzApp);

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
   // The toolkit gets no command line: libFuzzer's flags are not for it.
   static char name[] = "dialog_fuzz";
   static char *args[] = {name, nullptr};
   int count = 1;
   if (!wxEntryStart(count, args) || !wxTheApp->CallOnInit())
   {
      std::fprintf(stderr, "dialog_fuzz: cannot start the toolkit (no display? run under xvfb-run -a)\n");
      std::exit(1);
   }
   // Formatting and parsing follow the process's locale; the rules above assume C.
   std::setlocale(LC_ALL, "C");
   wxSetAssertHandler(AbortOnAssert);
   gEngine = new LogSweepGenerator();
   gDialog = new LogSweepGeneratorDialog(gEngine, nullptr);
   return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   ByteReader in(data, size);
   const uint8_t mode = in.Byte();
   if ((mode & 7) == 0)
   {
      // A fresh dialog on a fresh record: the constructor writes back what it shows.
      LogSweepGenerator g;
      Seed(g, in);
      Record expected = Read(g);
      for (const TextField &field : kTextFields)
      {
         const std::wstring shown = field.rule == kCount ? Shown(g.mRepetitions)
                                                         : Shown(*DoubleField(expected, field.id));
         ApplyRule(expected, field, shown);
      }
      std::unique_ptr<LogSweepGeneratorDialog> dialog(new LogSweepGeneratorDialog(&g, nullptr));
      Expect(expected, g, "construction");
      Edit(*dialog, g, in);
      return 0;
   }
   Seed(*gEngine, in);
   Edit(*gDialog, *gEngine, in);
   return 0;
}
