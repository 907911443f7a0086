// The audio file formats of lsg-host on their own: which combinations and signals a file
// can hold (the WAV size limit against libsndfile's own wrap), and files written through
// WriteChannels read back with libsndfile, sample by sample, for every container and width.
#include "audioformat.h"
#include "sound_files.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{
const long kRateHz = 48000;

const Container kContainers[] = {Container::Wav, Container::Rf64, Container::W64, Container::Flac,
                                 Container::Caf};
const SampleBits kWidths[] = {SampleBits::Float, SampleBits::Int16, SampleBits::Int24, SampleBits::Int32};

bool FlacCannotHold(const AudioFormat &f)
{
   return f.container == Container::Flac && (f.bits == SampleBits::Float || f.bits == SampleBits::Int32);
}

// One quantisation step of an integer width in full-scale units; 0 for float.
double Step(SampleBits bits)
{
   switch (bits)
   {
   case SampleBits::Int16: return std::ldexp(1.0, -15);
   case SampleBits::Int24: return std::ldexp(1.0, -23);
   case SampleBits::Int32: return std::ldexp(1.0, -31);
   default: return 0.0;
   }
}

fs::path TempPath(const std::string &name)
{
   return fs::path(testing::TempDir()) / name;
}

bool Write(const fs::path &path, const AudioFormat &format,
           const std::vector<const std::vector<float> *> &channels, std::string &error,
           const std::function<bool()> &stopRequested = nullptr, bool *stoppedOut = nullptr)
{
   SF_INFO info = SndfileInfo(format, static_cast<int>(channels.size()), kRateHz);
   SNDFILE *file = sf_open(path.c_str(), SFM_WRITE, &info);
   if (!file)
   {
      error = sf_strerror(nullptr);
      return false;
   }
   std::vector<SampleSource> sources;
   for (const std::vector<float> *channel : channels)
      sources.push_back(VectorSource(*channel));
   bool stopped = false;
   const bool ok = WriteChannels(file, format, sources, stopRequested, error, stopped);
   if (stoppedOut)
      *stoppedOut = stopped;
   return sf_close(file) == 0 && ok;
}

std::string Bytes(const fs::path &path)
{
   std::ifstream in(path, std::ios::binary);
   return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A test signal that reaches both full-scale ends, passes between the steps of every
// width and has a stretch of silence.
std::vector<float> TestSignal(std::size_t n, double phase)
{
   std::vector<float> s(n);
   for (std::size_t i = 0; i < n; ++i)
      s[i] = static_cast<float>(0.9 * std::sin(0.01 * static_cast<double>(i) + phase));
   s[1] = 1.0f;
   s[2] = -1.0f;
   for (std::size_t i = n / 2; i < n / 2 + 100 && i < n; ++i)
      s[i] = 0.0f;
   return s;
}
}

TEST(AudioFormat, NamesAndExtensionsOfTheCommandLine)
{
   struct Row { const char *name; Container c; const char *ext; int major; };
   for (const Row &r : {Row{"wav", Container::Wav, ".wav", SF_FORMAT_WAV},
                        Row{"rf64", Container::Rf64, ".rf64", SF_FORMAT_RF64},
                        Row{"w64", Container::W64, ".w64", SF_FORMAT_W64},
                        Row{"flac", Container::Flac, ".flac", SF_FORMAT_FLAC},
                        Row{"caf", Container::Caf, ".caf", SF_FORMAT_CAF}})
   {
      Container c = Container::Wav;
      ASSERT_TRUE(ParseContainer(r.name, c)) << r.name;
      EXPECT_EQ(c, r.c);
      EXPECT_EQ(Extension(c), r.ext);
      EXPECT_EQ(SndfileFormat({c, SampleBits::Int16}), r.major | SF_FORMAT_PCM_16);
   }
   struct Bits { const char *name; SampleBits b; int subtype; };
   for (const Bits &r : {Bits{"float", SampleBits::Float, SF_FORMAT_FLOAT}, Bits{"16", SampleBits::Int16, SF_FORMAT_PCM_16},
                         Bits{"24", SampleBits::Int24, SF_FORMAT_PCM_24}, Bits{"32", SampleBits::Int32, SF_FORMAT_PCM_32}})
   {
      SampleBits b = SampleBits::Float;
      ASSERT_TRUE(ParseSampleBits(r.name, b)) << r.name;
      EXPECT_EQ(b, r.b);
      EXPECT_EQ(SndfileFormat({Container::Caf, b}), SF_FORMAT_CAF | r.subtype);
   }
   Container c;
   SampleBits b;
   for (const char *bad : {"", "WAV", "aiff", "wav "})
      EXPECT_FALSE(ParseContainer(bad, c)) << bad;
   for (const char *bad : {"", "8", "double", "16bit", "Float"})
      EXPECT_FALSE(ParseSampleBits(bad, b)) << bad;
}

