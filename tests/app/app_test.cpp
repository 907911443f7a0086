// lsg-host as its users run it, as a separate process under Xvfb: listing, every fault
// of a run (bad modules and arguments, signals at the dialog, during the transfer and
// during the writing, full, read-only and hostile output folders; each must end by
// itself with its exit code and leave the folder as it was), the signal set chosen with
// --set and with real key presses in the shown dialog, read back from the WAV files and
// checked against the formulas, and what a user sees on standard output and error.
#include "entered_set.h"
#include "run_program.h"
#include "signal_model.h"
#include "work_folder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sndfile.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace
{
// A run that has not ended by then is waiting for somebody, which is the fault.
const int kHangLimitS = 30;

using RunResult = lsg_test::ProgramResult;

// How lsg-host is run: on the test's display unless withDisplay is false.
struct RunSetup : lsg_test::ProgramOptions
{
   bool withDisplay = true;
};

RunSetup WithoutDisplay()
{
   RunSetup setup;
   setup.withDisplay = false;
   return setup;
}

RunResult RunHost(const std::vector<std::string> &args, const RunSetup &setup = RunSetup())
{
   lsg_test::ProgramOptions options = setup;
   options.timeoutS = kHangLimitS;
   if (!setup.withDisplay)
      options.unsetEnv.push_back("DISPLAY");
   return lsg_test::RunProgram(LSG_HOST_PATH, args, options);
}

std::string Describe(const RunResult &r)
{
   return r.Describe();
}

// A fresh, empty folder for one test's files.
using AppTest = WorkFolderTest;

struct WavFile
{
   bool ok = false;
   int rateHz = 0, channels = 0, format = 0;
   std::vector<float> samples;
};

WavFile ReadWav(const fs::path &path)
{
   WavFile wav;
   SF_INFO info;
   std::memset(&info, 0, sizeof info);
   SNDFILE *file = sf_open(path.c_str(), SFM_READ, &info);
   if (!file)
      return wav;
   wav.rateHz = info.samplerate;
   wav.channels = info.channels;
   wav.format = info.format;
   wav.samples.resize(static_cast<std::size_t>(info.frames * info.channels));
   wav.ok = sf_readf_float(file, wav.samples.data(), info.frames) == info.frames;
   sf_close(file);
   return wav;
}

// Every sample of every track file against the formulas.
void ExpectSignalSet(const fs::path &dir, const model::Record &set)
{
   const std::vector<std::string> names = set.TrackNames();
   for (std::size_t channel = 0; channel < names.size(); ++channel)
   {
      SCOPED_TRACE(names[channel]);
      const WavFile wav = ReadWav(dir / (names[channel] + ".wav"));
      ASSERT_TRUE(wav.ok);
      EXPECT_EQ(wav.rateHz, static_cast<int>(set.rateHz));
      EXPECT_EQ(wav.channels, 1);
      EXPECT_EQ(wav.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
      ASSERT_EQ(static_cast<int64_t>(wav.samples.size()), set.ChannelLength(static_cast<int>(channel)));
      int mismatches = 0;
      for (std::size_t i = 0; i < wav.samples.size() && mismatches < 5; ++i)
      {
         const double expected = set.Sample(static_cast<int>(channel), static_cast<int64_t>(i));
         if (std::fabs(wav.samples[i] - expected) > 2e-6)
         {
            ++mismatches;
            ADD_FAILURE() << "sample " << i << " is " << wav.samples[i] << ", expected " << expected;
         }
      }
   }
}

// signal.json beside the tracks: the record, the derived lengths and the files in channel
// order, every figure against the set's own formulas.
void ExpectSignalDescription(const fs::path &dir, const model::Record &set)
{
   std::ifstream in(dir / "signal.json");
   ASSERT_TRUE(in.good());
   const nlohmann::json j = nlohmann::json::parse(in);
   EXPECT_EQ(j.at("format"), "lsg-signal");
   EXPECT_EQ(j.at("version"), 1);
   EXPECT_EQ(j.at("rate_hz"), static_cast<long>(set.rateHz));
   const nlohmann::json &r = j.at("record");
   EXPECT_EQ(r.at("mSampleRate").get<double>(), set.rateHz);
   EXPECT_EQ(r.at("mStartFrequency").get<double>(), set.f1Hz);
   EXPECT_EQ(r.at("mEndFrequency").get<double>(), set.f2Hz);
   EXPECT_EQ(r.at("mSweepDuration").get<double>(), set.sweepS);
   EXPECT_EQ(r.at("mSilenceDuration").get<double>(), set.silenceS);
   EXPECT_EQ(r.at("mAmplitude").get<double>(), set.amplitude);
   EXPECT_EQ(r.at("mDeltaL").get<double>(), set.deltaLdB);
   EXPECT_EQ(r.at("mFadeInDuration").get<double>(), set.fadeInS);
   EXPECT_EQ(r.at("mFadeOutDuration").get<double>(), set.fadeOutS);
   EXPECT_EQ(r.at("mFadeInWindow"), set.fadeInWindow);
   EXPECT_EQ(r.at("mFadeOutWindow"), set.fadeOutWindow);
   EXPECT_EQ(r.at("mRepetitions"), set.repetitions);
   EXPECT_EQ(r.at("mSweepChnlsNumber"), set.sweepChannels);
   EXPECT_EQ(r.at("mChannelsNumber"), set.Channels());
   EXPECT_EQ(r.at("mControlPulses"), set.pulses);
   EXPECT_EQ(r.at("mBuffersLength"), set.BuffersLength());
   EXPECT_EQ(r.at("mInverseFilterLength"), set.Ns());
   EXPECT_EQ(r.at("mSweepType"), set.sweepType);
   const nlohmann::json &d = j.at("derived");
   EXPECT_EQ(d.at("sweep_samples"), set.Ns());
   EXPECT_EQ(d.at("cycle_samples"), set.Nc());
   EXPECT_EQ(d.at("silence_samples"), set.Nc() - set.Ns());
   EXPECT_NEAR(d.at("samples_per_octave").get<double>(), set.L() / std::log2(set.f2Hz / set.f1Hz), 1e-9);
   if (set.pulses)
   {
      EXPECT_EQ(d.at("pulse_samples"), static_cast<int64_t>(std::ceil(0.007 * set.rateHz)));
      EXPECT_EQ(d.at("pulse_offset_samples"), set.Ns() + (set.Nc() - set.Ns()) / 5);
   }
   else
      EXPECT_TRUE(d.at("pulse_samples").is_null());
   ASSERT_EQ(d.at("cycle_levels_db").size(), static_cast<std::size_t>(set.repetitions));
   for (int k = 0; k < set.repetitions; ++k)
      EXPECT_NEAR(d.at("cycle_levels_db")[k].get<double>(), 20 * std::log10(set.amplitude) + k * set.deltaLdB, 1e-12);
   const std::vector<std::string> names = set.TrackNames();
   ASSERT_EQ(j.at("tracks").size(), names.size());
   for (std::size_t c = 0; c < names.size(); ++c)
   {
      const nlohmann::json &t = j.at("tracks")[c];
      EXPECT_EQ(t.at("name"), names[c]);
      EXPECT_EQ(t.at("file"), names[c] + ".wav");
      EXPECT_EQ(t.at("channel"), static_cast<int>(c) + 1);
      const int sc = set.sweepChannels;
      EXPECT_EQ(t.at("kind"), static_cast<int>(c) < sc ? "sweep" : static_cast<int>(c) == sc ? "inverse" : "pulses");
   }
}


std::string ReadFile(const fs::path &path)
{
   std::ifstream in(path, std::ios::binary);
   return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
}

TEST_F(AppTest, ListPrintsTheRegisteredEffect)
{
   const RunResult r = RunHost({"--list"}, WithoutDisplay());
   ASSERT_EQ(r.code, 0) << Describe(r);
   EXPECT_EQ(r.out, "Log Sweep Generator...\n"
                    "  identifier: LogSweepGenerator\n"
                    "  action: Logarithmic Sinus Sweep Generator\n"
                    "  description: Applied effect: Log Sweep Generator...\n"
                    "  flags: 18, extra flags: 16\n");
}

TEST_F(AppTest, DefaultSetWithOkWritesTheTwoTracksAndThePicture)
{
   const fs::path picture = dir / "tracks.png";
   const RunResult r = RunHost({"--ok", "--out", dir.string(), "--picture", picture.string()});
   ASSERT_EQ(r.code, 0) << Describe(r);
   EXPECT_EQ(Files(), (std::set<std::string>{"Sweep Channel 1.wav", "Inverse Filter.wav", "signal.json", "tracks.png"}));
   // The module's own lines go to standard error (between the progress lines);
   // standard output carries only results.
   std::string moduleLines;
   for (std::size_t at = r.err.find("elsg: "); at != std::string::npos; at = r.err.find("elsg: ", at + 1))
      if (at == 0 || r.err[at - 1] == '\n')
         moduleLines += r.err.substr(at, r.err.find('\n', at) + 1 - at);
   EXPECT_EQ(moduleLines, "elsg: INIT\nelsg: PROMPTUSER\nelsg: BEFOREGENERATE\nelsg: detected 1 tracks\n"
                          "elsg: GENERATETRACK\nelsg: GENERATETRACK\nelsg: SUCCESS\n")
      << r.err;
   EXPECT_EQ(r.out.find("elsg:"), std::string::npos) << r.out;
   for (std::size_t at = 0, end; at < r.out.size(); at = end + 1)
   {
      end = r.out.find('\n', at);
      ASSERT_NE(end, std::string::npos) << r.out;
      EXPECT_EQ(r.out.compare(at, 10, "lsg-host: "), 0) << "a line that is not lsg-host's result: " << r.out.substr(at, end - at);
   }
   ExpectSignalSet(dir, model::Record());
   ExpectSignalDescription(dir, model::Record());
   // The picture went into the set's folder, so the description lists it.
   EXPECT_EQ(nlohmann::json::parse(ReadFile(dir / "signal.json")).at("pictures"), nlohmann::json::array({"tracks.png"}));
   // PNG header: width and height of the picture, one 110-pixel row a track.
   const std::string png = ReadFile(picture);
   ASSERT_GE(png.size(), 24u);
   EXPECT_EQ(png.substr(1, 3), "PNG");
   auto be32 = [&png](std::size_t at) {
      return (static_cast<unsigned char>(png[at]) << 24) | (static_cast<unsigned char>(png[at + 1]) << 16) |
             (static_cast<unsigned char>(png[at + 2]) << 8) | static_cast<unsigned char>(png[at + 3]);
   };
   EXPECT_EQ(be32(16), 1200u);
   EXPECT_EQ(be32(20), 2u * 110u + 2u * 4u);   // two 110-pixel rows, a 4-pixel margin above and below
}

TEST_F(AppTest, SetChangesTheDialogAsAPersonWould)
{
   const RunResult r = RunHost({"--ok", "--rate", "8000", "--out", dir.string(),
                                "--set", "Start Frequency=100", "--set", "1001=3000",
                                "--set", "Duration=0.25", "--set", "Amplitude=0.8",
                                "--set", "Channels=2", "--set", "log sweep",
                                "--set", "1008=0.01", "--set", "1010=0.02", "--set", "1011=lINEAR",
                                "--set", "Duration (s or samples)=1000",   // samples: 0.125 s
                                "--set", "Number of cycles=2", "--set", "Level variation (dB/rep)=-6",
                                // A check box is ticked by naming it, as a radio button is selected.
                                "--set", "Generate control pulses on last channel"});
   ASSERT_EQ(r.code, 0) << Describe(r);
   EXPECT_EQ(Files(), (std::set<std::string>{"Sweep Channel 1.wav", "Sweep Channel 2.wav",
                                             "Inverse Filter.wav", "Pulses Channel.wav", "signal.json"}));
   ExpectSignalSet(dir, EnteredSet());
   ExpectSignalDescription(dir, EnteredSet());
   EXPECT_FALSE(nlohmann::json::parse(ReadFile(dir / "signal.json")).contains("pictures"));
}

TEST_F(AppTest, TracksOfTheProjectDecideWhichTracksAreWritten)
{
   struct Case
   {
      int tracks;
      const char *detected;
   };
   for (const Case &c : {Case{0, "elsg: detected 0 tracks\n"}, Case{3, "elsg: detected 3 tracks\n"}})
   {
      SCOPED_TRACE(c.tracks);
      fs::remove_all(dir);
      const RunResult r = RunHost({"--ok", "--rate", "8000", "--tracks", std::to_string(c.tracks),
                                   "--set", "1002=0.25", "--set", "1012=0.125", "--out", dir.string()});
      ASSERT_EQ(r.code, 0) << Describe(r);
      EXPECT_NE(r.err.find(c.detected), std::string::npos) << r.err;
      // Only the generated (selected) tracks are written; the deselected empty ones not.
      EXPECT_EQ(Files(), (std::set<std::string>{"Sweep Channel 1.wav", "Inverse Filter.wav", "signal.json"}));
      EXPECT_EQ(ReadWav(dir / "Inverse Filter.wav").samples.size(), 2000u);
   }
}

// Every fault of a run, in one table. Each must end by itself with its exit code and
// one clear message, and leave the output folder as it was: absent when it did not
// exist, or holding exactly its older take, byte for byte.
enum class Folder
{
   Absent,          // no output folder before the run
   OlderTake,       // a folder holding "Sweep Channel 1.wav" of an older take
   FolderInTheWay,  // the older take, and a folder named "Inverse Filter.wav"
   FullDisk,        // the older take on a 1 MiB file system
   ReadOnly,        // the older take on a read-only file system
   PictureFull      // the older take; the picture goes to a file system of one 4 KiB page
};

enum class When
{
   Never,
   AtTheDialog,   // once the module asked for the dialog (a person's dialog: no --ok)
   Transfer,      // at the first progress line
   Writing        // once a hidden temporary file is in the folder
};

struct FaultCase
{
   const char *what;
   std::vector<std::string> args;   // the output folder is added as --out
   int code;
   std::string message;             // said on standard error
   Folder folder = Folder::Absent;
   When when = When::Never;
   int signal = 0;
   bool withDisplay = true;
   bool oneLine = false;            // the message is the only line on standard error
   bool effectRuns = true;          // false: refused before the module's first line
   std::string alsoSays = "";
};

class FaultTest : public AppTest, public ::testing::WithParamInterface<FaultCase>
{
protected:
   void SetUp() override
   {
      // File systems a killed run of this test left mounted.
      const fs::path work = FolderOfThisTest();
      for (const char *at : {"out", "pictures"})
         umount2((work / at).c_str(), MNT_DETACH);
      AppTest::SetUp();
   }
   void TearDown() override
   {
      for (const fs::path &m : mounts)
         umount(m.c_str());
   }
   // A small file system of its own at `at`; false where this user may not mount.
   bool Mount(const fs::path &at, const char *size)
   {
      fs::create_directories(at);
      if (mount("tmpfs", at.c_str(), "tmpfs", 0, (std::string("size=") + size).c_str()) != 0)
         return false;
      mounts.push_back(at);
      return true;
   }
   std::vector<fs::path> mounts;
};

const char kOlderTake[] = "older take\n";

void PrintTo(const FaultCase &c, std::ostream *os)
{
   *os << c.what;
}

TEST_P(FaultTest, EndsWithItsCodeAndLeavesTheFolderAsItWas)
{
   const FaultCase &c = GetParam();
   const fs::path out = dir / "out";
   std::vector<std::string> args = c.args;
   if (c.folder != Folder::Absent)
   {
      const bool small = c.folder == Folder::FullDisk || c.folder == Folder::ReadOnly;
      if (small && !Mount(out, "1m"))
         GTEST_SKIP() << "cannot mount a file system here";
      fs::create_directories(out);
      std::ofstream(out / "Sweep Channel 1.wav") << kOlderTake;
      if (c.folder == Folder::FolderInTheWay)
         fs::create_directories(out / "Inverse Filter.wav");
      if (c.folder == Folder::ReadOnly && mount(nullptr, out.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
         GTEST_SKIP() << "cannot remount read-only here";
      if (c.folder == Folder::PictureFull)
      {
         if (!Mount(dir / "pictures", "4k"))
            GTEST_SKIP() << "cannot mount a file system here";
         args.push_back("--picture");
         args.push_back((dir / "pictures" / "tracks.png").string());
      }
   }
   args.push_back("--out");
   args.push_back(out.string());

   bool sent = false;
   auto send = [&sent, &c](pid_t pid) {
      if (!sent)
         kill(pid, c.signal);
      sent = true;
   };
   RunSetup setup;
   setup.withDisplay = c.withDisplay;
   if (c.when == When::AtTheDialog)
      setup.onError = [&](pid_t pid, const std::string &e) {
         if (e.find("elsg: PROMPTUSER") != std::string::npos)
            send(pid);
      };
   if (c.when == When::Transfer)
   {
      // On a terminal the bar is redrawn at every tenth of a percent: thousands of
      // writes, and a terminal holds little, so the run waits for this test to read
      // and the signal always arrives half way.
      setup.stderrTerminal = true;
      setup.onError = [&](pid_t pid, const std::string &e) {
         if (e.find("track 1/") != std::string::npos)
            send(pid);
      };
   }
   if (c.when == When::Writing)
      setup.onTick = [&](pid_t pid) {
         std::error_code ec;
         for (const auto &entry : fs::directory_iterator(out, ec))
            if (entry.path().filename().string()[0] == '.')
               send(pid);
      };
   const RunResult r = RunHost(args, setup);

   EXPECT_FALSE(r.hung) << Describe(r);
   EXPECT_EQ(r.code, c.code) << Describe(r);
   EXPECT_NE(r.err.find(c.message), std::string::npos) << Describe(r);
   if (!c.alsoSays.empty())
   {
      EXPECT_NE(r.err.find(c.alsoSays), std::string::npos) << Describe(r);
   }
   if (c.when != When::Never)
   {
      EXPECT_TRUE(sent) << "the run ended before the signal\n" << Describe(r);
   }
   if (c.oneLine)
   {
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << Describe(r);
   }
   // The module's lines are never on standard output, and only when it ran on standard error.
   EXPECT_EQ(r.out.find("elsg:"), std::string::npos) << Describe(r);
   if (!c.effectRuns)
   {
      EXPECT_EQ(r.err.find("elsg:"), std::string::npos) << Describe(r);
   }
   if (c.when == When::AtTheDialog || c.when == When::Transfer)
   {
      EXPECT_EQ(r.err.find("elsg: SUCCESS"), std::string::npos) << Describe(r);
   }
   if (c.folder == Folder::Absent)
   {
      EXPECT_FALSE(fs::exists(out)) << "the output folder was made";
      return;
   }
   std::set<std::string> expected = {"Sweep Channel 1.wav"};
   if (c.folder == Folder::FolderInTheWay)
      expected.insert("Inverse Filter.wav");
   std::set<std::string> names;
   for (const auto &entry : fs::directory_iterator(out))
      names.insert(entry.path().filename().string());
   EXPECT_EQ(names, expected);
   EXPECT_EQ(ReadFile(out / "Sweep Channel 1.wav"), kOlderTake);
   if (c.folder == Folder::PictureFull)
   {
      EXPECT_TRUE(fs::is_empty(dir / "pictures"));
   }
}

const std::string kWork = LSG_TEST_WORK_DIR;
const std::string kNotALibrary = kWork + "/not-a-library.so";

std::vector<FaultCase> FaultCases()
{
   fs::create_directories(kWork + "/modules/a-directory.so");
   std::ofstream(kWork + "/modules/empty.so");
   std::ofstream(kWork + "/modules/garbage.so") << std::string(4096, '\x9c');
   // 20 cycles: files of about 70 MB, long enough to be interrupted while written.
   const std::vector<std::string> longSet = {"--ok", "--set", "1013=20"};
   const std::vector<std::string> transfer = {"--ok", "--block", "64"};
   std::vector<FaultCase> cases = {
      // Modules lsg-host cannot use: refused in one line naming the file.
      {"missing_module", {"--ok", "--module", "/nonexistent/liblogsweep.so"}, 5, "does not exist"},
      {"not_a_library", {"--ok", "--module", kNotALibrary}, 5, "is not a shared library"},
      {"garbage_module", {"--ok", "--module", kWork + "/modules/garbage.so"}, 5,
       "module '" + kWork + "/modules/garbage.so' is not a shared library", Folder::Absent, When::Never, 0, true, true, false},
      {"empty_module", {"--ok", "--module", kWork + "/modules/empty.so"}, 5,
       "module '" + kWork + "/modules/empty.so' is not a shared library", Folder::Absent, When::Never, 0, true, true, false},
      {"directory_module", {"--ok", "--module", kWork + "/modules/a-directory.so"}, 5,
       "module '" + kWork + "/modules/a-directory.so' is not a shared library", Folder::Absent, When::Never, 0, true, true, false},
      {"no_dispatch", {"--ok", "--module", LSG_NO_DISPATCH_MODULE}, 5, "does not export ModuleDispatch",
       Folder::Absent, When::Never, 0, true, true, false},
      {"registers_nothing", {"--ok", "--module", LSG_NO_EFFECT_MODULE}, 5, "the modules registered no effect",
       Folder::Absent, When::Never, 0, true, true, false},
      {"unresolved", {"--ok", "--module", LSG_UNRESOLVED_MODULE}, 5, "unresolved symbols"},
      // Usage errors.
      {"unknown_option", {"--ok", "--frobnicate"}, 2, "unknown option '--frobnicate'"},
      {"bad_rate", {"--ok", "--rate", "44.1k"}, 2, "--rate must be a whole number"},
      {"unknown_effect", {"--ok", "--effect", "Reverb"}, 2, "no registered effect is called 'Reverb'"},
      {"unknown_control", {"--ok", "--set", "Frequency=100"}, 2, "no control \"Frequency\""},
      {"ambiguous_control", {"--ok", "--set", "Fade-out=0.2"}, 2, "\"Fade-out\" names 2 controls"},
      {"bad_choice_item", {"--ok", "--set", "1009=Kaiser"}, 2, "has no item \"Kaiser\""},
      {"bad_check_value", {"--ok", "--set", "1015=yes"}, 2, "takes 1 (ticked) or 0 (clear)"},
      // The bytes of a value that is not UTF-8 are shown, not an empty text.
      {"value_not_utf8", {"--ok", "--set", "1009=Ha\xffnn"}, 2, "\"Ha\\xFFnn\": it is not UTF-8 text"},
      {"control_not_utf8", {"--ok", "--set", "Fr\xe9quence=1"}, 2, "no control \"Fr\\xE9quence\""},
      // The effect ends the run.
      {"cancel", {"--cancel", "--set", "1002=2"}, 3, "cancelled: no file was written"},
      // The module's own sentence, then lsg-host's line with the field and the rule.
      {"zero_duration", {"--ok", "--set", "1002=0"}, 1,
       "Something strange occourred.\nCannot generate Log Sweep Signal.\n"
       "lsg-host: Duration \"0\" gives a sweep of 0 s: the sweep needs a duration other than 0\n",
       Folder::OlderTake},
      {"zero_start_frequency", {"--ok", "--set", "1000=0"}, 1,
       "Something strange occourred.\nCannot generate Log Sweep Signal.\n"
       "lsg-host: Start Frequency \"0\" and End Frequency \"22000.0\": a log sweep needs both frequencies "
       "above 0 Hz and different\n"},
      {"negative_cycles", {"--ok", "--set", "Number of cycles=-2"}, 1,
       "Cannot generate Log Sweep Signal.\nlsg-host: Number of cycles \"-2\" is negative: the number of cycles "
       "is 1 or more\n",
       Folder::OlderTake},
      // A value the field cannot take as typed is refused on the command line, naming
      // the field, the value and what it takes; the set in the folder stays.
      {"cycles_with_a_space", {"--ok", "--set", "Number of cycles=3 "}, 2,
       "lsg-host: --set \"Number of cycles=3 \": Number of cycles takes one whole number of cycles, without a "
       "sign of a fraction or spaces, not \"3 \"\n",
       Folder::OlderTake},
      {"cycles_with_a_fraction", {"--ok", "--set", "1013=2.5"}, 2,
       "--set \"1013=2.5\": Number of cycles takes one whole number of cycles", Folder::OlderTake},
      {"duration_with_a_unit", {"--ok", "--set", "Duration=5s"}, 2,
       "--set \"Duration=5s\": Duration takes a number without a unit: seconds below 100, a count of samples "
       "from 100 on, not \"5s\"",
       Folder::OlderTake},
      {"frequency_with_a_unit", {"--ok", "--set", "Start Frequency=20 Hz"}, 2,
       "--set \"Start Frequency=20 Hz\": Start Frequency takes a number of hertz, without a unit, not \"20 Hz\"",
       Folder::OlderTake},
      {"amplitude_with_a_comma", {"--ok", "--set", "1003=1,0"}, 2,
       "Amplitude takes a number, 1.0 for full scale, not \"1,0\"", Folder::OlderTake},
      {"empty_silence", {"--ok", "--set", "Silence Duration="}, 2,
       "--set \"Silence Duration=\": Duration (s or samples) takes a number without a unit", Folder::OlderTake},
      // A set without a sample never replaces the one in the folder.
      {"zero_cycles", {"--ok", "--set", "1013=0"}, 1,
       "no sample in \"Sweep Channel 1\" (a set with an empty track is not written): no file was written",
       Folder::OlderTake, When::Never, 0, true, false, true, "Number of cycles 0 is below 1"},
      {"zero_cycles_with_pulses", {"--ok", "--set", "1013=0", "--set", "1015=1", "--strict"}, 1,
       "no sample in \"Sweep Channel 1\", \"Pulses Channel\"", Folder::OlderTake},
      {"no_display", {"--ok"}, 1, "no display", Folder::Absent, When::Never, 0, false},
      {"strict_amplitude", {"--ok", "--strict", "--set", "1003=2"}, 1, "--strict: 1 warning about the set",
       Folder::OlderTake, When::Never, 0, true, false, true,
       "warning: Amplitude 2 with a level variation of 0 dB over 1 cycle peaks at +6.0 dBFS"},
      {"strict_aliasing", {"--ok", "--strict", "--rate", "8000"}, 1, "above half the project rate",
       Folder::OlderTake},
      // Folders.
      {"folder_in_the_way", {"--ok"}, 1,
       "/folder_in_the_way/out/Inverse Filter.wav': it is a folder; no file was written",
       Folder::FolderInTheWay},
      // libsndfile's text ends in a full stop, once left before the "; ".
      {"full_disk", {"--ok"}, 1, ".wav': No space left on device; no file was written", Folder::FullDisk},
      // Two cycles fill a storage block of the tracks (kept on the output folder's disk)
      // while the module hands them over.
      {"full_disk_during_the_transfer", {"--ok", "--set", "1013=2"}, 1,
       "the host could not keep the tracks: track 1 could not write its samples to disk after 786432 samples: "
       "No space left on device: no file was written",
       Folder::FullDisk, When::Never, 0, true, false, true, "message box \"Error\": Cannot create signal tracks."},
      // The tracks' block file cannot be made there: refused before the dialog.
      {"read_only", {"--ok"}, 1, "/read_only/out': Read-only file system", Folder::ReadOnly, When::Never, 0, true,
       true, false},
      {"picture_on_full_disk", {"--ok"}, 1, "tracks.png': No space left on device; no file was written",
       Folder::PictureFull},
      {"picture_folder_missing", {"--ok", "--picture", kWork + "/nowhere/p.png"}, 1,
       "its folder '" + kWork + "/nowhere' does not exist", Folder::Absent, When::Never, 0, true, true, false},
      // Stop requests: at the dialog at once, otherwise at the next block or file.
      {"sigint_at_the_dialog", {}, 4, "stopped: no file was written", Folder::OlderTake, When::AtTheDialog, SIGINT},
      {"sigterm_at_the_dialog", {}, 4, "stopped: no file was written", Folder::OlderTake, When::AtTheDialog, SIGTERM},
      {"sighup_at_the_dialog", {"--ok", "--set", "1013=2"}, 4, "stopped", Folder::Absent, When::AtTheDialog, SIGHUP},
      {"sigint_transfer", transfer, 4, "stopping at the user's request", Folder::OlderTake, When::Transfer, SIGINT,
       true, false, true, "lsg-host: message box \"Error\": Cannot create signal tracks."},
      {"sigterm_transfer", transfer, 4, "stopped: no file was written", Folder::OlderTake, When::Transfer, SIGTERM},
      {"sighup_transfer", transfer, 4, "stopped: no file was written", Folder::OlderTake, When::Transfer, SIGHUP},
      {"sigint_writing", longSet, 4, "stopped: no file was written", Folder::OlderTake, When::Writing, SIGINT},
      {"sigterm_writing", longSet, 4, "stopped: no file was written", Folder::OlderTake, When::Writing, SIGTERM},
      // Any other signal that would end the process and can be caught.
      {"sigquit_writing", longSet, 4, "stopped: no file was written", Folder::OlderTake, When::Writing, SIGQUIT},
      {"sigusr1_transfer", transfer, 4, "stopped: no file was written", Folder::OlderTake, When::Transfer, SIGUSR1},
   };
   return cases;
}

INSTANTIATE_TEST_SUITE_P(Runs, FaultTest, ::testing::ValuesIn(FaultCases()),
                         [](const ::testing::TestParamInfo<FaultCase> &info) { return std::string(info.param.what); });

TEST_F(AppTest, OutputFolderThatIsAFileFailsBeforeTheDialog)
{
   const fs::path file = dir / "a-file";
   std::ofstream(file) << "x";
   const RunResult r = RunHost({"--ok", "--out", file.string()});
   EXPECT_EQ(r.code, 1) << Describe(r);
   EXPECT_NE(r.err.find("cannot use"), std::string::npos) << Describe(r);
   EXPECT_EQ(r.out.find("elsg:"), std::string::npos);
   EXPECT_EQ(ReadFile(file), "x");
}

// A person at the shown dialog: xdotool types into the fields with real key events
// (Tab moves between controls in the dialog's order), ticks the check box with the space
// bar and presses OK with its mnemonic, Alt+O.
using PersonAtTheDialog = AppTest;

TEST_F(PersonAtTheDialog, TypesValuesAndPressesOk)
{
   RunSetup setup;
   // xdotool runs beside lsg-host, from a thread of its own, until it has pressed OK.
   std::thread person;
   lsg_test::ProgramResult typed;
   setup.beside = [&] {
      const std::string xdo = "xdotool";
      // Waits for the dialog to be mapped, gives it the keyboard, then types.
      const std::string script =
         xdo + " search --sync --onlyvisible --name 'Generate Sine Sweep' windowfocus --sync"
               " key --clearmodifiers ctrl+a type --delay 5 '100'"
               " && " + xdo + " key Tab ctrl+a type --delay 5 '3000'"       // end frequency
         " && " + xdo + " key Tab ctrl+a type --delay 5 '0.25'"             // duration
         " && " + xdo + " key Tab ctrl+a type --delay 5 '0.8'"              // amplitude
         " && " + xdo + " key Tab Tab Tab ctrl+a type --delay 5 '0.01'"     // channels, sweep type, fade-in
         " && " + xdo + " key Tab Tab ctrl+a type --delay 5 '0.02'"         // fade-in window, fade-out
         " && " + xdo + " key Tab Tab ctrl+a type --delay 5 '1000'"         // fade-out window, silence
         " && " + xdo + " key Tab ctrl+a type --delay 5 '2'"                // cycles
         " && " + xdo + " key Tab ctrl+a minus 6"                           // level variation
         " && " + xdo + " key Tab space"                                    // control pulses
         " && " + xdo + " key alt+o";
      person = std::thread([&typed, script] {
         lsg_test::ProgramOptions options;
         options.timeoutS = kHangLimitS;
         typed = lsg_test::RunProgram("/bin/sh", {"-c", script}, options);
      });
   };
   const RunResult r = RunHost({"--rate", "8000", "--out", dir.string()}, setup);
   if (person.joinable())
      person.join();
   EXPECT_EQ(typed.code, 0) << "xdotool: " << typed.Describe();
   ASSERT_EQ(r.code, 0) << Describe(r);
   model::Record set = EnteredSet();
   set.sweepChannels = 1;   // choices left as they are: one channel, Hann fade-out
   set.fadeOutWindow = kHannWindow;
   EXPECT_EQ(Files(), (std::set<std::string>{"Sweep Channel 1.wav", "Inverse Filter.wav", "Pulses Channel.wav", "signal.json"}));
   ExpectSignalSet(dir, set);
   ExpectSignalDescription(dir, set);
}

// ---- What a user sees around a run that succeeds.

TEST_F(AppTest, WithoutOutItSaysThatNothingIsWritten)
{
   const RunResult r = RunHost({"--ok", "--rate", "8000", "--set", "1002=0.25", "--set", "1012=0.125"});
   ASSERT_EQ(r.code, 0) << Describe(r);
   EXPECT_NE(r.err.find("lsg-host: nothing written (give --out DIR)\n"), std::string::npos) << Describe(r);
   EXPECT_TRUE(Files().empty());
}

// With standard output closed the display connection would take descriptor 1 and the
// module's lines would go into it: the run hung.
TEST_F(AppTest, ClosedStandardOutputDoesNotHangTheRun)
{
   RunSetup setup;
   setup.closeStdout = true;
   const RunResult r = RunHost({"--ok", "--rate", "8000", "--set", "1002=0.25", "--out", dir.string()}, setup);
   ASSERT_FALSE(r.hung) << Describe(r);
   EXPECT_EQ(r.code, 0) << Describe(r);
   EXPECT_EQ(Files(), (std::set<std::string>{"Sweep Channel 1.wav", "Inverse Filter.wav", "signal.json"}));
}

TEST_F(AppTest, IdenticalRunsGiveIdenticalBytes)
{
   const std::vector<std::string> set = {"--ok", "--rate", "8000", "--set", "1002=0.25", "--set", "1015=1",
                                         "--picture"};
   std::map<std::string, std::string> first;
   for (int run = 0; run < 2; ++run)
   {
      const fs::path out = dir / ("run" + std::to_string(run));
      std::vector<std::string> args = set;
      args.push_back((out / "tracks.png").string());
      args.push_back("--out");
      args.push_back(out.string());
      const RunResult r = RunHost(args);
      ASSERT_EQ(r.code, 0) << Describe(r);
      std::size_t files = 0;
      for (const auto &entry : fs::directory_iterator(out))
      {
         const std::string name = entry.path().filename().string();
         ++files;
         if (run == 0)
            first[name] = ReadFile(entry.path());
         else
            EXPECT_TRUE(first[name] == ReadFile(entry.path())) << name << " differs between the runs";
      }
      EXPECT_GE(files, 4u);
      if (run == 0)
         sleep(1);   // a time stamp in any file would now differ
   }
}

// A three-channel set with pulses and its description lie in the folder; a new
// one-channel set replaces all of it, and the user's own file stays.
TEST_F(AppTest, ANewSetReplacesTheEarlierSetAsAWhole)
{
   for (const char *name : {"Sweep Channel 1.wav", "Sweep Channel 2.wav", "Sweep Channel 3.wav",
                            "Inverse Filter.wav", "Pulses Channel.wav", "tracks.png", "notes.txt"})
      std::ofstream(dir / name) << "earlier";
   const std::string earlier = R"({"format": "lsg-signal", "version": 1, "rate_hz": 48000, "tracks": [
      {"name": "Sweep Channel 1", "file": "Sweep Channel 1.wav", "kind": "sweep", "channel": 1},
      {"name": "Sweep Channel 2", "file": "Sweep Channel 2.wav", "kind": "sweep", "channel": 2},
      {"name": "Sweep Channel 3", "file": "Sweep Channel 3.wav", "kind": "sweep", "channel": 3},
      {"name": "Inverse Filter", "file": "Inverse Filter.wav", "kind": "inverse", "channel": 4},
      {"name": "Pulses Channel", "file": "Pulses Channel.wav", "kind": "pulses", "channel": 5}],
      "pictures": ["tracks.png"]})";
   std::ofstream(dir / "signal.json") << earlier;
   const RunResult r = RunHost({"--ok", "--rate", "8000", "--set", "1002=0.25", "--out", dir.string()});
   ASSERT_EQ(r.code, 0) << Describe(r);
   std::set<std::string> files = Files();
   // The run describes its own set: the new description, not the old one.
   EXPECT_EQ(files.erase("signal.json"), 1u);
   EXPECT_NE(ReadFile(dir / "signal.json"), earlier);
   EXPECT_EQ(files, (std::set<std::string>{"Sweep Channel 1.wav", "Inverse Filter.wav", "notes.txt"}));
   EXPECT_EQ(ReadFile(dir / "notes.txt"), "earlier");
   // One cycle of a 0.25 s sweep and the default 8 s of silence at 8000 Hz.
   EXPECT_EQ(ReadWav(dir / "Sweep Channel 1.wav").samples.size(), 66000u);
}

// A playback file inside the output folder belongs to the set: signal.json lists it, so
// a later run without one removes it with the rest of the earlier set.
TEST_F(AppTest, APlaybackFileInTheOutputFolderGoesWithItsSet)
{
   const std::vector<std::string> run = {"--ok", "--rate", "8000", "--set", "1002=0.25", "--set", "1012=0.125",
                                         "--out", dir.string()};
   std::vector<std::string> withPlayback = run;
   withPlayback.insert(withPlayback.end(), {"--playback", (dir / "play.wav").string()});
   RunResult r = RunHost(withPlayback);
   ASSERT_EQ(r.code, 0) << Describe(r);
   EXPECT_EQ(nlohmann::json::parse(ReadFile(dir / "signal.json")).at("playback"), "play.wav");
   EXPECT_EQ(Files(), (std::set<std::string>{"Sweep Channel 1.wav", "Inverse Filter.wav", "play.wav", "signal.json"}));

   r = RunHost(run);
   ASSERT_EQ(r.code, 0) << Describe(r);
   EXPECT_EQ(Files(), (std::set<std::string>{"Sweep Channel 1.wav", "Inverse Filter.wav", "signal.json"}));
   EXPECT_FALSE(nlohmann::json::parse(ReadFile(dir / "signal.json")).contains("playback"));
}

// Values no user wants written but that give a signal are written as the module stores
// them, with a warning that names the value and what it does.
TEST_F(AppTest, WarnsAboutTheEnteredSetAndStillWritesIt)
{
   const RunResult r = RunHost({"--ok", "--rate", "8000", "--set", "1002=1", "--set", "1003=0.5", "--set", "1013=3",
                                "--set", "1014=6", "--set", "Silence Duration=-0.5", "--out", dir.string()});
   ASSERT_EQ(r.code, 0) << Describe(r);
   EXPECT_NE(r.err.find("warning: Amplitude 0.5 with a level variation of 6 dB over 3 cycles peaks at +6.0 dBFS"),
             std::string::npos) << Describe(r);
   EXPECT_NE(r.err.find("warning: Silence duration -0.5 s is negative"), std::string::npos) << Describe(r);
   EXPECT_NE(r.err.find("warning: End Frequency 22000 Hz is above half the project rate (4000 Hz at 8000 Hz)"),
             std::string::npos);
   // What the warnings say: cycles of (1 − 0.5) s, the sweep cut off by the next one,
   // and the third at 0.5 × 10^(12/20) = 1.995 beyond full scale.
   const WavFile sweep = ReadWav(dir / "Sweep Channel 1.wav");
   ASSERT_EQ(sweep.samples.size(), 3u * 4000u);
   float peak = 0;
   for (float s : sweep.samples)
      peak = std::max(peak, std::fabs(s));
   EXPECT_NEAR(peak, 0.5 * std::pow(10.0, 12.0 / 20.0), 0.01);
}

// Controls named as they are grouped in the dialog, and the windows in their usual
// spelling.
TEST_F(AppTest, GroupNamesAndUsualWindowSpellingsNameTheControls)
{
   const RunResult r = RunHost({"--ok", "--rate", "8000", "--set", "Silence Duration=0.5", "--set",
                                "sweep duration=0.25", "--set", "1009=Blackman", "--set", "1011=Blackman-Harris",
                                "--out", dir.string()});
   ASSERT_EQ(r.code, 0) << Describe(r);
   const nlohmann::json record = nlohmann::json::parse(ReadFile(dir / "signal.json")).at("record");
   EXPECT_EQ(record.at("mSilenceDuration").get<double>(), 0.5);
   EXPECT_EQ(record.at("mSweepDuration").get<double>(), 0.25);
   EXPECT_EQ(record.at("mFadeInWindow"), 6);    // Blackmann, the seventh entry
   EXPECT_EQ(record.at("mFadeOutWindow"), 7);   // Black/Harris
   EXPECT_EQ(ReadWav(dir / "Sweep Channel 1.wav").samples.size(), 6000u);   // (0.25 + 0.5) s at 8000 Hz
}

// In a log, a line at the start of each track and at each quarter, however few blocks
// the track takes (the default set: 4 and 2); on a terminal the bar starts at 0 %.
TEST_F(AppTest, ProgressSaysTheStartAndEachQuarterOfEveryTrack)
{
   const RunResult log = RunHost({"--ok"});
   ASSERT_EQ(log.code, 0) << Describe(log);
   std::string lines;
   for (std::size_t at = 0, end; at < log.err.size(); at = end + 1)
   {
      end = log.err.find('\n', at);
      ASSERT_NE(end, std::string::npos) << log.err;
      if (log.err.compare(at, 6, "track ") == 0)
         lines += log.err.substr(at, end + 1 - at);
   }
   std::string expected;
   for (const char *track : {"track 1/2: ", "track 2/2: "})
      for (const char *percent : {"0%", "25%", "50%", "75%", "100%"})
         expected += std::string(track) + percent + "\n";
   EXPECT_EQ(lines, expected) << log.err;

   RunSetup setup;
   setup.stderrTerminal = true;
   const RunResult terminal = RunHost({"--ok"}, setup);
   ASSERT_EQ(terminal.code, 0) << Describe(terminal);
   for (const char *track : {"track 1/2", "track 2/2"})
      EXPECT_NE(terminal.err.find(std::string("\r") + track + " [" + std::string(40, '.') + "]   0.0%"),
                std::string::npos)
         << terminal.err;
}

TEST_F(AppTest, ControlsListsEveryControlAfterTheSetValuesAndWritesNothing)
{
   const RunResult r = RunHost({"--controls", "--set", "1009=hAnN", "--set", "Pink Sweep", "--set",
                                "Generate control pulses on last channel", "--out", dir.string()});
   ASSERT_EQ(r.code, 0) << Describe(r);
   for (const char *line :
        {"1000 \"Start Frequency\" (text field): \"22.0\"; --set names: \"1000\", \"Start Frequency\", "
         "\"Sweep Start Frequency\"\n",
         "1002 \"Duration\" (text field): \"10.0\"; --set names: \"1002\", \"Duration\", \"Sweep Duration\"\n",
         "1004 \"Channels\" (choice): \"1\" of \"1\", \"2\", \"3\", \"4\", \"5\", \"6\", \"7\", \"8\"; --set names: "
         "\"1004\", \"Channels\", \"Sweep Channels\"\n",
         "1006 \"Log Sweep\" (radio button): not selected; --set names: \"1006\", \"Log Sweep\"\n",
         "1007 \"Pink Sweep\" (radio button): selected; --set names: \"1007\", \"Pink Sweep\"\n",
         "1009 \"Fade-in\" (choice): \"Hann\" of \"Rectangular\", \"Hamming\", \"Hann\",",
         // "Fade-in" names two controls: only the ID names each.
         "\"Log\"; --set names: \"1009\"\n",
         "1012 \"Duration (s or samples)\" (text field): \"8.0\"; --set names: \"1012\", "
         "\"Duration (s or samples)\", \"Silence Duration (s or samples)\", \"Silence Duration\"\n",
         "1015 \"Generate control pulses on last channel\" (check box): 1 (ticked); --set names: \"1015\", "
         "\"Generate control pulses on last channel\"\n"})
      EXPECT_NE(r.out.find(line), std::string::npos) << line << Describe(r);
   // Standard output is the list alone: one line a control, each starting with its ID.
   int listed = 0;
   for (std::size_t at = 0, end; at < r.out.size(); at = end + 1)
   {
      end = r.out.find('\n', at);
      ASSERT_NE(end, std::string::npos) << r.out;
      EXPECT_EQ(r.out.compare(at, 2, "10"), 0) << r.out.substr(at, end - at);
      ++listed;
   }
   EXPECT_EQ(listed, 16) << r.out;
   EXPECT_FALSE(fs::exists(dir / "Sweep Channel 1.wav"));
}

// Help and version on standard output, exit 0, before any module is loaded; the joined
// form of an option gives the same run as the separate one.
TEST_F(AppTest, HelpVersionAndTheJoinedForm)
{
   const RunSetup noDisplay = WithoutDisplay();
   for (const char *option : {"--help", "-h"})
   {
      const RunResult help = RunHost({option, "--module", "/nonexistent.so"}, noDisplay);
      EXPECT_EQ(help.code, 0) << Describe(help);
      EXPECT_EQ(help.out.rfind("Usage: lsg-host [OPTION]...\n", 0), 0u) << help.out;
      for (const char *word : {"  --rate HZ ", "  --quiet, -q ", "--name=VALUE", "Exit status:", "  5  a module"})
         EXPECT_NE(help.out.find(word), std::string::npos) << word;
   }
   const RunResult version = RunHost({"--version"}, noDisplay);
   EXPECT_EQ(version.code, 0);
   EXPECT_EQ(version.out, std::string("lsg-host ") + LSG_VERSION + "\n");
   const RunResult joined = RunHost({"--ok", "--rate=8000", "--set=1002=0.25", "--out=" + dir.string()});
   ASSERT_EQ(joined.code, 0) << Describe(joined);
   EXPECT_EQ(ReadWav(dir / "Inverse Filter.wav").samples.size(), 2000u);
   const RunResult flagWithValue = RunHost({"--ok", "--strict=yes"}, noDisplay);
   EXPECT_EQ(flagWithValue.code, 2);
   EXPECT_EQ(flagWithValue.err, "lsg-host: option --strict takes no value, not 'yes'\nTry 'lsg-host --help'.\n");
}

TEST_F(AppTest, QuietKeepsStandardOutputForTheReport)
{
   const RunResult r = RunHost({"--ok", "--quiet", "--rate", "8000", "--set", "1002=0.25", "--out", dir.string()});
   ASSERT_EQ(r.code, 0) << Describe(r);
   EXPECT_EQ(r.out.find("elsg:"), std::string::npos) << r.out;
   EXPECT_NE(r.out.find("lsg-host: wrote " + (dir / "Sweep Channel 1.wav").string() + "\n"), std::string::npos)
      << r.out;
   EXPECT_NE(r.out.find("lsg-host: 2 tracks, generated duration"), std::string::npos) << r.out;
   // Neither the module's lines nor progress on standard error.
   EXPECT_EQ(r.err.find("elsg:"), std::string::npos) << r.err;
   EXPECT_EQ(r.err.find("track 1/"), std::string::npos) << r.err;
}

// In a log, a few plain lines a track; on a terminal, the bar redrawn in place.
TEST_F(AppTest, ProgressIsABarOnATerminalAndAFewLinesInALog)
{
   const std::vector<std::string> args = {"--ok", "--rate", "8000", "--block", "64", "--set", "1002=2"};
   const RunResult log = RunHost(args);
   ASSERT_EQ(log.code, 0) << Describe(log);
   EXPECT_EQ(log.err.find('\r'), std::string::npos);
   EXPECT_EQ(log.err.find('['), std::string::npos);
   for (int track : {1, 2})
   {
      const std::string prefix = "track " + std::to_string(track) + "/2: ";
      int lines = 0;
      for (std::size_t at = log.err.find(prefix); at != std::string::npos; at = log.err.find(prefix, at + 1))
         ++lines;
      EXPECT_GE(lines, 2) << log.err;
      EXPECT_LE(lines, 5) << log.err;
   }
   EXPECT_NE(log.err.find("track 1/2: 100%\n"), std::string::npos) << log.err;

   RunSetup setup;
   setup.stderrTerminal = true;
   const RunResult terminal = RunHost(args, setup);
   ASSERT_EQ(terminal.code, 0) << Describe(terminal);
   EXPECT_NE(terminal.err.find("\rtrack 1/2 [#"), std::string::npos);
   EXPECT_NE(terminal.err.find("] 100.0%\n"), std::string::npos);
}

// A text of 10,000 characters goes in at once and ends as typing would: its event sees
// the whole text, which the seconds-or-samples rule reads as 0.25 s.
TEST_F(AppTest, ALongTextIsSetInOneStepWithTheSameResult)
{
   const std::string duration = std::string(9996, '0') + "0.25";
   const RunResult r = RunHost({"--ok", "--rate", "8000", "--set", "1002=" + duration, "--out", dir.string()});
   ASSERT_FALSE(r.hung) << Describe(r);
   ASSERT_EQ(r.code, 0) << Describe(r);
   EXPECT_EQ(ReadWav(dir / "Inverse Filter.wav").samples.size(), 2000u);
}

TEST_F(AppTest, AModuleGivenTwiceIsLoadedOnce)
{
   const std::string module = (fs::path(LSG_HOST_PATH).parent_path() / "liblogsweep.so").string();
   const RunResult r = RunHost({"--list", "--module", module, "--module", module}, WithoutDisplay());
   ASSERT_EQ(r.code, 0) << Describe(r);
   EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 5) << r.out;
}

