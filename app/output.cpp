// WAV files, the track picture and the output set that commits them; see output.h.
#include "output.h"

#include "track.h"

#include <nlohmann/json.hpp>
#include <sndfile.h>
#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/image.h>
#include <wx/mstream.h>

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
const int kPictureWidthPx = 1200;
const int kLabelWidthPx = 200;
const int kRowHeightPx = 96;
const int kRowGapPx = 4;
// The drawing surface's largest side.
const int kMaxPictureHeightPx = 32767;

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

bool WriteWav(const WaveTrack &track, int fd, const std::string &path,
              const std::function<bool()> &stopRequested, std::string &error, bool &stopped)
{
   stopped = false;
   SF_INFO info;
   std::memset(&info, 0, sizeof info);
   info.samplerate = static_cast<int>(std::lround(track.GetRate()));
   info.channels = 1;
   info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
   // The descriptor stays ours (SF_FALSE): it is closed here whatever happens, and the
   // result of that close counts too.
   SNDFILE *file = sf_open_fd(fd, SFM_WRITE, &info, SF_FALSE);
   if (!file)
   {
      error = "cannot write '" + path + "': " + sf_strerror(nullptr);
      close(fd);
      return false;
   }
   // The peak chunk carries the time of writing: two runs of the same set would differ.
   sf_command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
   std::string writeError;
   track.ForEachRun([&](const float *run, std::size_t n) {
      if (stopRequested())
      {
         stopped = true;
         return false;
      }
      const sf_count_t count = static_cast<sf_count_t>(n);
      if (sf_write_float(file, run, count) != count)
      {
         writeError = sf_strerror(file);
         return false;
      }
      return true;
   });
   // sf_close writes the header's sizes: its result counts as much as the samples'.
   if (sf_close(file) != 0 && writeError.empty() && !stopped)
      writeError = "the file could not be completed";
   if (close(fd) != 0 && writeError.empty() && !stopped)
      writeError = std::strerror(errno);
   if (!writeError.empty())
      error = "cannot write '" + path + "': " + writeError;
   return writeError.empty() && !stopped;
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

bool DrawPicture(const std::vector<const WaveTrack *> &tracks, std::string &png, std::string &error)
{
   const int rows = std::max<int>(1, static_cast<int>(tracks.size()));
   if (rows > kMaxPictureHeightPx / kRowHeightPx)
   {
      error = "the picture of " + std::to_string(rows) + " tracks would be " +
              std::to_string(static_cast<long long>(rows) * kRowHeightPx) +
              " pixels tall; at most " + std::to_string(kMaxPictureHeightPx / kRowHeightPx) +
              " tracks fit in one picture";
      return false;
   }
   wxBitmap bitmap(kPictureWidthPx, rows * kRowHeightPx);
   {
      wxMemoryDC dc(bitmap);
      dc.SetBackground(*wxWHITE_BRUSH);
      dc.Clear();
      const int plotWidth = kPictureWidthPx - kLabelWidthPx;
      // One time axis for all rows: the longest track spans the plot.
      long long longest = 1;
      for (const WaveTrack *t : tracks)
         longest = std::max(longest, t->GetNumSamples());
      for (std::size_t row = 0; row < tracks.size(); ++row)
      {
         const WaveTrack &track = *tracks[row];
         const int top = static_cast<int>(row) * kRowHeightPx;
         const int height = kRowHeightPx - kRowGapPx;
         const int middle = top + height / 2;
         dc.SetPen(*wxLIGHT_GREY_PEN);
         dc.SetBrush(wxBrush(wxColour(240, 240, 240)));
         dc.DrawRectangle(kLabelWidthPx, top, plotWidth, height);
         dc.SetTextForeground(*wxBLACK);
         dc.DrawText(track.GetName(), 6, top + 6);
         dc.DrawText(wxString::Format(wxT("%lld samples"), track.GetNumSamples()), 6, top + 26);
         dc.DrawLine(kLabelWidthPx, middle, kPictureWidthPx, middle);

         // The samples are read where the track keeps them, a column at a time: no copy
         // of a whole track.
         const long long count = track.GetNumSamples();
         float peak = 0.0f;
         track.ForEachRun([&peak](const float *run, std::size_t n) {
            for (std::size_t i = 0; i < n; ++i)
               peak = std::max(peak, std::fabs(run[i]));
            return true;
         });
         std::vector<float> column;
         // Full scale fills the row; louder signals are scaled down to fit.
         const double scale = (height / 2 - 2) / std::max(1.0, static_cast<double>(peak));
         dc.SetPen(wxPen(wxColour(0, 60, 160)));
         for (int x = 0; x < plotWidth; ++x)
         {
            const long long from = longest * x / plotWidth;
            const long long to = std::min(count, std::max(from + 1, longest * (x + 1) / plotWidth));
            if (from >= count)
               break;
            column.resize(static_cast<std::size_t>(to - from));
            track.CopySamples(from, to - from, column.data());
            const auto range = std::minmax_element(column.begin(), column.end());
            const int y1 = middle - static_cast<int>(*range.second * scale);
            const int y2 = middle - static_cast<int>(*range.first * scale);
            dc.DrawLine(kLabelWidthPx + x, y1, kLabelWidthPx + x, y2 + 1);
         }
      }
      dc.SelectObject(wxNullBitmap);
   }
   wxMemoryOutputStream stream;
   if (!bitmap.IsOk() || !bitmap.ConvertToImage().SaveFile(stream, wxBITMAP_TYPE_PNG))
   {
      error = "cannot draw the picture";
      return false;
   }
   png.resize(stream.GetLength());
   stream.CopyTo(&png[0], png.size());
   return true;
}
