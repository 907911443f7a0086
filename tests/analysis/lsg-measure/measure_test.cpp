// lsg-measure as a program against dummy JACK servers that each test starts under a name
// of its own, with the stand-in room (tests/analysis/lsg-measure/standin.cpp) in place
// of loudspeakers, room, microphones and loopback cable. Expected figures come from the
// stand-in's described system: the loop adds one period (JACK runs the return
// connection as feedback) and the stand-in's latency.
#include "run_program.h"

#include "signalfile.h"
#include "logswgen.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sndfile.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using nlohmann::json;
using lsg_test::ProgramOptions;
using lsg_test::ProgramResult;

namespace
{
const fs::path kWork = LSG_TEST_WORK_DIR;

// A process of the test running beside it, stopped (SIGTERM, then waited for) at the end.
class Child
{
public:
   Child(const std::vector<std::string> &argv, const fs::path &log, bool waitReady)
   {
      int ready[2] = {-1, -1};
      if (waitReady && pipe(ready) != 0)
         return;
      mPid = fork();
      if (mPid == 0)
      {
         setenv("JACK_NO_START_SERVER", "1", 1);
         const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
         dup2(fd, 2);
         dup2(waitReady ? ready[1] : fd, 1);
         std::vector<char *> args;
         for (const std::string &a : argv)
            args.push_back(const_cast<char *>(a.c_str()));
         args.push_back(nullptr);
         execv(args[0], args.data());
         _exit(127);
      }
      if (waitReady)
      {
         close(ready[1]);
         char text[16] = {0};
         mReady = read(ready[0], text, 5) == 5 && std::string(text, 5) == "ready";
         close(ready[0]);
      }
   }
   ~Child() { Stop(); }
   void Stop()
   {
      if (mPid > 0)
      {
         kill(mPid, SIGTERM);
         waitpid(mPid, nullptr, 0);
      }
      mPid = -1;
   }
   Child(const Child &) = delete;
   Child &operator=(const Child &) = delete;
   bool Ready() const { return mReady; }

private:
   pid_t mPid = -1;
   bool mReady = false;
};

// A dummy server of its own name: `jackd -n NAME -d dummy -r RATE -p PERIOD`.
class DummyServer
{
public:
   DummyServer(int rate, int period)
      : mName("lsgtest" + std::to_string(getpid()) + "_" + std::to_string(sCount++)),
        mLog(kWork / (mName + ".log"))
   {
      mServer = std::make_unique<Child>(
         std::vector<std::string>{LSG_JACKD_PATH, "-n", mName, "-d", "dummy", "-r", std::to_string(rate), "-p",
                                  std::to_string(period)},
         mLog, false);
      // Up when its ports are listed.
      for (int i = 0; i < 100 && !Up(); ++i)
         std::this_thread::sleep_for(std::chrono::milliseconds(50));
   }
   bool Up() const
   {
      const ProgramResult r = Measure({"--list-ports"});
      return r.code == 0;
   }
   // Whether the server logged that it ran late itself (no sample is lost then, but every
   // client sees an xrun).
   bool RanLate() const
   {
      std::ifstream in(mLog);
      std::stringstream text;
      text << in.rdbuf();
      return text.str().find("XRun") != std::string::npos;
   }
   ProgramResult Measure(std::vector<std::string> args, ProgramOptions options = ProgramOptions()) const
   {
      args.push_back("--server");
      args.push_back(mName);
      options.setEnv.push_back("JACK_NO_START_SERVER=1");
      if (!options.timeoutS || options.timeoutS == 60)
         options.timeoutS = 120;
      return lsg_test::RunProgram(LSG_MEASURE_PATH, args, options);
   }
   const std::string &Name() const { return mName; }
   void Stop() { mServer->Stop(); }

private:
   static int sCount;
   std::string mName;
   fs::path mLog;
   std::unique_ptr<Child> mServer;
};
int DummyServer::sCount = 0;

std::unique_ptr<Child> StartStandin(const DummyServer &server, int speakers, bool pulses, const fs::path &system,
                                    std::vector<std::string> extra = {})
{
   std::vector<std::string> args = {LSG_STANDIN_PATH, "--server", server.Name(), "--name", "standin",
                                    "--speakers", std::to_string(speakers)};
   if (pulses)
      args.push_back("--pulses");
   if (!system.empty())
   {
      args.push_back("--system");
      args.push_back(system.string());
   }
   args.insert(args.end(), extra.begin(), extra.end());
   auto child = std::make_unique<Child>(args, kWork / (server.Name() + ".standin.log"), true);
   EXPECT_TRUE(child->Ready()) << "the stand-in did not start";
   return child;
}

// A signal set's signal.json alone (lsg-measure makes the samples again from it).
struct SetShape
{
   int rateHz = 48000, sweepChannels = 2, repetitions = 2;
   double sweepS = 0.3, silenceS = 0.3, amplitude = 0.5, levelStepDb = 0;
   bool pulses = true;
};

fs::path WriteSet(const fs::path &dir, const SetShape &s)
{
   LogSweepGenerator g;
   g.mSampleRate = s.rateHz;
   g.mStartFrequency = 50;
   g.mEndFrequency = s.rateHz * 0.45;
   g.mSweepDuration = s.sweepS;
   g.mSilenceDuration = s.silenceS;
   g.mAmplitude = s.amplitude;
   g.mDeltaL = s.levelStepDb;
   g.mRepetitions = s.repetitions;
   g.mSweepType = kLogSweep;
   g.SetSweepChnlsNumber(s.sweepChannels);
   g.SetControlPulses(s.pulses);
   EXPECT_TRUE(g.Generate());
   LsgSignalRecord r{};
   r.size = sizeof r;
#define LSG_COPY_FIELD(type, name) r.name = g.name;
   LSG_SIGNAL_RECORD_FIELDS(LSG_COPY_FIELD)
#undef LSG_COPY_FIELD
   const GenerationPlan plan = g.Plan();
   r.derived = {plan.sweepSamples, plan.cycleSamples, plan.sweep.P, plan.writesPulses, plan.pulseSamples,
                plan.pulseStart};
   std::vector<lsg::SignalTrackFile> files;
   for (int c = 0; c < r.mChannelsNumber; ++c)
      files.push_back({"Track " + std::to_string(c + 1), "track " + std::to_string(c + 1) + ".wav"});
   fs::create_directories(dir);
   std::ofstream(dir / "signal.json") << lsg::WriteSignalText(r, s.rateHz, files, {});
   return dir / "signal.json";
}

// One path of the stand-in: a delay in samples and a gain (negative: inverted).
struct Path
{
   int delay;
   double gain;
};

fs::path WriteSystem(const fs::path &file, const std::vector<std::vector<Path>> &paths, int mics, double latency,
                     double driftPpm, bool loopback)
{
   json responses = json::array();
   for (const auto &row : paths)
   {
      json r = json::array();
      for (const Path &p : row)
      {
         std::vector<double> h(static_cast<std::size_t>(p.delay + 1), 0.0);
         h.back() = p.gain;
         r.push_back({{"samples", h}});
      }
      responses.push_back(r);
   }
   json mic = json::array();
   for (int m = 0; m < mics; ++m)
      mic.push_back({{"noise_dbfs", -100}});
   json loudspeakers = json::array();
   for (std::size_t s = 0; s < paths.size(); ++s)
      loudspeakers.push_back(json::object());
   json system = {{"latency_samples", latency}, {"drift_ppm", driftPpm}, {"loudspeakers", loudspeakers},
                  {"microphones", mic},         {"responses", responses},
                  {"loopback_channel", loopback ? mics + 1 : 0}};
   std::ofstream(file) << system.dump(1);
   return file;
}

std::vector<float> ReadMono(const fs::path &path)
{
   SF_INFO info{};
   SNDFILE *f = sf_open(path.c_str(), SFM_READ, &info);
   std::vector<float> x;
   if (!f)
      return x;
   x.resize(static_cast<std::size_t>(info.frames * info.channels));
   sf_readf_float(f, x.data(), info.frames);
   sf_close(f);
   return x;
}

std::string Bytes(const fs::path &path)
{
   std::ifstream in(path, std::ios::binary);
   return std::string(std::istreambuf_iterator<char>(in), {});
}

json Report(const fs::path &result)
{
   std::ifstream in(result / "report.json");
   return json::parse(in);
}

// The ports of the stand-in and of lsg-measure's command line for `speakers` x `mics`.
std::vector<std::string> Wiring(int speakers, int mics, bool pulses)
{
   std::vector<std::string> args;
   for (int s = 1; s <= speakers; ++s)
      args.insert(args.end(), {"--play", "standin:speaker_" + std::to_string(s)});
   for (int m = 1; m <= mics; ++m)
      args.insert(args.end(), {"--mic", "standin:out_" + std::to_string(m)});
   if (pulses)
      args.insert(args.end(), {"--pulses-to", "standin:pulses", "--loopback-from", "standin:out_" + std::to_string(mics + 1)});
   return args;
}

class MeasureCli : public testing::Test
{
protected:
   void SetUp() override
   {
      mDir = kWork / testing::UnitTest::GetInstance()->current_test_info()->name();
      fs::remove_all(mDir);
      fs::create_directories(mDir);
   }
   // Nothing in RESULT, no temporary beside it.
   void ExpectNothingWritten(const fs::path &result) const
   {
      EXPECT_FALSE(fs::exists(result)) << result;
      for (const auto &e : fs::directory_iterator(mDir))
         EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
   }
   fs::path mDir;
};
}  // namespace

