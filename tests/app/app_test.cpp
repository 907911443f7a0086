// lsg-host as its users run it, as a separate process under Xvfb: listing, every
// failure path of a run without a person (each must end by itself with its exit code),
// the signal set chosen with --set and with real key presses in the shown dialog, read
// back from the WAV files and checked against the formulas, and a run stopped half way.
#include "signal_model.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sndfile.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{
// A run that has not ended by then is waiting for somebody, which is the fault.
const int kHangLimitS = 30;

struct RunResult
{
   int code = -1;        // exit status, or -1 when killed
   bool hung = false;
   std::string out, err;
};

struct RunSetup
{
   bool withDisplay = true;
   // Called with the standard error read so far; may act on the process (signals).
   std::function<void(pid_t, const std::string &)> onError;
   // Run next to the process once it has started (for example xdotool).
   std::function<void()> beside;
};

RunResult RunHost(const std::vector<std::string> &args, const RunSetup &setup = RunSetup())
{
   int outPipe[2], errPipe[2];
   if (pipe(outPipe) != 0 || pipe(errPipe) != 0)
      return RunResult();
   const pid_t pid = fork();
   if (pid == 0)
   {
      dup2(outPipe[1], 1);
      dup2(errPipe[1], 2);
      close(outPipe[0]);
      close(errPipe[0]);
      close(outPipe[1]);
      close(errPipe[1]);
      if (!setup.withDisplay)
         unsetenv("DISPLAY");
      std::vector<char *> argv;
      argv.push_back(const_cast<char *>(LSG_HOST_PATH));
      for (const std::string &a : args)
         argv.push_back(const_cast<char *>(a.c_str()));
      argv.push_back(nullptr);
      execv(LSG_HOST_PATH, argv.data());
      _exit(127);
   }
   close(outPipe[1]);
   close(errPipe[1]);
   if (setup.beside)
      setup.beside();

   RunResult result;
   const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kHangLimitS);
   bool outOpen = true, errOpen = true;
   while (outOpen || errOpen)
   {
      if (std::chrono::steady_clock::now() > deadline)
      {
         result.hung = true;
         kill(pid, SIGKILL);
         break;
      }
      pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
      if (poll(fds, 2, 200) <= 0)
         continue;
      char buffer[4096];
      for (int i = 0; i < 2; ++i)
      {
         if (!(fds[i].revents & (POLLIN | POLLHUP)))
            continue;
         const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
         bool &open = i == 0 ? outOpen : errOpen;
         if (n <= 0)
         {
            open = false;
            continue;
         }
         (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
         if (i == 1 && setup.onError)
            setup.onError(pid, result.err);
      }
   }
   close(outPipe[0]);
   close(errPipe[0]);
   int status = 0;
   waitpid(pid, &status, 0);
   result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
   return result;
}

std::string Describe(const RunResult &r)
{
   return "exit " + std::to_string(r.code) + (r.hung ? " (killed: it did not end)" : "") +
          "\n--- stdout\n" + r.out + "\n--- stderr\n" + r.err;
}

// A fresh, empty folder for one test's files.
class AppTest : public ::testing::Test
{
protected:
   void SetUp() override
   {
      const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
      dir = fs::path(LSG_TEST_WORK_DIR) / (std::string(info->test_suite_name()) + "." + info->name());
      fs::remove_all(dir);
      fs::create_directories(dir);
   }
   std::set<std::string> Files() const
   {
      std::set<std::string> names;
      for (const auto &entry : fs::directory_iterator(dir))
         names.insert(entry.path().filename().string());
      return names;
   }
   fs::path dir;
};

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

// The set the tests enter: 8000 Hz, two sweep channels of two cycles, -6 dB a cycle,
// pulses, a Hann fade-in and a linear fade-out.
model::Record EnteredSet()
{
   model::Record s;
   s.rateHz = 8000;
   s.f1Hz = 100;
   s.f2Hz = 3000;
   s.sweepS = 0.25;
   s.amplitude = 0.8;
   s.silenceS = 0.125;
   s.repetitions = 2;
   s.deltaLdB = -6;
   s.fadeInS = 0.01;
   s.fadeOutS = 0.02;
   s.fadeOutWindow = kLinearWindow;
   s.sweepChannels = 2;
   s.pulses = true;
   return s;
}

std::string ReadFile(const fs::path &path)
{
   std::ifstream in(path, std::ios::binary);
   return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
}

