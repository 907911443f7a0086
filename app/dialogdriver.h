// DialogDriver: lsg-host's hook on every modal dialog of a run. Without a person it
// changes the effect's dialog controls as a person would (--set), lists them
// (--controls), presses OK or Cancel, and answers error boxes at once after copying
// their text to standard error. With or without a person, a stop request (Ctrl-C,
// SIGTERM, SIGHUP) ends the effect's dialog at once. It keeps the texts the dialog
// showed when it closed, for the checks of the entered set.
#ifndef LSG_APP_DIALOGDRIVER_H
#define LSG_APP_DIALOGDRIVER_H

#include "options.h"
#include "person.h"
#include "setcheck.h"

#include <wx/modalhook.h>
#include <wx/string.h>
#include <wx/timer.h>

#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

class DialogDriver : public wxModalDialogHook
{
public:
   // `report`: where --controls lists the controls (lsg-host's own standard output).
   // `sweepDialog`: the dialog is the sweep effect's, whose fields lsg-host knows: a
   // --set value that a field cannot take as typed is refused, a window typed in its
   // usual spelling is taken as the choice's entry, and an error box after the dialog
   // gets a line that names the field and the rule that refused the record.
   DialogDriver(const Options &options, std::function<bool()> stopRequested, FILE *report,
                bool sweepDialog);
   ~DialogDriver() override;

   int Enter(wxDialog *dialog) override;
   void Exit(wxDialog *dialog) override;

   const std::vector<wxString> &ErrorBoxes() const { return mErrorBoxes; }
   bool HadUsageError() const { return mUsageError; }
   bool DialogStuck() const { return mDialogStuck; }
   bool DialogSeen() const { return mDialogSeen; }
   bool StoppedAtDialog() const { return mStoppedAtDialog; }
   bool ListedControls() const { return mListed; }
   int DialogResult() const { return mDialogResult; }
   // Text of every text field of the effect's dialog when it closed, by window ID.
   const std::map<int, wxString> &ClosingTexts() const { return mClosingState.texts; }

private:
   void Drive(wxDialog *dialog);
   void Abandon(wxDialog *dialog, const wxString &error);
   // Applies one --set to `controls`; false with the sentence in `error`.
   bool Apply(const std::vector<DialogControl> &controls, const ControlSetting &setting, wxString &error);
   void OnStopTimer();

   DialogMode mMode;
   bool mListControls;
   std::vector<ControlSetting> mSettings;
   std::function<bool()> mStopRequested;
   FILE *mReport;
   wxTimer mStopTimer;
   std::vector<wxString> mErrorBoxes;
   DialogState mClosingState;
   bool mSweepDialog;
   double mRateHz;
   wxDialog *mEffectDialog = nullptr;
   bool mDialogSeen = false;
   bool mUsageError = false;
   bool mDialogStuck = false;
   bool mStoppedAtDialog = false;
   bool mListed = false;
   int mDialogResult = -1;
};

#endif
