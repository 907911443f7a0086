// The audio file formats lsg-host writes through libsndfile: the container and sample
// width the user chose (--format, --bits), the checks that refuse a combination or a
// signal the file cannot hold, and the writing of one track or of an interleaved
// playback set into a file the caller has opened. The output code calls it once per file.
#ifndef LSG_APP_AUDIOFORMAT_H
#define LSG_APP_AUDIOFORMAT_H

#include <sndfile.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

enum class Container
{
   Wav,
   Rf64,
   W64,
   Flac,
   Caf
};

enum class SampleBits
{
   Float,   // 32-bit IEEE float
   Int16,
   Int24,
   Int32
};

struct AudioFormat
{
   Container container = Container::Wav;
   SampleBits bits = SampleBits::Float;
};

// One channel's samples as the writer and the pictures read them: `length` samples,
// copied a run at a time by read(start, count, out), so that nobody needs the whole
// channel in one piece.
struct SampleSource
{
   int64_t length = 0;
   std::function<void(int64_t start, std::size_t count, float *out)> read;
};

// The samples of `samples`, which must outlive the source.
SampleSource VectorSource(const std::vector<float> &samples);

// Names as the command line takes them: wav rf64 w64 flac caf, and float 16 24 32.
bool ParseContainer(const std::string &name, Container &container);
bool ParseSampleBits(const std::string &name, SampleBits &bits);
std::string ContainerName(Container container);
std::string SampleBitsName(SampleBits bits);
// File name extension with the dot: ".wav", ".rf64", ".w64", ".flac", ".caf".
std::string Extension(Container container);

// libsndfile's error text of `file` (nullptr: of the last sf_open) as the tail of one
// of our sentences: without its "System error : " and its closing full stop, which left
// ".;" in "…: No space left on device.; no file was written".
std::string SoundFileError(SNDFILE *file);

// The libsndfile major and subtype bits of `format`.
int SndfileFormat(const AudioFormat &format);
SF_INFO SndfileInfo(const AudioFormat &format, int channels, long rateHz);

// Whether the container can hold the sample width at all (FLAC holds neither float nor
// 32-bit integers) and at this rate; false with one sentence in `error`.
bool CheckCombination(const AudioFormat &format, long rateHz, std::string &error);

// Largest absolute sample value, in full-scale units (1.0 is 0 dBFS).
float PeakOf(const SampleSource &source);
// The peak in dBFS, for messages and pictures; -inf for silence.
double PeakDbfs(float peak);

// Whether a file of `frames` frames of `channels` channels at this rate can be written
// in `format` without loss: an integer width refuses a signal whose peak lies above 1.0
// (it would clip), and a WAV whose size would pass its 4 GiB size fields is refused with
// the advice to use RF64, W64 or CAF. `what` names the file in the sentence.
bool CheckSignal(const AudioFormat &format, int channels, long rateHz, int64_t frames,
                 float peak, const std::string &what, std::string &error);

// The most frames of `channels` channels a WAV of this sample width holds while the
// whole file, with the header libsndfile writes, stays below 4 GiB (its 32-bit size
// fields would wrap a few frames later).
int64_t MaxWavFrames(SampleBits bits, int channels, long rateHz);

// Writes the channels interleaved, frame by frame, into `file` (opened by the caller for
// writing with SndfileInfo(format, channels.size(), rate), nothing written yet). A
// channel shorter than the longest is followed by silence. Integer widths are quantised
// here: 16 and 24 bits with TPDF dither of one step peak from a generator with a fixed
// seed, 32 bits by rounding; with no time-stamped peak chunk either, the same signal
// gives the same bytes on every run (but in RF64 float: libsndfile always writes its
// PEAK chunk there, with the time of writing). `stopRequested` (if given) is asked between
// blocks; a stop gives false with `stopped`. False with one sentence in `error` when
// libsndfile does not take every frame.
bool WriteChannels(SNDFILE *file, const AudioFormat &format, const std::vector<SampleSource> &channels,
                   const std::function<bool()> &stopRequested, std::string &error, bool &stopped);

#endif
