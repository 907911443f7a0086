// Driving the effect's dialog and answering error boxes; see dialogdriver.h.
#include "dialogdriver.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dialog.h>
#include <wx/msgdlg.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <cstdio>
#include <functional>

namespace
{
bool IsNumber(const std::string &text)
{
   if (text.empty())
      return false;
   for (char c : text)
      if (c < '0' || c > '9')
         return false;
   return true;
}

// The label a person reads beside a control: the first static text of its sizer row
// (grid sizers) or of its sizer (box sizers).
wxString RowLabel(wxWindow *window)
{
   wxSizer *sizer = window->GetContainingSizer();
   if (!sizer)
      return wxString();
   const wxSizerItemList &items = sizer->GetChildren();
   std::size_t index = 0;
   std::vector<wxSizerItem *> list(items.begin(), items.end());
   for (; index < list.size(); ++index)
      if (list[index]->GetWindow() == window)
         break;
   std::size_t first = 0, last = list.size();
   if (auto *grid = dynamic_cast<wxGridSizer *>(sizer))
   {
      const std::size_t columns = static_cast<std::size_t>(std::max(1, grid->GetEffectiveColsCount()));
      first = index / columns * columns;
      last = std::min(list.size(), first + columns);
   }
   for (std::size_t i = first; i < last; ++i)
      if (auto *text = dynamic_cast<wxStaticText *>(list[i]->GetWindow()))
         return text->GetLabelText();
   return wxString();
}

void Collect(wxWindow *parent, std::vector<DialogControl> &controls)
{
   for (wxWindow *child : parent->GetChildren())
   {
      if (dynamic_cast<wxTextCtrl *>(child))
         controls.push_back({child, child->GetId(), wxT("text field"), RowLabel(child)});
      else if (dynamic_cast<wxChoice *>(child))
         controls.push_back({child, child->GetId(), wxT("choice"), RowLabel(child)});
      else if (auto *radio = dynamic_cast<wxRadioButton *>(child))
         controls.push_back({child, child->GetId(), wxT("radio button"), radio->GetLabelText()});
      else if (auto *check = dynamic_cast<wxCheckBox *>(child))
         controls.push_back({child, child->GetId(), wxT("check box"), check->GetLabelText()});
      Collect(child, controls);
   }
}

wxString Describe(const DialogControl &c)
{
   return wxString::Format(wxT("%d \"%s\" (%s)"), c.id, c.label, c.kind);
}

// Sends the command event that the control itself sends for a person's input.
void SendCommand(wxWindow *control, wxEventType type, int intValue, const wxString &text)
{
   wxCommandEvent event(type, control->GetId());
   event.SetEventObject(control);
   event.SetInt(intValue);
   event.SetString(text);
   control->HandleWindowEvent(event);
}
}

std::vector<DialogControl> ListControls(wxWindow *dialog)
{
   std::vector<DialogControl> controls;
   Collect(dialog, controls);
   return controls;
}

const DialogControl *FindControl(const std::vector<DialogControl> &controls,
                                 const std::string &key, wxString &error)
{
   std::vector<const DialogControl *> found;
   const wxString wanted = wxString::FromUTF8(key.c_str()).Strip(wxString::both);
   for (const DialogControl &c : controls)
   {
      if (IsNumber(key) ? c.id == std::atoi(key.c_str()) : c.label.CmpNoCase(wanted) == 0)
         found.push_back(&c);
   }
   if (found.size() == 1)
      return found.front();

   wxString list;
   if (found.empty())
   {
      for (const DialogControl &c : controls)
         list += wxT("\n  ") + Describe(c);
      error = wxString::Format(wxT("the dialog has no control \"%s\"; its controls are:%s"),
                               wanted, list);
   }
   else
   {
      for (const DialogControl *c : found)
         list += wxT("\n  ") + Describe(*c);
      error = wxString::Format(wxT("\"%s\" names %d controls; give the ID of one of them:%s"),
                               wanted, static_cast<int>(found.size()), list);
   }
   return nullptr;
}

