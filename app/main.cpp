// lsg-host: a small host program for generator modules. It loads the modules, makes a
// project of empty tracks, runs one effect as the host's menu would (with a person at
// the dialog, or driven with --ok/--cancel and --set) and writes the tracks it made.
#include "dialogdriver.h"
#include "modules.h"
#include "options.h"
#include "output.h"
#include "progress.h"
#include "signaldesc.h"

#include "effect.h"
#include "signalrecord.h"
#include "track.h"

#include <wx/app.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/log.h>

#include <cstdio>
#include <filesystem>
#include <memory>

namespace
{
class HostApp : public wxApp
{
public:
   // The command line is lsg-host's own; the toolkit gets none of it.
   bool OnInit() override { return true; }
};

void Report(const std::string &message)
{
   fprintf(stderr, "lsg-host: %s\n", message.c_str());
   fflush(stderr);
}

std::string Utf8(const wxString &text)
{
   return std::string(text.utf8_str());
}

void ListEffects()
{
   for (const EffectManager::Registration &r : EffectManager::Get().GetEffects())
   {
      Effect &e = *r.effect;
      printf("%s\n  identifier: %s\n  action: %s\n  description: %s\n  flags: %d, extra flags: %d\n",
             Utf8(e.GetEffectName()).c_str(), Utf8(e.GetEffectIdentifier()).c_str(),
             Utf8(e.GetEffectAction()).c_str(), Utf8(e.GetEffectDescription()).c_str(),
             e.GetEffectFlags(), r.extraFlags);
   }
   fflush(stdout);
}

Effect *ChooseEffect(const std::string &key, std::string &error)
{
   const auto all = EffectManager::Get().GetEffects();
   std::vector<Effect *> found;
   if (key.empty())
      for (const auto &r : all)
         found.push_back(r.effect);
   else
      found = EffectManager::Get().FindEffects(wxString::FromUTF8(key.c_str()));
   if (found.size() == 1)
      return found.front();
   std::string names;
   for (const auto &r : all)
      names += "\n  " + Utf8(r.effect->GetEffectIdentifier()) + " (" + Utf8(r.effect->GetEffectName()) + ")";
   if (all.empty())
      error = "the modules registered no effect";
   else if (found.empty())
      error = "no registered effect is called '" + key + "'; the effects are:" + names;
   else
      error = "several effects match" + std::string(key.empty() ? "" : " '" + key + "'") +
              "; choose one with --effect:" + names;
   return nullptr;
}

// Runs the effect on a new project and writes its outputs; returns the exit code.
int RunEffect(Effect &effect, const Options &options)
{
   TrackFactory factory(static_cast<double>(options.rateHz), options.blockSamples);
   TrackList tracks;
   for (int i = 0; i < options.tracks; ++i)
   {
      auto track = factory.MakeWaveTrack(floatSample, static_cast<double>(options.rateHz));
      track->SetName(wxString::Format(wxT("Audio Track %d"), i + 1));
      track->SetSelected(true);
      tracks.Add(std::move(track));
   }

   const bool interactive = options.mode == DialogMode::Interactive;
   // Without a person the toolkit's own messages go to standard error: its log window
   // would wait for somebody to close it.
   if (!interactive)
      delete wxLog::SetActiveTarget(new wxLogStderr);
   DialogDriver driver(options.mode, options.settings);
   StderrProgress bar;
   DialogProgress window;
   EffectHost host;
   host.projectRate = static_cast<double>(options.rateHz);
   host.factory = &factory;
   host.tracks = &tracks;
   host.progress = interactive ? static_cast<ProgressReporter *>(&window) : &bar;

   ClearSignalRecord();
   const bool done = effect.DoEffect(host);
   const bool stopped = bar.Stopped() || window.Stopped();

   if (driver.HadUsageError())
      return kExitUsage;
   if (stopped)
   {
      Report("stopped: no file was written");
      return kExitStopped;
   }
   if (!driver.ErrorBoxes().empty() || driver.DialogStuck())
   {
      Report("the effect failed: no file was written");
      return kExitFailed;
   }
   if (!done)
   {
      Report(driver.DialogResult() == 0 ? "cancelled: no file was written"
                                        : "the effect did not run: no file was written");
      return driver.DialogResult() == 0 ? kExitCancelled : kExitFailed;
   }

   std::vector<const WaveTrack *> generated, all;
   TrackListIterator iter(&tracks);
   for (Track *t = iter.First(); t; t = iter.Next())
      if (auto *wave = dynamic_cast<WaveTrack *>(t))
      {
         all.push_back(wave);
         if (wave->GetSelected())
            generated.push_back(wave);
      }
   printf("lsg-host: %d tracks, generated duration %.6f s\n", static_cast<int>(generated.size()),
          effect.GetDuration());
   for (const WaveTrack *t : generated)
      printf("lsg-host: track \"%s\": %lld samples at %.0f Hz\n", Utf8(t->GetName()).c_str(),
             t->GetNumSamples(), t->GetRate());
   fflush(stdout);

   std::string error;
   if (!options.outDir.empty())
   {
      std::vector<std::string> written;
      bool stoppedWriting = false;
      if (!WriteWavFiles(generated, options.outDir, options.rateHz, StopRequested, written,
                         error, stoppedWriting))
      {
         if (stoppedWriting)
         {
            Report("stopped: no file was written");
            return kExitStopped;
         }
         Report(error + "; no file was written");
         return kExitFailed;
      }
      // A module that told us its record gets the set described beside its files.
      LsgSignalRecord record;
      if (TakeSignalRecord(record))
      {
         std::vector<std::string> files;
         for (const std::string &path : written)
            files.push_back(std::filesystem::path(path).filename().string());
         if (!WriteSignalDescription(DescribeSignal(record, options.rateHz, generated, files),
                                     options.outDir, error))
         {
            for (const std::string &path : written)
               std::remove(path.c_str());
            Report(error + "; no file was written");
            return kExitFailed;
         }
         written.push_back((std::filesystem::path(options.outDir) / kSignalFileName).string());
      }
      for (const std::string &path : written)
         printf("lsg-host: wrote %s\n", path.c_str());
   }
   if (!options.picture.empty())
   {
      if (!WritePicture(all, options.picture, error))
      {
         Report(error);
         return kExitFailed;
      }
      printf("lsg-host: wrote %s\n", options.picture.c_str());
   }
   fflush(stdout);
   return kExitSuccess;
}

int Run(const Options &options)
{
   std::string error;
   std::vector<std::string> modules = options.modules;
   if (modules.empty())
      modules.push_back(DefaultModulePath());
   for (const std::string &path : modules)
      if (!LoadModule(path, error))
      {
         Report(error);
         return kExitModule;
      }
   if (options.list)
   {
      ListEffects();
      return kExitSuccess;
   }
   Effect *effect = ChooseEffect(options.effect, error);
   if (!effect)
   {
      Report(error);
      return options.effect.empty() ? kExitModule : kExitUsage;
   }
   if (!options.outDir.empty())
   {
      std::error_code ec;
      std::filesystem::create_directories(options.outDir, ec);
      if (ec || !std::filesystem::is_directory(options.outDir))
      {
         Report("cannot use '" + options.outDir + "' as the output folder: " +
                (ec ? ec.message() : std::string("it is not a folder")));
         return kExitFailed;
      }
   }

   int toolkitArgc = 1;
   char *toolkitArgv[] = {const_cast<char *>("lsg-host"), nullptr};
   if (!wxEntryStart(toolkitArgc, toolkitArgv))
   {
      Report("cannot start the toolkit: no display (set DISPLAY, or run under xvfb-run)");
      return kExitFailed;
   }
   int code = kExitFailed;
   if (wxTheApp && wxTheApp->CallOnInit())
   {
      wxImage::AddHandler(new wxPNGHandler);
      InstallStopHandler();
      code = RunEffect(*effect, options);
      wxTheApp->OnExit();
   }
   // The effects belong to the modules' code and go before the toolkit does.
   EffectManager::Get().RemoveAll();
   wxEntryCleanup();
   return code;
}
}

wxIMPLEMENT_APP_NO_MAIN(HostApp);

int main(int argc, char **argv)
{
   Options options;
   std::string error;
   if (!ParseOptions(argc, argv, options, error))
   {
      Report(error);
      fprintf(stderr, "Try 'lsg-host --help'.\n");
      return kExitUsage;
   }
   if (options.help)
   {
      fputs(HelpText().c_str(), stdout);
      return kExitSuccess;
   }
   const int code = Run(options);
   EffectManager::Get().RemoveAll();
   return code;
}