TEST(AudioFormat, FlacHoldsOnlySixteenAndTwentyFourBits)
{
   for (Container c : kContainers)
      for (SampleBits b : kWidths)
      {
         const AudioFormat f{c, b};
         std::string error;
         const bool ok = CheckCombination(f, kRateHz, error);
         SCOPED_TRACE(ContainerName(c) + " " + SampleBitsName(b));
         EXPECT_EQ(ok, !FlacCannotHold(f)) << error;
         if (!ok)
         {
            EXPECT_NE(error.find("FLAC"), std::string::npos) << error;
            EXPECT_NE(error.find(SampleBitsName(b)), std::string::npos) << error;
            EXPECT_NE(error.find("--bits 16 or 24"), std::string::npos) << error;
         }
      }
}

// A mono float WAV has an 80-byte header from libsndfile, so 1,073,741,803 samples are
// the most that keep the file below 4 GiB (libsndfile's RIFF size field itself wraps to
// 0 at 1,073,741,806). Every width and channel count keeps header and data within
// 2^32 - 1 bytes and gives away no more than a few kilobytes of it.
TEST(AudioFormat, WavHoldsUpToItsFourGibibyteSizeField)
{
   EXPECT_EQ(MaxWavFrames(SampleBits::Float, 1, kRateHz), 1073741803);
   for (SampleBits b : kWidths)
      for (int channels : {1, 2, 3, 10})
      {
         SCOPED_TRACE(SampleBitsName(b) + " x" + std::to_string(channels));
         const int64_t frameBytes = (b == SampleBits::Int16 ? 2 : b == SampleBits::Int24 ? 3 : 4) * channels;
         const int64_t most = MaxWavFrames(b, channels, kRateHz);
         EXPECT_LE(most * frameBytes, int64_t{0xFFFFFFFF});
         EXPECT_GT(most * frameBytes, int64_t{0xFFFFFFFF} - 4096);
         std::string error;
         const AudioFormat wav{Container::Wav, b};
         EXPECT_TRUE(CheckSignal(wav, channels, kRateHz, most, 0.5f, "x.wav", error)) << error;
         EXPECT_FALSE(CheckSignal(wav, channels, kRateHz, most + 1, 0.5f, "x.wav", error));
         EXPECT_NE(error.find("'x.wav'"), std::string::npos) << error;
         EXPECT_NE(error.find(std::to_string(most + 1)), std::string::npos) << error;
         EXPECT_NE(error.find("rf64, w64 or caf"), std::string::npos) << error;
         for (Container big : {Container::Rf64, Container::W64, Container::Caf})
            EXPECT_TRUE(CheckSignal({big, b}, channels, kRateHz, 4 * most, 0.5f, "x", error)) << error;
      }
}

TEST(AudioFormat, IntegerWidthsRefuseAPeakAboveFullScaleAndNameIt)
{
   std::string error;
   for (SampleBits b : kWidths)
   {
      SCOPED_TRACE(SampleBitsName(b));
      const AudioFormat f{Container::Wav, b};
      EXPECT_TRUE(CheckSignal(f, 1, kRateHz, 100, 1.0f, "t.wav", error)) << error;
      const bool refused = !CheckSignal(f, 1, kRateHz, 100, 1.25f, "t.wav", error);
      EXPECT_EQ(refused, b != SampleBits::Float);
      if (refused)
      {
         // 20 log10(1.25) = 1.938 dB
         EXPECT_NE(error.find("'t.wav' has a peak of 1.25 (+1.94 dBFS)"), std::string::npos) << error;
         EXPECT_NE(error.find("--bits float"), std::string::npos) << error;
      }
      // The smallest float above 1.0 is refused too: nothing clips silently.
      EXPECT_EQ(CheckSignal(f, 1, kRateHz, 100, std::nextafter(1.0f, 2.0f), "t.wav", error),
                b == SampleBits::Float);
   }
   EXPECT_DOUBLE_EQ(PeakDbfs(0.5f), 20.0 * std::log10(0.5));
   EXPECT_TRUE(std::isinf(PeakDbfs(0.0f)) && PeakDbfs(0.0f) < 0);
   const std::vector<float> samples{0.25f, -0.75f, 0.5f};
   EXPECT_EQ(PeakOf(VectorSource(samples)), 0.75f);
   const std::vector<float> none;
   EXPECT_EQ(PeakOf(VectorSource(none)), 0.0f);
}

