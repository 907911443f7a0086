// lsg-measure: plays the signal set through a running JACK server and records the
// microphones and the loopback in the same process cycles, checks the wiring and the
// levels first, then analyses the recording into RESULT as lsg-analyze does.
#include "checks.h"
#include "error.h"
#include "jackio.h"
#include "outputfolder.h"
#include "outputset.h"
#include "report.h"
#include "runner.h"
#include "signalset.h"

#include "cli/exitcodes.h"
#include "cli/options.h"
#include "cli/stop.h"

#include "logswgen.h"

#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

using namespace lsg;
using nlohmann::json;
namespace fs = std::filesystem;

namespace
{
const char *const kProgram = "lsg-measure";
const char *const kUsage =
   "Usage: lsg-measure --signal DIR/signal.json --out RESULT --play PORT... [--pulses-to PORT] --mic PORT... "
   "[--loopback-from PORT] [OPTION]...\n"
   "  or:  lsg-measure --list-ports [--server NAME]\n";

// The 10 dB and -1 dBFS in this text are written out by hand; they must change together with
// kCheckBelowDb and kMostPeakDbfs.
const char *const kAbout =
   "Plays the signal set that lsg-host wrote (DIR/signal.json describes it) through a\n"
   "running JACK server (jackd, or PipeWire through its JACK library), records every\n"
   "microphone and the loopback in the same process cycles, so that playing and recording\n"
   "run on one clock, and analyses the recording into RESULT as lsg-analyze does.\n"
   "Before it plays the set it checks, and refuses with one sentence and nothing played:\n"
   "the server runs at the set's rate, every port exists with the right direction, one\n"
   "--play per sweep channel, a pulses port and a loopback port when the set has pulses;\n"
   "then one second of silence gives each microphone's noise floor (a microphone that\n"
   "records digital zero is refused), two pulses must come back on the loopback, and a\n"
   "sweep 10 dB below the set's loudest cycle from each loudspeaker predicts each\n"
   "microphone's peak (above -1 dBFS is refused).\n"
   "\n";

// The exit numbers here repeat the kExit constants that Run and main return, so both must be kept
// in step.
const char *const kAfter =
   "\n"
   "RESULT gets the files of lsg-analyze (see lsg-analyze --help), the recording\n"
   "'recording.wav' (32-bit float, the microphones in order, then the loopback) unless\n"
   "--recording names another file, and report.json with a \"measurement\" section: the\n"
   "server, rate, period, ports, the latencies the server reports beside the measured one,\n"
   "the level check and every dropout. A --recording outside RESULT is kept once complete,\n"
   "even when the analysis then fails.\n"
   "Options take their value as --name VALUE or --name=VALUE; --play and --mic repeat.\n"
   "\n"
   "Exit status:\n"
   "  0  done\n"
   "  1  bad input, a refusal of the checks, no server, or a file that could not be written\n"
   "  2  usage error\n"
   "  3  the measurement was declined at the question on the terminal\n"
   "  4  stopped (Ctrl-C, SIGTERM, SIGHUP): the output faded out, no file is left\n"
   "  6  the audio dropped out during the measurement: RESULT is written and its report\n"
   "     names every dropout by channel and cycle\n";

constexpr double kCheckBelowDb = 10.0;       // the level check's sweep, below the loudest cycle
constexpr double kMostPeakDbfs = -1.0;       // the refused predicted peak
constexpr double kLeastPeakDbfs = -40.0;     // below: "too low"
constexpr double kLeastPeakToNoiseDb = 40.0; // below: "too close to the noise"
constexpr double kFadeSeconds = 0.010;
// FindLoopPulses measures the drift over this gap. At 48 kHz it is 24000 frames, so an error of
// 0.1 sample in the spacing shows as about 4 ppm.
constexpr double kPulseGapSeconds = 0.5;     // between the two check pulses

// The option table writes into these fields through references, so the object must stay in place
// while a table made from it is in use.
struct Arguments
{
   std::string signal, out, recording, server, pulsesTo, loopbackFrom;
   std::vector<std::string> play, mics;
   AnalysisArguments analysis;
   double leadS = 0.5;
   bool checkOnly = false, noCheck = false, yes = false, listPorts = false;
   bool quiet = false, help = false, version = false;
};

// An option that may be given several times: each use appends to `target`. The order is kept and
// matters, because the nth --play port gets the nth sweep channel and the nth --mic port becomes
// the nth recorded channel.
Option Repeated(std::string name, std::string value, std::string help, std::vector<std::string> &target)
{
   return {std::move(name), std::move(value), std::move(help), "", {},
           [&target](const std::string &v, std::string &why) {
              // Otherwise "--play=" would add a nameless port and count as a channel.
              if (v.empty())
              {
                 why = "takes a port name, not an empty value";
                 return false;
              }
              target.push_back(v);
              return true;
           }};
}

// Builds the table anew on each call, with every entry bound to `a`. Parse uses it to fill the
// arguments; main builds one again for the usage message and the help.
OptionTable Table(Arguments &a)
{
   std::vector<Option> entries = {
      Text("--signal", "FILE", "the signal.json written with the signal set", a.signal),
      Text("--out", "RESULT", "folder for the impulse responses, the recording and report.json", a.out),
      Repeated("--play", "PORT", "a playback port for the next sweep channel (one per channel, in order)", a.play),
      Text("--pulses-to", "PORT", "the playback port of the pulses channel, wired to the loopback", a.pulsesTo),
      Repeated("--mic", "PORT", "a capture port of a microphone (one or more, in order)", a.mics),
      Text("--loopback-from", "PORT", "the capture port the loopback cable returns the pulses to", a.loopbackFrom),
      Flag("--check-only", "run the checks, print their table and stop: nothing is written", a.checkOnly),
      Flag("--no-check", "measure without the checks (the ports and the rate are still checked)", a.noCheck),
      Flag("--yes", "do not ask before the measurement on a terminal", a.yes, "-y"),
      {"--lead", "SECONDS", "silence before the set plays (default 0.5)", "", {},
       [&a](const std::string &v, std::string &why) {
          char *end = nullptr;
          const double x = std::strtod(v.c_str(), &end);
          // The whole text must be a number, so "0.5s" is refused because *end is then 's'.
          // Writing !(x >= 0) instead of x < 0 refuses NaN too.
          if (v.empty() || *end || !(x >= 0) || x > 60)
          {
             why = "takes seconds from 0 to 60, not '" + v + "'";
             return false;
          }
          a.leadS = x;
          return true;
       }},
      Text("--recording", "FILE", "where the recording goes (default RESULT/recording.wav)", a.recording),
      Text("--server", "NAME", "the JACK server's name (default: $JACK_DEFAULT_SERVER or 'default')", a.server),
      Flag("--list-ports", "list the server, its rate and period, and every audio port", a.listPorts),
   };
   AddAnalysisOptions(entries, a.analysis);
   entries.push_back(Flag("--quiet", "no progress on standard error", a.quiet, "-q"));
   entries.push_back(Flag("--help", "show this help and exit", a.help, "-h"));
   entries.push_back(Flag("--version", "show the version and exit", a.version));
   return OptionTable(kProgram, std::move(entries));
}

// Returns false with one sentence in `error` for a usage error. It judges the command line alone;
// ports, files and the signal set are tested later in Run.
bool Parse(int argc, char **argv, Arguments &a, std::string &error)
{
   std::vector<std::string> operands;
   if (!Table(a).Parse(argc, argv, operands, error))
      return false;
   // These three need neither a signal set nor ports, so they return before the tests for missing
   // options.
   if (a.help || a.version || a.listPorts)
      return true;
   if (!operands.empty())
   {
      error = "lsg-measure takes no operand, not '" + operands[0] + "'";
      return false;
   }
   if (a.signal.empty() || a.out.empty() || a.play.empty() || a.mics.empty())
   {
      // Names only the first missing option, in the order signal, out, play, mic.
      error = std::string("missing ") + (a.signal.empty() ? "--signal FILE" : a.out.empty() ? "--out RESULT"
                                                                         : a.play.empty() ? "--play PORT" : "--mic PORT");
      return false;
   }
   if (a.checkOnly && a.noCheck)
   {
      error = "--check-only and --no-check exclude each other";
      return false;
   }
   // The loopback counts as a recorded channel: 32 microphones without it pass, 32 with it make 33
   // and are refused.
   if (a.mics.size() + (a.loopbackFrom.empty() ? 0 : 1) > 32)
   {
      error = "at most 32 recorded channels (microphones and the loopback), not " +
              std::to_string(a.mics.size() + (a.loopbackFrom.empty() ? 0 : 1));
      return false;
   }
   return CheckAnalysisArguments(a.analysis, error);
}

// Messages go to standard error, leaving standard output to the check table, the port list and the
// help.
void Say(const std::string &sentence)
{
   std::fprintf(stderr, "lsg-measure: %s\n", sentence.c_str());
   std::fflush(stderr);
}

std::string Quoted(const std::string &s)
{
   return "'" + s + "'";
}

// One decimal, for people to read. Whatever is not finite prints as "-inf", the usual case being
// the level of a silent channel.
std::string Db(double v)
{
   if (!std::isfinite(v))
      return "-inf";
   char text[32];
   std::snprintf(text, sizeof text, "%.1f", v);
   return text;
}

json Range(const LatencyRange &r)
{
   return json::array({r.min, r.max});
}

// Needs only a client: no session is opened and nothing is played.
int ListPorts(const Arguments &a)
{
   JackClient client("lsg-measure", a.server);
   std::printf("server %s: %u Hz, period %u frames\n", client.ServerName().c_str(), client.RateHz(),
               client.PeriodFrames());
   for (const PortInfo &p : client.AudioPorts())
      std::printf("%-40s %-8s%s  latency capture %u-%u, playback %u-%u frames\n", p.name.c_str(),
                  p.receives ? "playback" : "capture", p.physical ? " physical" : "", p.capture.min, p.capture.max,
                  p.playback.min, p.playback.max);
   return kExitSuccess;
}

// The played channels, regenerated by the engine from signal.json exactly as lsg-host
// wrote them: the sweep channels in channel order and the pulses channel (empty if none).
struct PlayedChannels
{
   // Index s here belongs to the port a.play[s]; CheckPorts makes sure the two counts agree.
   std::vector<std::vector<float>> sweeps;
   std::vector<float> pulses;
};

// Makes the samples that are played, while Regenerate in Run gives their layout (Excitation). Both
// start from the same description, so offsets from the one fit the buffers of the other.
PlayedChannels Regenerated(const SignalDescription &d)
{
   std::unique_ptr<LogSweepGenerator> g = MakeEngine(d, false);
   if (!g->Generate())
      throw AnalysisError("the engine cannot make the signal of " + Quoted("signal.json") + " again");
   PlayedChannels p;
   std::vector<SignalTrack> tracks = d.tracks;
   // The description may list its tracks in any order, but the sweeps must come out by channel
   // number to meet their --play ports. `tracks` is a copy because `d` is const.
   std::sort(tracks.begin(), tracks.end(), [](const SignalTrack &x, const SignalTrack &y) { return x.channel < y.channel; });
   for (const SignalTrack &t : tracks)
   {
      if (t.kind != "sweep" && t.kind != "pulses")
         continue;   // the inverse filter is not played
      // Channel numbers start at 1, the engine's buffers at 0. The samples are copied because the
      // engine `g` goes away when the function returns.
      const float *x = g->mDataBuffers[t.channel - 1];
      std::vector<float> samples(x, x + g->ChannelLength(t.channel - 1));
      if (t.kind == "sweep")
         p.sweeps.push_back(std::move(samples));
      else if (t.kind == "pulses")
         p.pulses = std::move(samples);
   }
   return p;
}

// Every port exists on the server with the right direction: one sentence otherwise.
json CheckPorts(const JackClient &client, const Arguments &a, int sweeps, bool pulses)
{
   // The options are weighed against the signal set first, then each port is looked up on the
   // server; the first mismatch throws. The JSON returned becomes "ports" of the measurement
   // section.
   if (static_cast<int>(a.play.size()) != sweeps)
      throw AnalysisError("the set has " + std::to_string(sweeps) + " sweep channel(s) but " +
                          std::to_string(a.play.size()) + " --play port(s) were given: one per channel");
   if (pulses && (a.pulsesTo.empty() || a.loopbackFrom.empty()))
      throw AnalysisError(std::string("the set has a pulses channel: it needs ") +
                          (a.pulsesTo.empty() ? "--pulses-to PORT" : "--loopback-from PORT") +
                          " for the loopback cable that measures the latency");
   // Ports for pulses that the set lacks are refused rather than ignored.
   if (!pulses && (!a.pulsesTo.empty() || !a.loopbackFrom.empty()))
      throw AnalysisError("the set has no pulses channel: --pulses-to and --loopback-from need one");
   // `receives` is seen from the server: a port that receives audio is one to play into. `option`
   // serves only the error messages.
   auto port = [&](const std::string &name, bool receives, const char *option) {
      PortInfo info;
      if (!client.FindPort(name, info))
         throw AnalysisError("the server " + Quoted(client.ServerName()) + " has no audio port " + Quoted(name) +
                             " (" + option + "; lsg-measure --list-ports lists them)");
      if (info.receives != receives)
         throw AnalysisError("the port " + Quoted(name) + " is a " + (info.receives ? "playback" : "capture") +
                             " port: " + option + " needs a " + (receives ? "playback" : "capture") + " port");
      // Reports the latency of the direction in use: playback for a port played into, capture for
      // one recorded from.
      return json{{"port", name},
                  {"reported_latency", Range(receives ? info.playback : info.capture)}};
   };
   json ports = {{"play", json::array()}, {"mics", json::array()}};
   for (const std::string &p : a.play)
      ports["play"].push_back(port(p, true, "--play"));
   for (const std::string &m : a.mics)
      ports["mics"].push_back(port(m, false, "--mic"));
   // These two keys exist only for a set with pulses; Run reads them under the same condition for
   // the reported loop latency.
   if (pulses)
   {
      ports["pulses"] = port(a.pulsesTo, true, "--pulses-to");
      ports["loopback"] = port(a.loopbackFrom, false, "--loopback-from");
   }
   return ports;
}

// A take recorded into memory, channel by channel.
std::vector<std::vector<float>> RecordTake(DuplexSession &session, const TakePlan &plan, int channels,
                                           int64_t fadeFrames, std::vector<Dropout> &dropouts)
{
   std::vector<std::vector<float>> x(static_cast<std::size_t>(channels));
   // The session delivers interleaved frames: sample c of frame i is at i * channels + c. With
   // three channels, channel 1 of frame 2 is f[7].
   const RecordSink sink = [&x, channels](const float *f, int64_t frames) {
      for (int64_t i = 0; i < frames; ++i)
         for (int c = 0; c < channels; ++c)
            x[static_cast<std::size_t>(c)].push_back(f[i * channels + c]);
   };
   // The callback is asked whether to go on, so a stop request ends the take. Run then returns
   // false, and the exception carries the stop up to main past all remaining checks.
   if (!session.Run(plan, sink, dropouts, [](int64_t) { return !StopRequested(); }, fadeFrames))
      throw AnalysisStopped();
   return x;
}

// A default-constructed Checked also stands for --no-check: it has no loop timing, and Run then
// counts the loop latency as 0.
struct Checked
{
   json section;                 // "level_check" of the report
   std::optional<LoopTiming> loop;
   bool refused = false;
};

// The checks of the wiring and the levels; the table goes to standard output.
Checked RunChecks(DuplexSession &session, const Arguments &a, const Excitation &ex, const PlayedChannels &played,
                  uint32_t rate)
{
   // The order matters: the silence gives the noise floors that the sweeps' peaks are compared
   // with, and the pulses give the latency that sets how long each sweep is recorded.
   Checked c;
   const int mics = static_cast<int>(a.mics.size());
   // The loopback is the last recorded channel and the pulses port the last played one, as Run
   // lists them for the session. The back() calls below rely on that.
   const int channels = mics + (played.pulses.empty() ? 0 : 1);
   const std::size_t outs = played.sweeps.size() + (played.pulses.empty() ? 0 : 1);
   const int64_t fade = static_cast<int64_t>(kFadeSeconds * rate);
   // RecordTake needs a place for dropouts; those of the checks are not reported.
   std::vector<Dropout> ignored;
   // One second of silence: each microphone's noise floor and DC.
   TakePlan silence;
   // One empty buffer per output port, so nothing is played while one second (`rate` frames) is
   // recorded.
   silence.play.assign(outs, {});
   silence.recordFrames = rate;
   const std::vector<std::vector<float>> quiet = RecordTake(session, silence, channels, fade, ignored);
   std::vector<NoiseFloor> floors;
   c.section["microphones"] = json::array();
   for (int m = 0; m < mics; ++m)
   {
      floors.push_back(MeasureNoiseFloor(quiet[static_cast<std::size_t>(m)]));
      // Throws before any sweep or pulse has been played, at the first such microphone.
      if (floors.back().digitalZero)
         throw AnalysisError("the microphone port " + Quoted(a.mics[static_cast<std::size_t>(m)]) +
                             " records digital zero: a dead or unconnected input (check the port, the cable and "
                             "the microphone's power)");
      c.section["microphones"].push_back({{"port", a.mics[static_cast<std::size_t>(m)]},
                                          {"noise_dbfs", floors.back().rmsDbfs},
                                          {"dc", floors.back().dc}});
   }
   // Two pulses on the pulses port must come back on the loopback.
   if (!played.pulses.empty())
   {
      TakePlan pulses;
      pulses.play.assign(outs, {});
      // At 48 kHz, 24000 frames from the start of one pulse to the start of the next.
      const int64_t gap = static_cast<int64_t>(kPulseGapSeconds * rate);
      std::vector<float> &p = pulses.play.back();
      // Just long enough for the second pulse to end with the buffer. Both pulses are copies of
      // the one at ex.pulseOffset in the set's own pulses channel.
      p.assign(static_cast<std::size_t>(gap + ex.pulseSamples), 0.0f);
      for (int64_t i = 0; i < ex.pulseSamples; ++i)
         p[static_cast<std::size_t>(i)] = p[static_cast<std::size_t>(gap + i)] =
            played.pulses[static_cast<std::size_t>(ex.pulseOffset + i)];
      // The pulses start after 0.1 s. The recording runs one whole gap past the end of the second
      // pulse, so that it still arrives in full when the loop is late by up to half a second.
      pulses.playFrom = rate / 10;
      pulses.recordFrames = pulses.playFrom + 2 * gap + ex.pulseSamples;
      const std::vector<std::vector<float>> back = RecordTake(session, pulses, channels, fade, ignored);
      // The expected starts are given in recording frames, since playing and recording count from
      // the same frame; the shift that is found is therefore the loop's latency.
      c.loop = FindLoopPulses(back.back(), ex.pulseSamples, pulses.playFrom, pulses.playFrom + gap);
      if (!c.loop)
         throw AnalysisError("the pulses played on " + Quoted(a.pulsesTo) + " did not come back on " +
                             Quoted(a.loopbackFrom) + ": is the loopback cable connected?");
      c.section["latency_samples"] = c.loop->latencySamples;
      c.section["drift_ppm"] = c.loop->driftPpm;
   }
   // Loudspeaker by loudspeaker, the loudest cycle's sweep kCheckBelowDb lower.
   const std::size_t loudest = static_cast<std::size_t>(
      std::max_element(ex.levelsDb.begin(), ex.levelsDb.end()) - ex.levelsDb.begin());
   // Extra recording after each sweep: the loop's latency rounded up, plus 0.2 s for the sound's
   // travel and decay. At 48 kHz a latency of 512.3 samples gives 513 + 9600 = 10113 frames. A set
   // without pulses gets the 0.2 s alone.
   const int64_t tail = (c.loop ? static_cast<int64_t>(std::ceil(c.loop->latencySamples)) : 0) + rate / 5;
   std::printf("predicted peak at full level (dBFS), noise floor below\n%-24s", "loudspeaker \\ microphone");
   for (int m = 0; m < mics; ++m)
      std::printf(" %8d", m + 1);
   std::printf("\n");
   c.section["peaks_dbfs"] = json::array();
   std::vector<std::string> warnings;
   // One loudspeaker at a time: the other outputs keep empty buffers, so each row of the table
   // belongs to a single source.
   for (std::size_t s = 0; s < played.sweeps.size(); ++s)
   {
      TakePlan sweep;
      sweep.play.assign(outs, {});
      // 10 dB lower is a factor of about 0.316 on the samples.
      const float scale = static_cast<float>(std::pow(10.0, -kCheckBelowDb / 20.0));
      for (float v : ex.cycles[loudest])
         sweep.play[s].push_back(v * scale);
      sweep.playFrom = rate / 10;
      sweep.recordFrames = sweep.playFrom + ex.sweepSamples + tail;
      const std::vector<std::vector<float>> got = RecordTake(session, sweep, channels, fade, ignored);
      json row = json::array();
      std::printf("%-24zu", s + 1);
      for (int m = 0; m < mics; ++m)
      {
         // Adds the 10 dB back: a peak measured at -15 dBFS predicts -5 dBFS at full level. That
         // holds as long as the path is linear.
         const double peak = PredictedPeakDbfs(PeakDbfs(got[static_cast<std::size_t>(m)]), kCheckBelowDb);
         // JSON has no infinity, so a channel that stayed silent is stored as null.
         row.push_back(std::isfinite(peak) ? json(peak) : json(nullptr));
         std::printf(" %8s", Db(peak).c_str());
         const std::string what = "microphone " + std::to_string(m + 1) + " (" + Quoted(a.mics[static_cast<std::size_t>(m)]) +
                                  ") from loudspeaker " + std::to_string(s + 1) + " (" + Quoted(a.play[s]) + ")";
         // Only the first pair above the limit becomes the refusal, and the loop goes on so that
         // the table is complete. A peak that is too low is warned about before its distance to
         // the noise is looked at: -30 dBFS over a floor of -65 passes the first test and fails
         // the second, with 35 dB.
         if (peak > kMostPeakDbfs && !c.refused)
         {
            c.refused = true;
            // The advice is rounded up to a tenth so that following it reaches the limit: a peak
            // of 2.34 dBFS is 3.34 dB over and gives "3.4 dB off".
            c.section["refusal"] = what + " would peak at " + Db(peak) + " dBFS: take " +
                                   Db(std::ceil((peak - kMostPeakDbfs) * 10.0) / 10.0) + " dB off";
         }
         else if (peak < kLeastPeakDbfs)
            warnings.push_back(what + " peaks at " + Db(peak) + " dBFS only: too low");
         else if (peak - floors[static_cast<std::size_t>(m)].rmsDbfs < kLeastPeakToNoiseDb)
            warnings.push_back(what + " peaks only " + Db(peak - floors[static_cast<std::size_t>(m)].rmsDbfs) +
                               " dB above the noise: too close to it");
      }
      std::printf("\n");
      c.section["peaks_dbfs"].push_back(row);
   }
   std::printf("%-24s", "noise floor");
   for (const NoiseFloor &f : floors)
      std::printf(" %8s", Db(f.rmsDbfs).c_str());
   std::printf("\n");
   // The table goes to standard output and the warnings to standard error; flushing here puts the
   // table first when both show on one terminal.
   std::fflush(stdout);
   for (const std::string &w : warnings)
      Say("warning: " + w);
   c.section["warnings"] = warnings;
   // Thrown last, after the table and the warnings are out, so the user sees every level and not
   // just the refused one.
   if (c.refused)
      throw AnalysisError(c.section["refusal"].get<std::string>());
   return c;
}

// Whether the user, asked on the terminal, goes on.
bool Confirmed(const Arguments &a)
{
   // Asks only when both the question and the answer have a terminal. With either redirected, as
   // in a script, the measurement goes ahead without --yes.
   if (a.yes || !isatty(STDIN_FILENO) || !isatty(STDERR_FILENO))
      return true;
   std::fprintf(stderr, "lsg-measure: play the whole set now? [y/N] ");
   std::fflush(stderr);
   std::string answer;
   // End of input leaves `answer` empty, which counts as no.
   std::getline(std::cin, answer);
   return answer == "y" || answer == "Y" || answer == "yes";
}

// The recording as a 32-bit float WAV through a descriptor.
class WavSink
{
public:
   WavSink(int fd, int channels, uint32_t rate, std::string path) : mPath(std::move(path))
   {
      SF_INFO info{};
      info.samplerate = static_cast<int>(rate);
      info.channels = channels;
      info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
      // SF_TRUE hands the descriptor over: closing the sound file closes `fd` too. Run keeps a
      // duplicate where it still needs the file afterwards.
      mFile = sf_open_fd(fd, SFM_WRITE, &info, SF_TRUE);
      if (!mFile)
      {
         close(fd);
         throw AnalysisError("cannot write the recording " + Quoted(mPath) + ": " + sf_strerror(nullptr));
      }
   }
   // Closes the file when an exception or a stop leaves the scope early. Its result is dropped
   // here; a complete recording goes through Close, which reports it.
   ~WavSink()
   {
      if (mFile)
         sf_close(mFile);
   }
   // `frames` counts whole frames, not samples; a short write is an error, since a gap would shift
   // everything after it.
   void Write(const float *x, int64_t frames)
   {
      if (sf_writef_float(mFile, x, frames) != frames)
         throw AnalysisError("cannot write the recording " + Quoted(mPath) + ": the disk may be full");
   }
   // Must run before the recording is read back, because closing completes the file. mFile is
   // cleared before the result is tested, so that the destructor does not close it a second time
   // when this throws.
   void Close()
   {
      const int r = sf_close(mFile);
      mFile = nullptr;
      if (r != 0)
         throw AnalysisError("cannot write the recording " + Quoted(mPath) + ": the disk may be full");
   }

private:
   SNDFILE *mFile = nullptr;
   std::string mPath;
};

// Where in the set a recording frame falls: channel and cycle (1-based), or 0 outside.
std::pair<int, int> PlaceOf(int64_t frame, double startSamples, const Excitation &ex)
{
   // Takes the set's start off the frame, then counts whole cycles. With start 24000, cycles of
   // 100000 samples and 3 repetitions, frame 474000 is 450000 into the set: cycle index 4, so
   // channel 2, cycle 2. The cast may truncate because negative values have already returned.
   const double k = static_cast<double>(frame) - startSamples;
   if (k < 0 || k >= static_cast<double>(ex.signalSamples))
      return {0, 0};
   const int64_t cycle = static_cast<int64_t>(k) / ex.cycleSamples;
   return {static_cast<int>(cycle / ex.repetitions) + 1, static_cast<int>(cycle % ex.repetitions) + 1};
}

// Goes from what costs least to what costs most: the description and the paths, the server and its
// ports, the audible checks, the question, the take, the analysis. The recording is not created
// before the checks have passed and the question is answered. Refusals are thrown as exceptions;
// the return value is the exit status.
int Run(const Arguments &a)
{
   const SignalDescription description = ReadSignalDescription(a.signal);
   const Excitation ex = Regenerate(description);
   const PlayedChannels played = Regenerated(description);
   const bool pulses = !played.pulses.empty();
   OutputFolder folder(a.out, IsEarlierAnalysis);
   std::string error;
   if (!folder.Check(error))
      throw AnalysisError(error);
   // Compares absolute, normalised paths, so naming RESULT/recording.wav in a roundabout way, such
   // as RESULT/./recording.wav, counts as the default.
   const bool inResult = a.recording.empty() ||
                         fs::absolute(a.recording).lexically_normal() ==
                            (fs::absolute(a.out) / "recording.wav").lexically_normal();
   if (!inResult && fs::absolute(a.recording).parent_path().lexically_normal() == fs::absolute(a.out).lexically_normal())
      throw AnalysisError("the recording " + Quoted(a.recording) + " would be inside RESULT: name it " +
                          Quoted((fs::path(a.out) / "recording.wav").string()) + " or a file outside RESULT");

   JackClient client("lsg-measure", a.server);
   const uint32_t rate = client.RateHz();
   // Sample counts from the set are used below as frames of the server's clock, for playing,
   // recording and finding cycles, so the two rates must be equal.
   if (static_cast<long>(rate) != description.rateHz)
      throw AnalysisError("the server " + Quoted(client.ServerName()) + " runs at " + std::to_string(rate) +
                          " Hz but the signal set is at " + std::to_string(description.rateHz) +
                          " Hz: restart the server at the set's rate or make the set at the server's");
   // Grows step by step through this function and ends as the report's "measurement" section.
   json measurement = {{"server", client.ServerName()}, {"rate", rate}, {"period", client.PeriodFrames()}};
   measurement["ports"] = CheckPorts(client, a, ex.sweepChannels, pulses);
   // What the server says the loop takes (the pulses port's playback latency and the
   // loopback's capture latency, at most), beside the measured one: often wrong.
   if (pulses)
      measurement["reported_loop_latency_samples"] =
         measurement["ports"]["pulses"]["reported_latency"][1].get<uint32_t>() +
         measurement["ports"]["loopback"]["reported_latency"][1].get<uint32_t>();

   // This order fixes the channel numbers everywhere: sweeps then pulses for playing, microphones
   // then loopback for recording. The takes here and in RunChecks fill their buffers in the same
   // order.
   std::vector<std::string> outs = a.play, ins = a.mics;
   if (pulses)
   {
      outs.push_back(a.pulsesTo);
      ins.push_back(a.loopbackFrom);
   }
   // One session serves the checks and the measurement, and the latency found in the checks is
   // used to plan the take and follow it.
   DuplexSession session(client, outs, ins);
   Checked checked;
   if (!a.noCheck)
      checked = RunChecks(session, a, ex, played, rate);
   // null tells a report made with --no-check from one whose checks ran.
   measurement["level_check"] = a.noCheck ? json(nullptr) : checked.section;
   // The checks throw when they fail, so reaching this point means they passed, or at most warned.
   if (a.checkOnly)
      return kExitSuccess;
   if (!Confirmed(a))
   {
      Say("the measurement was declined: nothing was played or written");
      return kExitCancelled;
   }

   // The set, after the lead-in, on one clock with the recording.
   TakePlan take;
   take.play = played.sweeps;
   if (pulses)
      take.play.push_back(played.pulses);
   // The lead-in in frames: the default 0.5 s is 24000 at 48 kHz.
   take.playFrom = static_cast<int64_t>(std::llround(a.leadS * rate));
   const int64_t loop = checked.loop ? static_cast<int64_t>(std::ceil(checked.loop->latencySamples)) : 0;
   // Records past the set's end by the loop's latency plus a margin of four periods and 0.1 s. At
   // 48 kHz with periods of 1024 frames the margin is 4096 + 4800 = 8896 frames. With --no-check
   // the latency counts as 0 and the margin alone covers it.
   take.recordFrames = take.playFrom + ex.signalSamples + loop + 4 * client.PeriodFrames() + rate / 10;
   const int channels = static_cast<int>(ins.size());
   OutputSet recordingSet;
   int fd = -1;
   std::string recordingPath;
   if (inResult)
   {
      OpenFolder(folder);
      fd = folder.Create("recording.wav", error);
      recordingPath = folder.PathOf("recording.wav");
      measurement["recording"] = "recording.wav";
   }
   else
   {
      fd = recordingSet.Reserve(a.recording, error);
      recordingPath = "/proc/self/fd/" + std::to_string(fd);
      measurement["recording"] = fs::absolute(a.recording).string();
   }
   if (fd < 0)
      throw AnalysisError(error);
   // WavSink closes `fd`, so a duplicate stays open until the analysis has read the file. Opening
   // it through /proc/self/fd starts at the file's beginning, whatever the position the writer
   // left. The value -1 marks that there is nothing to close later.
   const int keep = inResult ? -1 : dup(fd);   // the temporary's name for reading it back
   if (!inResult)
      recordingPath = "/proc/self/fd/" + std::to_string(keep);
   std::vector<Dropout> dropouts;
   {
      WavSink wav(fd, channels, rate, inResult ? (fs::path(a.out) / "recording.wav").string() : a.recording);
      // A terminal gets one line rewritten in place; a log file or pipe gets one line per cycle
      // instead.
      const bool terminal = !a.quiet && isatty(STDERR_FILENO);
      // The recording frame at which the set's first sample arrives: the lead-in plus the latency
      // from the checks, for example 24000 + 512.3.
      const double start = take.playFrom + (checked.loop ? checked.loop->latencySamples : 0.0);
      int lastCycle = -1;
      // Each channel's peak since the cycle began, kept by the writer thread.
      std::vector<std::atomic<float>> peaks(static_cast<std::size_t>(channels));
      for (auto &p : peaks)
         p.store(0.0f);
      const auto tick = [&](int64_t frames) {
         const auto place = PlaceOf(frames, start, ex);
         // Numbers the cycles through the whole set so that a change of channel is noticed too:
         // with 3 repetitions, channel 2 cycle 1 is 4. Outside the set it is 0.
         const int cycle = place.first ? (place.first - 1) * ex.repetitions + place.second : 0;
         const double left = static_cast<double>(take.recordFrames - frames) / rate;
         if (!a.quiet && (terminal || cycle != lastCycle) && place.first)
         {
            std::string levels;
            // Separates the microphones by spaces and sets the loopback, the last channel, apart
            // by name. A channel with peak 0 has a logarithm of minus infinity, which Db prints as
            // "-inf".
            for (int c = 0; c < channels; ++c)
               levels += (c == 0 ? "" : c < static_cast<int>(a.mics.size()) ? " " : ", loopback ") +
                         Db(20.0 * std::log10(peaks[static_cast<std::size_t>(c)].load()));
            std::fprintf(stderr, "%slsg-measure: channel %d cycle %d (%s dB), %.1f s left, peaks %s dBFS, "
                                 "xruns %d, gaps %d%s",
                         terminal ? "\r" : "", place.first, place.second,
                         Db(ex.levelsDb[static_cast<std::size_t>(place.second - 1)]).c_str(), left, levels.c_str(),
                         session.XrunsSoFar(), session.GapsSoFar(), terminal ? "   " : "\n");
         }
         if (cycle != lastCycle)
            for (auto &p : peaks)
               p.store(0.0f);
         lastCycle = cycle;
         return !StopRequested();
      };
      // Writes the block first, then raises each channel's peak. The atomic is read and stored
      // once per block and channel, not per sample, and tick reads it for the progress line.
      const auto sink = [&wav, &peaks, channels](const float *x, int64_t n) {
         wav.Write(x, n);
         for (int c = 0; c < channels; ++c)
         {
            float peak = peaks[static_cast<std::size_t>(c)].load();
            for (int64_t i = 0; i < n; ++i)
               peak = std::max(peak, std::fabs(x[i * channels + c]));
            peaks[static_cast<std::size_t>(c)].store(peak);
         }
      };
      // Returns false when tick asked for a stop. The exception then leaves this block, and the
      // sink's destructor closes the unfinished file.
      const bool whole = session.Run(take, sink, dropouts, tick, static_cast<int64_t>(kFadeSeconds * rate));
      // Ends the line that the progress output kept rewriting, so that later messages start on
      // their own.
      if (terminal)
         std::fprintf(stderr, "\n");
      if (!whole)
         throw AnalysisStopped();
      // Closed explicitly so that a failure to complete the file throws here, before the file is
      // committed or analysed.
      wav.Close();
   }
   // Committed before the analysis starts, so that a failing analysis does not cost the user the
   // recording.
   if (!inResult)
   {
      std::vector<std::string> written, leftOver;
      // Read back below through `keep`, which still names the renamed file.
      if (!recordingSet.Commit(written, leftOver, error))
         throw AnalysisError(error);
   }
   AnalysisArguments analysis = a.analysis;
   // Points the analysis to the loopback, the last recorded channel counted from 1: with two
   // microphones it is 3. A loopback channel or latency given by the user wins, and so does
   // switching the search off.
   if (pulses && analysis.options.loopback == 0 && !analysis.options.latencySamples.has_value() &&
       analysis.options.findLoopback)
      analysis.options.loopback = channels;
   AnalysisRun run;
   run.program = kProgram;
   run.signal = a.signal;
   run.recording = recordingPath;
   run.quiet = a.quiet;
   measurement["lead_samples"] = take.playFrom;
   if (checked.loop)
      measurement["check_latency_samples"] = checked.loop->latencySamples;
   // Called back by the analysis, because the latency measured in the full take and the places of
   // the dropouts are known only with its result. The references it captures hold since
   // RunAnalysis returns before they go out of scope.
   run.measurementOf = [&](const AnalysisResult &result) {
      json m = measurement;
      const double begin = result.latencySamples ? *result.latencySamples : take.playFrom + (checked.loop ? checked.loop->latencySamples : 0.0);
      // The analysis counts its latency from the start of the recording, lead-in included, so the
      // lead-in comes off here: 24512.3 - 24000 = 512.3 samples.
      m["measured_latency_samples"] = result.latencySamples ? json(*result.latencySamples - take.playFrom) : json(nullptr);
      m["dropouts"] = json::array();
      for (const Dropout &d : dropouts)
      {
         // A dropout before or after the set has place 0, 0, which the report shows as null for
         // channel and cycle.
         const auto place = PlaceOf(d.frame, begin, ex);
         m["dropouts"].push_back({{"frame", d.frame}, {"missing_samples", d.missing}, {"xrun", d.xrun},
                                  {"channel", place.first ? json(place.first) : json(nullptr)},
                                  {"cycle", place.second ? json(place.second) : json(nullptr)}});
      }
      return m;
   };
   const AnalysisResult result = RunAnalysis(run, analysis, folder);
   // The duplicate is needed only until the analysis has read the recording.
   if (keep >= 0)
      close(keep);
   if (dropouts.empty())
      return kExitSuccess;
   const double begin = result.latencySamples ? *result.latencySamples : take.playFrom;
   for (const Dropout &d : dropouts)
   {
      const auto place = PlaceOf(d.frame, begin, ex);
      Say("warning: the audio dropped out at recording frame " + std::to_string(d.frame) +
          (place.first ? " (channel " + std::to_string(place.first) + ", cycle " + std::to_string(place.second) + ")"
                       : std::string(" (outside the set)")) +
          (d.missing ? ", " + std::to_string(d.missing) + " frames missing" : std::string(", an xrun")));
   }
   // RESULT is complete at this point; the separate status lets a script tell a measurement with
   // dropouts from a clean one.
   return kExitDropout;
}
}  // namespace