TEST_F(AppTest, ListPrintsTheRegisteredEffect)
{
   const RunResult r = RunHost({"--list"}, RunSetup{false, nullptr, nullptr});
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
   EXPECT_NE(r.out.find("elsg: INIT\nelsg: PROMPTUSER\nelsg: BEFOREGENERATE\nelsg: detected 1 tracks\n"
                        "elsg: GENERATETRACK\nelsg: GENERATETRACK\nelsg: SUCCESS\n"),
             std::string::npos)
      << r.out;
   ExpectSignalSet(dir, model::Record());
   ExpectSignalDescription(dir, model::Record());
   // PNG header: width and height of the picture, one 96-pixel row a track.
   const std::string png = ReadFile(picture);
   ASSERT_GE(png.size(), 24u);
   EXPECT_EQ(png.substr(1, 3), "PNG");
   auto be32 = [&png](std::size_t at) {
      return (static_cast<unsigned char>(png[at]) << 24) | (static_cast<unsigned char>(png[at + 1]) << 16) |
             (static_cast<unsigned char>(png[at + 2]) << 8) | static_cast<unsigned char>(png[at + 3]);
   };
   EXPECT_EQ(be32(16), 1200u);
   EXPECT_EQ(be32(20), 2u * 96u);
}

TEST_F(AppTest, SetChangesTheDialogAsAPersonWould)
{
   const RunResult r = RunHost({"--ok", "--rate", "8000", "--out", dir.string(),
                                "--set", "Start Frequency=100", "--set", "1001=3000",
                                "--set", "Duration=0.25", "--set", "Amplitude=0.8",
                                "--set", "Channels=2", "--set", "log sweep",
                                "--set", "1008=0.01", "--set", "1010=0.02", "--set", "1011=Linear",
                                "--set", "Duration (s or samples)=1000",   // samples: 0.125 s
                                "--set", "Number of cycles=2", "--set", "Level variation (dB/rep)=-6",
                                "--set", "Generate control pulses on last channel=1"});
   ASSERT_EQ(r.code, 0) << Describe(r);
   EXPECT_EQ(Files(), (std::set<std::string>{"Sweep Channel 1.wav", "Sweep Channel 2.wav",
                                             "Inverse Filter.wav", "Pulses Channel.wav", "signal.json"}));
   ExpectSignalSet(dir, EnteredSet());
   ExpectSignalDescription(dir, EnteredSet());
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
      EXPECT_NE(r.out.find(c.detected), std::string::npos) << r.out;
      // Only the generated (selected) tracks are written; the deselected empty ones not.
      EXPECT_EQ(Files(), (std::set<std::string>{"Sweep Channel 1.wav", "Inverse Filter.wav", "signal.json"}));
      EXPECT_EQ(ReadWav(dir / "Inverse Filter.wav").samples.size(), 2000u);
   }
}

// Every way a run without a person can fail ends by itself, with its code and one
// clear sentence, and writes no file.
struct FailureCase
{
   const char *what;
   std::vector<std::string> args;
   int code;
   const char *message;
   bool withDisplay;
};

class FailurePathTest : public AppTest, public ::testing::WithParamInterface<FailureCase>
{
};

TEST_P(FailurePathTest, EndsWithItsCodeAndWritesNothing)
{
   const FailureCase &c = GetParam();
   std::vector<std::string> args = c.args;
   args.push_back("--out");
   args.push_back((dir / "out").string());
   const RunResult r = RunHost(args, RunSetup{c.withDisplay, nullptr, nullptr});
   EXPECT_FALSE(r.hung) << Describe(r);
   EXPECT_EQ(r.code, c.code) << Describe(r);
   EXPECT_NE(r.err.find(c.message), std::string::npos) << Describe(r);
   const fs::path out = dir / "out";
   EXPECT_TRUE(!fs::exists(out) || fs::is_empty(out));
}

const std::string kNotALibrary = std::string(LSG_TEST_WORK_DIR) + "/not-a-library.so";

