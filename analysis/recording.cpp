// Reading the recording with libsndfile; see recording.h.
#include "recording.h"

#include "error.h"

#include <sndfile.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>

namespace
{
struct FileCloser
{
   void operator()(SNDFILE *f) const { sf_close(f); }
};
using SndFile = std::unique_ptr<SNDFILE, FileCloser>;

// Frames read at once: 64 Ki frames of up to 32 channels, 8 MiB of floats.
const sf_count_t kReadFrames = 65536;

std::string Quoted(const std::string &path)
{
   return "the recording '" + path + "'";
}

// For a WAV file that libsndfile refuses: the channel count and rate of its format
// chunk, when it has one where a plain WAV file has it, so that the sentence can name
// the value at fault.
std::string WavHeaderFault(const std::string &path)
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
      return Quoted(path) + " has 0 channels; lsg-analyze takes 1 to " + std::to_string(kMaxRecordingChannels);
   if (rate == 0)
      return Quoted(path) + " has a sample rate of 0 Hz; it must be above 0 Hz";
   return std::string();
}

SndFile Open(const std::string &path, SF_INFO &info)
{
   std::memset(&info, 0, sizeof info);
   SndFile file(sf_open(path.c_str(), SFM_READ, &info));
   if (!file)
   {
      const std::string fault = WavHeaderFault(path);
      std::string reason = sf_strerror(nullptr);
      while (!reason.empty() && (reason.back() == '.' || reason.back() == ' '))
         reason.pop_back();
      throw AnalysisError(!fault.empty() ? fault : "cannot read " + Quoted(path) + ": " + reason);
   }
   return file;
}

RecordingInfo Check(const std::string &path, SNDFILE *file, const SF_INFO &info)
{
   if (info.channels < 1 || info.channels > kMaxRecordingChannels)
      throw AnalysisError(Quoted(path) + " has " + std::to_string(info.channels) + " channels; lsg-analyze takes 1 to " +
                          std::to_string(kMaxRecordingChannels));
   if (info.samplerate <= 0)
      throw AnalysisError(Quoted(path) + " has a sample rate of " + std::to_string(info.samplerate) +
                          " Hz; it must be above 0 Hz");
   const int subtype = info.format & SF_FORMAT_SUBMASK;
   if (subtype == SF_FORMAT_PCM_S8 || subtype == SF_FORMAT_PCM_U8)
      throw AnalysisError(Quoted(path) + " has 8-bit samples; a measurement needs at least 16 bits a sample");
   if (info.frames <= 0)
      throw AnalysisError(Quoted(path) + " holds no samples");
   // libsndfile reads a file whose data chunk runs past its end up to the end, and notes
   // "data : <size> (should be <size>)" in its log: such a file was cut short or its
   // chunk size is wrong, and samples would be missing without a word.
   char log[8192] = {0};
   sf_command(file, SFC_GET_LOG_INFO, log, sizeof log - 1);
   for (const char *line = log; line && *line; line = std::strchr(line, '\n') ? std::strchr(line, '\n') + 1 : nullptr)
   {
      const char *end = std::strchr(line, '\n');
      const std::string text(line, end ? static_cast<std::size_t>(end - line) : std::strlen(line));
      if ((text.rfind("data", 0) == 0 || text.rfind("SSND", 0) == 0) && text.find("(should be") != std::string::npos)
         throw AnalysisError(Quoted(path) + " is truncated or its chunk sizes are wrong: the header says '" + text +
                             "' (bytes)");
   }
   RecordingInfo r;
   r.rateHz = info.samplerate;
   r.channels = info.channels;
   r.frames = info.frames;
   r.format = info.format;
   r.integerBits = subtype == SF_FORMAT_PCM_16 ? 16 : subtype == SF_FORMAT_PCM_24 ? 24 : subtype == SF_FORMAT_PCM_32 ? 32 : 0;
   return r;
}
}

RecordingInfo ProbeRecording(const std::string &path)
{
   SF_INFO info;
   SndFile file = Open(path, info);
   return Check(path, file.get(), info);
}

Recording ReadRecording(const std::string &path)
{
   SF_INFO info;
   SndFile file = Open(path, info);
   Recording rec;
   rec.info = Check(path, file.get(), info);
   const int channels = rec.info.channels;
   rec.channels.assign(static_cast<std::size_t>(channels), std::vector<float>(static_cast<std::size_t>(rec.info.frames)));
   // Integers are read as fractions of full scale, without clipping what a float file
   // holds above 1.0.
   sf_command(file.get(), SFC_SET_NORM_FLOAT, nullptr, SF_TRUE);
   std::vector<float> block(static_cast<std::size_t>(kReadFrames * channels));
   int64_t done = 0;
   while (done < rec.info.frames)
   {
      const sf_count_t want = std::min<sf_count_t>(kReadFrames, rec.info.frames - done);
      const sf_count_t got = sf_readf_float(file.get(), block.data(), want);
      if (got <= 0)
         throw AnalysisError(Quoted(path) + " is truncated: it holds " + std::to_string(done) + " of the " +
                             std::to_string(rec.info.frames) + " frames its header promises");
      for (sf_count_t f = 0; f < got; ++f)
         for (int c = 0; c < channels; ++c)
         {
            const float v = block[static_cast<std::size_t>(f * channels + c)];
            if (!std::isfinite(v))
               throw AnalysisError(Quoted(path) + " has a sample that is not a finite number (channel " +
                                   std::to_string(c + 1) + ", frame " + std::to_string(done + f) + ")");
            rec.channels[static_cast<std::size_t>(c)][static_cast<std::size_t>(done + f)] = v;
         }
      done += got;
   }
   return rec;
}
