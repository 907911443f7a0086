// Driving the effect's dialog and answering error boxes; see dialogdriver.h.
#include "dialogdriver.h"

#include "person.h"

#include <wx/dialog.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>

namespace
{
// How often a stop request is looked for while the effect's dialog is open.
const int kStopPollMs = 50;
}

DialogDriver::DialogDriver(const Options &options, std::function<bool()> stopRequested, FILE *report)
   : mMode(options.mode),
     mListControls(options.listControls),
     mSettings(options.settings),
     mStopRequested(std::move(stopRequested)),
     mReport(report)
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
         mClosingTexts[c.id] = text->GetValue();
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
      const DialogControl *control = FindControl(controls, setting.control, error);
      if (!control || !SetAsTyped(*control, setting.value, setting.hasValue, error))
      {
         Abandon(dialog, wxT("--set ") + QuoteBytes(setting.control) + wxT(": ") + error);
         return;
      }
   }
   if (mListControls)
   {
      for (const DialogControl &c : controls)
         fprintf(mReport, "%s\n", static_cast<const char *>(DescribeControl(c).utf8_str()));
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
