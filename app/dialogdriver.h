// DialogDriver: lsg-host's hook on every modal dialog of a run. Without a person it
// changes the effect's dialog controls as a person would (--set), presses OK or Cancel,
// and answers error boxes at once after copying their text to standard error.
#ifndef LSG_APP_DIALOGDRIVER_H
#define LSG_APP_DIALOGDRIVER_H

#include "options.h"

#include <wx/modalhook.h>
#include <wx/string.h>

#include <string>
#include <vector>

class wxWindow;

// A dialog control that --set can address.
struct DialogControl
{
   wxWindow *window;
   int id;
   wxString kind;    // "text field", "choice", "radio button", "check box"
   wxString label;   // its own label, or the first label of its row
};

// Every addressable control below `dialog`, in window order.
std::vector<DialogControl> ListControls(wxWindow *dialog);

// The one control that `key` names (an ID or a label, case-insensitive); null with one
// sentence in `error` listing the candidates when none or several match.
const DialogControl *FindControl(const std::vector<DialogControl> &controls,
                                 const std::string &key, wxString &error);

// Changes `control` to `value` through the control and the events a person's input
// would raise. False with one sentence in `error` for a value the control cannot take.
bool ApplySetting(const DialogControl &control, const ControlSetting &setting, wxString &error);

// Presses the button `id` below `dialog` as a click would; false if there is none.
bool PressButton(wxWindow *dialog, int id);

class DialogDriver : public wxModalDialogHook
{
public:
   DialogDriver(DialogMode mode, std::vector<ControlSetting> settings);
   ~DialogDriver() override;

   int Enter(wxDialog *dialog) override;
   void Exit(wxDialog *dialog) override;

   const std::vector<wxString> &ErrorBoxes() const { return mErrorBoxes; }
   bool HadUsageError() const { return mUsageError; }
   bool DialogStuck() const { return mDialogStuck; }
   bool DialogSeen() const { return mDialogSeen; }
   int DialogResult() const { return mDialogResult; }

private:
   void Drive(wxDialog *dialog);
   void Abandon(wxDialog *dialog, const wxString &error);

   DialogMode mMode;
   std::vector<ControlSetting> mSettings;
   std::vector<wxString> mErrorBoxes;
   wxDialog *mEffectDialog = nullptr;
   bool mDialogSeen = false;
   bool mUsageError = false;
   bool mDialogStuck = false;
   int mDialogResult = -1;
};

#endif
