// lsg-simulate as a user runs it: a set of WAVs written here with known impulses, a
// JSON description, and the recording read back; help, version, usage errors, and
// every refused input leaving no file behind.
#include "resource_limit.h"
#include "run_program.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{
using RunResult = lsg_test::ProgramResult;

// A file that cannot be opened gives an empty string, so a comparison with known text fails when
// the file is gone, but a comparison of two missing files would succeed.
std::string Slurp(const fs::path &p)
{
   std::ifstream in(p);
   std::stringstream s;
   s << in.rdbuf();
   return s.str();
}

// lsg-simulate with `args` in the folder `work`; `inChild` prepares its process (a
// resource limit).
RunResult RunSimulate(const std::vector<std::string> &args, const fs::path &work,
                      std::function<void()> inChild = nullptr)
{
   lsg_test::ProgramOptions options;
   // Relative names in the arguments are resolved in this folder, which lets the tests pass short
   // names and look for the same short names in the messages.
   options.workDir = work.string();
   options.inChild = std::move(inChild);
   return lsg_test::RunProgram(LSG_SIMULATE_PATH, args, options);
}

// `samples` is interleaved, and the number of frames is its size divided by `channels`: four
// values in two channels make two frames.
void WriteWav(const fs::path &path, const std::vector<float> &samples, int rateHz, int channels = 1)
{
   SF_INFO info{};
   info.samplerate = rateHz;
   info.channels = channels;
   info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
   SNDFILE *f = sf_open(path.c_str(), SFM_WRITE, &info);
   ASSERT_NE(f, nullptr) << path;
   sf_writef_float(f, samples.data(), static_cast<sf_count_t>(samples.size() / static_cast<size_t>(channels)));
   sf_close(f);
}

struct Wav
{
   // Zeroed because sf_open expects the format field to be 0 when it opens an ordinary file for
   // reading.
   SF_INFO info{};
   std::vector<float> samples;   // interleaved
   float At(size_t frame, int channel) const
   {
      // Frame 60 of channel 1 in a two-channel file is at index 60 * 2 + 1 = 121. There is no
      // range check, so a test asserts the channel count before it calls this.
      return samples[frame * static_cast<size_t>(info.channels) + static_cast<size_t>(channel)];
   }
};

// A file that cannot be opened gives back no samples and raises no test failure here; the caller's
// checks of channels and frames have to catch it.
Wav ReadWav(const fs::path &path)
{
   Wav w;
   SNDFILE *f = sf_open(path.c_str(), SFM_READ, &w.info);
   if (!f)
      return w;
   w.samples.resize(static_cast<size_t>(w.info.frames * w.info.channels));
   sf_readf_float(f, w.samples.data(), w.info.frames);
   sf_close(f);
   return w;
}

// `at` must be below `samples`, since the index is not checked.
std::vector<float> Impulse(size_t samples, size_t at, float value = 1.0f)
{
   std::vector<float> x(samples, 0.0f);
   x[at] = value;
   return x;
}

// The literals in kBadRuns depend on this rate and on kSetSamples: (10^9 + 1000 + 1) / 8000 gives
// the 125000.1251 s expected there. Change them together.
const int kRateHz = 8000;
const size_t kSetSamples = 1000;

// Gives each test a fresh folder holding a small sweep set and one impulse response. A test then
// writes the description with Describe, runs the program in that folder, and uses Outputs to see
// what the run left behind besides the inputs.
class SimulateCli : public ::testing::Test
{
protected:
   void SetUp() override
   {
      mWork = fs::path(LSG_TEST_WORK_DIR) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
      // Files of an earlier run must go first, or Outputs would count them as written by this one.
      fs::remove_all(mWork);
      // The parents are created too, which a parameterised test needs: its name contains a slash,
      // as in WithOneSentenceAndNoFile/NotJson.
      fs::create_directories(mWork / "set");
      // Loudspeaker 1 plays an impulse at 100, loudspeaker 2 at 300, the pulse at 50.
      WriteWav(mWork / "set" / "Sweep Channel 1.wav", Impulse(kSetSamples, 100), kRateHz);
      WriteWav(mWork / "set" / "Sweep Channel 2.wav", Impulse(kSetSamples, 300), kRateHz);
      WriteWav(mWork / "set" / "Pulses Channel.wav", Impulse(kSetSamples, 50), kRateHz);
      // The set has an inverse filter beside its two sweeps. Descriptions with two loudspeakers
      // fit the set only if this file is not counted as a sweep.
      WriteWav(mWork / "set" / "Inverse Filter.wav", Impulse(10, 0), kRateHz);
      // This response delays by one sample and inverts. With a loudspeaker that is inverted as
      // well, the sign comes out positive again.
      WriteWav(mWork / "h.wav", {0.0f, -1.0f}, kRateHz);
   }