bool ApplySetting(const DialogControl &control, const ControlSetting &setting, wxString &error)
{
   const wxString value = wxString::FromUTF8(setting.value.c_str());
   wxWindow *window = control.window;
   if (auto *text = dynamic_cast<wxTextCtrl *>(window))
   {
      if (!setting.hasValue)
      {
         error = wxString::Format(wxT("%s needs a text: --set %d=TEXT"), Describe(control), control.id);
         return false;
      }
      // As a person types: the old text is deleted, then one character at a time, each
      // change raising the control's own text-updated event.
      text->SetFocus();
      text->Clear();
      for (wxUniChar c : value)
         text->AppendText(wxString(c));
      return true;
   }
   if (auto *choice = dynamic_cast<wxChoice *>(window))
   {
      const int index = choice->FindString(value, true);
      if (index == wxNOT_FOUND)
      {
         wxString items;
         for (unsigned int i = 0; i < choice->GetCount(); ++i)
            items += (i ? wxT(", \"") : wxT("\"")) + choice->GetString(i) + wxT("\"");
         error = wxString::Format(wxT("%s has no item \"%s\"; its items are %s"),
                                  Describe(control), value, items);
         return false;
      }
      choice->SetFocus();
      choice->SetSelection(index);
      SendCommand(choice, wxEVT_CHOICE, index, choice->GetString(index));
      return true;
   }
   if (auto *radio = dynamic_cast<wxRadioButton *>(window))
   {
      if (setting.hasValue && setting.value != "1")
      {
         error = wxString::Format(wxT("%s is selected by naming it (or =1); select another "
                                      "radio button to clear it, not \"%s\""),
                                  Describe(control), value);
         return false;
      }
      radio->SetFocus();
      radio->SetValue(true);
      SendCommand(radio, wxEVT_RADIOBUTTON, 1, wxString());
      return true;
   }
   if (auto *check = dynamic_cast<wxCheckBox *>(window))
   {
      if (setting.value != "1" && setting.value != "0")
      {
         error = wxString::Format(wxT("%s takes 1 (ticked) or 0 (clear), not \"%s\""),
                                  Describe(control), value);
         return false;
      }
      const bool on = setting.value == "1";
      check->SetFocus();
      check->SetValue(on);
      SendCommand(check, wxEVT_CHECKBOX, on ? 1 : 0, wxString());
      return true;
   }
   error = wxString::Format(wxT("%s cannot be set"), Describe(control));
   return false;
}

bool PressButton(wxWindow *dialog, int id)
{
   auto *button = dynamic_cast<wxButton *>(dialog->FindWindow(id));
   if (!button)
      return false;
   SendCommand(button, wxEVT_BUTTON, 0, wxString());
   return true;
}

DialogDriver::DialogDriver(DialogMode mode, std::vector<ControlSetting> settings)
   : mMode(mode), mSettings(std::move(settings))
{
   Register();
}

DialogDriver::~DialogDriver()
{
   Unregister();
}

int DialogDriver::Enter(wxDialog *dialog)
{
   if (auto *box = dynamic_cast<wxMessageDialogBase *>(dialog))
   {
      wxString text = box->GetMessage();
      if (!box->GetExtendedMessage().empty())
         text += wxT("\n") + box->GetExtendedMessage();
      mErrorBoxes.push_back(text);
      fprintf(stderr, "lsg-host: message box \"%s\": %s\n", static_cast<const char *>(box->GetCaption().utf8_str()),
              static_cast<const char *>(text.utf8_str()));
      fflush(stderr);
      // Without a person nobody could close the box: answer it with its OK at once.
      return mMode == DialogMode::Interactive ? wxID_NONE : wxID_OK;
   }
   if (!mDialogSeen)
   {
      mDialogSeen = true;
      mEffectDialog = dialog;
      // Run once the dialog's modal loop is running, as a person's input would arrive.
      dialog->CallAfter([this, dialog] { Drive(dialog); });
   }
   return wxID_NONE;
}

void DialogDriver::Exit(wxDialog *dialog)
{
   if (dialog == mEffectDialog)
   {
      mDialogResult = dialog->GetReturnCode();
      mEffectDialog = nullptr;
   }
}

void DialogDriver::Abandon(wxDialog *dialog, const wxString &error)
{
   fprintf(stderr, "lsg-host: %s\n", static_cast<const char *>(error.utf8_str()));
   fflush(stderr);
   mUsageError = true;
   dialog->EndModal(0);
}

void DialogDriver::Drive(wxDialog *dialog)
{
   if (mSettings.empty() && mMode == DialogMode::Interactive)
      return;
   const std::vector<DialogControl> controls = ListControls(dialog);
   for (const ControlSetting &setting : mSettings)
   {
      wxString error;
      const DialogControl *control = FindControl(controls, setting.control, error);
      if (!control || !ApplySetting(*control, setting, error))
      {
         Abandon(dialog, wxT("--set ") + wxString::FromUTF8(setting.control.c_str()) +
                            wxT(": ") + error);
         return;
      }
   }
   if (mMode == DialogMode::Interactive)
      return;
   const int button = mMode == DialogMode::Ok ? wxID_OK : wxID_CANCEL;
   if (!PressButton(dialog, button))
   {
      Abandon(dialog, wxString::Format(wxT("the dialog has no %s button"),
                                       button == wxID_OK ? wxT("OK") : wxT("Cancel")));
      return;
   }
   // A dialog that stays open after its button was pressed would wait for nobody.
   dialog->CallAfter([this, dialog] {
      if (dialog->IsModal())
      {
         fprintf(stderr, "lsg-host: the dialog did not close when its button was pressed\n");
         mDialogStuck = true;
         dialog->EndModal(0);
      }
   });
}
