// lsg-analyze: the measurement analysis from the command line. Reads signal.json and a
// recording of the signal set, writes the impulse responses and report.json into RESULT.
#include "analyze.h"
#include "error.h"
#include "pictures.h"
#include "parallel.h"
#include "report.h"
#include "outputfolder.h"

#include "cli/exitcodes.h"
#include "cli/options.h"
#include "cli/progress.h"
#include "cli/stop.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

using namespace lsg;

namespace
{
const char *const kUsage = "Usage: lsg-analyze --signal DIR/signal.json --out RESULT RECORDING [OPTION]...\n";

const char *const kAbout =
   "Measures the impulse response of every sweep channel at every microphone from a\n"
   "recording of the signal set that lsg-host wrote (DIR/signal.json describes it).\n"
   "\n";

const char *const kAfter =
   "  RECORDING            any file libsndfile reads, 1 to 32 channels, at the signal's\n"
   "                       rate\n"
   "\n"
   "RESULT gets 'IR Channel C Cycle J Mic M.wav' (32-bit float; sample 0 is the moment the\n"
   "cycle began to play, or without a loopback or --latency the first cycle's arrival;\n"
   "a system that passes the signal unchanged gives a unit impulse),\n"
   "'IR Channel C Cycle J Mic M Hn.wav' for each harmonic n, the averages of cycles at the\n"
   "same level and report.json. Nothing is written unless the whole analysis succeeds:\n"
   "RESULT is built beside itself and then replaced whole, so it must be new, empty or\n"
   "hold an earlier analysis only (a folder with other files is refused).\n"
   "Options take their value as --name VALUE or --name=VALUE. Progress goes to standard\n"
   "error: a bar on a terminal, a few lines otherwise.\n"
   "\n"
   "Exit status:\n"
   "  0  done\n"
   "  1  bad input, or a file could not be written (a full disk or a file-size limit)\n"
   "  2  usage error\n"
   "  4  stopped (Ctrl-C, SIGTERM, SIGHUP): nothing is written, no temporary file is left\n";

struct Arguments
{
   std::string signal, out, recording;
   AnalysisOptions options = lsg::TimingFromRecording();
   bool plots = false, help = false, version = false, quiet = false;
};

bool ParseNumber(const std::string &text, double &value)
{
   char *end = nullptr;
   errno = 0;
   value = std::strtod(text.c_str(), &end);
   return !text.empty() && end && *end == '\0' && errno == 0 && std::isfinite(value);
}

bool ParseInt(const std::string &text, long &value)
{
   char *end = nullptr;
   errno = 0;
   value = std::strtol(text.c_str(), &end, 10);
   return !text.empty() && end && *end == '\0' && errno == 0;
}

// A whole number from 1 to `most` into `target`.
OptionAction Count(int &target, long most)
{
   return [&target, most](const std::string &v, std::string &why) {
      long n = 0;
      if (!ParseInt(v, n) || n < 1 || n > most)
      {
         why = "takes a whole number from 1 to " + std::to_string(most) + ", not '" + v + "'";
         return false;
      }
      target = static_cast<int>(n);
      return true;
   };
}

OptionTable Table(Arguments &a)
{
   return OptionTable(
      "lsg-analyze",
      {
         Text("--signal", "FILE", "the signal.json written with the signal set", a.signal),
         Text("--out", "RESULT", "folder for the impulse responses and report.json", a.out),
         {"--loopback", "K", "recording channel K (from 1) is the pulses channel through a\n"
                             "loopback: latency and clock drift are measured from it\n"
                             "(default: the channel that carries the signal's pulses, if one does)",
          "", {}, Count(a.options.loopback, 32)},
         {"--no-loopback", "", "every recording channel is a microphone", "", {},
          [&a](const std::string &, std::string &) {
             a.options.findLoopback = false;
             return true;
          }},
         {"--latency", "SAMPLES", "without a loopback: recording sample at which the first cycle\n"
                                  "started playing (may be fractional; default: where the first\n"
                                  "cycle's sweep arrives at the first microphone)",
          "", {},
          [&a](const std::string &v, std::string &why) {
             double x = 0;
             if (!ParseNumber(v, x) || x < 0)
             {
                why = "takes a number of samples of 0 or more, not '" + v + "'";
                return false;
             }
             a.options.latencySamples = x;
             return true;
          }},
         {"--harmonics", "N", "highest harmonic order separated, log sweep only (default 5)", "", {},
          Count(a.options.harmonics, 64)},
         {"--ir-length", "SECONDS", "length of every impulse response (default: a cycle's silence)", "", {},
          [&a](const std::string &v, std::string &why) {
             double x = 0;
             if (!ParseNumber(v, x) || !(x > 0))
             {
                why = "takes a number of seconds above 0, not '" + v + "'";
                return false;
             }
             a.options.irLengthS = x;
             return true;
          }},
         {"--bands", "octave|third", "also the room figures (ISO 3382: EDT, T20, T30, C50, C80, D50,\n"
                                     "Ts) of every response and average, under \"room\" in\n"
                                     "report.json, in octave or third-octave bands",
          "", {},
          [&a](const std::string &v, std::string &why) {
             BandSet set = BandSet::Octave;
             if (!ParseBandSet(v, set))
             {
                why = "takes octave or third, not '" + v + "'";
                return false;
             }
             a.options.roomBands = set;
             return true;
          }},
         Flag("--plots", "also draw PNG pictures of the results", a.plots),
         {"--threads", "N", "analyse on N threads (default: the processor cores, at most 6,\n"
                            "and as many as a quarter of the memory holds: each keeps about\n"
                            "64 bytes per sample of a cycle in buffers)",
          "", {}, Count(a.options.threads, 256)},
         Flag("--quiet", "no progress on standard error", a.quiet, "-q"),
         Flag("--help", "show this help and exit", a.help, "-h"),
         Flag("--version", "show the version and exit", a.version),
      });
}

bool Parse(int argc, char **argv, Arguments &a, std::string &error)
{
   std::vector<std::string> operands;
   if (!Table(a).Parse(argc, argv, operands, error))
      return false;
   if (a.help || a.version)
      return true;
   if (operands.size() > 1)
   {
      error = "one recording only: '" + operands[0] + "' and '" + operands[1] + "' were given";
      return false;
   }
   if (!operands.empty())
      a.recording = operands[0];
   if (a.signal.empty() || a.out.empty() || a.recording.empty())
   {
      error = std::string("missing ") + (a.signal.empty() ? "--signal FILE" : a.out.empty() ? "--out RESULT" : "RECORDING");
      return false;
   }
   if (a.options.loopback > 0 && !a.options.findLoopback)
   {
      error = "--loopback and --no-loopback exclude each other";
      return false;
   }
   if (a.options.loopback > 0 && a.options.latencySamples)
   {
      error = "--latency and --loopback exclude each other: the loopback measures the latency";
      return false;
   }
   return true;
}

std::string HelpText()
{
   Arguments unused;
   return std::string(kUsage) + kAbout + Table(unused).Help() + kAfter;
}

void Report(const std::string &sentence)
{
   std::fprintf(stderr, "lsg-analyze: %s\n", sentence.c_str());
   std::fflush(stderr);
}

// The analysis and its files; the exit code. A stop request is polled with the progress,
// before the files are written and before they replace RESULT.

int Run(const Arguments &a)
{
   // RESULT is built beside itself and swapped in whole; a folder that holds files of
   // the user's is refused before the analysis.
   OutputFolder folder(a.out, IsEarlierAnalysis);
   std::string error;
   if (!folder.Check(error))
      throw AnalysisError(error);
   Progress progress(StyleFor(stderr, a.quiet));
   AnalysisOptions options = a.options;
   options.energyTime = a.plots;
   const AnalysisResult result = Measure(a.signal, a.recording, options, [&progress](double f) {
      progress.Show("analysing", f);
      return !StopRequested();
   });
   progress.End();
   if (StopRequested())
      throw AnalysisStopped();
   if (!folder.Open(error))
      throw AnalysisError(error);
   const std::vector<std::string> pictureNames = a.plots ? DrawPictures(result, folder) : std::vector<std::string>();
   WriteResults(result, folder, pictureNames, options.threads > 0 ? options.threads : DefaultAnalysisThreads(0));
   if (StopRequested())
      throw AnalysisStopped();
   std::string warning;
   if (!folder.Commit(error, warning))
      throw AnalysisError(error);
   if (!warning.empty())
      Report("warning: " + warning);
   std::printf("lsg-analyze: %zu impulse responses", result.irs.size());
   if (result.latencySamples)
      std::printf(", latency %.4f samples", *result.latencySamples);
   if (result.driftPpm)
      std::printf(", drift %.4f ppm", *result.driftPpm);
   if (result.onsetSamples)
      std::printf(", first arrival at sample %.4f", *result.onsetSamples);
   std::printf("; wrote %s\n", a.out.c_str());
   for (const AnalysisFlag &f : result.flags)
      Report("warning: " + f.message);
   return kExitSuccess;
}
}

int main(int argc, char **argv)
{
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
      std::fputs(HelpText().c_str(), stdout);
      return kExitSuccess;
   }
   if (a.version)
   {
      std::printf("lsg-analyze %s\n", LSG_VERSION);
      return kExitSuccess;
   }
   try
   {
      return Run(a);
   }
   catch (const AnalysisStopped &)
   {
   }
   catch (const std::runtime_error &e)   // AnalysisError, DspError
   {
      // A read interrupted by the stop signal fails as an input error: the stop decides.
      if (!StopRequested())
      {
         Report(std::string(e.what()) + "; no file was written");
         return kExitFailed;
      }
   }
   catch (const std::bad_alloc &)
   {
      // On several threads the cause may be their buffers, not the recording.
      const int threads = lsg::LastAnalysisThreads();
      Report(threads > 1 ? "the analysis on " + std::to_string(threads) +
                              " threads does not fit in memory (--threads 1 needs the least); no file was written"
                         : std::string("the recording does not fit in memory; no file was written"));
      return kExitFailed;
   }
   Report("stopped: no file was written");
   return kExitStopped;
}