   // The temporary stream is closed at the end of the statement, so the description is complete on
   // disk before a test starts the program.
   void Describe(const std::string &json) { std::ofstream(mWork / "system.json") << json; }

   // The names in the work folder other than the inputs: the run's outputs.
   std::vector<std::string> Outputs() const
   {
      // Only the top level is listed, so a file written inside "set" does not show here. The
      // iterator's order is unspecified, which is why the tests compare with an empty list or a
      // single name.
      std::vector<std::string> names;
      for (const auto &e : fs::directory_iterator(mWork))
      {
         const std::string n = e.path().filename().string();
         // keep.wav and victim are planted by tests that check their contents separately. Anything
         // else, such as a leftover temporary file, counts as an output.
         if (n != "set" && n != "h.wav" && n != "system.json" && n != "keep.wav" && n != "victim")
            names.push_back(n);
      }
      return names;
   }

   fs::path mWork;
};

// `responses` has one row for each loudspeaker and in it one entry for each microphone, here one.
// The loopback takes channel 1 of the recording, which moves the microphone to channel 2, or index
// 1 in Wav::At.
const char kTwoSpeakers[] = R"({"latency_samples": 10, "loopback_channel": 1,
   "loudspeakers": [{}, {"inverted": true}],
   "responses": [[{"samples": [0.5, 0.25]}], [{"wav": "h.wav"}]]})";

