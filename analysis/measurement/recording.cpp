// Reading the recording with libsndfile; see recording.h.
#include "recording.h"

#include "error.h"
#include "parallel.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

namespace lsg
{
namespace
{
struct FileCloser
{
   void operator()(SNDFILE *f) const { sf_close(f); }
};
using SndFile = std::unique_ptr<SNDFILE, FileCloser>;

// Frames read at once: 64 Ki frames of up to 32 channels, 8 MiB of floats.
const sf_count_t kReadFrames = 65536;

// The file as a message names it: "the recording 'x'" (or the caller's noun).
std::string Quoted(const std::string &noun, const std::string &path)
{
   return noun + " '" + path + "'";
}

// For a WAV file that libsndfile refuses: the channel count and rate of its format
// chunk, when it has one where a plain WAV file has it, so that the sentence can name
// the value at fault.
std::string WavHeaderFault(const std::string &path, const std::string &noun)
{
   std::ifstream in(path, std::ios::binary);
   unsigned char h[36] = {0};
   in.read(reinterpret_cast<char *>(h), sizeof h);
   if (in.gcount() < static_cast<std::streamsize>(sizeof h) || std::memcmp(h, "RIFF", 4) != 0 ||
       std::memcmp(h + 8, "WAVEfmt ", 8) != 0)
      return std::string();
   const unsigned channels = h[22] | (h[23] << 8);
   const unsigned long rate = h[24] | (h[25] << 8) | (h[26] << 16) | (static_cast<unsigned long>(h[27]) << 24);
   if (channels == 0)
      return Quoted(noun, path) + " has 0 channels; lsg-analyze takes 1 to " + std::to_string(kMaxRecordingChannels);
   if (rate == 0)
      return Quoted(noun, path) + " has a sample rate of 0 Hz; it must be above 0 Hz";
   return std::string();
}

// The bits of a linear sample coding the measurement takes (integers of 16 bits or more,
// and lossless codings of them), 0 for floats, -1 for every other coding.
int LinearBits(int subtype)
{
   switch (subtype)
   {
   case SF_FORMAT_PCM_16: case SF_FORMAT_ALAC_16: return 16;
   case SF_FORMAT_ALAC_20: return 20;
   case SF_FORMAT_PCM_24: case SF_FORMAT_ALAC_24: return 24;
   case SF_FORMAT_PCM_32: case SF_FORMAT_ALAC_32: return 32;
   case SF_FORMAT_FLOAT: case SF_FORMAT_DOUBLE: return 0;
   default: return -1;
   }
}

// Why a sample coding is refused (the end of a sentence about the recording), or nothing.
// Companding (µ-law, A-law) keeps 8 bits a sample at a level-dependent step; a lossy coder
// (MPEG, Vorbis, Opus, ADPCM, GSM) moves and smears the timing and adds its own noise: a
// measurement of either measures the coder.
std::string CodingFault(int subtype)
{
   if (LinearBits(subtype) >= 0)
      return std::string();
   if (subtype == SF_FORMAT_PCM_S8 || subtype == SF_FORMAT_PCM_U8)
      return " has 8-bit samples; a measurement needs at least 16 bits a sample";
   SF_FORMAT_INFO format;
   std::memset(&format, 0, sizeof format);
   format.format = subtype;
   const std::string name = sf_command(nullptr, SFC_GET_FORMAT_INFO, &format, sizeof format) == 0 && format.name
                               ? format.name
                               : "subtype " + std::to_string(subtype);
   const bool companded = subtype == SF_FORMAT_ULAW || subtype == SF_FORMAT_ALAW;
   return " holds " + name + (companded ? " samples, 8 bits companded" : " samples, a lossy coding") +
          "; a measurement needs linear samples (integers of 16 bits or more, floats, or a lossless coding of them)";
}

SndFile Open(const std::string &path, const std::string &noun, SF_INFO &info)
{
   std::memset(&info, 0, sizeof info);
   SndFile file(sf_open(path.c_str(), SFM_READ, &info));
   if (!file)
   {
      // Only a plain file is read a second time: a FIFO (or a terminal) would wait for
      // a writer again, and a stop request would never end that wait.
      std::error_code ec;
      const std::string fault = std::filesystem::is_regular_file(path, ec) ? WavHeaderFault(path, noun) : std::string();
      std::string reason = sf_strerror(nullptr);
      const std::string system = "System error : ";
      if (reason.compare(0, system.size(), system) == 0)
         reason.erase(0, system.size());
      while (!reason.empty() && (reason.back() == '.' || reason.back() == ' '))
         reason.pop_back();
      throw AnalysisError(!fault.empty() ? fault : "cannot read " + Quoted(noun, path) + ": " + reason);
   }
   return file;
}

// libsndfile reads a file whose chunks run past its end up to the end, counts only the
// frames there, and notes "<chunk> : <size> (should be <size>)" in its log: a data chunk
// of another size than the file holds, or any chunk (RIFF, riff of W64, RF64's ds64, FORM,
// an AU header) that claims more than the file holds, means the file was cut short or its
// sizes are wrong, and samples would be missing without a word. The log line, or nothing.
std::string CutShort(SNDFILE *file)
{
   char log[8192] = {0};
   sf_command(file, SFC_GET_LOG_INFO, log, sizeof log - 1);
   std::istringstream lines(log);
   for (std::string text; std::getline(lines, text);)
   {
      const std::size_t colon = text.find(':'), should = text.find("(should be");
      if (colon == std::string::npos || should == std::string::npos || should < colon)
         continue;
      const std::size_t from = text.find_first_not_of(' ');
      const bool data = text.compare(from, 4, "data") == 0 || text.compare(from, 4, "SSND") == 0;
      const double claimed = std::strtod(text.c_str() + colon + 1, nullptr);
      const double held = std::strtod(text.c_str() + should + std::strlen("(should be"), nullptr);
      if (data || claimed > held)
         return text.substr(from);
   }
   return std::string();
}

RecordingInfo Check(const std::string &path, const std::string &noun, SNDFILE *file, const SF_INFO &info)
{
   if (info.channels < 1 || info.channels > kMaxRecordingChannels)
      throw AnalysisError(Quoted(noun, path) + " has " + std::to_string(info.channels) + " channels; lsg-analyze takes 1 to " +
                          std::to_string(kMaxRecordingChannels));
   if (info.samplerate <= 0)
      throw AnalysisError(Quoted(noun, path) + " has a sample rate of " + std::to_string(info.samplerate) +
                          " Hz; it must be above 0 Hz");
   const int subtype = info.format & SF_FORMAT_SUBMASK;
   const std::string coding = CodingFault(subtype);
   if (!coding.empty())
      throw AnalysisError(Quoted(noun, path) + coding);
   if (info.frames <= 0)
      throw AnalysisError(Quoted(noun, path) + " holds no samples");
   const std::string cut = CutShort(file);
   if (!cut.empty())
      throw AnalysisError(Quoted(noun, path) + " is truncated or its chunk sizes are wrong: the header says '" + cut +
                          "' (bytes)");
   RecordingInfo r;
   r.rateHz = info.samplerate;
   r.channels = info.channels;
   r.frames = info.frames;
   r.format = info.format;
   r.integerBits = LinearBits(subtype);
   return r;
}
}

RecordingInfo ProbeRecording(const std::string &path, const std::string &noun)
{
   SF_INFO info;
   SndFile file = Open(path, noun, info);
   return Check(path, noun, file.get(), info);
}

Recording ReadRecording(const std::string &path, int threads, const std::string &noun)
{
   SF_INFO info;
   SndFile file = Open(path, noun, info);
   const RecordingInfo checked = Check(path, noun, file.get(), info);
   file.reset();
   Recording rec;
   rec.rateHz = checked.rateHz;
   rec.integerBits = checked.integerBits;
   const int channels = checked.channels;
   const int64_t frames = checked.frames;
   // The channels are made side by side: the pages of a long recording take longer to
   // come from the system than its samples take to read.
   rec.channels.resize(static_cast<std::size_t>(channels));
   ParallelFor(rec.channels.size(), threads,
               [&](int, std::size_t c) { rec.channels[c].resize(static_cast<std::size_t>(frames)); });
   // Parts of the file read side by side, each through its own handle. What a part meets
   // first (a sample that is not a number, or the end of the data) is kept; the first of
   // those in frame order is the fault, as one reader from the start would find it.
   struct Part
   {
      int64_t from = 0, to = 0;
      int64_t badFrame = -1;
      int badChannel = 0;
      int64_t endsAt = -1;   // frames that exist when the data ends early
   };
   const int64_t partFrames = std::max<int64_t>(kReadFrames, (frames + threads - 1) / std::max(1, threads));
   std::vector<Part> parts;
   for (int64_t from = 0; from < frames; from += partFrames)
      parts.push_back({from, std::min(frames, from + partFrames)});
   ParallelFor(parts.size(), threads, [&](int, std::size_t p) {
      Part &part = parts[p];
      SF_INFO partInfo;
      SndFile f = Open(path, noun, partInfo);
      // Integers are read as fractions of full scale, without clipping what a float file
      // holds above 1.0.
      sf_command(f.get(), SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
      std::vector<float> block(static_cast<std::size_t>(kReadFrames * channels));
      // A format that cannot seek is read up to the part's start.
      if (part.from > 0 && sf_seek(f.get(), part.from, SEEK_SET) != part.from)
         for (int64_t skipped = 0; skipped < part.from;)
         {
            const sf_count_t got = sf_readf_float(f.get(), block.data(), std::min<sf_count_t>(kReadFrames, part.from - skipped));
            if (got <= 0)
            {
               part.endsAt = skipped;
               return;
            }
            skipped += got;
         }
      for (int64_t done = part.from; done < part.to;)
      {
         const sf_count_t want = std::min<sf_count_t>(kReadFrames, part.to - done);
         const sf_count_t got = sf_readf_float(f.get(), block.data(), want);
         if (got <= 0)
         {
            part.endsAt = done;
            return;
         }
         const std::size_t values = static_cast<std::size_t>(got * channels);
         bool finite = true;
         for (std::size_t i = 0; i < values; ++i)
            finite &= std::isfinite(block[i]);
         if (!finite)
            for (std::size_t i = 0; i < values; ++i)
               if (!std::isfinite(block[i]))
               {
                  part.badFrame = done + static_cast<int64_t>(i) / channels;
                  part.badChannel = static_cast<int>(i % static_cast<std::size_t>(channels));
                  return;
               }
         for (int c = 0; c < channels; ++c)
         {
            float *out = rec.channels[static_cast<std::size_t>(c)].data() + done;
            for (sf_count_t k = 0; k < got; ++k)
               out[k] = block[static_cast<std::size_t>(k * channels + c)];
         }
         done += got;
      }
   });
   for (const Part &part : parts)
   {
      if (part.badFrame >= 0)
         throw AnalysisError(Quoted(noun, path) + " has a sample that is not a finite number (channel " +
                             std::to_string(part.badChannel + 1) + ", frame " + std::to_string(part.badFrame) + ")");
      if (part.endsAt >= 0)
         throw AnalysisError(Quoted(noun, path) + " is truncated: it holds " + std::to_string(part.endsAt) + " of the " +
                             std::to_string(frames) + " frames its header promises");
   }
   return rec;
}

}  // namespace lsg
