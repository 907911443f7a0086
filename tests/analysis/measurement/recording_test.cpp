// A recording read in parts on several threads against the same file read from start
// to end, and the first fault in frame order.
#include "error.h"
#include "recording.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include <unistd.h>

using namespace lsg;

namespace
{
// A float WAV of `frames` frames of three channels, sample (f, c) = (c + 1) × f / frames.
void WriteFloatWav(const std::string &path, sf_count_t frames, sf_count_t nanFrame = -1)
{
   SF_INFO info{};
   info.samplerate = 16000;
   info.channels = 3;
   info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
   SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
   ASSERT_NE(f, nullptr);
   std::vector<float> interleaved(static_cast<std::size_t>(frames * 3));
   for (sf_count_t i = 0; i < frames; ++i)
      for (int c = 0; c < 3; ++c)
         interleaved[static_cast<std::size_t>(i * 3 + c)] = static_cast<float>((c + 1) * static_cast<double>(i) / static_cast<double>(frames));
   if (nanFrame >= 0)
      interleaved[static_cast<std::size_t>(nanFrame * 3 + 1)] = std::numeric_limits<float>::quiet_NaN();
   ASSERT_EQ(sf_writef_float(f, interleaved.data(), frames), frames);
   sf_close(f);
}

TEST(RecordingInParts, ReadsWhatOneReaderReadsAndTheFirstFaultInFrameOrder)
{
   const std::string path = (std::filesystem::temp_directory_path() / ("lsg-parts-" + std::to_string(::getpid()) + ".wav")).string();
   // Four parts of at least 65536 frames each, and a short last one.
   const sf_count_t frames = 4 * 65536 + 77;
   WriteFloatWav(path, frames);
   const Recording one = ReadRecording(path, 1), four = ReadRecording(path, 4);
   ASSERT_EQ(one.channels.size(), 3u);
   EXPECT_EQ(one.channels, four.channels);
   for (int c = 0; c < 3; ++c)
      for (sf_count_t i : {sf_count_t{0}, sf_count_t{65535}, sf_count_t{65536}, frames - 1})
         EXPECT_EQ(four.channels[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)],
                   static_cast<float>((c + 1) * static_cast<double>(i) / static_cast<double>(frames)));

   // A sample that is not a number in the third part is named by its frame and channel.
   WriteFloatWav(path, frames, 3 * 65536 + 5);
   for (int threads : {1, 4})
      try
      {
         ReadRecording(path, threads);
         ADD_FAILURE() << "a NaN sample was read on " << threads << " threads";
      }
      catch (const AnalysisError &error)
      {
         EXPECT_NE(std::string(error.what()).find("not a finite number (channel 2, frame 196613)"), std::string::npos)
            << error.what();
      }
   std::remove(path.c_str());
}
}