TEST_F(MeasureCli, ListPortsNamesTheServerItsRatePeriodAndPorts)
{
   DummyServer server(44100, 128);
   ASSERT_TRUE(server.Up());
   auto standin = StartStandin(server, 2, true, {});
   const ProgramResult r = server.Measure({"--list-ports"});
   ASSERT_EQ(r.code, 0) << r.Describe();
   EXPECT_NE(r.out.find("server " + server.Name() + ": 44100 Hz, period 128 frames"), std::string::npos) << r.out;
   for (const char *line : {"standin:speaker_1", "standin:speaker_2", "standin:pulses"})
      EXPECT_NE(r.out.find(std::string(line) + std::string(40 - std::strlen(line) + 1, ' ') + "playback"),
                std::string::npos)
         << line << "\n" << r.out;
   EXPECT_NE(r.out.find("standin:out_2                            capture"), std::string::npos) << r.out;
   EXPECT_NE(r.out.find("system:capture_1                         capture  physical"), std::string::npos) << r.out;
}

TEST_F(MeasureCli, NoServerIsRefusedAndNoneIsStarted)
{
   const fs::path signal = WriteSet(mDir / "set", SetShape());
   ProgramOptions o;
   o.setEnv.push_back("JACK_NO_START_SERVER=1");
   std::vector<std::string> args = {"--signal", signal.string(), "--out", (mDir / "result").string(), "--server",
                                    "lsgtest_nobody_" + std::to_string(getpid())};
   const std::vector<std::string> wiring = Wiring(2, 1, true);
   args.insert(args.end(), wiring.begin(), wiring.end());
   const ProgramResult r = lsg_test::RunProgram(LSG_MEASURE_PATH, args, o);
   EXPECT_EQ(r.code, 1) << r.Describe();
   EXPECT_NE(r.err.find("is running: start one"), std::string::npos) << r.err;
   ExpectNothingWritten(mDir / "result");
}

