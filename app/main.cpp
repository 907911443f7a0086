// lsg-host: a small host program for generator modules. It loads the modules, makes a
// project of empty tracks, runs one effect as the host's menu would (with a person at
// the dialog, or driven with --ok/--cancel and --set) and writes the tracks it made.
#include "dialogdriver.h"
#include "modules.h"
#include "options.h"
#include "outcome.h"
#include "output.h"
#include "picture.h"
#include "progress.h"
#include "setcheck.h"
#include "signaldesc.h"
#include "spectrogram.h"
#include "toolkitlog.h"

#include "blockstore.h"
#include "effect.h"
#include "project.h"
#include "signalrecord.h"
#include "track.h"

#include "cli/plural.h"

#include <wx/app.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/log.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <set>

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

// A closed standard descriptor would be taken by the next file opened (the display
// connection, an output file) and the module's lines would go there.
void OpenMissingStandardDescriptors()
{
   for (int fd = 0; fd <= 2; ++fd)
      if (fcntl(fd, F_GETFD) == -1 && errno == EBADF)
      {
         // The lowest free descriptor is this one: those below it are open.
         const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
         if (opened != fd && opened >= 0)
            close(opened);
      }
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

// The wave tracks of the project in list order; only the selected (generated) ones.
std::vector<const WaveTrack *> Waves(const HostProject &project, bool selectedOnly)
{
   std::vector<const WaveTrack *> waves;
   for (std::size_t i = 0; i < project.tracks.Size(); ++i)
      if (const WaveTrack *wave = project.Wave(i))
         if (!selectedOnly || wave->GetSelected())
            waves.push_back(wave);
   return waves;
}

// Standard output carries only results: while the effect runs, what the module prints
// there (its own trace lines) goes to standard error, or with --quiet to /dev/null.
// `Results()` stays lsg-host's standard output, for what the dialog driver lists.
class ModuleLinesOffStdout
{
public:
   explicit ModuleLinesOffStdout(bool quiet)
   {
      fflush(stdout);
      const int saved = dup(1);
      const int target = quiet ? open("/dev/null", O_WRONLY | O_CLOEXEC) : dup(2);
      if (saved < 0 || target < 0 || !(mResults = fdopen(saved, "w")))
      {
         if (saved >= 0)
            close(saved);
         if (target >= 0)
            close(target);
         return;
      }
      mSaved = saved;
      dup2(target, 1);
      close(target);
   }
   ~ModuleLinesOffStdout()
   {
      fflush(stdout);
      if (mSaved >= 0)
      {
         fflush(mResults);
         dup2(mSaved, 1);
         fclose(mResults);
      }
   }
   ModuleLinesOffStdout(const ModuleLinesOffStdout &) = delete;
   ModuleLinesOffStdout &operator=(const ModuleLinesOffStdout &) = delete;
   FILE *Results() const { return mSaved >= 0 ? mResults : stdout; }

private:
   int mSaved = -1;
   FILE *mResults = nullptr;
};

RunOutcome RunTheEffect(Effect &effect, HostProject &project, const Options &options)
{
   const bool interactive = options.mode == DialogMode::Interactive;
   RunOutcome outcome;
   {
      ModuleLinesOffStdout moduleLines(options.quiet);
      DialogDriver driver(options, StopRequested, moduleLines.Results(),
                          effect.GetEffectIdentifier() == wxString(kSweepEffectIdentifier));
      StderrProgress bar(lsg::StyleFor(stderr, options.quiet));
      DialogProgress window;
      EffectHost host = project.host;
      host.progress = interactive ? static_cast<ProgressReporter *>(&window) : &bar;

      ClearSignalRecord();
      outcome.processed = effect.DoEffect(host);
      outcome.usageError = driver.HadUsageError();
      outcome.stopped = bar.Stopped() || window.Stopped() || driver.StoppedAtDialog() || StopRequested();
      outcome.dialogStuck = driver.DialogStuck();
      outcome.dialogResult = driver.DialogResult();
      outcome.errorBoxes = static_cast<int>(driver.ErrorBoxes().size());
      outcome.hostError = Utf8(effect.GetHostError());
      outcome.listedControls = driver.ListedControls();
      if (outcome.processed && effect.GetEffectIdentifier() == wxString(kSweepEffectIdentifier))
         outcome.warnings = CheckSweepSet(driver.ClosingTexts(), static_cast<double>(options.rateHz));
   }
   outcome.toolkitFailures = ToolkitFailures();
   outcome.strict = options.strict;
   const bool writes = !options.outDir.empty() || !options.picture.empty() || !options.playback.empty() ||
                       !options.spectrogram.empty();
   if (outcome.processed && writes)
      for (const WaveTrack *t : Waves(project, true))
         if (t->GetNumSamples() == 0)
            outcome.emptyTracks.push_back(Utf8(t->GetName()));
   return outcome;
}

std::string Joined(const std::vector<std::string> &paths)
{
   std::string list;
   for (const std::string &p : paths)
      list += (list.empty() ? "'" : ", '") + p + "'";
   return list;
}

// An audio file of the set and the tracks that are its channels.
struct SoundFile
{
   std::string path;
   std::vector<const WaveTrack *> channels;
};

// Each generated track as DIR/<track name>.<format> (a second track of the same name
// gets " (2)"), then the playback file of the played tracks.
std::vector<SoundFile> SoundFiles(const std::vector<const WaveTrack *> &generated, const Options &options)
{
   std::vector<SoundFile> sounds;
   std::set<std::string> used;
   for (const WaveTrack *track : options.outDir.empty() ? std::vector<const WaveTrack *>() : generated)
   {
      const std::string base = SafeFileName(Utf8(track->GetName()));
      std::string name = base;
      for (int n = 2; used.count(name); ++n)
         name = base + " (" + std::to_string(n) + ")";
      used.insert(name);
      sounds.push_back({(std::filesystem::path(options.outDir) / (name + Extension(options.format.container))).string(),
                        {track}});
   }
   if (!options.playback.empty())
      sounds.push_back({options.playback, PlayedTracks(generated)});
   return sounds;
}

// Writes the generated tracks, the playback file and the pictures as one set; the exit
// code.
int WriteOutputs(HostProject &project, const Options &options)
{
   const std::vector<const WaveTrack *> generated = Waves(project, true);
   for (const WaveTrack *t : generated)
      printf("lsg-host: track \"%s\": %lld samples at %.0f Hz\n", Utf8(t->GetName()).c_str(),
             t->GetNumSamples(), t->GetRate());
   fflush(stdout);
   if (options.outDir.empty() && options.picture.empty() && options.playback.empty() &&
       options.spectrogram.empty())
   {
      Report("nothing written (give --out DIR)");
      return kExitSuccess;
   }

   OutputSet set;
   std::string error;
   bool stopped = false;
   bool madeFolder = false;
   auto fail = [&](const std::string &why) {
      // A folder made for this set goes again when the set does (if nothing else came).
      std::error_code ignored;
      set.Discard();
      if (madeFolder)
         std::filesystem::remove(options.outDir, ignored);
      Report(stopped ? "stopped: no file was written" : why + "; no file was written");
      return stopped ? kExitStopped : kExitFailed;
   };
   // The pictures are drawn and the audio files checked first: each can be refused
   // before any file or folder is made.
   std::string png, spectrogramPng;
   const int failuresBefore = ToolkitFailures();
   if (!options.picture.empty() && !DrawPicture(Waves(project, false), png, error))
      return fail("cannot draw the picture '" + options.picture + "': " + error);
   if (!options.spectrogram.empty() && !DrawSpectrogram(SpectrogramTracks(generated), spectrogramPng, error))
      return fail("cannot draw the spectrogram '" + options.spectrogram + "': " + error);
   if (ToolkitFailures() != failuresBefore)
      return fail("the toolkit failed while drawing the pictures (above)");
   const std::vector<SoundFile> sounds = SoundFiles(generated, options);
   for (const SoundFile &sound : sounds)
      if (!CheckSoundFile(sound.channels, options.format, sound.path, error))
         return fail(error);
   if (!options.playback.empty())
   {
      // A track's file of the same name would be replaced by the playback file.
      std::error_code ec;
      const auto playback = std::filesystem::weakly_canonical(options.playback, ec);
      for (std::size_t k = 0; k + 1 < sounds.size(); ++k)
         if (std::filesystem::weakly_canonical(sounds[k].path, ec) == playback)
            return fail("the playback file '" + options.playback + "' would replace the track file '" +
                        sounds[k].path + "': choose another name");
   }
   if (!options.outDir.empty())
   {
      std::error_code ec;
      madeFolder = std::filesystem::create_directories(options.outDir, ec);
      if (ec)
         return fail("cannot create the output folder '" + options.outDir + "': " + ec.message());
      std::string warning;
      for (const std::string &earlier : EarlierSetFiles(options.outDir, warning))
         set.RemoveAtCommit(earlier);
      if (!warning.empty())
         Report("warning: " + warning);
   }
   for (const SoundFile &sound : sounds)
   {
      const int fd = set.Reserve(sound.path, error);
      if (fd < 0 || !WriteSoundFile(sound.channels, options.format, fd, sound.path, StopRequested, error, stopped))
         return fail(error);
   }
   // A module that told us its record gets the set described beside its files.
   LsgSignalRecord record;
   if (!options.outDir.empty() && TakeSignalRecord(record))
   {
      std::vector<std::string> files;
      for (std::size_t k = 0; k < generated.size(); ++k)
         files.push_back(std::filesystem::path(sounds[k].path).filename().string());
      // A picture of the tracks or the playback file in the same folder belongs to the set.
      std::error_code ec;
      const auto inOutDir = [&](const std::string &file) {
         const std::filesystem::path folder = std::filesystem::path(file).parent_path();
         return !file.empty() && std::filesystem::weakly_canonical(folder.empty() ? "." : folder, ec) ==
                                    std::filesystem::weakly_canonical(options.outDir, ec);
      };
      std::vector<std::string> pictures;
      for (const std::string *picture : {&options.picture, &options.spectrogram})
         if (inOutDir(*picture))
            pictures.push_back(std::filesystem::path(*picture).filename().string());
      const std::string playback =
         inOutDir(options.playback) ? std::filesystem::path(options.playback).filename().string() : "";
      const std::string path = (std::filesystem::path(options.outDir) / kSetDescriptionName).string();
      const std::string text = DescribeSignal(record, options.rateHz, generated, files, pictures, playback);
      const int fd = set.Reserve(path, error);
      if (fd < 0 || !WriteAllAndClose(fd, text, path, error))
         return fail(error);
   }
   for (const auto &picture : {std::make_pair(&options.picture, &png),
                               std::make_pair(&options.spectrogram, &spectrogramPng)})
   {
      if (picture.first->empty())
         continue;
      const int fd = set.Reserve(*picture.first, error);
      if (fd < 0 || !WriteAllAndClose(fd, *picture.second, *picture.first, error))
         return fail(error);
   }
   // A track whose block file could not be read back gave silence instead of its
   // samples to the files and pictures above.
   for (const WaveTrack *t : Waves(project, false))
      if (t->GetReadError() != 0)
         return fail("cannot read the samples of track \"" + Utf8(t->GetName()) +
                     "\" back from its temporary file: " + std::strerror(t->GetReadError()));
   if (StopRequested())
   {
      stopped = true;
      return fail("");
   }
   std::vector<std::string> written, leftOver;
   if (!set.Commit(written, leftOver, error))
   {
      if (written.empty())
         return fail(error);
      Report(error + "; already replaced: " + Joined(written) + "; the rest of the set was not written");
      return kExitFailed;
   }
   for (const std::string &path : written)
      printf("lsg-host: wrote %s\n", path.c_str());
   fflush(stdout);
   if (!leftOver.empty())
   {
      Report("cannot remove " + Joined(leftOver) + " of the earlier set");
      return kExitFailed;
   }
   return kExitSuccess;
}

// Folders are checked before the dialog is shown, so that a run cannot fail on them
// after the person has entered a set. The output folder itself is made only when the
// files are written.
bool CheckOutputFolders(const Options &options, std::string &error)
{
   namespace fs = std::filesystem;
   std::error_code ec;
   if (!options.outDir.empty() && fs::exists(options.outDir, ec) && !fs::is_directory(options.outDir, ec))
   {
      error = "cannot use '" + options.outDir + "' as the output folder: it is not a folder";
      return false;
   }
   for (const auto &file : {std::make_pair("picture", &options.picture),
                            std::make_pair("spectrogram", &options.spectrogram),
                            std::make_pair("playback file", &options.playback)})
   {
      const std::string &path = *file.second;
      if (path.empty())
         continue;
      const fs::path parent = fs::path(path).parent_path();
      const fs::path folder = parent.empty() ? fs::path(".") : parent;
      if (!options.outDir.empty() && folder.lexically_normal() == fs::path(options.outDir).lexically_normal())
         continue;
      if (!fs::is_directory(folder, ec) || access(folder.c_str(), W_OK | X_OK) != 0)
      {
         error = std::string("cannot write the ") + file.first + " '" + path + "': its folder '" +
                 folder.string() + (fs::is_directory(folder, ec) ? "' is not writable" : "' does not exist");
         return false;
      }
   }
   return true;
}

// Where the tracks keep their samples while the run lasts: beside the outputs, which
// need that disk anyway; for an output folder that does not exist yet, the folder it
// will be made in (a run that fails makes none). Empty when nothing is written: the
// tracks stay in memory.
std::string BlockFolder(const Options &options)
{
   namespace fs = std::filesystem;
   std::error_code ec;
   if (!options.outDir.empty())
   {
      fs::path folder = fs::path(options.outDir).lexically_normal();
      while (!folder.empty() && !fs::is_directory(folder, ec) && folder.parent_path() != folder)
         folder = folder.parent_path();
      return folder.empty() ? "." : folder.string();
   }
   for (const std::string *file : {&options.playback, &options.picture, &options.spectrogram})
      if (!file->empty())
      {
         const fs::path parent = fs::path(*file).parent_path();
         return parent.empty() ? "." : parent.string();
      }
   return "";
}

bool LoadModules(const Options &options, std::string &error)
{
   std::vector<std::string> modules = options.modules;
   if (modules.empty())
      modules.push_back(DefaultModulePath());
   // The same file named twice would register its effects twice, and then no --effect
   // could choose between them.
   std::set<std::string> loaded;
   for (const std::string &path : modules)
   {
      std::error_code ec;
      const std::string key = std::filesystem::weakly_canonical(path, ec).string();
      if (!ec && !loaded.insert(key).second)
         continue;
      if (!LoadModule(path, error))
         return false;
   }
   return true;
}

int Run(const Options &options)
{
   std::string error;
   if (!LoadModules(options, error))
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
   if (!CheckOutputFolders(options, error))
   {
      Report(error);
      return kExitFailed;
   }
   // The tracks of a run that is written out keep their full blocks on disk: the
   // module holds the whole signal in memory until the tracks have it, and a second
   // copy in memory would double the run's peak.
   std::shared_ptr<BlockStore> blockStore;
   const std::string blockFolder = BlockFolder(options);
   if (!blockFolder.empty() && !(blockStore = BlockStore::Create(blockFolder, error)))
   {
      Report(error);
      return kExitFailed;
   }

   const bool interactive = options.mode == DialogMode::Interactive;
   if (!interactive)
      CountToolkitAssertions();
   // lsg-host draws nothing with OpenGL, but the toolkit probes GLX when it opens the
   // display, and that loads the GL driver for the whole run (with a software renderer
   // about 50 MiB of memory, its code generator included). A GDK_GL the user set stays.
   setenv("GDK_GL", "disable", 0);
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
      if (!interactive)
         CountToolkitLogErrors();
      wxImage::AddHandler(new wxPNGHandler);
      HostProject project(static_cast<double>(options.rateHz), options.tracks, options.blockSamples,
                          HostProject::kDefaultTrackNameFormat, blockStore);
      const RunOutcome outcome = RunTheEffect(*effect, project, options);
      if (outcome.processed)
         printf("lsg-host: %s, generated duration %.6f s\n",
                lsg::Count(static_cast<long long>(Waves(project, true).size()), "track", "tracks").c_str(),
                effect->GetDuration());
      for (const std::string &warning : outcome.warnings)
         Report("warning: " + warning);
      const ExitVerdict verdict = ExitFor(outcome);
      if (!verdict.message.empty())
         Report(verdict.message);
      code = verdict.write ? WriteOutputs(project, options) : verdict.code;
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
   OpenMissingStandardDescriptors();
   InstallStopHandler();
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
   if (options.version)
   {
      printf("lsg-host %s\n", LSG_VERSION);
      return kExitSuccess;
   }
   const int code = Run(options);
   EffectManager::Get().RemoveAll();
   return code;
}