TEST_F(SimulateCli, RecordsTheImpulsesWhereTheSystemPutsThem)
{
   Describe(kTwoSpeakers);
   const RunResult r = RunSimulate({"--signal", "set", "--system", "system.json", "--out", "rec.wav"}, mWork);
   ASSERT_EQ(r.code, 0) << r.err;
   // Standard error is a file here: progress lines, never a bar redrawn with '\r'.
   EXPECT_NE(r.err.find("simulating: 100%\n"), std::string::npos) << "progress on standard error: " << r.err;
   EXPECT_EQ(r.err.find('\r'), std::string::npos) << r.err;
   const Wav w = ReadWav(mWork / "rec.wav");
   ASSERT_EQ(w.info.channels, 2);
   EXPECT_EQ(w.info.samplerate, kRateHz);
   EXPECT_EQ(w.info.format, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
   // Until the set's end and the longest response (2 samples) arrived, after 10.
   EXPECT_EQ(w.info.frames, static_cast<sf_count_t>(10 + kSetSamples + 2));
   // `mic` copies `loop` while that is still silent, so this must come before the expected
   // impulses are set.
   std::vector<float> loop(static_cast<size_t>(w.info.frames), 0.0f), mic(loop);
   // The latency of 10 shifts everything: the pulse from 50 to 60, and loudspeaker 1's impulse
   // from 100 to 110, where its response 0.5, 0.25 begins.
   loop[60] = 1.0f;
   mic[110] = 0.5f;
   mic[111] = 0.25f;
   mic[311] = 1.0f;   // 300 + 10 + 1: the response's -1, inverted by the loudspeaker
   for (size_t i = 0; i < loop.size(); ++i)
   {
      // Exact but for the rounding of the convolution's transforms.
      ASSERT_NEAR(w.At(i, 0), loop[i], 1e-6) << "loopback, sample " << i;
      ASSERT_NEAR(w.At(i, 1), mic[i], 1e-6) << "microphone, sample " << i;
   }
   // The name asked for must be the sole new entry, so a temporary file left beside the recording
   // fails the test.
   EXPECT_EQ(Outputs(), std::vector<std::string>{"rec.wav"});
}

// The recording is written in the format its name asks for, with the same samples:
// float where the format holds it, 24-bit integers (steps of 2^-23) in FLAC.
TEST_F(SimulateCli, WritesTheFormatTheNameAsksFor)
{
   Describe(kTwoSpeakers);
   const struct
   {
      const char *name;
      int format;
      // FLAC's 24-bit integers end one step below 1.0, at 8388607/8388608, so a tolerance of one
      // step is needed for the full-scale impulses.
      double tolerance;
   } cases[] = {
      {"rec.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 1.0 / 8388608.0},
      {"rec.w64", SF_FORMAT_W64 | SF_FORMAT_FLOAT, 1e-6},
      {"rec.rf64", SF_FORMAT_RF64 | SF_FORMAT_FLOAT, 1e-6},
      {"rec.caf", SF_FORMAT_CAF | SF_FORMAT_FLOAT, 1e-6},
      {"REC.WAV", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 1e-6},
   };
   for (const auto &c : cases)
   {
      SCOPED_TRACE(c.name);
      const RunResult r = RunSimulate({"--quiet", "--set", "set", "--system", "system.json", "--out", c.name}, mWork);
      ASSERT_EQ(r.code, 0) << r.err;
      const Wav w = ReadWav(mWork / c.name);
      // The format field holds both the container and the sample type, so this one comparison
      // fails if either is wrong. REC.WAV shows that the ending is matched whatever its case.
      EXPECT_EQ(w.info.format, c.format);
      ASSERT_EQ(w.info.channels, 2);
      ASSERT_EQ(w.info.frames, static_cast<sf_count_t>(10 + kSetSamples + 2));
      // The loopback's pulse at 50 + 10, the microphone's 0.5, 0.25 at 110 and the
      // inverted -1 at 311 (as in RecordsTheImpulsesWhereTheSystemPutsThem).
      EXPECT_NEAR(w.At(60, 0), 1.0, c.tolerance);
      EXPECT_NEAR(w.At(110, 1), 0.5, c.tolerance);
      EXPECT_NEAR(w.At(111, 1), 0.25, c.tolerance);
      EXPECT_NEAR(w.At(311, 1), 1.0, c.tolerance);
      EXPECT_NEAR(w.At(200, 1), 0.0, c.tolerance);
      fs::remove(mWork / c.name);
   }
}

TEST_F(SimulateCli, TakesTheTracksThatSignalJsonLists)
{
   // The new names say nothing about channels, and signal.json lists them crosswise: the impulse
   // at 100 becomes loudspeaker 2's and the one at 300 loudspeaker 1's.
   fs::rename(mWork / "set" / "Sweep Channel 1.wav", mWork / "set" / "first.wav");
   fs::rename(mWork / "set" / "Sweep Channel 2.wav", mWork / "set" / "second.wav");
   std::ofstream(mWork / "set" / "signal.json") << R"({"format": "lsg-signal", "version": 1, "rate_hz": 8000,
      "tracks": [{"name": "Sweep Channel 1", "file": "second.wav", "kind": "sweep", "channel": 1},
                 {"name": "Sweep Channel 2", "file": "first.wav", "kind": "sweep", "channel": 2},
                 {"name": "Inverse Filter", "file": "Inverse Filter.wav", "kind": "inverse", "channel": 3},
                 {"name": "Pulses Channel", "file": "Pulses Channel.wav", "kind": "pulses", "channel": 4}]})";
   // Unequal responses tell the loudspeakers apart: the gain is 1 for the first and 0.5 for the
   // second, so the order of the files' names would swap the two values checked below. No latency
   // is given, so impulses stay at their own positions.
   Describe(R"({"loopback_channel": 2, "responses": [[{"samples": [1]}], [{"samples": [0.5]}]]})");
   const RunResult r = RunSimulate({"--quiet", "--set", "set", "--system", "system.json", "--out", "rec.wav"}, mWork);
   ASSERT_EQ(r.code, 0) << r.err;
   EXPECT_EQ(r.err, "") << "--quiet";
   const Wav w = ReadWav(mWork / "rec.wav");
   ASSERT_EQ(w.info.channels, 2);
   // The list's order: loudspeaker 1 plays second.wav (impulse at 300).
   EXPECT_NEAR(w.At(300, 0), 1.0f, 1e-6);
   EXPECT_NEAR(w.At(100, 0), 0.5f, 1e-6);
   EXPECT_NEAR(w.At(50, 1), 1.0f, 1e-6);
}

TEST_F(SimulateCli, HelpVersionAndUsage)
{
   for (const char *option : {"--help", "-h"})
   {
      const RunResult help = RunSimulate({option}, mWork);
      EXPECT_EQ(help.code, 0);
      for (const char *word : {"--signal DIR", "(old name: --set)", "--system", "--out", "\"loopback_channel\"",
                               "\"drift_ppm\"", "\"room\"", "\"noise_dbfs\"", "Exit status", "  4  stopped"})
         EXPECT_NE(help.out.find(word), std::string::npos) << option << ": " << word;
   }
   const RunResult version = RunSimulate({"--version"}, mWork);
   EXPECT_EQ(version.code, 0);
   EXPECT_EQ(version.out, std::string("lsg-simulate ") + LSG_VERSION + "\n");

   struct Usage
   {
      std::vector<std::string> args;
      // The text between the program's name and the closing hint; the whole of standard error is
      // compared, so it must match to the letter.
      const char *message;
   };
   const std::vector<Usage> usage = {
      {{}, "--signal, --system and --out are all needed"},
      {{"--set", "set"}, "--signal, --system and --out are all needed"},
      {{"--bogus"}, "unknown option '--bogus'"},
      {{"--signal", "set", "--system", "system.json", "--out"}, "option --out needs a value"},
      {{"--signal=set", "--system=system.json", "--out="}, "--out needs FILE.wav, not an empty value"},
      {{"--quiet=1", "--signal=set", "--system=system.json", "--out=rec.wav"}, "option --quiet takes no value, not '1'"},
      {{"--signal", "set", "--system", "system.json", "--out", "rec.wav", "extra"}, "unexpected argument 'extra'"},
      {{"--signal", "system.json", "--system", "system.json", "--out", "rec.wav"},
       "--signal names the folder of the set or its signal.json, not 'system.json'"},
   };
   // A valid description is in place, so the arguments are the one thing wrong in these runs.
   Describe(kTwoSpeakers);
   for (const Usage &u : usage)
   {
      SCOPED_TRACE(u.message);
      const RunResult r = RunSimulate(u.args, mWork);
      // 2 stands for a wrong command line; a run that fails over its input or output gives 1.
      EXPECT_EQ(r.code, 2) << r.err;
      EXPECT_EQ(r.err, std::string("lsg-simulate: ") + u.message + "\nTry 'lsg-simulate --help'.\n");
      EXPECT_EQ(Outputs(), std::vector<std::string>{});
   }
}