// Refused before anything plays: the rate, the ports, their directions and counts.
TEST_F(MeasureCli, WiringThatDoesNotFitIsRefusedBeforeAnythingPlays)
{
   DummyServer server(48000, 256);
   ASSERT_TRUE(server.Up());
   auto standin = StartStandin(server, 2, true, {});
   const fs::path signal = WriteSet(mDir / "set", SetShape());
   SetShape other;
   other.rateHz = 44100;
   const fs::path signal44 = WriteSet(mDir / "set44", other);
   struct Case
   {
      const char *what;
      fs::path signal;
      std::vector<std::string> wiring;
      const char *message;
   };
   std::vector<std::string> missing = Wiring(2, 1, true);
   missing[3] = "standin:speaker_9";
   std::vector<std::string> wrong = Wiring(2, 1, true);
   wrong[5] = "standin:speaker_1";   // --mic on a playback port
   std::vector<std::string> wrongPlay = Wiring(2, 1, true);
   wrongPlay[1] = "standin:out_1";   // --play on a capture port
   std::vector<std::string> oneShort = Wiring(1, 1, true);
   std::vector<std::string> noLoopback = Wiring(2, 1, false);
   const std::vector<Case> cases = {
      {"server rate other than the set's", signal44, Wiring(2, 1, true),
       "runs at 48000 Hz but the signal set is at 44100 Hz"},
      {"a missing port", signal, missing, "has no audio port 'standin:speaker_9'"},
      {"a microphone on a playback port", signal, wrong, "the port 'standin:speaker_1' is a playback port: --mic needs a capture port"},
      {"a loudspeaker on a capture port", signal, wrongPlay, "the port 'standin:out_1' is a capture port: --play needs a playback port"},
      {"one --play for two sweep channels", signal, oneShort, "2 sweep channel(s) but 1 --play port(s)"},
      {"pulses without a loopback", signal, noLoopback, "it needs --pulses-to PORT"},
   };
   for (const Case &c : cases)
   {
      SCOPED_TRACE(c.what);
      std::vector<std::string> args = {"--signal", c.signal.string(), "--out", (mDir / "result").string(), "--yes"};
      args.insert(args.end(), c.wiring.begin(), c.wiring.end());
      const ProgramResult r = server.Measure(args);
      EXPECT_EQ(r.code, 1) << r.Describe();
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
      EXPECT_EQ(r.out.find("predicted peak"), std::string::npos) << "the checks played: " << r.out;
      ExpectNothingWritten(mDir / "result");
   }
}

