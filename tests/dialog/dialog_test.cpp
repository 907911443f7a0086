// The sweep parameter dialog on a live toolkit: its windows and layout, the write-back
// into the engine's record, the parsing of entries, real mouse and keyboard input, the
// modal results and the wiring of the handlers up to the dialog's destruction.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/intl.h>
#include <wx/translation.h>
#include <wx/uiaction.h>

#include "channel_samples.h"
#include "dialog_support.h"
#include "record_snapshot.h"
#include "gui.h"
#include "logswgen.h"

namespace
{
const double kRateHz = 48000.0;
// Every sizer item of the layout has this border on the sides its flags name, in pixels.
const int kBorderPx = 5;

// A duration entered below 100 is seconds, from 100 on a count of samples.
double EnteredAsSeconds(double entered)
{
   return entered < 100.0 ? entered : entered / kRateHz;
}

std::string Utf8(const wxString &text)
{
   return std::string(text.utf8_str().data());
}

// One wired control: which window, which event, which handler (index in the handler
// order of the layout class).
struct Wire
{
   const char *name;
   std::function<wxWindow *(LsgDlg &)> control;
   wxEventType type;
   wxObjectEventFunction handler;
};

#define WIRE(member, type, handler) \
   Wire{#handler, [](LsgDlg &d) -> wxWindow * { return d.member; }, type, \
        wxCommandEventHandler(LsgDlg::handler)}

const std::vector<Wire> &Wiring()
{
   static const std::vector<Wire> wiring = {
      WIRE(mStartFrequencyText, wxEVT_TEXT, OnStartFrequencyText),
      WIRE(mEndFrequencyText, wxEVT_TEXT, OnEndFrequencyText),
      WIRE(mSweepDurationText, wxEVT_TEXT, OnSweepDurationText),
      WIRE(mAmplitudeText, wxEVT_TEXT, OnAmplitudeText),
      WIRE(mSweepChannelsChoice, wxEVT_CHOICE, OnSweepChannelsChoice),
      WIRE(mLinearSweepRadio, wxEVT_RADIOBUTTON, OnLinearSweepRadio),
      WIRE(mLogSweepRadio, wxEVT_RADIOBUTTON, OnLogSweepRadio),
      WIRE(mPinkSweepRadio, wxEVT_RADIOBUTTON, OnPinkSweepRadio),
      WIRE(mFadeInText, wxEVT_TEXT, OnFadeInText),
      WIRE(mFadeInChoice, wxEVT_CHOICE, OnFadeInChoice),
      WIRE(mFadeOutText, wxEVT_TEXT, OnFadeOutText),
      WIRE(mFadeOutChoice, wxEVT_CHOICE, OnFadeOutChoice),
      WIRE(mSilenceDurationText, wxEVT_TEXT, OnSilenceDurationText),
      WIRE(mRepetitionsText, wxEVT_TEXT, OnRepetitionsText),
      WIRE(mDeltaLText, wxEVT_TEXT, OnDeltaLText),
      WIRE(mControlPulsesCheck, wxEVT_CHECKBOX, OnControlPulsesCheck),
      WIRE(mOkButton, wxEVT_BUTTON, OnOk),
      WIRE(mCancelButton, wxEVT_BUTTON, OnCancel),
      WIRE(mHelpButton, wxEVT_BUTTON, OnHelp),
   };
   return wiring;
}
#undef WIRE

// Sends the event that the control itself sends when the user changes it.
void SendFrom(wxWindow *control, wxEventType type, int value = 0)
{
   wxCommandEvent event(type, control->GetId());
   event.SetEventObject(control);
   event.SetInt(value);
   if (wxChoice *choice = dynamic_cast<wxChoice *>(control))
   {
      choice->SetSelection(value);
      event.SetString(choice->GetString(value));
   }
   control->GetEventHandler()->ProcessEvent(event);
}

void CollectWindows(wxWindow *root, std::vector<wxWindow *> &out)
{
   out.push_back(root);
   for (wxWindow *child : root->GetChildren())
      CollectWindows(child, out);
}

// The window's rectangle in the client coordinates of its dialog.
wxRect RectInDialog(wxWindow *window, wxWindow *dialog)
{
   wxRect rect = window->GetRect();
   for (wxWindow *w = window->GetParent(); w != NULL && w != dialog; w = w->GetParent())
      rect.Offset(w->GetPosition());
   return rect;
}

// A record at 48000 Hz and a dialog on it, as the effect makes them.
class DialogTest : public testing::Test
{
protected:
   DialogTest() { mEngine.mSampleRate = kRateHz; }
   LogSweepGenerator mEngine;
};
}

// ---------------------------------------------------------------------------------
// Windows, IDs and initial states