// Scripts that name the set with the old --set get the same recording as with --signal,
// in every form: the folder, its signal.json, --name=value.
TEST_F(SimulateCli, TheSetByItsNewNameItsOldNameAndItsSignalJson)
{
   Describe(kTwoSpeakers);
   // This run comes before signal.json exists, so the reference is made from the file names in the
   // folder. The runs below find the list there, and must still agree with it.
   const RunResult first = RunSimulate({"--set", "set", "--system", "system.json", "--out", "old.wav"}, mWork);
   ASSERT_EQ(first.code, 0) << first.err;
   const Wav old = ReadWav(mWork / "old.wav");
   ASSERT_EQ(old.info.channels, 2);
   // The same set listed in signal.json, for the form that names the file.
   std::ofstream(mWork / "set" / "signal.json") << R"({"format": "lsg-signal", "version": 1, "rate_hz": 8000,
      "tracks": [{"name": "Sweep Channel 1", "file": "Sweep Channel 1.wav", "kind": "sweep", "channel": 1},
                 {"name": "Sweep Channel 2", "file": "Sweep Channel 2.wav", "kind": "sweep", "channel": 2},
                 {"name": "Inverse Filter", "file": "Inverse Filter.wav", "kind": "inverse", "channel": 3},
                 {"name": "Pulses Channel", "file": "Pulses Channel.wav", "kind": "pulses", "channel": 4}]})";
   const std::vector<std::vector<std::string>> spellings = {
      {"--signal", "set", "--system", "system.json", "--out", "new.wav"},
      {"--signal=set", "--system=system.json", "--out=new.wav"},
      {"--signal", "set/signal.json", "--system", "system.json", "--out", "new.wav"},
      {"--set=set", "--system", "system.json", "--out", "new.wav", "-q"}};
   for (const auto &args : spellings)
   {
      SCOPED_TRACE(args.front());
      // Without this, a run that wrote nothing would be compared through the file of the spelling
      // before it, and pass.
      fs::remove(mWork / "new.wav");
      const RunResult r = RunSimulate(args, mWork);
      ASSERT_EQ(r.code, 0) << r.err;
      const Wav w = ReadWav(mWork / "new.wav");
      EXPECT_EQ(w.info.channels, old.info.channels);
      // Exact equality, with no tolerance, since the same input must give the same floats however
      // the set was named.
      EXPECT_EQ(w.samples, old.samples);
   }
}

TEST_F(SimulateCli, ReplacesALinkAtTheTargetInsteadOfWritingThroughIt)
{
   Describe(kTwoSpeakers);
   std::ofstream(mWork / "victim") << "not to be touched";
   // The link's target is relative to the folder that holds the link, so it points to the victim
   // beside it.
   fs::create_symlink("victim", mWork / "rec.wav");
   const RunResult r = RunSimulate({"--set", "set", "--system", "system.json", "--out", "rec.wav"}, mWork);
   ASSERT_EQ(r.code, 0) << r.err;
   EXPECT_EQ(Slurp(mWork / "victim"), "not to be touched");
   // symlink_status looks at the entry itself. With status, a link that still pointed to the
   // victim would also count as a regular file.
   EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(mWork / "rec.wav")));
   EXPECT_EQ(ReadWav(mWork / "rec.wav").info.channels, 2);
   // Readable as any new file is, not private to the temporary file's owner.
   const mode_t mask = umask(0);
   // umask can be read only by setting it, so the old value is put back at once.
   umask(mask);
   // With the common mask 022 this expects 0644. The program inherits the test's mask, so both
   // sides use the same one.
   EXPECT_EQ(static_cast<unsigned>(fs::status(mWork / "rec.wav").permissions()), 0666u & ~mask);
}

