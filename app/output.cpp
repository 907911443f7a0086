// Audio files, the tracks the module made, and the output set that commits the files;
// see output.h.
#include "output.h"

#include "track.h"

#include <nlohmann/json.hpp>
#include <sndfile.h>
#include <wx/intl.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>

namespace
{
std::string SystemError(int code)
{
   return std::strerror(code);
}

// The permissions a file created by open(..., 0666) would get; mkstemp gives 0600.
mode_t CreationMode()
{
   static const mode_t mode = [] {
      const mode_t mask = umask(0);
      umask(mask);
      return static_cast<mode_t>(0666 & ~mask);
   }();
   return mode;
}
}

std::string SafeFileName(const std::string &trackName)
{
   std::string name;
   for (unsigned char c : trackName)
      name += (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) ? '_' : static_cast<char>(c);
   if (name.find_first_not_of('.') == std::string::npos)
      name = "Track";
   return name;
}

const char *const kSetDescriptionName = "signal.json";

std::vector<std::string> EarlierSetFiles(const std::string &dir, std::string &warning)
{
   const std::filesystem::path folder(dir);
   const std::filesystem::path description = folder / kSetDescriptionName;
   std::error_code ec;
   if (!std::filesystem::is_regular_file(description, ec))
      return {};
   std::vector<std::string> names;
   try
   {
      std::ifstream in(description);
      const nlohmann::json set = nlohmann::json::parse(in);
      for (const auto &track : set.at("tracks"))
         names.push_back(track.at("file").get<std::string>());
      if (set.contains("pictures"))
         for (const auto &picture : set.at("pictures"))
            names.push_back(picture.get<std::string>());
   }
   catch (const std::exception &e)
   {
      warning = "the earlier set's description '" + description.string() +
                "' cannot be read (" + e.what() + "); none of its files is removed";
      return {};
   }
   std::vector<std::string> files;
   for (const std::string &name : names)
      // Only a file of the folder itself: a description must not reach elsewhere.
      if (!name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos)
         files.push_back((folder / name).string());
   files.push_back(description.string());
   return files;
}

OutputSet::~OutputSet()
{
   Discard();
}

void OutputSet::Discard()
{
   if (!mCommitted)
      for (const File &f : mFiles)
         unlink(f.temporary.c_str());
   mFiles.clear();
   mRemove.clear();
}

int OutputSet::Reserve(const std::string &path, std::string &error)
{
   for (const File &f : mFiles)
      if (f.target == path)
      {
         error = "'" + path + "' is named twice in one output set";
         return -1;
      }
   struct stat st;
   if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
   {
      error = "cannot replace '" + path + "': it is a folder";
      return -1;
   }
   const std::filesystem::path target(path);
   const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
   // mkostemp opens with O_CREAT | O_EXCL: it never follows a link and never opens a
   // file that is already there, and its six random characters cannot be guessed.
   std::string name = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
   std::vector<char> buffer(name.begin(), name.end());
   buffer.push_back('\0');
   const int fd = mkostemp(buffer.data(), O_CLOEXEC);
   if (fd < 0)
   {
      const int code = errno;
      error = "cannot create a file in '" + folder.string() + "': " + SystemError(code);
      return -1;
   }
   fchmod(fd, CreationMode());
   mFiles.push_back({std::string(buffer.data()), path});
   return fd;
}

void OutputSet::RemoveAtCommit(const std::string &path)
{
   mRemove.push_back(path);
}

std::vector<std::string> OutputSet::Targets() const
{
   std::vector<std::string> targets;
   for (const File &f : mFiles)
      targets.push_back(f.target);
   return targets;
}

