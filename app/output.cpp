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
// Writes tracks and plain bytes to open descriptors, and finds the files that an earlier set left
// in a folder. TrackSource presents a track as a SampleSource; CheckSoundFile measures the
// channels through it, and WriteSoundFile passes the same kind of source to WriteChannels. The
// writing functions take over the descriptor and close it on success and on failure, so the caller
// must not close it again.
std::string SystemError(int code)
{
   return std::strerror(code);
}
}

// Makes one path component of a track name: "A/B" becomes "A_B". An empty name or one of dots
// alone, such as "..", becomes "Track", as it would otherwise name no file or a folder.
std::string SafeFileName(const std::string &trackName)
{
   std::string name;
   // The bytes are read as unsigned: where char is signed, the bytes of UTF-8 letters would be
   // negative, fall below 0x20 and turn into underscores.
   for (unsigned char c : trackName)
      name += (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) ? '_' : static_cast<char>(c);
   if (name.find_first_not_of('.') == std::string::npos)
      name = "Track";
   return name;
}

const char *const kSetDescriptionName = "signal.json";

// Gives the paths the description lists, then the description itself. A folder without one yields
// an empty list and no warning.
std::vector<std::string> EarlierSetFiles(const std::string &dir, std::string &warning)
{
   const std::filesystem::path folder(dir);
   const std::filesystem::path description = folder / kSetDescriptionName;
   std::error_code ec;
   if (!std::filesystem::is_regular_file(description, ec))
      return {};
   // Names are gathered completely before any path is made, so a description that breaks off
   // halfway yields no files rather than some of them.
   std::vector<std::string> names;
   try
   {
      std::ifstream in(description);
      const nlohmann::json set = nlohmann::json::parse(in);
      for (const auto &track : set.at("tracks"))
         names.push_back(track.at("file").get<std::string>());
      // Pictures and playback may be absent, while a missing "tracks" makes at() throw and so
      // counts as unreadable.
      if (set.contains("pictures"))
         for (const auto &picture : set.at("pictures"))
            names.push_back(picture.get<std::string>());
      if (set.contains("playback"))
         names.push_back(set.at("playback").get<std::string>());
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

// Copies no samples: the source holds a reference, so the track must outlive it.
SampleSource TrackSource(const WaveTrack &track)
{
   return {track.GetNumSamples(), [&track](int64_t start, std::size_t count, float *out) {
              track.CopySamples(start, static_cast<long long>(count), out);
           }};
}

namespace
{
// `name` is the untranslated text. The match works only while the locale is the one under which
// the track was named.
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

// Keeps the order of `generated`, which becomes the channel order of an interleaved file. The
// pointers are borrowed.
std::vector<const WaveTrack *> PlayedTracks(const std::vector<const WaveTrack *> &generated)
{
   std::vector<const WaveTrack *> played;
   for (const WaveTrack *track : generated)
      if (!IsInverseFilter(*track))
         played.push_back(track);
   return played;
}

// Checks the channels as one file, using the highest peak and the longest length: 48000 and 24000
// samples count as 48000 frames. The rate is taken from the first channel alone.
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

// True only for a complete file. A stop also returns false, with `stopped` set, so callers must
// look at that flag before treating the result as an error.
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
      error = "cannot write '" + path + "': " + SoundFileError(nullptr);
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
   // Has to follow sf_close, which still writes through this descriptor. The first error is the
   // one kept.
   if (close(fd) != 0 && writeError.empty() && !stopped)
      writeError = std::strerror(errno);
   if (!writeError.empty())
      error = "cannot write '" + path + "': " + writeError;
   return writeError.empty() && !stopped;
}

// A single channel in the default AudioFormat.
bool WriteWav(const WaveTrack &track, int fd, const std::string &path,
              const std::function<bool()> &stopRequested, std::string &error, bool &stopped)
{
   return WriteSoundFile({&track}, AudioFormat(), fd, path, stopRequested, error, stopped);
}

// Loops because write may take only part of the bytes; `done` marks where the next call goes on.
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
         // A write that returns 0 sets no errno, so it is reported as a full disk. The code is
         // saved at once because close may change errno.
         code = n < 0 ? errno : ENOSPC;
         break;
      }
      done += static_cast<std::size_t>(n);
   }
   // Closes after a failed write too, but its error counts only if there was none before.
   if (close(fd) != 0 && code == 0)
      code = errno;
   if (code != 0)
   {
      error = "cannot write '" + path + "': " + SystemError(code);
      return false;
   }
   return true;
}