TEST_F(SimulateCli, AFullDiskLeavesNoFile)
{
   // A file-size limit of 4 KiB: the recording (about 8 KB) cannot be completed.
   Describe(kTwoSpeakers);
   std::ofstream(mWork / "keep.wav") << "an earlier recording";
   // The samples alone take 1012 frames * 2 channels * 4 bytes = 8096 bytes, so the limit strikes
   // partway through the writing, after the simulation has had valid input.
   const RunResult r =
      RunSimulate({"--set", "set", "--system", "system.json", "--out", "keep.wav"}, mWork,
                  lsg_test::LimitInChild(RLIMIT_FSIZE, 4096));
   // Exceeding the limit raises SIGXFSZ, which by default ends a process. An exit code of 1 with a
   // message requires that the write comes back as an error instead.
   EXPECT_EQ(r.code, 1);
   EXPECT_NE(r.err.find("cannot write the recording 'keep.wav'"), std::string::npos) << r.err;
   EXPECT_EQ(Outputs(), std::vector<std::string>{});
   // The earlier recording survives a failed write only if it is not truncated or replaced before
   // the new one is complete.
   EXPECT_EQ(Slurp(mWork / "keep.wav"), "an earlier recording");
}

TEST_F(SimulateCli, AStopBySignalLeavesAWholeRecordingOrNone)
{
   // A set long enough to be stopped while simulating or while writing.
   const size_t samples = 4000000;
   // 4000000 samples at 8000 Hz are 500 s of signal, and each channel of the recording takes about
   // 16 MB as floats.
   WriteWav(mWork / "set" / "Sweep Channel 1.wav", std::vector<float>(samples, 0.25f), kRateHz);
   WriteWav(mWork / "set" / "Sweep Channel 2.wav", std::vector<float>(samples, 0.0f), kRateHz);
   WriteWav(mWork / "set" / "Pulses Channel.wav", std::vector<float>(samples, 0.0f), kRateHz);
   Describe(R"({"microphones": [{}, {}]})");
   // Which phase a delay hits depends on the machine's speed, so the test does not ask for a
   // certain outcome at a given delay. It checks what holds in any phase: a whole file or none.
   for (int delayMs : {50, 150, 250, 275, 300, 325, 350, 500})
   {
      SCOPED_TRACE(delayMs);
      fs::remove(mWork / "rec.wav");
      // SIGTERM once `delayMs` have passed since the start.
      lsg_test::ProgramOptions options;
      options.workDir = mWork.string();
      const auto start = std::chrono::steady_clock::now();
      // Set once kill has succeeded, so that later ticks don't send the signal again.
      bool sent = false;
      options.onTick = [&](pid_t pid) {
         if (!sent && std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(delayMs))
            sent = kill(pid, SIGTERM) == 0;
      };
      const RunResult r = lsg_test::RunProgram(LSG_SIMULATE_PATH,
                                               {"--quiet", "--set", "set", "--system", "system.json", "--out", "rec.wav"},
                                               options);
      EXPECT_FALSE(r.hung) << r.Describe();
      const std::vector<std::string> outputs = Outputs();
      // No output is one of the two permitted results, and the exit code is left unchecked because
      // the run may also have finished before the signal came.
      if (outputs.empty())
         continue;
      ASSERT_EQ(outputs, std::vector<std::string>{"rec.wav"}) << "no temporary file is left";
      const Wav w = ReadWav(mWork / "rec.wav");
      // The set's length plus a response of one sample, with no latency in this description. A
      // shorter file would be a partial recording under the final name.
      EXPECT_EQ(w.info.frames, static_cast<sf_count_t>(samples + 1)) << "a recording is whole";
   }
}

