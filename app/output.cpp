// Audio files, the track picture and the spectrogram of a finished run; see output.h.
#include "output.h"

#include "audioformat.h"
#include "picture.h"
#include "spectrogram.h"
#include "track.h"

#include <sndfile.h>
#include <wx/image.h>
#include <wx/intl.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{
std::string TemporaryName(const std::string &path)
{
   const std::filesystem::path p(path);
   return (p.parent_path() / ("." + p.filename().string() + ".partial-" +
                              std::to_string(static_cast<long>(getpid()))))
      .string();
}

// One file of `channels` (one track, or the interleaved playback set).
bool WriteOneFile(const std::vector<const WaveTrack *> &channels, const std::string &path,
                  long rateHz, const AudioFormat &format, std::string &error)
{
   SF_INFO info = SndfileInfo(format, static_cast<int>(channels.size()), rateHz);
   SNDFILE *file = sf_open(path.c_str(), SFM_WRITE, &info);
   if (!file)
   {
      error = "cannot create '" + path + "': " + sf_strerror(nullptr);
      return false;
   }
   std::vector<SampleSource> sources;
   for (const WaveTrack *track : channels)
      sources.push_back(TrackSource(*track));
   std::string writeError;
   bool stopped = false;
   WriteChannels(file, format, sources, nullptr, writeError, stopped);
   if (sf_close(file) != 0 && writeError.empty())
      writeError = "the file could not be closed";
   if (!writeError.empty())
   {
      error = "cannot write '" + path + "': " + writeError;
      return false;
   }
   return true;
}

// Refuses, before anything is written, a set that a file could not hold.
bool CheckFile(const std::vector<const WaveTrack *> &channels, const std::string &path,
               long rateHz, const AudioFormat &format, std::string &error)
{
   float peak = 0.0f;
   long long frames = 0;
   for (const WaveTrack *track : channels)
   {
      peak = std::max(peak, PeakOf(TrackSource(*track)));
      frames = std::max(frames, track->GetNumSamples());
   }
   return CheckSignal(format, static_cast<int>(channels.size()), rateHz, frames, peak,
                      std::filesystem::path(path).filename().string(), error);
}

}

SampleSource TrackSource(const WaveTrack &track)
{
   return {track.GetNumSamples(), [&track](int64_t start, std::size_t count, float *out) {
              std::copy_n(track.GetSamples().begin() + start, count, out);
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

std::string SafeFileName(const std::string &trackName)
{
   std::string name;
   for (unsigned char c : trackName)
      name += (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) ? '_' : static_cast<char>(c);
   if (name.find_first_not_of('.') == std::string::npos)
      name = "Track";
   return name;
}

bool WriteTrackFiles(const std::vector<const WaveTrack *> &tracks, const std::string &dir,
                     const PlaybackFile &playback, long rateHz, const AudioFormat &format,
                     const std::function<bool()> &stopRequested,
                     std::vector<std::string> &written, std::string &error, bool &stopped)
{
   stopped = false;
   // Each file: its final path and the tracks it holds as channels.
   std::vector<std::pair<std::string, std::vector<const WaveTrack *>>> sets;
   std::set<std::string> used;
   for (const WaveTrack *track : dir.empty() ? std::vector<const WaveTrack *>() : tracks)
   {
      const std::string base = SafeFileName(std::string(track->GetName().utf8_str()));
      std::string name = base;
      for (int n = 2; used.count(name); ++n)
         name = base + " (" + std::to_string(n) + ")";
      used.insert(name);
      sets.emplace_back((std::filesystem::path(dir) / (name + Extension(format.container))).string(),
                        std::vector<const WaveTrack *>{track});
   }
   if (!playback.path.empty())
   {
      // A track file of the same name would be replaced by the playback file.
      std::error_code ec;
      const auto same = fs::weakly_canonical(playback.path, ec);
      for (const auto &set : sets)
         if (fs::weakly_canonical(set.first, ec) == same)
         {
            error = "the playback file '" + playback.path + "' would replace the track file '" +
                    set.first + "': choose another name";
            return false;
         }
      sets.emplace_back(playback.path, playback.channels);
   }
   for (const auto &set : sets)
      if (!CheckFile(set.second, set.first, rateHz, format, error))
         return false;

   std::vector<std::pair<std::string, std::string>> files;   // temporary, final
   bool ok = true;
   for (const auto &set : sets)
   {
      const std::string &path = set.first;
      const std::string temporary = TemporaryName(path);
      if (stopRequested())
      {
         stopped = true;
         ok = false;
         break;
      }
      files.emplace_back(temporary, path);
      if (!WriteOneFile(set.second, temporary, rateHz, format, error))
      {
         ok = false;
         break;
      }
   }
   if (ok && stopRequested())
   {
      stopped = true;
      ok = false;
   }
   for (const auto &file : files)
   {
      if (ok && std::rename(file.first.c_str(), file.second.c_str()) != 0)
      {
         error = "cannot rename '" + file.first + "' to '" + file.second + "': " + std::strerror(errno);
         ok = false;
      }
      if (ok)
         written.push_back(file.second);
      else
         std::remove(file.first.c_str());
   }
   return ok;
}

namespace
{
// Has `write` make the file under a temporary name and renames it to `path` when done.
bool WriteThroughTemporary(const std::string &path, const std::function<bool(const std::string &)> &write,
                           std::string &error)
{
   const std::string temporary = TemporaryName(path);
   if (!write(temporary))
   {
      std::remove(temporary.c_str());
      return false;
   }
   if (std::rename(temporary.c_str(), path.c_str()) != 0)
   {
      error = "cannot rename '" + temporary + "' to '" + path + "': " + std::strerror(errno);
      std::remove(temporary.c_str());
      return false;
   }
   return true;
}
}

namespace
{
bool WritePng(const std::string &png, const std::string &path, const char *what, std::string &error)
{
   return WriteThroughTemporary(path, [&](const std::string &temporary) {
      std::ofstream out(temporary, std::ios::binary);
      if (out.write(png.data(), static_cast<std::streamsize>(png.size())) && (out.close(), out))
         return true;
      error = std::string("cannot write the ") + what + " '" + path + "'";
      return false;
   }, error);
}
}

bool WritePicture(const std::vector<const WaveTrack *> &tracks, const std::string &path,
                  std::string &error)
{
   std::string png;
   return DrawPicture(tracks, png, error) && WritePng(png, path, "picture", error);
}

bool WriteSpectrogramFile(const std::vector<const WaveTrack *> &generated, const std::string &path,
                          std::string &error)
{
   std::string png;
   return DrawSpectrogram(SpectrogramTracks(generated), png, error) &&
          WritePng(png, path, "spectrogram", error);
}
