// LsgDlg: the layout of the sweep parameter dialog (windows, sizers, choice items,
// initial states) with one virtual handler per control that only lets the event go on.
// LogSweepGeneratorDialog derives from it when the effect asks the user for parameters.
#ifndef DIALOGS_H
#define DIALOGS_H

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/panel.h>
#include <wx/radiobut.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

// IDs of the interactive controls. The behaviour class finds its text controls by these
// IDs, so each is unique within the dialog; the buttons use wxID_OK, wxID_CANCEL and
// wxID_HELP.
enum
{
   ID_START_FREQUENCY_TEXT = 1000,
   ID_END_FREQUENCY_TEXT = 1001,
   ID_SWEEP_DURATION_TEXT = 1002,
   ID_AMPLITUDE_TEXT = 1003,
   ID_SWEEP_CHANNELS_CHOICE = 1004,
   ID_LINEAR_SWEEP_RADIO = 1005,
   ID_LOG_SWEEP_RADIO = 1006,
   ID_PINK_SWEEP_RADIO = 1007,
   ID_FADE_IN_TEXT = 1008,
   ID_FADE_IN_CHOICE = 1009,
   ID_FADE_OUT_TEXT = 1010,
   ID_FADE_OUT_CHOICE = 1011,
   ID_SILENCE_DURATION_TEXT = 1012,
   ID_REPETITIONS_TEXT = 1013,
   ID_DELTA_L_TEXT = 1014,
   ID_CONTROL_PULSES_CHECK = 1015
};

class LsgDlg : public wxDialog
{
public:
   LsgDlg(wxWindow *parent, int id, const wxString &title, const wxPoint &pos,
          const wxSize &size, long style);
   virtual ~LsgDlg();

   // Each only calls Skip(); the derived dialog overrides all of them.
   virtual void OnStartFrequencyText(wxCommandEvent &event);
   virtual void OnEndFrequencyText(wxCommandEvent &event);
   virtual void OnSweepDurationText(wxCommandEvent &event);
   virtual void OnAmplitudeText(wxCommandEvent &event);
   virtual void OnSweepChannelsChoice(wxCommandEvent &event);
   virtual void OnLinearSweepRadio(wxCommandEvent &event);
   virtual void OnLogSweepRadio(wxCommandEvent &event);
   virtual void OnPinkSweepRadio(wxCommandEvent &event);
   virtual void OnFadeInText(wxCommandEvent &event);
   virtual void OnFadeInChoice(wxCommandEvent &event);
   virtual void OnFadeOutText(wxCommandEvent &event);
   virtual void OnFadeOutChoice(wxCommandEvent &event);
   virtual void OnSilenceDurationText(wxCommandEvent &event);
   virtual void OnRepetitionsText(wxCommandEvent &event);
   virtual void OnDeltaLText(wxCommandEvent &event);
   virtual void OnControlPulsesCheck(wxCommandEvent &event);
   virtual void OnOk(wxCommandEvent &event);
   virtual void OnCancel(wxCommandEvent &event);
   virtual void OnHelp(wxCommandEvent &event);

   // Non-owning: the toolkit's window tree owns every window. Declared in the order of
   // creation.
   wxPanel *mSweepPanel;
   wxStaticText *mStartFrequencyLabel;
   wxTextCtrl *mStartFrequencyText;
   wxStaticText *mStartFrequencyUnit;
   wxStaticText *mEndFrequencyLabel;
   wxTextCtrl *mEndFrequencyText;
   wxStaticText *mEndFrequencyUnit;
   wxStaticText *mSweepDurationLabel;
   wxTextCtrl *mSweepDurationText;
   wxStaticText *mSweepDurationUnit;
   wxStaticText *mAmplitudeLabel;
   wxTextCtrl *mAmplitudeText;
   wxStaticText *mAmplitudeRange;
   wxStaticText *mSweepChannelsLabel;
   wxChoice *mSweepChannelsChoice;
   wxStaticText *mSweepChannelsRange;
   wxRadioButton *mLinearSweepRadio;
   wxRadioButton *mLogSweepRadio;
   wxRadioButton *mPinkSweepRadio;
   wxStaticText *mFadeInLabel;
   wxStaticText *mFadeInUnit;
   wxTextCtrl *mFadeInText;
   wxChoice *mFadeInChoice;
   wxStaticText *mFadeOutLabel;
   wxStaticText *mFadeOutUnit;
   wxTextCtrl *mFadeOutText;
   wxChoice *mFadeOutChoice;
   wxPanel *mSilencePanel;
   wxStaticText *mSilenceDurationLabel;
   wxTextCtrl *mSilenceDurationText;
   wxStaticText *mRepetitionsLabel;
   wxTextCtrl *mRepetitionsText;
   wxStaticText *mDeltaLLabel;
   wxTextCtrl *mDeltaLText;
   wxPanel *mPulsesPanel;
   wxCheckBox *mControlPulsesCheck;
   wxStaticLine *mSeparatorLine;
   wxPanel *mButtonsPanel;
   wxButton *mOkButton;
   wxButton *mCancelButton;
   wxButton *mHelpButton;

private:
   // Connect (on == true) or Disconnect every handler, in the same order both times.
   void WireHandlers(bool on);
};

#endif