// A closed terminal (SIGHUP) while simulating: the run stops at its next step, exit 4,
// and neither the recording nor a temporary file is left.
TEST_F(SimulateCli, HangUpWhileSimulatingStopsWithNoFile)
{
   const size_t samples = 4000000;
   WriteWav(mWork / "set" / "Sweep Channel 1.wav", std::vector<float>(samples, 0.25f), kRateHz);
   WriteWav(mWork / "set" / "Sweep Channel 2.wav", std::vector<float>(samples, 0.0f), kRateHz);
   WriteWav(mWork / "set" / "Pulses Channel.wav", std::vector<float>(samples, 0.0f), kRateHz);
   Describe(R"({"microphones": [{}, {}, {}]})");
   bool sent = false;
   lsg_test::ProgramOptions options;
   options.workDir = mWork.string();
   // Waiting for the program's own progress line ties the signal to the simulation phase, whatever
   // the machine's speed. This is why the run below does not pass --quiet.
   options.onError = [&sent](pid_t pid, const std::string &err) {
      // The first progress line: the simulation has begun and has steps to go.
      if (!sent && err.find("simulating: ") != std::string::npos)
         sent = kill(pid, SIGHUP) == 0;
   };
   const lsg_test::ProgramResult r = lsg_test::RunProgram(
      LSG_SIMULATE_PATH, {"--signal", "set", "--system", "system.json", "--out", "rec.wav"}, options);
   // If the progress line never came, no signal was sent and the checks below would say nothing
   // about a hang-up.
   ASSERT_TRUE(sent) << r.err;
   // SIGHUP ends a process by default. A signal of 0 with exit code 4 shows that the program
   // handled it and left by its own path.
   EXPECT_EQ(r.signal, 0);
   EXPECT_EQ(r.code, 4) << r.err;
   EXPECT_NE(r.err.find("lsg-simulate: stopped: no file was written\n"), std::string::npos) << r.err;
   EXPECT_EQ(r.out, "");
   EXPECT_EQ(Outputs(), std::vector<std::string>{});
}

// An output that is one of the inputs (the same file under another name, by a hard
// link, or through a link) would replace it: refused with one sentence, every input as
// it was, nothing written.
TEST_F(SimulateCli, RefusesToWriteOverAnInput)
{
   Describe(R"({"responses": [[{"wav": "h.wav"}], [{"samples": [1]}]]})");
   std::ofstream(mWork / "set" / "signal.json") << R"({"format": "lsg-signal", "version": 1, "rate_hz": 8000,
      "tracks": [{"name": "Sweep Channel 1", "file": "Sweep Channel 1.wav", "kind": "sweep", "channel": 1},
                 {"name": "Sweep Channel 2", "file": "Sweep Channel 2.wav", "kind": "sweep", "channel": 2},
                 {"name": "Inverse Filter", "file": "Inverse Filter.wav", "kind": "inverse", "channel": 3},
                 {"name": "Pulses Channel", "file": "Pulses Channel.wav", "kind": "pulses", "channel": 4}]})";
   // A hard link has a path of its own and is no link to follow, so comparing names, even resolved
   // ones, would miss it; the files' identity has to be compared.
   fs::create_hard_link(mWork / "set" / "Sweep Channel 2.wav", mWork / "hardlink.wav");
   fs::create_symlink("set/Pulses Channel.wav", mWork / "symlink.wav");
   struct Case
   {
      // `out` is the name given to --out, and `input` the end of the path that the message must
      // give for the file it collides with.
      const char *out, *input;
   };
   // The set's list, its tracks, the description and the response file are covered. The inverse
   // filter counts as an input too, though no loudspeaker plays it.
   const Case cases[] = {
      {"set/signal.json", "signal.json"},
      {"./set/../set/Sweep Channel 1.wav", "Sweep Channel 1.wav"},
      {"hardlink.wav", "Sweep Channel 2.wav"},
      {"symlink.wav", "Pulses Channel.wav"},
      {"set/Inverse Filter.wav", "Inverse Filter.wav"},
      {"system.json", "system.json"},
      {"./h.wav", "h.wav"},
   };
   // Maps each regular file's path to its contents, at any depth. Outputs would not do here,
   // because several of the targets lie inside "set".
   std::map<std::string, std::string> before;
   for (const auto &e : fs::recursive_directory_iterator(mWork))
      if (fs::is_regular_file(e.symlink_status()))
         before[e.path().string()] = Slurp(e.path());
   for (const Case &c : cases)
   {
      SCOPED_TRACE(c.out);
      const RunResult r = RunSimulate({"--set", "set", "--system", "system.json", "--out", c.out}, mWork);
      EXPECT_EQ(r.code, 1) << r.err;
      EXPECT_NE(r.err.find(std::string("--out '") + c.out + "' is the same file as '"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(std::string(c.input) + "', which the simulation reads: choose another name"),
                std::string::npos)
         << r.err;
      std::map<std::string, std::string> after;
      for (const auto &e : fs::recursive_directory_iterator(mWork))
         if (fs::is_regular_file(e.symlink_status()))
            after[e.path().string()] = Slurp(e.path());
      // Comparing whole maps catches a changed, a missing and an added file at once. EXPECT_TRUE
      // keeps the binary contents out of the failure message.
      EXPECT_TRUE(after == before) << "every input as it was, nothing new";
      // The maps leave out symbolic links, so a link replaced by a file or removed is checked for
      // here.
      EXPECT_TRUE(fs::is_symlink(mWork / "symlink.wav"));
   }
}