// The checks refuse, naming what failed: the loopback, a dead microphone, a clipping gain.
TEST_F(MeasureCli, TheChecksRefuseNamingWhatFailed)
{
   DummyServer server(48000, 256);
   ASSERT_TRUE(server.Up());
   const double gain = 4.0;   // 0.5 full scale into 2.0: 6 dB over
   auto standin = StartStandin(server, 1, true,
                               WriteSystem(mDir / "loud.json", {{{10, gain}}}, 1, 0, 0, true));
   SetShape shape;
   shape.sweepChannels = 1;
   const fs::path signal = WriteSet(mDir / "set", shape);
   std::vector<std::string> unplugged = Wiring(1, 1, true);
   unplugged.back() = "system:capture_1";   // a silent input in place of the loopback
   std::vector<std::string> dead = Wiring(1, 1, true);
   dead[3] = "system:capture_2";
   struct Case
   {
      const char *what;
      std::vector<std::string> wiring;
      const char *message;
   };
   const std::vector<Case> cases = {
      {"loopback not connected", unplugged,
       "the pulses played on 'standin:pulses' did not come back on 'system:capture_1': is the loopback cable connected?"},
      {"a dead microphone", dead, "the microphone port 'system:capture_2' records digital zero"},
      {"a gain that would clip", Wiring(1, 1, true),
       "microphone 1 ('standin:out_1') from loudspeaker 1 ('standin:speaker_1') would peak at "},
   };
   for (const Case &c : cases)
   {
      SCOPED_TRACE(c.what);
      std::vector<std::string> args = {"--signal", signal.string(), "--out", (mDir / "result").string(), "--yes"};
      args.insert(args.end(), c.wiring.begin(), c.wiring.end());
      const ProgramResult r = server.Measure(args);
      EXPECT_EQ(r.code, 1) << r.Describe();
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
      ExpectNothingWritten(mDir / "result");
   }
   // The dB to take off: the check sweep's peak (the loudest cycle 10 dB down, through
   // the gain) 10 dB up, less the -1 dBFS ceiling; the sweep peaks within 0.1 dB of A.
   std::vector<std::string> args = {"--signal", signal.string(), "--out", (mDir / "result").string(), "--yes"};
   const std::vector<std::string> wiring = Wiring(1, 1, true);
   args.insert(args.end(), wiring.begin(), wiring.end());
   const ProgramResult r = server.Measure(args);
   const std::size_t at = r.err.find("dBFS: take ");
   ASSERT_NE(at, std::string::npos) << r.err;
   const double off = std::stod(r.err.substr(at + 11));
   EXPECT_NEAR(off, 20.0 * std::log10(shape.amplitude * gain) + 1.0, 0.2) << r.err;
}

namespace
{
struct MatrixCase
{
   const char *what;
   int rate, period, speakers, mics;
   double latency, driftPpm;
   // Xruns without a frame missing from the recording are taken after the reruns: a
   // period of 1.45 ms is shorter than the loaded test machine's scheduling, and the
   // recording (sample-exact in its frame time) is still checked whole.
   bool xrunsTaken = false;
};

// Path s -> m: a delay and a gain of its own, every other one inverted.
Path PathOf(int s, int m)
{
   const double sign = (s + m) % 2 ? -1.0 : 1.0;
   return {3 + 5 * s + 2 * m, sign * (0.9 - 0.05 * s - 0.03 * m)};
}

// Runs the measurement; a run that saw a dropout only because the dummy driver itself ran
// late (its log says so), or that saw xruns without a frame missing from the recording (a
// client of the loaded test machine late for a cycle), is run again.
ProgramResult MeasureWithoutServerLateness(const MatrixCase &c, const fs::path &dir, const fs::path &result,
                                           std::vector<std::string> extra = {})
{
   const int attempts = 4;
   ProgramResult r;
   for (int attempt = 0; attempt < attempts; ++attempt)
   {
      DummyServer server(c.rate, c.period);
      EXPECT_TRUE(server.Up());
      std::vector<std::vector<Path>> paths(static_cast<std::size_t>(c.speakers));
      for (int s = 0; s < c.speakers; ++s)
         for (int m = 0; m < c.mics; ++m)
            paths[static_cast<std::size_t>(s)].push_back(PathOf(s, m));
      auto standin = StartStandin(server, c.speakers, true,
                                  WriteSystem(dir / "system.json", paths, c.mics, c.latency, c.driftPpm, true));
      SetShape shape;
      shape.rateHz = c.rate;
      shape.sweepChannels = c.speakers;
      shape.sweepS = 0.25;
      shape.silenceS = 0.2;
      std::vector<std::string> args = {"--signal", WriteSet(dir / "set", shape).string(), "--out", result.string(),
                                       "--yes", "--quiet", "--harmonics", "2"};
      const std::vector<std::string> wiring = Wiring(c.speakers, c.mics, true);
      args.insert(args.end(), wiring.begin(), wiring.end());
      args.insert(args.end(), extra.begin(), extra.end());
      r = server.Measure(args);
      if (r.code != 6)
         break;
      bool lost = false;
      const json report = Report(result);
      for (const json &d : report.at("measurement").at("dropouts"))
         lost = lost || d.at("missing_samples") != 0;
      if (lost && !server.RanLate())
         break;
      // The last attempt's RESULT stays: a case that takes xruns is judged on its report.
      if (attempt + 1 < attempts)
         fs::remove_all(result);
   }
   return r;
}
}  // namespace

