// Test helpers for the effect module: a project of tracks, a hook that plays the person
// at the effect's dialog and answers error boxes, a progress double that can ask to
// stop, a capture of standard output, and the sweep formulas written out independently.
#ifndef LSG_TESTS_MODULE_SUPPORT_H
#define LSG_TESTS_MODULE_SUPPORT_H

#include "effect.h"
#include "track.h"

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

   static void Click(wxDialog &dialog, int id)
   {
      wxWindow *button = dialog.FindWindow(id);
      if (!button)
         return;
      wxCommandEvent event(wxEVT_BUTTON, id);
      event.SetEventObject(button);
      button->HandleWindowEvent(event);
   }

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
      Click(dialog, mButton);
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

// A project as the host has it before a run: `count` empty, selected tracks.
struct Project
{
   Project(double rateHz, int count, long long maxBlockSamples = WaveTrack::kDefaultMaxBlockSamples)
      : factory(rateHz, maxBlockSamples)
   {
      for (int i = 0; i < count; ++i)
      {
         auto track = factory.MakeWaveTrack(floatSample, rateHz);
         track->SetName(wxString::Format(wxT("Audio %d"), i + 1));
         track->SetSelected(true);
         tracks.Add(std::move(track));
      }
      host.projectRate = rateHz;
      host.factory = &factory;
      host.tracks = &tracks;
      host.progress = &progress;
   }
   WaveTrack *Wave(std::size_t i) const { return dynamic_cast<WaveTrack *>(tracks.Get(i)); }
   std::vector<std::string> Names() const
   {
      std::vector<std::string> names;
      for (std::size_t i = 0; i < tracks.Size(); ++i)
         names.push_back(std::string(tracks.Get(i)->GetName().utf8_str()));
      return names;
   }
   std::vector<bool> Selected() const
   {
      std::vector<bool> flags;
      for (std::size_t i = 0; i < tracks.Size(); ++i)
         flags.push_back(tracks.Get(i)->GetSelected());
      return flags;
   }

   TrackFactory factory;
   TrackList tracks;
   RecordingProgress progress;
   EffectHost host;
};

// The sweep set written out from its formulas: logarithmic sweeps with Hann or linear
// fades, level steps, the inverse filter and the 7 ms pulses.
struct LogSweepSet
{
   double rateHz = 48000, f1Hz = 22, f2Hz = 22000, sweepS = 10, silenceS = 8;
   double amplitude = 1.0, deltaLdB = 0, fadeInS = 0.1, fadeOutS = 0.1;
   int repetitions = 1, sweepChannels = 1;
   int fadeInWindow = 2, fadeOutWindow = 2;   // 0 rectangular, 2 Hann, 4 linear
   bool pulses = false;

   double L() const { return sweepS * rateHz; }
   int64_t Ns() const { return static_cast<int64_t>(L() + 0.5); }
   int64_t Nc() const { return static_cast<int64_t>((sweepS + silenceS) * rateHz + 0.5); }
   int64_t BuffersLength() const { return Nc() * sweepChannels * repetitions; }
   int Channels() const { return sweepChannels + (pulses ? 2 : 1); }
   int64_t ChannelLength(int c) const { return c == sweepChannels ? Ns() : BuffersLength(); }

   static double Window(int code, double x)
   {
      const double pi = 3.141592653589793;
      switch (code)
      {
      case 2: return 0.5 * (1 - std::cos(pi * x));
      case 4: return x;
      default: return 1.0;
      }
   }
   double Gain(int64_t n) const
   {
      const double fi = std::trunc(fadeInS * rateHz), fo = std::trunc(fadeOutS * rateHz);
      double g = 1.0;
      if (n < fi)
         g *= Window(fadeInWindow, n / fi);
      if (n > Ns() - fo)
         g *= Window(fadeOutWindow, (Ns() - n) / fo);
      return g;
   }
   // Phase of the logarithmic sweep: the instantaneous angular frequency w1 * rho^(n/L)
   // integrated from 0, K * (rho^(n/L) - 1) with K = w1 * L / ln(rho).
   double Phase(int64_t n) const
   {
      const double w1 = 2 * 3.141592653589793 * f1Hz / rateHz;
      const double rho = f2Hz / f1Hz;
      return w1 * L() / std::log(rho) * (std::pow(rho, n / L()) - 1);
   }
   double Sample(int channel, int64_t index) const
   {
      const int64_t ns = Ns(), nc = Nc();
      if (channel == sweepChannels)   // inverse filter: the unfaded sweep reversed, +6 dB/oct
      {
         const int64_t n = ns - 1 - index;
         const double octaves = std::log2(f2Hz / f1Hz);
         return std::sin(Phase(n)) * std::pow(2.0, -octaves * (L() - n - 1) / L());
      }
      if (channel == sweepChannels + 1)   // pulses, only in the cycles of sweep channel 0
      {
         if (index >= nc * repetitions)
            return 0.0;
         const int64_t k = index % nc;
         const int64_t lp = static_cast<int64_t>(std::ceil(0.007 * rateHz));
         const int64_t p0 = ns + (nc - ns) / 5;
         const bool atEnd = p0 + lp > nc || nc - ns < lp;
         const int64_t first = atEnd ? nc - lp : p0;
         return k >= first && k < first + lp ? 1.0 : 0.0;
      }
      const int64_t section = nc * repetitions;
      if (index / section != channel)
         return 0.0;
      const int64_t j = index % section / nc, n = index % nc;
      if (n >= ns)
         return 0.0;
      const double level = amplitude * std::pow(10.0, j * deltaLdB / 20);
      return level * Gain(n) * std::sin(Phase(n));
   }
};

#endif
