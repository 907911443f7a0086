// LogSweepGeneratorDialog: the behaviour of the sweep parameter dialog. The effect
// creates one for each use, shows it modally and destroys it; while it exists every
// change of a control is written at once into the engine's parameter record.
#ifndef GUI_H
#define GUI_H

#include "dialogs.h"

class LogSweepGenerator;

class LogSweepGeneratorDialog : public LsgDlg
{
public:
   // generator: the engine whose record the dialog edits; not owned, and it must outlive
   // the dialog. The constructor already writes the record (each filled text is parsed
   // back into its field).
   LogSweepGeneratorDialog(LogSweepGenerator *generator, wxWindow *parent);

   // The parsed number of the control's whole text; 0 for text that the toolkit's parser
   // refuses. TextToLongPtr also refuses numbers outside the 32-bit int range, so that the
   // record gets the same count whether long has 32 or 64 bits.
   double TextToDoublePtr(wxTextCtrl *text);
   long TextToLongPtr(wxTextCtrl *text);

   void OnStartFrequencyText(wxCommandEvent &event) override;
   void OnEndFrequencyText(wxCommandEvent &event) override;
   void OnSweepDurationText(wxCommandEvent &event) override;
   void OnAmplitudeText(wxCommandEvent &event) override;
   void OnSweepChannelsChoice(wxCommandEvent &event) override;
   void OnLinearSweepRadio(wxCommandEvent &event) override;
   void OnLogSweepRadio(wxCommandEvent &event) override;
   void OnPinkSweepRadio(wxCommandEvent &event) override;
   void OnFadeInText(wxCommandEvent &event) override;
   void OnFadeInChoice(wxCommandEvent &event) override;
   void OnFadeOutText(wxCommandEvent &event) override;
   void OnFadeOutChoice(wxCommandEvent &event) override;
   void OnSilenceDurationText(wxCommandEvent &event) override;
   void OnRepetitionsText(wxCommandEvent &event) override;
   void OnDeltaLText(wxCommandEvent &event) override;
   void OnControlPulsesCheck(wxCommandEvent &event) override;
   void OnOk(wxCommandEvent &event) override;
   void OnCancel(wxCommandEvent &event) override;
   void OnHelp(wxCommandEvent &event) override;

   LogSweepGenerator *mGenerator;   // not owned

private:
   // The text control with this ID below the dialog; null if there is none or the
   // window found is not a text control.
   wxTextCtrl *FindText(int id);

   // Parses the control's text as a duration: below 100 seconds, 100 or more a number of
   // samples at the record's sample rate. Seconds.
   double TextToDurationS(int id);
   // The same for a fade, whose length the engine truncates to whole samples: a count of
   // samples gives back exactly that many whole samples.
   double TextToFadeS(int id);
};

#endif
