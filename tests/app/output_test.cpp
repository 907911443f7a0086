// What lsg-host writes after a run, as its users read it: every container and sample
// width for the track files and the interleaved playback file, read back with libsndfile
// and checked sample by sample against the formulas; the refusals that keep a file from
// clipping or from a format that cannot hold it; the picture and the spectrogram.
#include "run_program.h"
#include "sound_files.h"
#include "entered_set.h"
#include "signal_model.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{
using HostRun = lsg_test::ProgramResult;

std::string Slurp(const fs::path &path)
{
   std::ifstream in(path, std::ios::binary);
   return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// lsg-host with `args`; a run longer than the test's own limit is a fault.
HostRun RunHost(const std::vector<std::string> &args)
{
   lsg_test::ProgramOptions options;
   options.timeoutS = 240;
   return lsg_test::RunProgram(LSG_HOST_PATH, args, options);
}

std::string Describe(const HostRun &r)
{
   return r.Describe();
}

std::set<std::string> Files(const fs::path &dir)
{
   std::set<std::string> names;
   for (const auto &entry : fs::directory_iterator(dir))
      names.insert(entry.path().filename().string());
   return names;
}

// The --set arguments that enter EnteredSet().
std::vector<std::string> EnteredSetArgs()
{
   return {"--ok", "--rate", "8000", "--set", "Start Frequency=100", "--set", "1001=3000",
           "--set", "Duration=0.25", "--set", "Amplitude=0.8", "--set", "Channels=2",
           "--set", "Duration (s or samples)=0.125", "--set", "Number of cycles=2",
           "--set", "Level variation (dB/rep)=-6", "--set", "Generate control pulses on last channel=1",
           "--set", "1008=0.01", "--set", "1010=0.02", "--set", "1011=Linear"};
}

class OutputTest : public ::testing::Test
{
protected:
   void SetUp() override
   {
      const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
      dir = fs::path(LSG_TEST_WORK_DIR) / (std::string("output.") + info->name());
      fs::remove_all(dir);
      fs::create_directories(dir);
   }
   fs::path dir;
};

struct FormatCase
{
   const char *format, *bits, *extension;
   int sndfileFormat;
   double step;   // one quantisation step in full-scale units; 0 for float
};

const FormatCase kFormats[] = {
   {"wav", "float", ".wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 0},
   {"wav", "16", ".wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 0x1p-15},
   {"wav", "24", ".wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 0x1p-23},
   {"wav", "32", ".wav", SF_FORMAT_WAV | SF_FORMAT_PCM_32, 0x1p-31},
   {"rf64", "float", ".rf64", SF_FORMAT_RF64 | SF_FORMAT_FLOAT, 0},
   {"rf64", "16", ".rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16, 0x1p-15},
   {"rf64", "24", ".rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_24, 0x1p-23},
   {"rf64", "32", ".rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_32, 0x1p-31},
   {"w64", "float", ".w64", SF_FORMAT_W64 | SF_FORMAT_FLOAT, 0},
   {"w64", "16", ".w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16, 0x1p-15},
   {"w64", "24", ".w64", SF_FORMAT_W64 | SF_FORMAT_PCM_24, 0x1p-23},
   {"w64", "32", ".w64", SF_FORMAT_W64 | SF_FORMAT_PCM_32, 0x1p-31},
   {"flac", "16", ".flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 0x1p-15},
   {"flac", "24", ".flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 0x1p-23},
   {"caf", "float", ".caf", SF_FORMAT_CAF | SF_FORMAT_FLOAT, 0},
   {"caf", "16", ".caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16, 0x1p-15},
   {"caf", "24", ".caf", SF_FORMAT_CAF | SF_FORMAT_PCM_24, 0x1p-23},
   {"caf", "32", ".caf", SF_FORMAT_CAF | SF_FORMAT_PCM_32, 0x1p-31},
};

// Largest difference between channel `column` of `sound` and channel `channel` of the
// set's formulas.
double WorstError(const Sound &sound, int column, const model::Record &set, int channel)
{
   const model::Signal<double> signal(set);
   double worst = 0;
   const int width = sound.info.channels;
   for (int64_t i = 0; i < sound.info.frames; ++i)
      worst = std::max(worst, std::fabs(sound.samples[static_cast<std::size_t>(i * width + column)] -
                                        signal.Sample(channel, i)));
   return worst;
}
}

// Every combination a container can hold: each track file and the playback file (the
// sweep channels in order, then the pulses; no inverse filter) come back with their
// format, rate and length, and every sample within the engine's float accuracy plus,
// for integers, half a step of rounding and one step of dither. Float playback
// channels are bit for bit the track files' samples, and a second run writes the same
// bytes.
TEST_F(OutputTest, EveryFormatAndWidthReadsBackAgainstTheFormulas)
{
   const model::Record set = EnteredSet();
   const std::vector<std::string> names = set.TrackNames();
   const double engineTolerance = 2e-6;
   for (const FormatCase &c : kFormats)
   {
      SCOPED_TRACE(std::string(c.format) + " " + c.bits);
      fs::remove_all(dir);
      fs::create_directories(dir);
      const std::string playName = std::string("play") + c.extension;
      std::vector<std::string> args = EnteredSetArgs();
      for (const char *a : {"--out", dir.c_str(), "--format", c.format, "--bits", c.bits})
         args.push_back(a);
      args.push_back("--playback");
      args.push_back((dir / playName).string());
      const HostRun r = RunHost(args);
      ASSERT_EQ(r.code, 0) << Describe(r);

      std::set<std::string> expectedFiles{playName, "signal.json"};   // the set's description
      for (const std::string &n : names)
         expectedFiles.insert(n + c.extension);
      EXPECT_EQ(Files(dir), expectedFiles);
      const double tolerance = engineTolerance + 1.5 * c.step;
      std::vector<Sound> tracks;
      for (std::size_t k = 0; k < names.size(); ++k)
      {
         SCOPED_TRACE(names[k]);
         tracks.push_back(ReadSound((dir / (names[k] + c.extension)).string()));
         const Sound &s = tracks.back();
         EXPECT_EQ(s.info.format, c.sndfileFormat);
         EXPECT_EQ(s.info.samplerate, 8000);
         EXPECT_EQ(s.info.channels, 1);
         ASSERT_EQ(s.info.frames, set.ChannelLength(static_cast<int>(k)));
         ASSERT_FALSE(s.samples.empty());
         EXPECT_LE(WorstError(s, 0, set, static_cast<int>(k)), tolerance);
      }
      // The same set again gives the same bytes: fixed dither, no time stamps (except in
      // RF64 float, where libsndfile always writes its time-stamped PEAK chunk).
      const fs::path again = dir.string() + ".again";
      fs::remove_all(again);
      fs::create_directories(again);
      std::vector<std::string> againArgs = EnteredSetArgs();
      for (const char *a : {"--out", again.c_str(), "--format", c.format, "--bits", c.bits})
         againArgs.push_back(a);
      ASSERT_EQ(RunHost(againArgs).code, 0);
      const bool stamped = std::string(c.format) == "rf64" && c.step == 0;
      for (const std::string &n : names)
         if (!stamped)
         {
            EXPECT_TRUE(Slurp(dir / (n + c.extension)) == Slurp(again / (n + c.extension))) << n << " differs";
         }
      fs::remove_all(again);

      const Sound play = ReadSound((dir / playName).string());
      EXPECT_EQ(play.info.format, c.sndfileFormat);
      ASSERT_EQ(play.info.channels, 3);
      ASSERT_EQ(play.info.frames, set.BuffersLength());
      ASSERT_FALSE(play.samples.empty());
      const int played[] = {0, 1, 3};   // sweep channels 1 and 2, then the pulses
      for (int column = 0; column < 3; ++column)
      {
         SCOPED_TRACE(names[static_cast<std::size_t>(played[column])]);
         EXPECT_LE(WorstError(play, column, set, played[column]), tolerance);
         if (c.step != 0)
            continue;
         for (int64_t i = 0; i < play.info.frames; ++i)
            ASSERT_EQ(play.samples[static_cast<std::size_t>(i * 3 + column)],
                      tracks[static_cast<std::size_t>(played[column])].samples[static_cast<std::size_t>(i)]) << i;
      }
   }
}

// What a file cannot hold is refused with one sentence before anything is written:
// at the command line for a width the container lacks, after the run for a signal that
// would clip (two cycles of +6 dB from full scale peak at 10^(6/20) = 1.99526).
TEST_F(OutputTest, RefusesWhatAFileCannotHoldAndWritesNothing)
{
   struct Case
   {
      std::vector<std::string> extra;
      int code;
      const char *message;
   };
   const Case cases[] = {
      {{"--format", "flac"}, 2, "a FLAC file cannot hold float samples"},
      {{"--format", "flac", "--bits", "32"}, 2, "a FLAC file cannot hold 32-bit samples"},
      {{"--format", "aiff"}, 2, "--format must be wav, rf64, w64, flac or caf, not 'aiff'"},
      {{"--bits", "8"}, 2, "--bits must be float, 16, 24 or 32, not '8'"},
      {{"--bits", "16", "--set", "Amplitude=1", "--set", "Level variation (dB/rep)=6"}, 1,
       "'Sweep Channel 1.wav' has a peak of 1.99526 (+6.00 dBFS), above full scale (1.0), which "
       "16-bit samples would clip"},
      {{"--format", "caf", "--bits", "24", "--set", "Amplitude=1", "--set", "Level variation (dB/rep)=6"}, 1,
       "'Sweep Channel 1.caf' has a peak of 1.99526"},
      // The later --playback names a track's file, through a path of its own.
      {{"--playback", "OUT/../out/Inverse Filter.wav"}, 1, "would replace the track file"},
   };
   for (const Case &c : cases)
   {
      SCOPED_TRACE(c.message);
      fs::remove_all(dir);
      fs::create_directories(dir / "out");
      std::vector<std::string> args = EnteredSetArgs();
      args.insert(args.end(), {"--out", (dir / "out").string(), "--playback", (dir / "play.wav").string()});
      for (std::string extra : c.extra)
         args.push_back(extra.compare(0, 3, "OUT") == 0 ? (dir / "out").string() + extra.substr(3) : extra);
      const HostRun r = RunHost(args);
      EXPECT_EQ(r.code, c.code) << Describe(r);
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
      EXPECT_EQ(Files(dir), std::set<std::string>{"out"});
      EXPECT_TRUE(Files(dir / "out").empty());
   }
}

// A project of a thousand tracks is drawn in low rows (the toolkit's surfaces end at
// 32767 pixels; 110-pixel rows would need 111 100).
TEST_F(OutputTest, PictureOfAThousandTracksIsDrawn)
{
   const fs::path png = dir / "p1000.png";
   const HostRun r = RunHost({"--ok", "--tracks", "1000", "--set", "Duration=0.25",
                                   "--set", "Duration (s or samples)=0.1", "--picture", png.string()});
   ASSERT_EQ(r.code, 0) << Describe(r);
   const auto size = PngSize(Slurp(png));
   EXPECT_EQ(size.first, 1200u);
   EXPECT_GE(size.second, 1002u * 12u);   // 1000 empty tracks and the two made, 12 px at least
   EXPECT_LE(size.second, 16384u);
}

// The spectrogram has a panel for each sweep channel and the inverse filter (not the
// pulses), 300 px each; a build without PLplot refuses it before the dialog.
TEST_F(OutputTest, SpectrogramHasAPanelForEachSweepChannelAndTheInverseFilter)
{
   const fs::path png = dir / "spectrogram.png";
   std::vector<std::string> args = EnteredSetArgs();
   args.insert(args.end(), {"--spectrogram", png.string()});
   const HostRun r = RunHost(args);
#if LSG_PLOTS
   ASSERT_EQ(r.code, 0) << Describe(r);
   EXPECT_EQ(Files(dir), std::set<std::string>{"spectrogram.png"});
   EXPECT_EQ(PngSize(Slurp(png)), std::make_pair(1200u, 3u * 300u));
#else
   EXPECT_EQ(r.code, 2) << Describe(r);
   EXPECT_NE(r.err.find("--spectrogram is not available: this lsg-host was built without PLplot"), std::string::npos)
      << r.err;
   EXPECT_TRUE(Files(dir).empty());
#endif
}

#if LSG_PLOTS
// Without PLplot's cairo driver (none in the driver folder) the spectrogram is refused
// with one sentence before the dialog, and nothing waits for an answer on the terminal.
TEST_F(OutputTest, SpectrogramWithoutPlplotsDriverIsRefused)
{
   setenv("PLPLOT_DRV_DIR", dir.c_str(), 1);
   std::vector<std::string> args = EnteredSetArgs();
   args.insert(args.end(), {"--out", dir.string(), "--spectrogram", (dir / "s.png").string()});
   const HostRun r = RunHost(args);
   unsetenv("PLPLOT_DRV_DIR");
   EXPECT_EQ(r.code, 2) << Describe(r);
   EXPECT_NE(r.err.find("--spectrogram is not available: PLplot has no cairo driver (install plplot-driver-cairo)"),
             std::string::npos) << r.err;
   // Refused before the module ran: none of its lines (they would be on standard error).
   EXPECT_EQ((r.out + r.err).find("elsg: INIT"), std::string::npos) << r.err;
   EXPECT_TRUE(Files(dir).empty());
}
#endif