INSTANTIATE_TEST_SUITE_P(
   Runs, FailurePathTest,
   ::testing::Values(
      FailureCase{"missing_module", {"--ok", "--module", "/nonexistent/liblogsweep.so"}, 5, "does not exist", true},
      FailureCase{"not_a_library", {"--ok", "--module", kNotALibrary}, 5, "is not a shared library", true},
      FailureCase{"no_dispatch", {"--ok", "--module", LSG_NO_DISPATCH_MODULE}, 5, "does not export ModuleDispatch", true},
      FailureCase{"unresolved", {"--ok", "--module", LSG_UNRESOLVED_MODULE}, 5, "unresolved symbols", true},
      FailureCase{"unknown_option", {"--ok", "--frobnicate"}, 2, "unknown option '--frobnicate'", true},
      FailureCase{"bad_rate", {"--ok", "--rate", "44.1k"}, 2, "--rate must be a whole number", true},
      FailureCase{"unknown_effect", {"--ok", "--effect", "Reverb"}, 2, "no registered effect is called 'Reverb'", true},
      FailureCase{"unknown_control", {"--ok", "--set", "Frequency=100"}, 2, "no control \"Frequency\"", true},
      FailureCase{"ambiguous_control", {"--ok", "--set", "Fade-out=0.2"}, 2, "\"Fade-out\" names 2 controls", true},
      FailureCase{"bad_choice_item", {"--ok", "--set", "1009=Kaiser"}, 2, "has no item \"Kaiser\"", true},
      FailureCase{"bad_check_value", {"--ok", "--set", "1015=yes"}, 2, "takes 1 (ticked) or 0 (clear)", true},
      FailureCase{"cancel", {"--cancel", "--set", "1002=2"}, 3, "cancelled", true},
      FailureCase{"zero_duration", {"--ok", "--set", "1002=0"}, 1,
                  "Something strange occourred.\nCannot generate Log Sweep Signal.", true},
      FailureCase{"zero_start_frequency", {"--ok", "--set", "1000=0"}, 1, "Something strange occourred.", true},
      FailureCase{"no_display", {"--ok"}, 1, "no display", false}),
   [](const ::testing::TestParamInfo<FailureCase> &info) { return std::string(info.param.what); });

TEST_F(AppTest, OutputFolderThatIsAFileFailsBeforeTheDialog)
{
   const fs::path file = dir / "a-file";
   std::ofstream(file) << "x";
   const RunResult r = RunHost({"--ok", "--out", file.string()});
   EXPECT_EQ(r.code, 1) << Describe(r);
   EXPECT_NE(r.err.find("cannot use"), std::string::npos) << Describe(r);
   EXPECT_EQ(r.out.find("elsg:"), std::string::npos);
}

TEST_F(AppTest, CtrlCHalfWayStopsAndLeavesNoFileAndReplacesNone)
{
   // An older file of the same name must survive the stopped run.
   const fs::path old = dir / "Sweep Channel 1.wav";
   std::ofstream(old) << "older take";
   bool sent = false;
   RunSetup setup;
   // Small blocks give thousands of progress updates on standard error; while the test
   // does not read them the pipe fills and the run cannot end, so the interrupt sent at
   // the first update always arrives half way.
   setup.onError = [&sent](pid_t pid, const std::string &err) {
      if (!sent && err.find("track 1/") != std::string::npos)
      {
         sent = true;
         kill(pid, SIGINT);
      }
   };
   const RunResult r = RunHost({"--ok", "--block", "16", "--set", "Channels=3", "--out", dir.string()}, setup);
   ASSERT_TRUE(sent) << Describe(r);
   EXPECT_EQ(r.code, 4) << Describe(r);
   EXPECT_NE(r.err.find("stopping at the user's request"), std::string::npos);
   EXPECT_NE(r.err.find("lsg-host: message box \"Error\": Cannot create signal tracks."), std::string::npos)
      << Describe(r);
   EXPECT_EQ(r.out.find("elsg: SUCCESS"), std::string::npos);
   EXPECT_EQ(Files(), std::set<std::string>{"Sweep Channel 1.wav"});
   EXPECT_EQ(ReadFile(old), "older take");
}

// A person at the shown dialog: xdotool types into the fields with real key events
// (Tab moves between controls in the dialog's order), ticks the check box with the space
// bar and presses OK with its mnemonic, Alt+O.
using PersonAtTheDialog = AppTest;

TEST_F(PersonAtTheDialog, TypesValuesAndPressesOk)
{
   RunSetup setup;
   setup.beside = [] {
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
      if (std::system(("(" + script + ") >/dev/null 2>&1 &").c_str()) != 0)
         ADD_FAILURE() << "cannot start xdotool";
   };
   const RunResult r = RunHost({"--rate", "8000", "--out", dir.string()}, setup);
   ASSERT_EQ(r.code, 0) << Describe(r);
   model::Record set = EnteredSet();
   set.sweepChannels = 1;   // choices left as they are: one channel, Hann fade-out
   set.fadeOutWindow = kHannWindow;
   EXPECT_EQ(Files(), (std::set<std::string>{"Sweep Channel 1.wav", "Inverse Filter.wav", "Pulses Channel.wav", "signal.json"}));
   ExpectSignalSet(dir, set);
   ExpectSignalDescription(dir, set);
}
