#include "gui.h"

#include <cmath>
#include <cstdint>

#include <wx/intl.h>

#include "logswgen.h"

namespace
{
// A title bar with system menu and close box, and no resize border.
const long kDialogStyle = 0x20001800;
static_assert(kDialogStyle == (wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX),
              "the dialog style is the toolkit's default dialog style");

// A duration entry at or above this value is a count of samples, below it seconds.
const double kSamplesThreshold = 100.0;

// The number formats may be translated (a locale could show a decimal comma); the
// lookup uses no catalogue domain.
wxString Translated(const wxString &text)
{
   wxLocale *locale = wxGetLocale();
   return locale ? wxString(locale->GetString(text)) : text;
}

bool FitsInt32(long long value)
{
   return value >= INT32_MIN && value <= INT32_MAX;
}

// Seconds for a fade of `samples` (100 or more) at `rateHz`. The engine keeps
// ⌊seconds × rate⌋ whole samples, and samples / rate × rate can come out just below the
// count (101 / 48000 × 48000 = 100.99999999999999): the quotient is then moved away
// from 0 by the unit or two in its last place that the division lost, until the
// product reaches the whole samples typed again. A fraction of a sample typed is still
// truncated away.
double FadeSamplesAsSeconds(double samples, double rateHz)
{
   double seconds = samples / rateHz;
   const double whole = std::floor(samples);
   // The product grows with |seconds|, so the step goes away from 0.
   const double away = seconds < 0.0 ? -HUGE_VAL : HUGE_VAL;
   for (int step = 0; step < 4 && std::trunc(seconds * rateHz) < whole; ++step)
      seconds = std::nextafter(seconds, away);
   return seconds;
}
}

LogSweepGeneratorDialog::LogSweepGeneratorDialog(LogSweepGenerator *generator,
                                                 wxWindow *parent)
   : LsgDlg(parent, wxID_ANY, wxT("Generate Sine Sweep"), wxDefaultPosition, wxDefaultSize,
            kDialogStyle),
     mGenerator(generator)
{
   // Each SetValue raises a text event whose handler parses the shown text back into
   // its field at once, so the record ends up holding exactly what the dialog shows
   // (rounded to one decimal, durations put through the seconds-or-samples rule).
   const wxString realFormat = Translated(wxT("%.1f"));
   const wxString countFormat = Translated(wxT("%d"));
   const LogSweepGenerator &record = *mGenerator;
   auto fill = [this](int id, const wxString &text) {
      if (wxTextCtrl *control = FindText(id))
         control->SetValue(text);
   };
   // Each value is read only when its turn comes, after the fills before it have run
   // their handlers.
   auto fillReal = [&](int id, const double &field) {
      wxString text;
      text.Printf(realFormat, field);
      fill(id, text);
   };
   fillReal(ID_START_FREQUENCY_TEXT, record.mStartFrequency);
   fillReal(ID_END_FREQUENCY_TEXT, record.mEndFrequency);
   fillReal(ID_SWEEP_DURATION_TEXT, record.mSweepDuration);
   fillReal(ID_AMPLITUDE_TEXT, record.mAmplitude);
   fillReal(ID_FADE_IN_TEXT, record.mFadeInDuration);
   fillReal(ID_FADE_OUT_TEXT, record.mFadeOutDuration);
   fillReal(ID_SILENCE_DURATION_TEXT, record.mSilenceDuration);
   wxString count;
   count.Printf(countFormat, static_cast<int>(record.mRepetitions));
   fill(ID_REPETITIONS_TEXT, count);
   fillReal(ID_DELTA_L_TEXT, record.mDeltaL);
   // The channel choice, the sweep type, the window choices and the check box keep the
   // states the layout gives them, which are the engine's defaults.
}

wxTextCtrl *LogSweepGeneratorDialog::FindText(int id)
{
   wxWindow *window = wxWindowBase::FindWindowById(id, this);
   if (window == NULL || !window->IsKindOf(wxCLASSINFO(wxTextCtrl)))
      return NULL;
   return static_cast<wxTextCtrl *>(window);
}

double LogSweepGeneratorDialog::TextToDoublePtr(wxTextCtrl *text)
{
   if (text == NULL)
      return 0.0;
   const wxString value = text->IsEmpty() ? wxString() : text->GetValue();
   double number;
   if (!value.ToDouble(&number))
      return 0.0;
   return number;
}