// In a shared folder somebody plants links where the temporary files of an earlier
// version would be, for the very process that is about to run (ln -s ...; exec
// lsg-host): the file linked to stays as it was, and no link is followed or left broken.
TEST_F(AppTest, LinksPlantedInTheOutputFolderAreNeverFollowed)
{
   const fs::path victim = dir / "victim.txt";
   std::ofstream(victim) << "victim";
   const fs::path shared = dir / "shared";
   fs::create_directories(shared);
   RunSetup setup;
   setup.inChild = [&] {
      const std::string pid = std::to_string(getpid());
      for (const char *name : {"Sweep Channel 1.wav", "Inverse Filter.wav"})
         if (symlink(victim.c_str(), (shared / ("." + std::string(name) + ".partial-" + pid)).c_str()) != 0)
            _exit(126);
   };
   const RunResult r = RunHost({"--ok", "--rate", "8000", "--set", "1002=0.25", "--out", shared.string()}, setup);
   ASSERT_EQ(r.code, 0) << Describe(r);
   EXPECT_EQ(ReadFile(victim), "victim");
   std::size_t links = 0;
   for (const auto &entry : fs::directory_iterator(shared))
      if (fs::is_symlink(entry.symlink_status()))
         ++links;
   EXPECT_EQ(links, 2u);
   EXPECT_EQ(ReadWav(shared / "Sweep Channel 1.wav").samples.size(), 66000u);
}
