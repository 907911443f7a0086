// Audio file formats, checks and writing through libsndfile; see audioformat.h.
#include "audioformat.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

namespace
{
struct ContainerRow
{
   Container container;
   const char *name;
   const char *extension;
   int sndfileMajor;
};

const ContainerRow kContainers[] = {
   {Container::Wav, "wav", ".wav", SF_FORMAT_WAV},
   {Container::Rf64, "rf64", ".rf64", SF_FORMAT_RF64},
   {Container::W64, "w64", ".w64", SF_FORMAT_W64},
   {Container::Flac, "flac", ".flac", SF_FORMAT_FLAC},
   {Container::Caf, "caf", ".caf", SF_FORMAT_CAF},
};

struct BitsRow
{
   SampleBits bits;
   const char *name;
   int sndfileSubtype;
   int bytesPerSample;
   int integerBits;   // 0 for float
};

const BitsRow kBits[] = {
   {SampleBits::Float, "float", SF_FORMAT_FLOAT, 4, 0},
   {SampleBits::Int16, "16", SF_FORMAT_PCM_16, 2, 16},
   {SampleBits::Int24, "24", SF_FORMAT_PCM_24, 3, 24},
   {SampleBits::Int32, "32", SF_FORMAT_PCM_32, 4, 32},
};

// The `field` of the row called `name`.
template <typename Row, std::size_t N, typename Value>
bool FindByName(const Row (&rows)[N], const std::string &name, Value Row::*field, Value &value)
{
   for (const Row &row : rows)
      if (name == row.name)
      {
         value = row.*field;
         return true;
      }
   return false;
}

const ContainerRow &RowOf(Container container)
{
   for (const ContainerRow &row : kContainers)
      if (row.container == container)
         return row;
   return kContainers[0];
}

const BitsRow &RowOf(SampleBits bits)
{
   for (const BitsRow &row : kBits)
      if (row.bits == bits)
         return row;
   return kBits[0];
}

// A WAV file stays below 4 GiB: its RIFF and data size fields are 32 bits, and readers
// that keep the file size in 32 bits as well read it whole.
const int64_t kWavMaxFileBytes = 0xFFFFFFFFLL;

// Frames interleaved and written per libsndfile call.
const std::size_t kWriteBlockFrames = 65536;

// A memory file for libsndfile's virtual I/O: it only records how far the writes reach.
struct CountingFile
{
   sf_count_t position = 0;
   sf_count_t length = 0;
};

sf_count_t CountLength(void *user)
{
   return static_cast<CountingFile *>(user)->length;
}

sf_count_t CountSeek(sf_count_t offset, int whence, void *user)
{
   auto *f = static_cast<CountingFile *>(user);
   f->position = whence == SEEK_SET ? offset : whence == SEEK_CUR ? f->position + offset : f->length + offset;
   return f->position;
}

sf_count_t CountRead(void *, sf_count_t, void *)
{
   return 0;
}

sf_count_t CountWrite(const void *, sf_count_t count, void *user)
{
   auto *f = static_cast<CountingFile *>(user);
   f->position += count;
   f->length = std::max(f->length, f->position);
   return count;
}

sf_count_t CountTell(void *user)
{
   return static_cast<CountingFile *>(user)->position;
}

// The peak chunk of a float file carries the time of writing: without it the same
// signal gives the same bytes on every run. It must go before the first write.
void LeaveOutTimeStamps(SNDFILE *file)
{
   sf_command(file, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
}

// Bytes of the header (and any trailing chunks) that libsndfile writes for a WAV of no
// frames with this width and channel count: the PEAK chunk of a float file grows with
// the channels.
int64_t WavOverheadBytes(SampleBits bits, int channels, long rateHz)
{
   SF_VIRTUAL_IO io = {CountLength, CountSeek, CountRead, CountWrite, CountTell};
   CountingFile counter;
   SF_INFO info = SndfileInfo(AudioFormat{Container::Wav, bits}, channels, rateHz);
   SNDFILE *file = sf_open_virtual(&io, SFM_WRITE, &info, &counter);
   if (!file)
      return 0;
   LeaveOutTimeStamps(file);
   sf_close(file);
   return counter.length;
}

// splitmix64: a small generator whose sequence is the same in every build and on every
// run, so that the dither (and with it the file's bytes) is reproducible.
class DitherSource
{
public:
   explicit DitherSource(uint64_t seed) : mState(seed) {}

   // Uniform in [0, 1), 53 bits.
   double Uniform()
   {
      uint64_t z = (mState += 0x9E3779B97F4A7C15ULL);
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
      z ^= z >> 31;
      return static_cast<double>(z >> 11) * 0x1p-53;
   }

   // Triangular in (-1, 1) steps: the difference of two uniform variables.
   double Triangular() { return Uniform() - Uniform(); }

private:
   uint64_t mState;
};

const uint64_t kDitherSeed = 0x4C53472D44495448ULL;

// One sample as an integer of `integerBits` bits, left-justified in 32 bits as
// libsndfile's int interface takes it. Full scale 1.0 is 2^(bits-1) steps; +1.0 itself
// and a dithered value past the top land on the largest code.
int32_t Quantise(float sample, int integerBits, DitherSource *dither)
{
   const double steps = std::ldexp(1.0, integerBits - 1);
   double v = static_cast<double>(sample) * steps;
   if (dither)
      v += dither->Triangular();
   v = std::floor(v + 0.5);
   v = std::min(std::max(v, -steps), steps - 1.0);
   return static_cast<int32_t>(static_cast<int64_t>(v) * (int64_t{1} << (32 - integerBits)));
}
}

bool ParseContainer(const std::string &name, Container &container)
{
   return FindByName(kContainers, name, &ContainerRow::container, container);
}

bool ParseSampleBits(const std::string &name, SampleBits &bits)
{
   return FindByName(kBits, name, &BitsRow::bits, bits);
}

std::string ContainerName(Container container)
{
   return RowOf(container).name;
}

std::string SampleBitsName(SampleBits bits)
{
   return RowOf(bits).integerBits ? std::string(RowOf(bits).name) + "-bit" : "float";
}

std::string Extension(Container container)
{
   return RowOf(container).extension;
}

std::string SoundFileError(SNDFILE *file)
{
   std::string text = sf_strerror(file);
   const std::string system = "System error : ";
   if (text.compare(0, system.size(), system) == 0)
      text.erase(0, system.size());
   while (!text.empty() && (text.back() == '.' || text.back() == ' ' || text.back() == '\n'))
      text.pop_back();
   return text;
}

int SndfileFormat(const AudioFormat &format)
{
   return RowOf(format.container).sndfileMajor | RowOf(format.bits).sndfileSubtype;
}

SF_INFO SndfileInfo(const AudioFormat &format, int channels, long rateHz)
{
   SF_INFO info;
   std::memset(&info, 0, sizeof info);
   info.samplerate = static_cast<int>(rateHz);
   info.channels = channels;
   info.format = SndfileFormat(format);
   return info;
}

bool CheckCombination(const AudioFormat &format, long rateHz, std::string &error)
{
   if (format.container == Container::Flac &&
       (format.bits == SampleBits::Float || format.bits == SampleBits::Int32))
   {
      error = "a FLAC file cannot hold " + SampleBitsName(format.bits) +
              " samples: choose --bits 16 or 24, or another --format for " +
              SampleBitsName(format.bits);
      return false;
   }
   SF_INFO info = SndfileInfo(format, 1, rateHz);
   if (!sf_format_check(&info))
   {
      error = "a " + ContainerName(format.container) + " file cannot hold " +
              SampleBitsName(format.bits) + " samples at " + std::to_string(rateHz) + " Hz";
      return false;
   }
   return true;
}

SampleSource VectorSource(const std::vector<float> &samples)
{
   return {static_cast<int64_t>(samples.size()), [&samples](int64_t start, std::size_t count, float *out) {
              std::copy_n(samples.begin() + start, count, out);
           }};
}

float PeakOf(const SampleSource &source)
{
   float peak = 0.0f;
   std::vector<float> block(static_cast<std::size_t>(std::min<int64_t>(source.length, kWriteBlockFrames)));
   for (int64_t start = 0; start < source.length; start += static_cast<int64_t>(block.size()))
   {
      const std::size_t count = static_cast<std::size_t>(std::min<int64_t>(source.length - start, static_cast<int64_t>(block.size())));
      source.read(start, count, block.data());
      for (std::size_t i = 0; i < count; ++i)
         peak = std::max(peak, std::fabs(block[i]));
   }
   return peak;
}

double PeakDbfs(float peak)
{
   return peak > 0.0f ? 20.0 * std::log10(static_cast<double>(peak))
                      : -std::numeric_limits<double>::infinity();
}

int64_t MaxWavFrames(SampleBits bits, int channels, long rateHz)
{
   const int64_t overhead = WavOverheadBytes(bits, channels, rateHz);
   const int64_t frameBytes = static_cast<int64_t>(RowOf(bits).bytesPerSample) * channels;
   // An odd number of data bytes is followed by a pad byte.
   const int64_t room = kWavMaxFileBytes - overhead - 1;
   return frameBytes > 0 ? room / frameBytes : 0;
}

bool CheckSignal(const AudioFormat &format, int channels, long rateHz, int64_t frames,
                 float peak, const std::string &what, std::string &error)
{
   char number[64];
   if (RowOf(format.bits).integerBits && peak > 1.0f)
   {
      std::snprintf(number, sizeof number, "%.6g (%+.2f dBFS)", static_cast<double>(peak),
                    PeakDbfs(peak));
      error = "'" + what + "' has a peak of " + number + ", above full scale (1.0), which " +
              SampleBitsName(format.bits) + " samples would clip: lower the level or use --bits float";
      return false;
   }
   if (format.container == Container::Wav)
   {
      const int64_t most = MaxWavFrames(format.bits, channels, rateHz);
      if (frames > most)
      {
         error = "'" + what + "' would have " + std::to_string(frames) + " frames, more than the " +
                 std::to_string(most) + " that fit in a WAV file's 4 GiB: use --format rf64, w64 or caf";
         return false;
      }
   }
   return true;
}

bool WriteChannels(SNDFILE *file, const AudioFormat &format, const std::vector<SampleSource> &channels,
                   const std::function<bool()> &stopRequested, std::string &error, bool &stopped)
{
   stopped = false;
   LeaveOutTimeStamps(file);
   const std::size_t width = channels.size();
   int64_t frames = 0;
   for (const SampleSource &channel : channels)
      frames = std::max(frames, channel.length);
   const int integerBits = RowOf(format.bits).integerBits;
   DitherSource dither(kDitherSeed);
   DitherSource *ditherOrNone = integerBits == 16 || integerBits == 24 ? &dither : nullptr;

   std::vector<float> run(kWriteBlockFrames);
   std::vector<float> floats(integerBits ? 0 : kWriteBlockFrames * width);
   std::vector<int32_t> ints(integerBits ? kWriteBlockFrames * width : 0);
   for (int64_t start = 0; start < frames; start += static_cast<int64_t>(kWriteBlockFrames))
   {
      if (stopRequested && stopRequested())
      {
         stopped = true;
         return false;
      }
      const std::size_t count = static_cast<std::size_t>(std::min<int64_t>(kWriteBlockFrames, frames - start));
      for (std::size_t c = 0; c < width; ++c)
      {
         // The channel's part of this block; silence after its end.
         const SampleSource &channel = channels[c];
         const std::size_t have = static_cast<std::size_t>(std::clamp<int64_t>(channel.length - start, 0, static_cast<int64_t>(count)));
         if (have > 0)
            channel.read(start, have, run.data());
         std::fill(run.begin() + static_cast<std::ptrdiff_t>(have), run.begin() + static_cast<std::ptrdiff_t>(count), 0.0f);
         for (std::size_t i = 0; i < count; ++i)
         {
            if (integerBits)
               ints[i * width + c] = Quantise(run[i], integerBits, ditherOrNone);
            else
               floats[i * width + c] = run[i];
         }
      }
      const sf_count_t want = static_cast<sf_count_t>(count);
      const sf_count_t done = integerBits ? sf_writef_int(file, ints.data(), want)
                                          : sf_writef_float(file, floats.data(), want);
      if (done != want)
      {
         error = SoundFileError(file);
         return false;
      }
   }
   return true;
}
