// Driving the effect's dialog and answering error boxes; see dialogdriver.h.
#include "dialogdriver.h"

#include "person.h"

#include <wx/dialog.h>
#include <wx/msgdlg.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/radiobut.h>
#include <wx/textctrl.h>

namespace
{
// How often a stop request is looked for while the effect's dialog is open.
const int kStopPollMs = 50;
}

DialogDriver::DialogDriver(const Options &options, std::function<bool()> stopRequested, FILE *report,
                           bool sweepDialog)
   : mMode(options.mode),
     mListControls(options.listControls),
     mSettings(options.settings),
     mStopRequested(std::move(stopRequested)),
     mReport(report),
     mSweepDialog(sweepDialog),
     mRateHz(static_cast<double>(options.rateHz))
{
   mStopTimer.Bind(wxEVT_TIMER, [this](wxTimerEvent &) { OnStopTimer(); });
   Register();
}

DialogDriver::~DialogDriver()
{
   mStopTimer.Stop();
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
      // The module's sentence stays as it is; after it, the field and the rule.
      if (mSweepDialog && mDialogSeen && !mEffectDialog)
      {
         const std::string why = ExplainRefusal(mClosingState, mRateHz);
         if (!why.empty())
            fprintf(stderr, "lsg-host: %s\n", why.c_str());
      }
      fflush(stderr);
      // Without a person nobody could close the box: answer it with its OK at once.
      return mMode == DialogMode::Interactive ? wxID_NONE : wxID_OK;
   }
   if (!mDialogSeen)
   {
      mDialogSeen = true;
      mEffectDialog = dialog;
      mStopTimer.Start(kStopPollMs);
      // Run once the dialog's modal loop is running, as a person's input would arrive.
      dialog->CallAfter([this, dialog] { Drive(dialog); });
   }
   return wxID_NONE;
}

void DialogDriver::Exit(wxDialog *dialog)
{
   if (dialog != mEffectDialog)
      return;
   mStopTimer.Stop();
   mDialogResult = dialog->GetReturnCode();
   for (const DialogControl &c : ListControls(dialog))
      if (auto *text = dynamic_cast<wxTextCtrl *>(c.window))
         mClosingState.texts[c.id] = text->GetValue();
      else if (auto *choice = dynamic_cast<wxChoice *>(c.window))
         mClosingState.choices[c.id] = choice->GetSelection();
      else if (auto *radio = dynamic_cast<wxRadioButton *>(c.window))
         mClosingState.choices[c.id] = radio->GetValue() ? 1 : 0;
      else if (auto *check = dynamic_cast<wxCheckBox *>(c.window))
         mClosingState.choices[c.id] = check->GetValue() ? 1 : 0;
   mEffectDialog = nullptr;
}

void DialogDriver::OnStopTimer()
{
   if (!mEffectDialog || !mStopRequested() || !mEffectDialog->IsModal())
      return;
   mStopTimer.Stop();
   mStoppedAtDialog = true;
   fprintf(stderr, "lsg-host: stopping at the user's request\n");
   fflush(stderr);
   // The modal result 0 is the dialog's own Cancel.
   mEffectDialog->EndModal(0);
}

void DialogDriver::Abandon(wxDialog *dialog, const wxString &error)
{
   fprintf(stderr, "lsg-host: %s\n", static_cast<const char *>(error.utf8_str()));
   fflush(stderr);
   mUsageError = true;
   dialog->EndModal(0);
}

bool DialogDriver::Apply(const std::vector<DialogControl> &controls, const ControlSetting &setting,
                         wxString &error)
{
   const DialogControl *control = FindControl(controls, setting.control, error);
   std::string value = setting.value;
   const wxString typed = wxString::FromUTF8(value.c_str());
   // Bytes that are not UTF-8 (no text at all) are SetAsTyped's to refuse.
   if (control && mSweepDialog && setting.hasValue && (value.empty() || !typed.empty()))
   {
      // Without a person nobody sees the field take 0 for a text that is not its kind
      // of number: the command line refuses it (a person typing gets the dialog's rule).
      const std::string takes = FieldRefusal(control->id, typed);
      if (!takes.empty())
      {
         error = wxT("--set ") + QuoteBytes(setting.control + "=" + setting.value) + wxT(": ") + control->label +
                 wxT(" takes ") + wxString::FromUTF8(takes.c_str()) + wxT(", not ") + QuoteBytes(value);
         return false;
      }
      value = std::string(ChoiceEntryFor(control->id, typed).utf8_str());
   }
   if (control && SetAsTyped(*control, value, setting.hasValue, error))
      return true;
   error = wxT("--set ") + QuoteBytes(setting.control) + wxT(": ") + error;
   return false;
}

void DialogDriver::Drive(wxDialog *dialog)
{
   if (mStoppedAtDialog || !dialog->IsModal())
      return;
   if (mSettings.empty() && mMode == DialogMode::Interactive && !mListControls)
      return;
   const std::vector<DialogControl> controls = ListControls(dialog);
   for (const ControlSetting &setting : mSettings)
   {
      wxString error;
      if (!Apply(controls, setting, error))
      {
         Abandon(dialog, error);
         return;
      }
   }
   if (mListControls)
   {
      for (const DialogControl &c : controls)
      {
         wxString names;
         for (const wxString &name : ControlNames(controls, c))
            names += (names.empty() ? wxT("") : wxT(", ")) + QuoteBytes(std::string(name.utf8_str()));
         fprintf(mReport, "%s; --set names: %s\n", static_cast<const char *>(DescribeControl(c).utf8_str()),
                 static_cast<const char *>(names.utf8_str()));
      }
      fflush(mReport);
      mListed = true;
   }
   if (mMode == DialogMode::Interactive && !mListControls)
      return;
   const int button = mMode == DialogMode::Ok && !mListControls ? wxID_OK : wxID_CANCEL;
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