int main(int argc, char **argv)
{
   // Installed first, so that a stop during any later step is seen by StopRequested.
   InstallStopHandler();
   Arguments a;
   std::string error;
   if (!Parse(argc, argv, a, error))
   {
      std::fputs(Table(a).UsageMessage(error).c_str(), stderr);
      return kExitUsage;
   }
   if (a.help)
   {
      // The table needs an object to bind its options to, even when it only prints their help.
      Arguments unused;
      std::fputs((std::string(kUsage) + kAbout + Table(unused).Help() + kAfter).c_str(), stdout);
      return kExitSuccess;
   }
   if (a.version)
   {
      std::printf("lsg-measure %s\n", LSG_VERSION);
      return kExitSuccess;
   }
   try
   {
      return a.listPorts ? ListPorts(a) : Run(a);
   }
   catch (const AnalysisStopped &)
   {
   }
   catch (const std::runtime_error &e)   // AnalysisError, DspError, JackError
   {
      // An error that comes up after a stop was requested counts as the stop: it falls through to
      // the message and status at the end instead of being reported as a failure.
      if (!StopRequested())
      {
         Say(std::string(e.what()) + "; no file was written");
         return kExitFailed;
      }
   }
   catch (const std::bad_alloc &)
   {
      Say("the recording does not fit in memory; no file was written");
      return kExitFailed;
   }
   Say("stopped: the output faded out, no file was written");
   return kExitStopped;
}