TEST(DialogLayout, EachControlIdNamesExactlyOneWindowOfItsKind)
{
   LogSweepGenerator engine;
   LogSweepGeneratorDialog dialog(&engine, NULL);
   std::vector<wxWindow *> windows;
   CollectWindows(&dialog, windows);

   const struct
   {
      int id;
      wxClassInfo *kind;
   } controls[] = {
      {ID_START_FREQUENCY_TEXT, wxCLASSINFO(wxTextCtrl)},
      {ID_END_FREQUENCY_TEXT, wxCLASSINFO(wxTextCtrl)},
      {ID_SWEEP_DURATION_TEXT, wxCLASSINFO(wxTextCtrl)},
      {ID_AMPLITUDE_TEXT, wxCLASSINFO(wxTextCtrl)},
      {ID_SWEEP_CHANNELS_CHOICE, wxCLASSINFO(wxChoice)},
      {ID_LINEAR_SWEEP_RADIO, wxCLASSINFO(wxRadioButton)},
      {ID_LOG_SWEEP_RADIO, wxCLASSINFO(wxRadioButton)},
      {ID_PINK_SWEEP_RADIO, wxCLASSINFO(wxRadioButton)},
      {ID_FADE_IN_TEXT, wxCLASSINFO(wxTextCtrl)},
      {ID_FADE_IN_CHOICE, wxCLASSINFO(wxChoice)},
      {ID_FADE_OUT_TEXT, wxCLASSINFO(wxTextCtrl)},
      {ID_FADE_OUT_CHOICE, wxCLASSINFO(wxChoice)},
      {ID_SILENCE_DURATION_TEXT, wxCLASSINFO(wxTextCtrl)},
      {ID_REPETITIONS_TEXT, wxCLASSINFO(wxTextCtrl)},
      {ID_DELTA_L_TEXT, wxCLASSINFO(wxTextCtrl)},
      {ID_CONTROL_PULSES_CHECK, wxCLASSINFO(wxCheckBox)},
      {wxID_OK, wxCLASSINFO(wxButton)},
      {wxID_CANCEL, wxCLASSINFO(wxButton)},
      {wxID_HELP, wxCLASSINFO(wxButton)},
   };
   for (const auto &c : controls)
   {
      SCOPED_TRACE(c.id);
      int count = 0;
      for (wxWindow *w : windows)
         count += w->GetId() == c.id;
      EXPECT_EQ(count, 1);
      wxWindow *found = wxWindow::FindWindowById(c.id, &dialog);
      ASSERT_NE(found, nullptr);
      EXPECT_TRUE(found->IsKindOf(c.kind)) << Utf8(found->GetClassInfo()->GetClassName());
   }
   EXPECT_EQ(wxWindow::FindWindowById(wxID_OK, &dialog)->GetLabel(), "OK");
   EXPECT_EQ(wxWindow::FindWindowById(wxID_CANCEL, &dialog)->GetLabel(), "Cancel");
   EXPECT_EQ(wxWindow::FindWindowById(wxID_HELP, &dialog)->GetLabel(), "Help");
}

TEST(DialogLayout, ControlsStartInTheEngineDefaultStatesWithEmptyTexts)
{
   LsgDlg layout(NULL, wxID_ANY, "layout", wxDefaultPosition, wxDefaultSize,
                 wxDEFAULT_DIALOG_STYLE);
   for (int id = ID_START_FREQUENCY_TEXT; id <= ID_CONTROL_PULSES_CHECK; ++id)
   {
      if (wxTextCtrl *text = dynamic_cast<wxTextCtrl *>(layout.FindWindow(id)))
      {
         EXPECT_EQ(Utf8(text->GetValue()), "") << id;
      }
   }
   EXPECT_EQ(layout.mSweepChannelsChoice->GetSelection(), 0);
   EXPECT_EQ(layout.mSweepChannelsChoice->GetStringSelection(), "1");
   EXPECT_FALSE(layout.mLinearSweepRadio->GetValue());
   EXPECT_TRUE(layout.mLogSweepRadio->GetValue());
   EXPECT_FALSE(layout.mPinkSweepRadio->GetValue());
   EXPECT_EQ(layout.mFadeInChoice->GetStringSelection(), "Hann");
   EXPECT_EQ(layout.mFadeOutChoice->GetStringSelection(), "Hann");
   EXPECT_FALSE(layout.mControlPulsesCheck->GetValue());
}

TEST(DialogLayout, ChoicesListTheirItemsInCodeOrder)
{
   LsgDlg layout(NULL, wxID_ANY, "layout", wxDefaultPosition, wxDefaultSize,
                 wxDEFAULT_DIALOG_STYLE);
   ASSERT_EQ(layout.mSweepChannelsChoice->GetCount(), 8u);
   for (unsigned i = 0; i < 8; ++i)
      EXPECT_EQ(Utf8(layout.mSweepChannelsChoice->GetString(i)), std::to_string(i + 1));

   const char *const windows[] = {"Rectangular", "Hamming",  "Hann",         "1/4 Sine", "Linear",
                                  "Gaussian",    "Blackmann", "Black/Harris", "Log"};
   for (wxChoice *choice : {layout.mFadeInChoice, layout.mFadeOutChoice})
   {
      ASSERT_EQ(choice->GetCount(), 9u);
      for (unsigned code = 0; code < 9; ++code)
         EXPECT_EQ(Utf8(choice->GetString(code)), windows[code]) << "window code " << code;
   }
}