// The loop latency measured exactly (one period and the stand-in's latency), the drift to
// 0.01 ppm, and every response at its path's delay, polarity and level.
TEST_F(MeasureCli, EveryResponseAtItsPathsDelayPolarityAndLevel)
{
   const std::vector<MatrixCase> cases = {
      {"2 x 2, 48 kHz, period 256", 48000, 256, 2, 2, 40, 0},
      {"2 x 2, 44.1 kHz, period 64", 44100, 64, 2, 2, 7, 0, true},
      {"4 x 3, 96 kHz, period 1024", 96000, 1024, 4, 3, 0, 0},
      {"8 x 8, 48 kHz, period 1024", 48000, 1024, 8, 8, 0, 0},
      {"2 x 2, drift +20 ppm", 48000, 256, 2, 2, 600, 20},
      {"2 x 2, drift -50 ppm", 48000, 256, 2, 2, 600, -50},
   };
   for (const MatrixCase &c : cases)
   {
      SCOPED_TRACE(c.what);
      const fs::path result = mDir / "result";
      fs::remove_all(result);
      const ProgramResult r = MeasureWithoutServerLateness(c, mDir, result);
      if (!(c.xrunsTaken && r.code == 6))
      {
         ASSERT_EQ(r.code, 0) << r.Describe();
      }
      const json report = Report(result);
      const json &m = report.at("measurement");
      for (const json &d : m.at("dropouts"))
         EXPECT_TRUE(c.xrunsTaken && d.at("missing_samples") == 0) << d.dump();
      EXPECT_EQ(m.at("rate"), c.rate);
      EXPECT_EQ(m.at("period"), c.period);
      // The pulses' fit gives the recording sample of the first cycle's start, lead +
      // period + latency. With a drift the stand-in records frame t of its own clock (from
      // its start, before lsg-measure's) at latency + t r, so the loop is longer by the
      // drift over that unknown time: the latency is exact without a drift only.
      if (c.driftPpm == 0)
      {
         EXPECT_NEAR(m.at("measured_latency_samples").get<double>(), c.period + c.latency, 1e-3);
         // The dummy server reports no latency on the stand-in's ports: the loop's is
         // there only as measured.
         EXPECT_EQ(m.at("reported_loop_latency_samples"), 0);
         EXPECT_NEAR(report.at("latency_samples").get<double>(), 0.5 * c.rate + c.period + c.latency, 1e-3);
      }
      EXPECT_NEAR(report.at("drift_ppm").get<double>(), c.driftPpm, 0.01);
      EXPECT_EQ(report.at("irs").size(), static_cast<std::size_t>(c.speakers * c.mics * 2));
      for (const json &ir : report.at("irs"))
      {
         const int s = ir.at("channel").get<int>() - 1, mic = ir.at("mic").get<int>() - 1;
         const Path p = PathOf(s, mic);
         const std::vector<float> h = ReadMono(result / ir.at("file").get<std::string>());
         std::size_t peak = 0;
         for (std::size_t i = 0; i < h.size(); ++i)
            if (std::fabs(h[i]) > std::fabs(h[peak]))
               peak = i;
         EXPECT_EQ(static_cast<int>(peak), p.delay) << ir.dump();
         EXPECT_NEAR(h[peak], p.gain, 0.02 * std::fabs(p.gain)) << ir.dump();
      }
   }
}

// The RESULT is lsg-analyze's on the same recording: report.json but for "measurement",
// and every response file bit for bit.
TEST_F(MeasureCli, TheResultIsLsgAnalyzesOnTheSameRecording)
{
   const MatrixCase c = {"2 x 2", 48000, 256, 2, 2, 12, 0};
   const fs::path result = mDir / "result", again = mDir / "again";
   const ProgramResult r = MeasureWithoutServerLateness(c, mDir, result);
   ASSERT_EQ(r.code, 0) << r.Describe();
   const ProgramResult a = lsg_test::RunProgram(
      LSG_ANALYZE_PATH, {"--signal", (mDir / "set" / "signal.json").string(), "--out", again.string(), "--quiet",
                         "--harmonics", "2", "--loopback", "3", (result / "recording.wav").string()});
   ASSERT_EQ(a.code, 0) << a.Describe();
   json measured = Report(result), analysed = Report(again);
   ASSERT_TRUE(measured.contains("measurement"));
   EXPECT_EQ(measured.at("measurement").at("recording"), "recording.wav");
   measured.erase("measurement");
   EXPECT_EQ(measured, analysed);
   int files = 0;
   for (const auto &e : fs::directory_iterator(again))
      if (e.path().extension() == ".wav")
      {
         ++files;
         EXPECT_EQ(Bytes(e.path()), Bytes(result / e.path().filename())) << e.path();
      }
   EXPECT_GT(files, 8);
   // A second measurement into the same RESULT replaces the first, recording and all.
   const ProgramResult second = MeasureWithoutServerLateness(c, mDir, result);
   EXPECT_EQ(second.code, 0) << second.Describe();
}