long LogSweepGeneratorDialog::TextToLongPtr(wxTextCtrl *text)
{
   if (text == NULL)
      return 0;
   const wxString value = text->IsEmpty() ? wxString() : text->GetValue();
   long number;
   // A count beyond the 32-bit range would wrap when stored where long has 64 bits and
   // is refused by the parser where long has 32: refuse it in both.
   if (!value.ToLong(&number, 10) || !FitsInt32(number))
      return 0;
   return number;
}

double LogSweepGeneratorDialog::TextToDurationS(int id)
{
   const double value = TextToDoublePtr(FindText(id));
   if (value < kSamplesThreshold)
      return value;
   return value / mGenerator->mSampleRate;
}

double LogSweepGeneratorDialog::TextToFadeS(int id)
{
   const double value = TextToDoublePtr(FindText(id));
   if (value < kSamplesThreshold)
      return value;
   return FadeSamplesAsSeconds(value, mGenerator->mSampleRate);
}

void LogSweepGeneratorDialog::OnStartFrequencyText(wxCommandEvent &)
{
   mGenerator->mStartFrequency = TextToDoublePtr(FindText(ID_START_FREQUENCY_TEXT));
}

void LogSweepGeneratorDialog::OnEndFrequencyText(wxCommandEvent &)
{
   mGenerator->mEndFrequency = TextToDoublePtr(FindText(ID_END_FREQUENCY_TEXT));
}

void LogSweepGeneratorDialog::OnSweepDurationText(wxCommandEvent &)
{
   mGenerator->mSweepDuration = TextToDurationS(ID_SWEEP_DURATION_TEXT);
}

void LogSweepGeneratorDialog::OnAmplitudeText(wxCommandEvent &)
{
   mGenerator->mAmplitude = TextToDoublePtr(FindText(ID_AMPLITUDE_TEXT));
}

void LogSweepGeneratorDialog::OnSweepChannelsChoice(wxCommandEvent &event)
{
   // Entry i shows i + 1 channels.
   mGenerator->SetSweepChnlsNumber(event.GetSelection() + 1);
}

void LogSweepGeneratorDialog::OnLinearSweepRadio(wxCommandEvent &)
{
   mGenerator->mSweepType = kLinearSweep;
}

void LogSweepGeneratorDialog::OnLogSweepRadio(wxCommandEvent &)
{
   mGenerator->mSweepType = kLogSweep;
}

void LogSweepGeneratorDialog::OnPinkSweepRadio(wxCommandEvent &)
{
   mGenerator->mSweepType = kPinkSweep;
}

void LogSweepGeneratorDialog::OnFadeInText(wxCommandEvent &)
{
   mGenerator->mFadeInDuration = TextToFadeS(ID_FADE_IN_TEXT);
}

void LogSweepGeneratorDialog::OnFadeInChoice(wxCommandEvent &event)
{
   // The choice lists the windows in code order.
   mGenerator->mFadeInWindow = event.GetSelection();
}

void LogSweepGeneratorDialog::OnFadeOutText(wxCommandEvent &)
{
   mGenerator->mFadeOutDuration = TextToFadeS(ID_FADE_OUT_TEXT);
}

void LogSweepGeneratorDialog::OnFadeOutChoice(wxCommandEvent &event)
{
   mGenerator->mFadeOutWindow = event.GetSelection();
}

void LogSweepGeneratorDialog::OnSilenceDurationText(wxCommandEvent &)
{
   mGenerator->mSilenceDuration = TextToDurationS(ID_SILENCE_DURATION_TEXT);
}

void LogSweepGeneratorDialog::OnRepetitionsText(wxCommandEvent &)
{
   mGenerator->mRepetitions = static_cast<int32_t>(TextToLongPtr(FindText(ID_REPETITIONS_TEXT)));
}

void LogSweepGeneratorDialog::OnDeltaLText(wxCommandEvent &)
{
   mGenerator->mDeltaL = TextToDoublePtr(FindText(ID_DELTA_L_TEXT));
}

void LogSweepGeneratorDialog::OnControlPulsesCheck(wxCommandEvent &event)
{
   mGenerator->SetControlPulses(event.IsChecked());
}

// The buttons end the dialog themselves and do not skip: the toolkit's own OK/Cancel
// handling would end it with wxID_OK / wxID_CANCEL instead of 1 / 0.
void LogSweepGeneratorDialog::OnOk(wxCommandEvent &)
{
   EndModal(1);
}

void LogSweepGeneratorDialog::OnCancel(wxCommandEvent &)
{
   EndModal(0);
}

void LogSweepGeneratorDialog::OnHelp(wxCommandEvent &)
{
   // There is no help to show; the click is consumed and the dialog stays open.
}