TEST_F(DialogTest, TitleAndFixedSizeFrame)
{
   LogSweepGeneratorDialog dialog(&mEngine, NULL);
   EXPECT_EQ(Utf8(dialog.GetTitle()), "Generate Sine Sweep");
   // The toolkit adds tab traversal to every dialog by itself.
   EXPECT_EQ(dialog.GetWindowStyleFlag() & ~wxTAB_TRAVERSAL,
             wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX);
   EXPECT_EQ(dialog.GetWindowStyleFlag() & wxRESIZE_BORDER, 0);
}

TEST_F(DialogTest, ChoicesRadiosAndCheckBoxAreNotSetFromTheRecord)
{
   mEngine.mSweepType = kLinearSweep;
   mEngine.mFadeInWindow = kGaussianWindow;
   mEngine.mFadeOutWindow = kLogWindow;
   mEngine.SetSweepChnlsNumber(3);
   mEngine.SetControlPulses(true);
   const RecordSnapshot before(mEngine);

   LogSweepGeneratorDialog dialog(&mEngine, NULL);
   EXPECT_TRUE(dialog.mLogSweepRadio->GetValue());
   EXPECT_FALSE(dialog.mLinearSweepRadio->GetValue());
   EXPECT_EQ(dialog.mSweepChannelsChoice->GetSelection(), 0);
   EXPECT_EQ(dialog.mFadeInChoice->GetSelection(), kHannWindow);
   EXPECT_EQ(dialog.mFadeOutChoice->GetSelection(), kHannWindow);
   EXPECT_FALSE(dialog.mControlPulsesCheck->GetValue());
   EXPECT_EQ(RecordSnapshot(mEngine), before);
}

// ---------------------------------------------------------------------------------
// Layout as it appears on the screen

TEST_F(DialogTest, ReadsTopToBottomInRowsWithoutOverlap)
{
   LogSweepGeneratorDialog d(&mEngine, NULL);
   d.Show();
   ASSERT_TRUE(PumpUntil([&d] { return d.IsShownOnScreen(); }));
   PumpUntil([] { return false; }, 5);

   // Top to bottom; within a row left to right.
   const std::vector<std::vector<wxWindow *>> rows = {
      {d.mStartFrequencyLabel, d.mStartFrequencyText, d.mStartFrequencyUnit},
      {d.mEndFrequencyLabel, d.mEndFrequencyText, d.mEndFrequencyUnit},
      {d.mSweepDurationLabel, d.mSweepDurationText, d.mSweepDurationUnit},
      {d.mAmplitudeLabel, d.mAmplitudeText, d.mAmplitudeRange},
      {d.mSweepChannelsLabel, d.mSweepChannelsChoice, d.mSweepChannelsRange},
      {d.mLinearSweepRadio, d.mLogSweepRadio, d.mPinkSweepRadio},
      {d.mFadeInLabel, d.mFadeInUnit, d.mFadeInText, d.mFadeInChoice},
      {d.mFadeOutLabel, d.mFadeOutUnit, d.mFadeOutText, d.mFadeOutChoice},
      {d.mSilenceDurationLabel, d.mSilenceDurationText},
      {d.mRepetitionsLabel, d.mRepetitionsText},
      {d.mDeltaLLabel, d.mDeltaLText},
      {d.mControlPulsesCheck},
      {d.mSeparatorLine},
      {d.mOkButton, d.mCancelButton, d.mHelpButton},
   };
   auto rect = [&d](wxWindow *w) { return RectInDialog(w, &d); };
   int previousBottom = 0;
   for (size_t r = 0; r < rows.size(); ++r)
   {
      SCOPED_TRACE("row " + std::to_string(r + 1));
      int top = INT32_MAX, bottom = 0;
      for (wxWindow *w : rows[r])
      {
         top = std::min(top, rect(w).GetTop());
         bottom = std::max(bottom, rect(w).GetBottom() + 1);
      }
      EXPECT_GE(top, previousBottom) << "row starts above the end of the row before";
      previousBottom = bottom;
      for (size_t i = 0; i + 1 < rows[r].size(); ++i)
      {
         const wxRect a = rect(rows[r][i]), b = rect(rows[r][i + 1]);
         EXPECT_LE(a.GetRight() + 1, b.GetLeft()) << "item " << i << " not left of the next";
         EXPECT_TRUE(a.GetTop() <= b.GetBottom() && b.GetTop() <= a.GetBottom())
            << "items " << i << " and " << i + 1 << " do not share a line";
      }
   }

   // The sweep group is one grid of three columns: labels, fields, units. The radio
   // buttons fill its sixth row; they have no left border where the fields and units
   // have one, and the linear one has the same left border as the labels.
   for (size_t r = 1; r < 5; ++r)
      for (size_t c = 0; c < 3; ++c)
         EXPECT_EQ(rect(rows[r][c]).GetLeft(), rect(rows[0][c]).GetLeft())
            << "row " << r + 1 << " column " << c + 1;
   EXPECT_EQ(rect(d.mLinearSweepRadio).GetLeft(), rect(d.mStartFrequencyLabel).GetLeft());
   EXPECT_EQ(rect(d.mLogSweepRadio).GetLeft(), rect(d.mStartFrequencyText).GetLeft() - kBorderPx);
   EXPECT_EQ(rect(d.mPinkSweepRadio).GetLeft(), rect(d.mStartFrequencyUnit).GetLeft() - kBorderPx);

   // Every control lies inside the client area, and no two of them overlap.
   std::vector<wxWindow *> controls;
   for (const auto &row : rows)
      controls.insert(controls.end(), row.begin(), row.end());
   const wxRect client(wxPoint(0, 0), d.GetClientSize());
   for (size_t i = 0; i < controls.size(); ++i)
   {
      EXPECT_TRUE(client.Contains(rect(controls[i])))
         << Utf8(controls[i]->GetLabel()) << " sticks out of the dialog";
      for (size_t j = i + 1; j < controls.size(); ++j)
         EXPECT_FALSE(rect(controls[i]).Intersects(rect(controls[j])))
            << Utf8(controls[i]->GetLabel()) << " overlaps " << Utf8(controls[j]->GetLabel());
   }
   // 41 windows less the four panels.
   EXPECT_EQ(controls.size(), 37u) << "a control of the dialog is missing from the check";
}