// A 30 ms stall of the stand-in inside channel 1's first cycle: the dropout's exit code,
// the dropout named by channel and cycle, the other cycles' responses right.
TEST_F(MeasureCli, AStallIsADropoutNamedByChannelAndCycle)
{
   DummyServer server(48000, 256);
   ASSERT_TRUE(server.Up());
   const std::vector<std::vector<Path>> paths = {{{20, 0.8}}, {{30, -0.6}}};
   auto standin = StartStandin(server, 2, true, WriteSystem(mDir / "system.json", paths, 1, 0, 0, true),
                               {"--stall-after", "0.1", "--stall-ms", "30"});
   SetShape shape;
   shape.sweepS = 0.3;
   const fs::path result = mDir / "result";
   std::vector<std::string> args = {"--signal", WriteSet(mDir / "set", shape).string(), "--out", result.string(),
                                    "--yes", "--no-check", "--harmonics", "2"};
   const std::vector<std::string> wiring = Wiring(2, 1, true);
   args.insert(args.end(), wiring.begin(), wiring.end());
   const ProgramResult r = server.Measure(args);
   ASSERT_EQ(r.code, 6) << r.Describe();
   EXPECT_NE(r.err.find("(channel 1, cycle 1)"), std::string::npos) << r.err;
   const json report = Report(result);
   bool named = false;
   for (const json &d : report.at("measurement").at("dropouts"))
      named = named || (d.at("channel") == 1 && d.at("cycle") == 1);
   EXPECT_TRUE(named) << report.at("measurement").at("dropouts").dump();
   for (const json &ir : report.at("irs"))
   {
      if (ir.at("channel") == 1 && ir.at("cycle") == 1)
         continue;
      const Path p = paths[static_cast<std::size_t>(ir.at("channel").get<int>() - 1)][0];
      const std::vector<float> h = ReadMono(result / ir.at("file").get<std::string>());
      ASSERT_GT(h.size(), static_cast<std::size_t>(p.delay));
      EXPECT_NEAR(h[static_cast<std::size_t>(p.delay)], p.gain, 0.02) << ir.dump();
   }
}

// What the stand-in's speaker_1 received (its --tap file).
std::vector<float> ReadTap(const fs::path &path)
{
   const std::string bytes = Bytes(path);
   std::vector<float> x(bytes.size() / sizeof(float));
   std::memcpy(x.data(), bytes.data(), x.size() * sizeof(float));
   return x;
}

// The largest |x| in [from, to) (samples).
float PeakIn(const std::vector<float> &x, std::ptrdiff_t from, std::ptrdiff_t to)
{
   float peak = 0.0f;
   for (std::ptrdiff_t i = std::max<std::ptrdiff_t>(0, from); i < to; ++i)
      peak = std::max(peak, std::fabs(x[static_cast<std::size_t>(i)]));
   return peak;
}

// SIGTERM while a sweep plays: exit 4, no file left, nothing beside RESULT, and the
// loudspeaker's signal falls from full level to zero over 10 ms (480 samples at 48 kHz),
// never faster than a straight ramp would take it.
TEST_F(MeasureCli, SigtermDuringTheMeasurementLeavesNoFile)
{
   constexpr int kRateHz = 48000;
   DummyServer server(kRateHz, 256);
   ASSERT_TRUE(server.Up());
   const fs::path tap = mDir / "speaker_1.f32";
   auto standin = StartStandin(server, 1, true, {}, {"--tap", tap.string()});
   SetShape shape;
   shape.sweepChannels = 1;
   shape.sweepS = 2.0;
   shape.silenceS = 1.0;
   shape.repetitions = 3;
   const fs::path result = mDir / "result";
   std::vector<std::string> args = {"--signal", WriteSet(mDir / "set", shape).string(), "--out", result.string(),
                                    "--yes", "--no-check"};
   const std::vector<std::string> wiring = Wiring(1, 1, true);
   args.insert(args.end(), wiring.begin(), wiring.end());
   ProgramOptions o;
   bool sent = false;
   o.onError = [&sent](pid_t pid, const std::string &err) {
      if (!sent && err.find("channel 1 cycle 2 (") != std::string::npos)
      {
         sent = true;
         // 1.2 s into the 2 s sweep (near 2 kHz): at full level, many periods in 10 ms.
         std::this_thread::sleep_for(std::chrono::milliseconds(1200));
         kill(pid, SIGTERM);
      }
   };
   const ProgramResult r = server.Measure(args, o);
   EXPECT_TRUE(sent) << r.Describe();
   EXPECT_EQ(r.code, 4) << r.Describe();
   EXPECT_NE(r.err.find("stopped: the output faded out"), std::string::npos) << r.err;
   ExpectNothingWritten(result);

   standin->Stop();
   const std::vector<float> x = ReadTap(tap);
   std::ptrdiff_t last = static_cast<std::ptrdiff_t>(x.size()) - 1;
   while (last >= 0 && x[static_cast<std::size_t>(last)] == 0.0f)
      --last;
   const std::ptrdiff_t ms = kRateHz / 1000, fade = 10 * ms;
   ASSERT_GT(last, 100 * ms) << "nothing reached the loudspeaker";
   // Before the fade: the sweep at its amplitude.
   const float full = PeakIn(x, last - fade - 40 * ms, last - fade - ms);
   ASSERT_NEAR(full, shape.amplitude, 0.02) << "the stop did not come during a sweep";
   // Under the ramp full * d / fade at d samples before the end (a margin of 0.5 ms for
   // where the fall began within the cycle): a step to zero breaks it at once.
   for (std::ptrdiff_t d = 0; d < fade; ++d)
   {
      const float bound = full * static_cast<float>(d + ms / 2) / static_cast<float>(fade) + 1e-3f;
      ASSERT_LE(std::fabs(x[static_cast<std::size_t>(last - d)]), bound) << d << " samples before the end";
   }
   // Each 1 ms slice of the fall peaks at the ramp's level there, and no higher than the one
   // before: the fall lasts about 10 ms, not less and not more.
   float previous = full + 0.01f;
   for (std::ptrdiff_t k = 10; k >= 1; --k)
   {
      const float peak = PeakIn(x, last - k * ms, last - (k - 1) * ms);
      EXPECT_LE(peak, previous + 0.01f) << "slice " << k << " ms before the end";
      EXPECT_NEAR(peak, full * static_cast<float>(k) / 10.0f, 0.1f * full) << "slice " << k << " ms before the end";
      previous = peak;
   }
}