// The same simulation gives the same bytes (no time stamp in the WAV).
TEST_F(SimulateCli, TheSameSimulationGivesTheSameBytes)
{
   Describe(kTwoSpeakers);
   ASSERT_EQ(RunSimulate({"--quiet", "--set", "set", "--system", "system.json", "--out", "a.wav"}, mWork).code, 0);
   sleep(1);   // a time stamp in the file would now differ
   ASSERT_EQ(RunSimulate({"--quiet", "--set", "set", "--system", "system.json", "--out", "b.wav"}, mWork).code, 0);
   const std::string a = Slurp(mWork / "a.wav"), b = Slurp(mWork / "b.wav");
   // Slurp gives an empty string for a missing file, and two of those would be equal. The samples
   // alone take 8096 bytes, so a real recording is well above this bound.
   EXPECT_GT(a.size(), 4000u);
   EXPECT_TRUE(a == b);
}

struct BadRun
{
   // Becomes the end of the test's name, so it must be unique in the table and hold just letters,
   // digits and underscores, as GoogleTest requires.
   const char *name;
   const char *system;                   // the description's text
   // A plain function pointer, so the lambdas in the table cannot capture anything; the work
   // folder reaches them as the argument.
   void (*spoil)(const fs::path &work);  // what else is wrong, or null
   const char *out;                      // the output's name
   // A part of the message that standard error must contain; the text around it is not compared.
   const char *reason;
};

// Adds the table's row to the fixture, so SetUp builds a good set for each row before the test
// spoils it.
class SimulateCliRefuses : public SimulateCli, public ::testing::WithParamInterface<BadRun>
{
};

TEST_P(SimulateCliRefuses, WithOneSentenceAndNoFile)
{
   const BadRun &c = GetParam();
   Describe(c.system);
   // Runs after SetUp and Describe, so it can overwrite or remove files of the good set, or add a
   // signal.json to it.
   if (c.spoil)
      c.spoil(mWork);
   // No row names this file as its output. It is there to show that a refused run leaves a
   // bystander in the folder alone.
   std::ofstream(mWork / "keep.wav") << "an earlier recording";
   const RunResult r = RunSimulate({"--set", "set", "--system", "system.json", "--out", c.out}, mWork);
   EXPECT_EQ(r.code, 1);
   EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
   // This also covers the row with a missing output folder: if the program created "no", it would
   // be listed here.
   EXPECT_EQ(Outputs(), std::vector<std::string>{}) << "nothing written";
   EXPECT_EQ(Slurp(mWork / "keep.wav"), "an earlier recording") << "nothing replaced";
}

