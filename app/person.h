// The person at a dialog, played by code: finds a control by its window ID or by the
// label a person reads beside it, changes it as typing or clicking would (with the
// control's own events) and presses buttons. lsg-host drives the effect's dialog with
// it (--set, --ok, --cancel, --controls); the tests drive their dialogs with it too.
#ifndef LSG_APP_PERSON_H
#define LSG_APP_PERSON_H

#include <wx/string.h>

#include <string>
#include <vector>

class wxWindow;

// A dialog control that a person can change.
struct DialogControl
{
   wxWindow *window;
   int id;
   wxString kind;    // "text field", "choice", "radio button", "check box"
   wxString label;   // its own label, or the first label of its row
   wxString group;   // the label of the box it sits in ("Silence"); empty outside a box
};

// Every such control below `dialog`, in window order.
std::vector<DialogControl> ListControls(wxWindow *dialog);

// The one control that `key` names (a window ID, or a label without regard to case,
// alone or after its group's label);
// null with one sentence in `error` listing the candidates when none or several match.
const DialogControl *FindControl(const std::vector<DialogControl> &controls,
                                 const std::string &key, wxString &error);

// Every name that finds `control` among `controls` alone, as FindControl reads them:
// its window ID, its label, the label qualified by its group ("Silence Duration (s or
// samples)") and that without the unit in parentheses ("Silence Duration"). A name that
// also fits another control is left out.
std::vector<wxString> ControlNames(const std::vector<DialogControl> &controls,
                                   const DialogControl &control);

// Changes `control` as a person would: a text field gets `value` typed into it (long
// texts in one step, ending with the same text event as typing), a choice gets the item
// `value` (without regard to case), a check box 1 or 0, or ticked when named without a
// value (`hasValue` false), a radio button is selected by naming it. False with one
// sentence in `error` for a value the control cannot take.
bool SetAsTyped(const DialogControl &control, const std::string &value, bool hasValue,
                wxString &error);

// Clicks the button `id` below `dialog`; false if there is none.
bool PressButton(wxWindow *dialog, int id);

// One line for a control: its ID, label, kind and state (text, chosen item and the
// items, selected or not, ticked or not).
wxString DescribeControl(const DialogControl &control);

// `bytes` in double quotes; bytes that are not valid UTF-8 are shown as \xNN.
wxString QuoteBytes(const std::string &bytes);

#endif