// lsg-measure ARGS on a pseudo-terminal (stdin, stdout and stderr all on it) against
// SERVER; ANSWER is typed once the question shows. Gives the exit code (-1 when it did not
// end within 60 s) and everything it wrote.
struct TerminalRun
{
   int code = -1;
   std::string text;
   bool asked = false;
};

TerminalRun RunOnTerminal(const DummyServer &server, std::vector<std::string> args, const std::string &answer)
{
   args.insert(args.begin(), LSG_MEASURE_PATH);
   args.insert(args.end(), {"--server", server.Name()});
   TerminalRun run;
   int master = -1;
   const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
   if (pid == 0)
   {
      setenv("JACK_NO_START_SERVER", "1", 1);
      std::vector<char *> argv;
      for (const std::string &a : args)
         argv.push_back(const_cast<char *>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
   }
   if (pid < 0)
      return run;
   const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
   while (std::chrono::steady_clock::now() < deadline)
   {
      pollfd p{master, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0)
         continue;
      char buffer[512];
      const ssize_t n = read(master, buffer, sizeof buffer);
      if (n <= 0)
         break;   // EIO: the program closed its side
      run.text.append(buffer, static_cast<std::size_t>(n));
      if (!run.asked && run.text.find("[y/N] ") != std::string::npos)
      {
         run.asked = true;
         const std::string line = answer + "\n";
         if (write(master, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
            break;
      }
   }
   // The terminal closes a moment before the process is gone: wait for it till the deadline.
   int status = 0;
   pid_t ended = 0;
   while ((ended = waitpid(pid, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
   if (ended == 0)
   {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
   }
   else if (ended == pid && WIFEXITED(status))
      run.code = WEXITSTATUS(status);
   close(master);
   return run;
}

// On a terminal it asks before anything plays: "n" cancels (exit 3) with nothing played
// and no file, "y" measures, and --yes measures without asking.
TEST_F(MeasureCli, OnATerminalItAsksBeforeTheMeasurementUnlessYes)
{
   DummyServer server(48000, 256);
   ASSERT_TRUE(server.Up());
   SetShape shape;
   shape.sweepChannels = 1;
   shape.repetitions = 1;
   const fs::path set = WriteSet(mDir / "set", shape);
   const struct
   {
      const char *name;
      bool yes;
      const char *answer;
      bool asks;
      int code;
   } cases[] = {
      {"n", false, "n", true, 3},
      {"y", false, "y", true, 0},
      {"yes", true, "", false, 0},
   };
   for (const auto &c : cases)
   {
      SCOPED_TRACE(c.name);
      const fs::path tap = mDir / (std::string(c.name) + ".f32");
      auto standin = StartStandin(server, 1, true, {}, {"--tap", tap.string()});
      const fs::path result = mDir / (std::string("result_") + c.name);
      std::vector<std::string> args = {"--signal", set.string(), "--out", result.string(), "--no-check"};
      if (c.yes)
         args.push_back("--yes");
      const std::vector<std::string> wiring = Wiring(1, 1, true);
      args.insert(args.end(), wiring.begin(), wiring.end());
      const TerminalRun run = RunOnTerminal(server, args, c.answer);
      standin->Stop();
      EXPECT_EQ(run.asked, c.asks) << run.text;
      EXPECT_EQ(run.code, c.code) << run.text;
      const std::vector<float> x = ReadTap(tap);
      const bool played = std::any_of(x.begin(), x.end(), [](float v) { return v != 0.0f; });
      EXPECT_EQ(played, c.code == 0) << run.text;
      if (c.code == 0)
         EXPECT_TRUE(fs::exists(result / "report.json")) << run.text;
      else
         ExpectNothingWritten(result);
   }
}

// The server quits while the set plays (a device unplugged, the server killed): refused
// with one sentence, no file left, and no wait for cycles that never come.
TEST_F(MeasureCli, AServerThatQuitsDuringTheMeasurementLeavesNoFile)
{
   DummyServer server(48000, 256);
   ASSERT_TRUE(server.Up());
   auto standin = StartStandin(server, 1, true, {});
   SetShape shape;
   shape.sweepChannels = 1;
   shape.sweepS = 2.0;
   const fs::path result = mDir / "result";
   std::vector<std::string> args = {"--signal", WriteSet(mDir / "set", shape).string(), "--out", result.string(),
                                    "--yes", "--no-check"};
   const std::vector<std::string> wiring = Wiring(1, 1, true);
   args.insert(args.end(), wiring.begin(), wiring.end());
   ProgramOptions o;
   bool stopped = false;
   o.onError = [&](pid_t, const std::string &err) {
      if (!stopped && err.find("channel 1 cycle 1 (") != std::string::npos)
      {
         stopped = true;
         server.Stop();
      }
   };
   const ProgramResult r = server.Measure(args, o);
   EXPECT_TRUE(stopped) << r.Describe();
   EXPECT_EQ(r.code, 1) << r.Describe();
   EXPECT_NE(r.err.find("stopped running during the measurement; no file was written"), std::string::npos) << r.err;
   ExpectNothingWritten(result);
}

// --recording outside RESULT: the file is there whole, RESULT lists it by its path and
// does not hold it, and lsg-analyze on it gives the same responses.
TEST_F(MeasureCli, ARecordingOutsideTheResultIsKeptThere)
{
   DummyServer server(48000, 256);
   ASSERT_TRUE(server.Up());
   auto standin = StartStandin(server, 1, true, {});
   SetShape shape;
   shape.sweepChannels = 1;
   shape.repetitions = 1;
   const fs::path result = mDir / "result", recording = mDir / "take.wav";
   const fs::path signal = WriteSet(mDir / "set", shape);
   std::vector<std::string> args = {"--signal", signal.string(), "--out", result.string(), "--yes", "--quiet",
                                    "--recording", recording.string()};
   const std::vector<std::string> wiring = Wiring(1, 1, true);
   args.insert(args.end(), wiring.begin(), wiring.end());
   const ProgramResult r = server.Measure(args);
   // A dropout of the loaded machine (exit 6) still writes everything this test is about.
   ASSERT_TRUE(r.code == 0 || r.code == 6) << r.Describe();
   EXPECT_FALSE(fs::exists(result / "recording.wav"));
   EXPECT_EQ(Report(result).at("measurement").at("recording"), fs::absolute(recording).string());
   ASSERT_TRUE(fs::exists(recording));
   const ProgramResult a = lsg_test::RunProgram(LSG_ANALYZE_PATH, {"--signal", signal.string(), "--out",
                                                                   (mDir / "again").string(), "--quiet",
                                                                   "--loopback", "2", recording.string()});
   ASSERT_EQ(a.code, 0) << a.Describe();
   EXPECT_EQ(Bytes(mDir / "again" / "IR Channel 1 Cycle 1 Mic 1.wav"), Bytes(result / "IR Channel 1 Cycle 1 Mic 1.wav"));
   for (const auto &e : fs::directory_iterator(mDir))
      EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
}

// --check-only: the table of the predicted peaks (a unit path: the loudest cycle's
// amplitude, 20 log10 A dBFS) and the noise floor, and nothing written.
TEST_F(MeasureCli, CheckOnlyPrintsThePeaksAndWritesNothing)
{
   DummyServer server(48000, 256);
   ASSERT_TRUE(server.Up());
   auto standin = StartStandin(server, 1, true, {});
   SetShape shape;
   shape.sweepChannels = 1;
   const fs::path result = mDir / "result";
   std::vector<std::string> args = {"--signal", WriteSet(mDir / "set", shape).string(), "--out", result.string(),
                                    "--check-only"};
   const std::vector<std::string> wiring = Wiring(1, 1, true);
   args.insert(args.end(), wiring.begin(), wiring.end());
   const ProgramResult r = server.Measure(args);
   ASSERT_EQ(r.code, 0) << r.Describe();
   std::istringstream lines(r.out);
   std::string line;
   double peak = 0, noise = 0;
   int found = 0;
   while (std::getline(lines, line))
   {
      std::istringstream words(line);
      std::string first;
      words >> first;
      if (first == "1" && words >> peak)
         ++found;
      if (line.rfind("noise floor", 0) == 0 && std::istringstream(line.substr(11)) >> noise)
         ++found;
   }
   ASSERT_EQ(found, 2) << r.out;
   EXPECT_NEAR(peak, 20 * std::log10(shape.amplitude), 0.2) << r.out;
   EXPECT_NEAR(noise, -100.0, 0.5) << r.out;   // the stand-in's noise at -100 dBFS RMS
   EXPECT_EQ(r.err.find("channel 1 cycle"), std::string::npos) << "the set played: " << r.err;
   ExpectNothingWritten(result);
}
