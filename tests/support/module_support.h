// Test helpers for the effect module: a project of tracks, a hook that plays the person
// at the effect's dialog and answers error boxes, a progress double that can ask to
// stop and a capture of standard output.
#ifndef LSG_TESTS_MODULE_SUPPORT_H
#define LSG_TESTS_MODULE_SUPPORT_H

#include "effect.h"
#include "person.h"
#include "project.h"
#include "signal_model.h"
#include "track.h"

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/textctrl.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

// Standard output of the code under test, from construction to Finish().
class StdoutCapture
{
public:
   StdoutCapture()
   {
      fflush(stdout);
      mSaved = dup(1);
      mFile = tmpfile();
      dup2(fileno(mFile), 1);
   }
   ~StdoutCapture() { Finish(); }
   std::string Finish()
   {
      if (!mFile)
         return mText;
      fflush(stdout);
      dup2(mSaved, 1);
      close(mSaved);
      rewind(mFile);
      char buffer[4096];
      std::size_t n;
      while ((n = fread(buffer, 1, sizeof buffer, mFile)) > 0)
         mText.append(buffer, n);
      fclose(mFile);
      mFile = nullptr;
      return mText;
   }

private:
   int mSaved = -1;
   FILE *mFile = nullptr;
   std::string mText;
};

struct ShownBox
{
   wxString message;
   wxString caption;
   long style;
   wxWindow *parent;
};

// Sets the control that `key` names (a window ID or its label) to `value` as a person
// would, through the same helper as lsg-host's --set.
inline void SetAsAPersonWould(wxDialog &dialog, const std::string &key, const std::string &value)
{
   const std::vector<DialogControl> controls = ListControls(&dialog);
   wxString error;
   const DialogControl *control = FindControl(controls, key, error);
   if (!control || !SetAsTyped(*control, value, true, error))
      ADD_FAILURE() << "cannot set " << key << " to " << value << ": " << error.utf8_str();
}

// Plays the person: when the effect's dialog is shown modally, sets the given text
// controls (each SetValue raises the control's text event, as typing does) and then
// clicks `button`. Error boxes are recorded and answered with OK without being shown.
class DialogScript : public wxModalDialogHook
{
public:
   explicit DialogScript(int button = wxID_OK) : mButton(button) { Register(); }
   ~DialogScript() override { Unregister(); }

   DialogScript &Type(int id, const wxString &text)
   {
      mTexts.emplace_back(id, text);
      return *this;
   }
   DialogScript &Then(std::function<void(wxDialog &)> step)
   {
      mSteps.push_back(std::move(step));
      return *this;
   }

   int Enter(wxDialog *dialog) override
   {
      if (auto *box = dynamic_cast<wxMessageDialogBase *>(dialog))
      {
         boxes.push_back({box->GetMessage(), box->GetCaption(), box->GetMessageDialogStyle(),
                          box->GetParent()});
         return wxID_OK;
      }
      ++dialogsShown;
      dialog->CallAfter([this, dialog] { Play(*dialog); });
      return wxID_NONE;
   }
   void Exit(wxDialog *) override {}

     std::vector<ShownBox> boxes;
   int dialogsShown = 0;

private:
   void Play(wxDialog &dialog)
   {
      for (const auto &t : mTexts)
         if (auto *text = dynamic_cast<wxTextCtrl *>(dialog.FindWindow(t.first)))
            text->SetValue(t.second);
      for (const auto &step : mSteps)
         step(dialog);
      PressButton(&dialog, mButton);
      // A dialog that ignored the click would block the test run: end it here, so that
      // the test fails on its result instead.
      if (dialog.IsModal())
         dialog.EndModal(-1);
   }

   int mButton;
   std::vector<std::pair<int, wxString>> mTexts;
   std::vector<std::function<void(wxDialog &)>> mSteps;
};

// Records every progress report; asks to stop at report number `stopAt` (from 1; 0 never).
class RecordingProgress : public ProgressReporter
{
public:
   explicit RecordingProgress(int stopAt = 0) : mStopAt(stopAt) {}
   bool Update(int whichTrack, int, double fraction) override
   {
      reports.emplace_back(whichTrack, fraction);
      return mStopAt > 0 && static_cast<int>(reports.size()) == mStopAt;
   }
   std::vector<std::pair<int, double>> reports;

private:
   int mStopAt;
};

// The host's project for one run of the effect: `count` empty, selected tracks named
// "Audio 1", "Audio 2", …, whose progress reports are recorded.
struct Project : HostProject
{
   Project(double rateHz, int count, long long maxBlockSamples = WaveTrack::kDefaultMaxBlockSamples,
           std::shared_ptr<BlockStore> blockStore = nullptr)
      : HostProject(rateHz, count, maxBlockSamples, wxT("Audio %d"), std::move(blockStore))
   {
      host.progress = &progress;
   }

   RecordingProgress progress;
};

#endif