// Rows with a null `spoil` fail through their description or output name alone; "{}" is a valid
// description, used where the fault lies elsewhere. FlacBeyondFullScale gets its 2.5 from the unit
// impulse times a response of 2.5, a peak that a float format could hold.
const BadRun kBadRuns[] = {
   {"NotJson", "{\"latency_samples\": ", nullptr, "rec.wav", "is not valid JSON"},
   {"UnknownKey", R"({"latency": 3})", nullptr, "rec.wav", "the top level has an unknown key \"latency\""},
   {"WrongType", R"({"drift_ppm": "fast"})", nullptr, "rec.wav", "\"drift_ppm\" must be a number"},
   {"SeedNotWhole", R"({"seed": 1.5})", nullptr, "rec.wav", "\"seed\" must be a whole number from 0 to"},
   {"InvertedNotBoolean", R"({"loudspeakers": [{"inverted": 1}, {}]})", nullptr, "rec.wav",
    "loudspeaker 1 \"inverted\" must be true or false"},
   {"NegativeReflections", R"({"responses": [[{"room": {"reflections": -3}}], [{"samples": [1]}]]})", nullptr,
    "rec.wav", "\"reflections\" must be a whole number from 0 to 1000000, not -3"},
   {"SpeakerCount", R"({"loudspeakers": [{}]})", nullptr, "rec.wav", "2 sweep channels, 1 loudspeakers"},
   {"UnknownSpeakerKey", R"({"loudspeakers": [{"a4": 1}, {}]})", nullptr, "rec.wav", "loudspeaker 1 has an unknown key \"a4\""},
   {"TwoKinds", R"({"responses": [[{"samples": [1], "wav": "h.wav"}], [{"samples": [1]}]]})", nullptr, "rec.wav",
    "exactly one of \"samples\", \"wav\" or \"room\""},
   {"ResponseRate", R"({"responses": [[{"wav": "h.wav"}], [{"samples": [1]}]]})",
    [](const fs::path &w) { WriteWav(w / "h.wav", {1.0f}, 44100); }, "rec.wav", "is at 44100 Hz, not at the set's rate of 8000 Hz"},
   {"MissingResponse", R"({"responses": [[{"wav": "none.wav"}], [{"samples": [1]}]]})", nullptr, "rec.wav",
    "cannot read the impulse response"},
   {"BadRoom", R"({"responses": [[{"room": {"rt60_s": 0}}], [{"samples": [1]}]]})", nullptr, "rec.wav",
    "reverberation time must be above 0 s"},
   {"Simulation", R"({"loopback_channel": 5})", nullptr, "rec.wav", "position from 1 to 2, not 5"},
   {"StereoTrack", "{}", [](const fs::path &w) { WriteWav(w / "set" / "Sweep Channel 2.wav", {0, 0, 0, 0}, kRateHz, 2); },
    "rec.wav", "must have one channel, not 2"},
   {"TrackRate", "{}", [](const fs::path &w) { WriteWav(w / "set" / "Pulses Channel.wav", {0, 0}, 16000); }, "rec.wav",
    "is at 16000 Hz, not at the set's rate of 8000 Hz"},
   {"NanTrack", "{}", [](const fs::path &w) { WriteWav(w / "set" / "Sweep Channel 1.wav", {0, NAN}, kRateHz); }, "rec.wav",
    "not a finite number (at sample 1)"},
   {"NoSweep", "{}", [](const fs::path &w) { fs::remove(w / "set" / "Sweep Channel 1.wav"); }, "rec.wav",
    "has no sweep channel"},
   {"TrackOutsideTheSet", "{}",
    [](const fs::path &w) {
       // h.wav does exist at that place, so the refusal has to come from where the path leads and
       // not from a missing file.
       std::ofstream(w / "set" / "signal.json")
          << R"({"tracks": [{"file": "../h.wav", "kind": "sweep"}]})";
    },
    "rec.wav", "must be a file name inside the set's folder"},
   // Once read as 8000 and refused as "at 8000 Hz, not at the set's rate of 8000 Hz".
   {"RateNotWhole", "{}",
    [](const fs::path &w) {
       // The listed track exists and is a sweep, which leaves the fractional rate as the fault to
       // report.
       std::ofstream(w / "set" / "signal.json")
          << R"({"rate_hz": 8000.5, "tracks": [{"file": "Sweep Channel 1.wav", "kind": "sweep"}]})";
    },
    "rec.wav", "field 'rate_hz' must be a whole number of Hz, not 8000.5"},
   {"OutputFolderMissing", "{}", nullptr, "no/such/folder/rec.wav", "cannot write the recording"},
   {"UnknownFormat", "{}", nullptr, "rec.ogg", "the recording's name 'rec.ogg' must end in .wav, .w64, .rf64, .caf or .flac"},
   {"FlacBeyondFullScale", R"({"responses": [[{"samples": [2.5]}], [{"samples": [1]}]]})", nullptr, "rec.flac",
    "the recording peaks at 2.5, beyond the full scale (1.0) that FLAC's integers hold"},
   {"NoiseAboveFullScale", R"({"microphones": [{"noise_dbfs": 80}]})", nullptr, "rec.wav",
    "microphone 1 \"noise_dbfs\" must be at most 0 dBFS (full scale), not 80"},
   // ceil(10^9 + 1000 + 1) samples at 8000 Hz; 10^9 + 0.1 s × 8000 Hz.
   {"HoursOfLatency", R"({"latency_samples": 1e9})", nullptr, "rec.wav",
    "the recording would last 125000.1251 s (a latency of 1000000000 samples"},
   {"FarDirectSound", R"({"responses": [[{"room": {"direct_delay_samples": 1e9}}], [{"samples": [1]}]]})", nullptr,
    "rec.wav", "(a direct sound delayed by 1000000000 samples and 0.1 s after it) lasts 125000.1 s"},
   {"HugeDcOffset", R"({"microphones": [{"dc_offset": 1e300}]})", nullptr, "rec.wav",
    "microphone 1's DC offset must lie between -1 and 1, not 1e+300"},
   {"HugeGain", R"({"responses": [[{"room": {"direct_gain": 1e300}}], [{"samples": [1]}]]})", nullptr, "rec.wav",
    "the direct sound's gain must lie between -1000 and 1000, not 1e+300"},
   {"HugePolynomial", R"({"loudspeakers": [{"a2": 1e300}, {}]})", nullptr, "rec.wav",
    "loudspeaker 1's a2 must lie between -100 and 100, not 1e+300"},
};

// The last argument names each test after its row in place of an index, which gives names such as
// WithOneSentenceAndNoFile/NotJson.
INSTANTIATE_TEST_SUITE_P(BadInput, SimulateCliRefuses, ::testing::ValuesIn(kBadRuns),
                         [](const ::testing::TestParamInfo<BadRun> &info) { return std::string(info.param.name); });

}