// ---------------------------------------------------------------------------------
// Write-back: the constructor parses each filled text back into its field

TEST_F(DialogTest, DefaultRecordShowsItsValuesAndStaysAsItWas)
{
   const RecordSnapshot before(mEngine);
   LogSweepGeneratorDialog d(&mEngine, NULL);
   const struct
   {
      wxTextCtrl *text;
      const char *shown;
   } texts[] = {
      {d.mStartFrequencyText, "22.0"}, {d.mEndFrequencyText, "22000.0"},
      {d.mSweepDurationText, "10.0"},  {d.mAmplitudeText, "1.0"},
      {d.mFadeInText, "0.1"},          {d.mFadeOutText, "0.1"},
      {d.mSilenceDurationText, "8.0"}, {d.mRepetitionsText, "1"},
      {d.mDeltaLText, "0.0"},
   };
   for (const auto &t : texts)
      EXPECT_EQ(Utf8(t.text->GetValue()), t.shown);
   EXPECT_EQ(RecordSnapshot(mEngine), before);
}

TEST_F(DialogTest, RecordHoldsWhatTheDialogShows)
{
   const struct
   {
      const char *name;
      std::function<void(LogSweepGenerator &)> set;
      std::function<double(const LogSweepGenerator &)> field;
      int id;
      const char *shown;
      double held;
   } cases[] = {
      {"fade-in rounded to one decimal",
       [](LogSweepGenerator &g) { g.mFadeInDuration = 0.125; },
       [](const LogSweepGenerator &g) { return g.mFadeInDuration; }, ID_FADE_IN_TEXT, "0.1",
       0.1},
      {"silence shown as 150 reads back as samples",
       [](LogSweepGenerator &g) { g.mSilenceDuration = 150.0; },
       [](const LogSweepGenerator &g) { return g.mSilenceDuration; }, ID_SILENCE_DURATION_TEXT,
       "150.0", 150.0 / kRateHz},
   };
   for (const auto &c : cases)
   {
      SCOPED_TRACE(c.name);
      LogSweepGenerator engine;
      engine.mSampleRate = kRateHz;
      c.set(engine);
      LogSweepGeneratorDialog d(&engine, NULL);
      wxTextCtrl *text = dynamic_cast<wxTextCtrl *>(d.FindWindow(c.id));
      ASSERT_NE(text, nullptr);
      EXPECT_EQ(Utf8(text->GetValue()), c.shown);
      EXPECT_DOUBLE_EQ(c.field(engine), c.held);
   }
}

TEST(DialogTranslation, NumberFormatsComeFromTheLocaleAndReadBack)
{
   // The test catalogue turns "%.1f" into "%.2f" and "%d" into "%03d".
   wxFileTranslationsLoader::AddCatalogLookupPathPrefix(wxT(LSG_DIALOG_LOCALE_DIR));
   wxLocale locale;
   ASSERT_TRUE(locale.Init(wxT("Test"), wxT("xx"), wxT("C"), false));
   wxTranslations::Get()->SetLanguage(wxT("xx"));
   ASSERT_TRUE(locale.AddCatalog(wxT("dialog_formats")));

   LogSweepGenerator engine;
   engine.mFadeInDuration = 0.126;
   engine.mRepetitions = 7;
   LogSweepGeneratorDialog d(&engine, NULL);
   EXPECT_EQ(Utf8(d.mStartFrequencyText->GetValue()), "22.00");
   EXPECT_EQ(Utf8(d.mFadeInText->GetValue()), "0.13");
   EXPECT_DOUBLE_EQ(engine.mFadeInDuration, 0.13);
   EXPECT_EQ(Utf8(d.mRepetitionsText->GetValue()), "007");
   EXPECT_EQ(engine.mRepetitions, 7);
}

// ---------------------------------------------------------------------------------
// Parsing of entries