// Every container and width libsndfile can hold, two channels of different lengths:
// float comes back exact; integers within the rounding and the dither (half a step
// plus at most one step of triangular dither); the shorter channel ends in silence.
TEST(AudioFormat, EveryCombinationReadsBackWithinItsStep)
{
   const std::vector<float> a = TestSignal(5000, 0.0), b = TestSignal(3000, 1.0);
   for (Container c : kContainers)
      for (SampleBits bits : kWidths)
      {
         const AudioFormat f{c, bits};
         if (FlacCannotHold(f))
            continue;
         SCOPED_TRACE(ContainerName(c) + " " + SampleBitsName(bits));
         const fs::path path = TempPath("combination" + Extension(c));
         std::string error;
         ASSERT_TRUE(Write(path, f, {&a, &b}, error)) << error;
         const Sound r = ReadSound(path);
         EXPECT_EQ(r.info.format, SndfileFormat(f));
         EXPECT_EQ(r.info.samplerate, kRateHz);
         ASSERT_EQ(r.info.channels, 2);
         ASSERT_EQ(r.info.frames, 5000);
         ASSERT_EQ(r.samples.size(), 10000u);
         const double tolerance = 1.5 * Step(bits);
         double worst = 0;
         for (std::size_t i = 0; i < 5000; ++i)
         {
            const double expectA = a[i], expectB = i < b.size() ? b[i] : 0.0;
            worst = std::max({worst, std::fabs(r.samples[2 * i] - expectA), std::fabs(r.samples[2 * i + 1] - expectB)});
         }
         if (bits == SampleBits::Float)
            EXPECT_EQ(worst, 0.0);
         else
            EXPECT_LE(worst, tolerance);
         // +1.0 lands at most on the largest code, one step below full scale.
         EXPECT_LE(r.samples[2], 1.0 - Step(bits));
         fs::remove(path);
      }
}

// TPDF dither: a level between two 16-bit steps comes back on average as that level
// (plain rounding would give the nearer step), silence becomes noise of at most one
// step, and the same signal gives the same bytes every time.
TEST(AudioFormat, SixteenAndTwentyFourBitsAreDitheredReproducibly)
{
   for (SampleBits bits : {SampleBits::Int16, SampleBits::Int24})
   {
      SCOPED_TRACE(SampleBitsName(bits));
      const double step = Step(bits);
      const double level = 100.3 * step;   // 0.3 of a step above a code
      std::vector<float> constant(40000, static_cast<float>(level));
      std::vector<float> silence(40000, 0.0f);
      const AudioFormat f{Container::Wav, bits};
      const fs::path one = TempPath("dither1.wav"), two = TempPath("dither2.wav");
      std::string error;
      ASSERT_TRUE(Write(one, f, {&constant, &silence}, error)) << error;
      ASSERT_TRUE(Write(two, f, {&constant, &silence}, error)) << error;
      EXPECT_EQ(Bytes(one), Bytes(two));
      const Sound r = ReadSound(one);
      ASSERT_EQ(r.samples.size(), 80000u);
      double sum = 0, silenceWorst = 0;
      int silentCodes = 0;
      for (std::size_t i = 0; i < 40000; ++i)
      {
         sum += r.samples[2 * i];
         silenceWorst = std::max(silenceWorst, std::fabs(r.samples[2 * i + 1]));
         silentCodes += r.samples[2 * i + 1] == 0.0;
      }
      // The mean of 40000 draws of variance 1/6 + 1/12 steps^2 is within 0.01 steps
      // (four standard deviations of 0.0025 steps).
      EXPECT_NEAR(sum / 40000 / step, 100.3, 0.01);
      EXPECT_LE(silenceWorst, step);
      // Triangular dither on zero keeps the zero code with probability 3/4.
      EXPECT_NEAR(silentCodes / 40000.0, 0.75, 0.02);
      fs::remove(one);
      fs::remove(two);
   }
   // 32 bits: rounding only, so the level comes back on the nearest code.
   const double step = Step(SampleBits::Int32);
   std::vector<float> constant(1000, static_cast<float>(std::ldexp(1.0, -20) + 0.25 * step));
   const fs::path path = TempPath("round32.wav");
   std::string error;
   ASSERT_TRUE(Write(path, {Container::Wav, SampleBits::Int32}, {&constant}, error)) << error;
   const Sound r = ReadSound(path);
   ASSERT_EQ(r.samples.size(), 1000u);
   for (double s : r.samples)
      ASSERT_EQ(s, std::ldexp(1.0, -20));
   fs::remove(path);
}

// A stop is asked for between blocks of 65536 frames: asked once a block when nobody
// stops, and a stop at the second question leaves one block written.
TEST(AudioFormat, WritingAsksForAStopBetweenBlocks)
{
   const std::vector<float> signal(200000, 0.25f);
   const fs::path path = TempPath("stop.wav");
   std::string error;
   int asked = 0;
   bool stopped = true;
   ASSERT_TRUE(Write(path, {}, {&signal}, error, [&] { return ++asked > 100; }, &stopped)) << error;
   EXPECT_FALSE(stopped);
   EXPECT_EQ(asked, 4);   // ceil(200000 / 65536)
   asked = 0;
   EXPECT_FALSE(Write(path, {}, {&signal}, error, [&] { return ++asked == 2; }, &stopped));
   EXPECT_TRUE(stopped);
   EXPECT_EQ(ReadSound(path.string()).info.frames, 65536);
   fs::remove(path);
}