bool OutputSet::Commit(std::vector<std::string> &written, std::vector<std::string> &leftOver,
                       std::string &error)
{
   written.clear();
   leftOver.clear();
   // Every target is checked before the first rename: a folder in the way fails the
   // set while nothing has been replaced yet.
   for (const File &f : mFiles)
   {
      struct stat st;
      if (lstat(f.target.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      {
         error = "cannot replace '" + f.target + "': it is a folder";
         return false;
      }
   }
   for (const File &f : mFiles)
   {
      if (std::rename(f.temporary.c_str(), f.target.c_str()) != 0)
      {
         const int code = errno;
         error = "cannot rename '" + f.temporary + "' to '" + f.target + "': " + SystemError(code);
         return false;
      }
      written.push_back(f.target);
   }
   mCommitted = true;
   std::set<std::string> replaced(written.begin(), written.end());
   for (const std::string &path : mRemove)
   {
      struct stat st;
      if (replaced.count(path) || lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
         continue;
      if (unlink(path.c_str()) != 0)
         leftOver.push_back(path);
   }
   return true;
}

SampleSource TrackSource(const WaveTrack &track)
{
   return {track.GetNumSamples(), [&track](int64_t start, std::size_t count, float *out) {
              track.CopySamples(start, static_cast<long long>(count), out);
           }};
}

namespace
{
bool HasModuleName(const WaveTrack &track, const wxString &name)
{
   // The module looks its texts up in the current locale's catalogues, as here.
   wxLocale *locale = wxGetLocale();
   return track.GetName() == (locale ? wxString(locale->GetString(name)) : name);
}
}

bool IsInverseFilter(const WaveTrack &track)
{
   return HasModuleName(track, wxT("Inverse Filter"));
}

bool IsPulsesChannel(const WaveTrack &track)
{
   return HasModuleName(track, wxT("Pulses Channel"));
}

std::vector<const WaveTrack *> PlayedTracks(const std::vector<const WaveTrack *> &generated)
{
   std::vector<const WaveTrack *> played;
   for (const WaveTrack *track : generated)
      if (!IsInverseFilter(*track))
         played.push_back(track);
   return played;
}

bool CheckSoundFile(const std::vector<const WaveTrack *> &channels, const AudioFormat &format,
                    const std::string &path, std::string &error)
{
   float peak = 0.0f;
   long long frames = 0;
   for (const WaveTrack *track : channels)
   {
      peak = std::max(peak, PeakOf(TrackSource(*track)));
      frames = std::max(frames, track->GetNumSamples());
   }
   const long rateHz = channels.empty() ? 0 : std::lround(channels.front()->GetRate());
   return CheckSignal(format, static_cast<int>(channels.size()), rateHz, frames, peak,
                      std::filesystem::path(path).filename().string(), error);
}

bool WriteSoundFile(const std::vector<const WaveTrack *> &channels, const AudioFormat &format, int fd,
                    const std::string &path, const std::function<bool()> &stopRequested,
                    std::string &error, bool &stopped)
{
   stopped = false;
   const long rateHz = channels.empty() ? 0 : std::lround(channels.front()->GetRate());
   SF_INFO info = SndfileInfo(format, static_cast<int>(channels.size()), rateHz);
   // The descriptor stays ours (SF_FALSE): it is closed here whatever happens, and the
   // result of that close counts too.
   SNDFILE *file = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
   if (!file)
   {
      error = "cannot write '" + path + "': " + sf_strerror(nullptr);
      close(fd);
      return false;
   }
   std::vector<SampleSource> sources;
   for (const WaveTrack *track : channels)
      sources.push_back(TrackSource(*track));
   std::string writeError;
   WriteChannels(file, format, sources, stopRequested, writeError, stopped);
   // sf_close writes the header's sizes: its result counts as much as the samples'.
   if (sf_close(file) != 0 && writeError.empty() && !stopped)
      writeError = "the file could not be completed";
   if (close(fd) != 0 && writeError.empty() && !stopped)
      writeError = std::strerror(errno);
   if (!writeError.empty())
      error = "cannot write '" + path + "': " + writeError;
   return writeError.empty() && !stopped;
}

bool WriteWav(const WaveTrack &track, int fd, const std::string &path,
              const std::function<bool()> &stopRequested, std::string &error, bool &stopped)
{
   return WriteSoundFile({&track}, AudioFormat(), fd, path, stopRequested, error, stopped);
}

bool WriteAllAndClose(int fd, const std::string &bytes, const std::string &path, std::string &error)
{
   std::size_t done = 0;
   int code = 0;
   while (done < bytes.size())
   {
      const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR)
         continue;
      if (n <= 0)
      {
         code = n < 0 ? errno : ENOSPC;
         break;
      }
      done += static_cast<std::size_t>(n);
   }
   if (close(fd) != 0 && code == 0)
      code = errno;
   if (code != 0)
   {
      error = "cannot write '" + path + "': " + SystemError(code);
      return false;
   }
   return true;
}