TEST_F(DialogTest, EachTextStoresItsParsedValue)
{
   using Field = std::function<double(const LogSweepGenerator &)>;
   const Field startF = [](const LogSweepGenerator &g) { return g.mStartFrequency; };
   const Field endF = [](const LogSweepGenerator &g) { return g.mEndFrequency; };
   const Field sweep = [](const LogSweepGenerator &g) { return g.mSweepDuration; };
   const Field amp = [](const LogSweepGenerator &g) { return g.mAmplitude; };
   const Field fadeOut = [](const LogSweepGenerator &g) { return g.mFadeOutDuration; };
   const Field silence = [](const LogSweepGenerator &g) { return g.mSilenceDuration; };
   const Field reps = [](const LogSweepGenerator &g) { return double(g.mRepetitions); };
   const Field deltaL = [](const LogSweepGenerator &g) { return g.mDeltaL; };
   const struct
   {
      int id;
      const char *text;
      Field field;
      double stored;
   } cases[] = {
      // Refused texts store 0.
      {ID_START_FREQUENCY_TEXT, "", startF, 0.0},
      {ID_REPETITIONS_TEXT, "", reps, 0},
      {ID_END_FREQUENCY_TEXT, "12abc", endF, 0.0},
      {ID_SWEEP_DURATION_TEXT, "10 s", sweep, 0.0},
      {ID_REPETITIONS_TEXT, "2.5", reps, 0},
      // Durations: seconds below 100, samples from 100 on.
      {ID_SWEEP_DURATION_TEXT, "99.9", sweep, 99.9},
      {ID_SWEEP_DURATION_TEXT, "100", sweep, 100.0 / kRateHz},
      {ID_SWEEP_DURATION_TEXT, "4800", sweep, 0.1},
      {ID_SWEEP_DURATION_TEXT, "-5", sweep, -5.0},
      {ID_FADE_OUT_TEXT, "100", fadeOut, 100.0 / kRateHz},
      {ID_SILENCE_DURATION_TEXT, "96000", silence, 2.0},
      // No threshold and no range elsewhere.
      {ID_START_FREQUENCY_TEXT, "22000", startF, 22000.0},
      {ID_AMPLITUDE_TEXT, "150", amp, 150.0},
      {ID_DELTA_L_TEXT, "-3.5", deltaL, -3.5},
      // The toolkit's parser takes the C library's words for infinity and not-a-number;
      // the dialog passes them on (an infinite duration stays infinite in samples too).
      {ID_FADE_OUT_TEXT, "inf", fadeOut, HUGE_VAL},
      {ID_DELTA_L_TEXT, "nan", deltaL, NAN},
      // Counts: the 32-bit range holds, a number beyond it is refused in every build.
      {ID_REPETITIONS_TEXT, "12", reps, 12},
      {ID_REPETITIONS_TEXT, "2147483647", reps, 2147483647.0},
      {ID_REPETITIONS_TEXT, "-2147483648", reps, -2147483648.0},
      {ID_REPETITIONS_TEXT, "2147483648", reps, 0},
      {ID_REPETITIONS_TEXT, "4294967297", reps, 0},
   };
   for (const auto &c : cases)
   {
      SCOPED_TRACE(std::string("control ") + std::to_string(c.id) + " text \"" + c.text + "\"");
      LogSweepGenerator engine;
      engine.mSampleRate = kRateHz;
      LogSweepGeneratorDialog d(&engine, NULL);
      wxTextCtrl *text = dynamic_cast<wxTextCtrl *>(d.FindWindow(c.id));
      ASSERT_NE(text, nullptr);
      text->SetValue(c.text);
      EXPECT_EQ(Utf8(text->GetValue()), c.text) << "the control keeps what was entered";
      if (std::isnan(c.stored))
         EXPECT_TRUE(std::isnan(c.field(engine))) << c.field(engine);
      else
         EXPECT_DOUBLE_EQ(c.field(engine), c.stored);
   }
}

// A fade typed as a count of samples gives the engine exactly that many samples. The
// engine keeps ⌊seconds × rate⌋ of a fade, and count / rate × rate can fall short of the
// count (101 / 48000 × 48000 = 100.99999999999999): the rows below are such counts at
// each rate, beside counts and seconds that never were. Seconds keep the truncation.
TEST_F(DialogTest, AFadeTypedAsSamplesHasExactlyThatManySamples)
{
   const struct
   {
      double rateHz;
      const char *typed;
      double samples;
   } cases[] = {
      {44100, "106", 106},    {44100, "120", 120},       {44100, "184", 184},
      {44100, "100", 100},    {44100, "0.1", 4410},      {44100, "0.00228", 100},
      {48000, "101", 101},    {48000, "108", 108},       {48000, "4801", 4801},
      {48000, "101.7", 101},  {48000, "0.0021", 100},    {48000, "0.10001", 4800},
      {96000, "101", 101},    {96000, "199", 199},       {96000, "202", 202},
      {96000, "96000", 96000}, {96000, "0.10001", 9600}, {96000, "0.00105", 100},
   };
   for (const auto &c : cases)
   {
      SCOPED_TRACE(std::string(c.typed) + " at " + std::to_string((int)c.rateHz) + " Hz");
      LogSweepGenerator engine;
      engine.mSampleRate = c.rateHz;
      LogSweepGeneratorDialog d(&engine, NULL);
      d.mFadeInText->SetValue(c.typed);
      d.mFadeOutText->SetValue(c.typed);
      const GenerationPlan plan = engine.Plan();
      EXPECT_EQ(plan.fadeInSamples, c.samples);
      EXPECT_EQ(plan.fadeOutSamples, c.samples);
   }

   // Every count from 100 to 3000 at each rate, as the fade-in.
   for (double rateHz : {44100.0, 48000.0, 96000.0})
   {
      LogSweepGenerator engine;
      engine.mSampleRate = rateHz;
      LogSweepGeneratorDialog d(&engine, NULL);
      int wrong = 0;
      for (int count = 100; count <= 3000 && wrong < 3; ++count)
      {
         d.mFadeInText->SetValue(wxString::Format("%d", count));
         const double kept = engine.Plan().fadeInSamples;
         if (kept != count)
         {
            ++wrong;
            ADD_FAILURE() << count << " samples typed at " << rateHz << " Hz keep " << kept;
         }
      }
   }
}

// In the signal: a linear fade-in typed as 101 samples at 48000 Hz scales sample n by
// n / 101 against the same sweep without a fade, and leaves sample 101 at full level.
TEST_F(DialogTest, AFadeOfSamplesTypedEndsAtThatSample)
{
   auto sweepWithFadeIn = [this](const char *typed) {
      LogSweepGenerator engine;
      engine.mSampleRate = kRateHz;
      LogSweepGeneratorDialog d(&engine, NULL);
      d.mSweepDurationText->SetValue("480");
      d.mSilenceDurationText->SetValue("0");
      d.mFadeOutText->SetValue("0");
      d.mFadeInText->SetValue(typed);
      engine.mFadeInWindow = kLinearWindow;
      EXPECT_TRUE(engine.Generate());
      return ChannelSamples(engine, 0);
   };
   const std::vector<float> faded = sweepWithFadeIn("101"), plain = sweepWithFadeIn("0");
   ASSERT_EQ(faded.size(), 480u);
   ASSERT_EQ(plain.size(), 480u);
   for (int n : {1, 50, 99, 100})
      EXPECT_NEAR(faded[(size_t)n], plain[(size_t)n] * n / 101.0, 1e-6) << "sample " << n;
   for (int n : {101, 102, 300})
      EXPECT_EQ(faded[(size_t)n], plain[(size_t)n]) << "sample " << n;
}

// ---------------------------------------------------------------------------------
// Real input

TEST_F(DialogTest, TypingIntoTheFadeInStoresEveryIntermediateText)
{
   LogSweepGeneratorDialog d(&mEngine, NULL);
   d.Show();
   d.mFadeInText->SetValue("");
   ASSERT_TRUE(ClickOn(d.mFadeInText));
   ASSERT_TRUE(PumpUntil([&d] { return d.mFadeInText->HasFocus(); }));

   wxUIActionSimulator keyboard;
   std::string typed;
   for (char key : std::string("4800"))
   {
      typed += key;
      SCOPED_TRACE("after typing " + typed);
      keyboard.Char(key);
      ASSERT_TRUE(PumpUntil([&] { return Utf8(d.mFadeInText->GetValue()) == typed; }))
         << "text is \"" << Utf8(d.mFadeInText->GetValue()) << "\"";
      EXPECT_DOUBLE_EQ(mEngine.mFadeInDuration, EnteredAsSeconds(std::stod(typed)));
   }
   EXPECT_DOUBLE_EQ(mEngine.mFadeInDuration, 0.1);
}

TEST_F(DialogTest, ClickingRadiosAndCheckBoxUpdatesTheRecord)
{
   LogSweepGeneratorDialog d(&mEngine, NULL);
   d.Show();

   const struct
   {
      wxRadioButton *radio;
      int sweepType;
   } radios[] = {
      {d.mPinkSweepRadio, kPinkSweep},
      {d.mLinearSweepRadio, kLinearSweep},
      {d.mLogSweepRadio, kLogSweep},
   };
   for (const auto &r : radios)
   {
      SCOPED_TRACE(Utf8(r.radio->GetLabel()));
      ASSERT_TRUE(ClickOn(r.radio));
      EXPECT_TRUE(PumpUntil([&] { return mEngine.mSweepType == r.sweepType; }))
         << "sweep type " << mEngine.mSweepType;
      for (const auto &other : radios)
         EXPECT_EQ(other.radio->GetValue(), other.radio == r.radio);
   }

   // One sweep channel and the inverse filter; the pulses come as a third channel.
   ASSERT_TRUE(ClickOn(d.mControlPulsesCheck));
   EXPECT_TRUE(PumpUntil([&] { return mEngine.mControlPulses; }));
   EXPECT_EQ(mEngine.mChannelsNumber, 3);
   EXPECT_EQ(mEngine.mPulsesIndex, 2);
   ASSERT_TRUE(ClickOn(d.mControlPulsesCheck));
   EXPECT_TRUE(PumpUntil([&] { return !mEngine.mControlPulses; }));
   EXPECT_EQ(mEngine.mChannelsNumber, 2);
   EXPECT_EQ(mEngine.mPulsesIndex, -1);
}

TEST_F(DialogTest, PickingEightChannelsFromTheListGivesNineOutputChannels)
{
   LogSweepGeneratorDialog d(&mEngine, NULL);
   d.Show();
   // A click opens the list on the current entry "1"; seven steps down reach "8".
   ASSERT_TRUE(ClickOn(d.mSweepChannelsChoice, false));
   PumpUntil([] { return false; }, 20);
   wxUIActionSimulator keyboard;
   for (int step = 0; step < 7; ++step)
   {
      keyboard.Char(WXK_DOWN);
      PumpUntil([] { return false; }, 2);
   }
   keyboard.Char(WXK_RETURN);
   EXPECT_TRUE(PumpUntil([&] { return mEngine.mSweepChnlsNumber == 8; }))
      << "sweep channels " << mEngine.mSweepChnlsNumber;
   EXPECT_EQ(d.mSweepChannelsChoice->GetStringSelection(), "8");
   EXPECT_EQ(mEngine.mChannelsNumber, 9);
   EXPECT_EQ(mEngine.mInverseFilterIndex, 8);
   EXPECT_EQ(mEngine.mPulsesIndex, -1);
}

TEST_F(DialogTest, ChoiceEventsSetChannelsAndWindows)
{
   LogSweepGeneratorDialog d(&mEngine, NULL);
   for (int entry = 0; entry < 8; ++entry)
   {
      SendFrom(d.mSweepChannelsChoice, wxEVT_CHOICE, entry);
      const int sweepChannels = entry + 1;   // entry i shows i + 1
      EXPECT_EQ(mEngine.mSweepChnlsNumber, sweepChannels);
      EXPECT_EQ(mEngine.mInverseFilterIndex, sweepChannels);
      EXPECT_EQ(mEngine.mChannelsNumber, sweepChannels + 1);
   }
   // "8" with pulses: eight sweeps, the inverse filter and the pulses.
   SendFrom(d.mControlPulsesCheck, wxEVT_CHECKBOX, 1);
   EXPECT_EQ(mEngine.mChannelsNumber, 10);
   EXPECT_EQ(mEngine.mPulsesIndex, 9);

   for (int code = 0; code < kWindowCount; ++code)
   {
      SendFrom(d.mFadeInChoice, wxEVT_CHOICE, code);
      SendFrom(d.mFadeOutChoice, wxEVT_CHOICE, kWindowCount - 1 - code);
      EXPECT_EQ(mEngine.mFadeInWindow, code);
      EXPECT_EQ(mEngine.mFadeOutWindow, kWindowCount - 1 - code);
   }
}

// ---------------------------------------------------------------------------------
// Modal use, as the effect shows the dialog

namespace
{
// Counts the Help clicks that reach the dialog's own handler.
class HelpCountingDialog : public LogSweepGeneratorDialog
{
public:
   using LogSweepGeneratorDialog::LogSweepGeneratorDialog;
   void OnHelp(wxCommandEvent &event) override
   {
      ++mHelpClicks;
      LogSweepGeneratorDialog::OnHelp(event);
   }
   int mHelpClicks = 0;
};

// Clicks `button` once the modal loop runs; ends the loop with -1 when the click
// cannot be made or has no effect, so that a fault fails the test instead of hanging.
void ClickWhenModal(wxDialog &dialog, wxWindow *button, std::function<void()> before = {})
{
   dialog.CallAfter([&dialog, button, before] {
      if (before)
         before();
      if (!ClickOn(button) || !PumpUntil([&dialog] { return !dialog.IsModal(); }))
      {
         ADD_FAILURE() << "the click on " << Utf8(button->GetLabel()) << " did not end the dialog";
         if (dialog.IsModal())
            dialog.EndModal(-1);
      }
   });
}
}

TEST_F(DialogTest, OkAndCancelEndTheModalLoopAndKeepTheEdits)
{
   const struct
   {
      int buttonId;
      int result;
   } cases[] = {{wxID_OK, 1}, {wxID_CANCEL, 0}};
   for (const auto &c : cases)
   {
      SCOPED_TRACE(c.buttonId);
      LogSweepGenerator engine;
      engine.mSampleRate = kRateHz;
      LogSweepGeneratorDialog d(&engine, NULL);
      d.Centre();
      ClickWhenModal(d, d.FindWindow(c.buttonId), [&d] {
         d.mAmplitudeText->SetValue("0.5");
         d.mSweepDurationText->SetValue("96000");
      });
      EXPECT_EQ(d.ShowModal(), c.result);
      EXPECT_FALSE(d.IsShown());
      EXPECT_DOUBLE_EQ(engine.mAmplitude, 0.5);
      EXPECT_DOUBLE_EQ(engine.mSweepDuration, 2.0);
   }
}

TEST_F(DialogTest, HelpLeavesTheDialogOpenAndTheRecordAsItWas)
{
   HelpCountingDialog d(&mEngine, NULL);
   d.Centre();
   const RecordSnapshot before(mEngine);
   bool stillOpen = false;
   d.CallAfter([&] {
      if (!ClickOn(d.mHelpButton))
      {
         ADD_FAILURE() << "cannot click Help";
         d.EndModal(-1);
         return;
      }
      EXPECT_TRUE(PumpUntil([&d] { return d.mHelpClicks == 1; }));
      PumpUntil([] { return false; }, 10);   // anything the click might set off
      stillOpen = d.IsModal() && d.IsShownOnScreen();
      ClickWhenModal(d, d.mCancelButton);
   });
   EXPECT_EQ(d.ShowModal(), 0);
   EXPECT_TRUE(stillOpen);
   EXPECT_EQ(d.mHelpClicks, 1);
   EXPECT_EQ(RecordSnapshot(mEngine), before);
}

// ---------------------------------------------------------------------------------
// Wiring of the handlers

namespace
{
// Records which handler each event reaches; never skips.
class CountingLayout : public LsgDlg
{
public:
   CountingLayout()
      : LsgDlg(NULL, wxID_ANY, "layout", wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE)
   {
   }
   std::vector<std::string> mCalls;
#define COUNT(handler) \
   void handler(wxCommandEvent &) override { mCalls.push_back(#handler); }
   COUNT(OnStartFrequencyText)
   COUNT(OnEndFrequencyText)
   COUNT(OnSweepDurationText)
   COUNT(OnAmplitudeText)
   COUNT(OnSweepChannelsChoice)
   COUNT(OnLinearSweepRadio)
   COUNT(OnLogSweepRadio)
   COUNT(OnPinkSweepRadio)
   COUNT(OnFadeInText)
   COUNT(OnFadeInChoice)
   COUNT(OnFadeOutText)
   COUNT(OnFadeOutChoice)
   COUNT(OnSilenceDurationText)
   COUNT(OnRepetitionsText)
   COUNT(OnDeltaLText)
   COUNT(OnControlPulsesCheck)
   COUNT(OnOk)
   COUNT(OnCancel)
   COUNT(OnHelp)
#undef COUNT
};

// Counts the command events that get past the controls' handlers up to the dialog.
struct PassedOn
{
   explicit PassedOn(wxDialog &dialog)
   {
      auto count = [this](wxCommandEvent &) { ++mCount; };
      dialog.Bind(wxEVT_TEXT, count);
      dialog.Bind(wxEVT_CHOICE, count);
      dialog.Bind(wxEVT_RADIOBUTTON, count);
      dialog.Bind(wxEVT_CHECKBOX, count);
      dialog.Bind(wxEVT_BUTTON, count);
   }
   int mCount = 0;
};
}

TEST(DialogWiring, EachControlReachesItsOwnHandlerWhichAloneLetsTheEventGoOn)
{
   CountingLayout overridden;
   PassedOn overriddenPassed(overridden);
   LsgDlg layout(NULL, wxID_ANY, "layout", wxDefaultPosition, wxDefaultSize,
                 wxDEFAULT_DIALOG_STYLE);
   PassedOn layoutPassed(layout);
   for (const Wire &w : Wiring())
   {
      SCOPED_TRACE(w.name);
      overridden.mCalls.clear();
      SendFrom(w.control(overridden), w.type);
      EXPECT_EQ(overridden.mCalls, std::vector<std::string>{w.name});

      const int passedBefore = layoutPassed.mCount;
      SendFrom(w.control(layout), w.type);
      EXPECT_EQ(layoutPassed.mCount, passedBefore + 1) << "the layout's handler did not skip";
   }
   EXPECT_EQ(overriddenPassed.mCount, 0) << "an overriding handler let its event go on";
}

TEST_F(DialogTest, NoHandlerStaysConnectedOnceTheDialogIsBeingDestroyed)
{
   // While the dialog lives, each control holds exactly one connection to its handler
   // on the dialog (removing it once succeeds, a second time finds nothing).
   {
      LogSweepGeneratorDialog live(&mEngine, NULL);
      wxEvtHandler *sink = &live;
      for (const Wire &w : Wiring())
      {
         EXPECT_TRUE(w.control(live)->Disconnect(w.type, w.handler, NULL, sink)) << w.name;
         EXPECT_FALSE(w.control(live)->Disconnect(w.type, w.handler, NULL, sink)) << w.name;
      }
   }

   // The windows are destroyed after the dialog's own destructors have run; by the
   // time the first panel goes, every control must have been disconnected, or an
   // event raised while the windows go away would reach a half-destroyed dialog.
   LogSweepGeneratorDialog *dialog = new LogSweepGeneratorDialog(&mEngine, NULL);
   wxEvtHandler *sink = dialog;
   std::vector<std::pair<const Wire *, wxWindow *>> controls;
   for (const Wire &w : Wiring())
      controls.emplace_back(&w, w.control(*dialog));
   bool probed = false;
   std::vector<std::string> stillConnected;
   dialog->mSweepPanel->Bind(wxEVT_DESTROY, [&](wxWindowDestroyEvent &event) {
      probed = true;
      for (const auto &c : controls)
         if (c.second->Disconnect(c.first->type, c.first->handler, NULL, sink))
            stillConnected.push_back(c.first->name);
      event.Skip();
   });
   delete dialog;
   EXPECT_TRUE(probed);
   EXPECT_TRUE(stillConnected.empty()) << stillConnected.size() << " still connected, first "
                                       << (stillConnected.empty() ? "" : stillConnected[0]);
}
