// lsg-analyze: the measurement analysis from the command line. Reads signal.json and a
// recording of the signal set, writes the impulse responses and report.json into RESULT.
#include "analyze.h"
#include "error.h"
#include "pictures.h"
#include "parallel.h"
#include "report.h"
#include "outputfolder.h"

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

using namespace lsg;

namespace
{
// Exit codes as lsg-host's.
enum
{
   kExitSuccess = 0,
   kExitFailed = 1,    // bad input, or a file could not be written
   kExitUsage = 2,
   kExitStopped = 4    // Ctrl-C or SIGTERM
};

volatile std::sig_atomic_t gStop = 0;

void OnStopSignal(int)
{
   gStop = 1;
}

const char *const kHelp =
   "Usage: lsg-analyze --signal DIR/signal.json --out RESULT RECORDING [OPTION]...\n"
   "Measures the impulse response of every sweep channel at every microphone from a\n"
   "recording of the signal set that lsg-host wrote (DIR/signal.json describes it).\n"
   "\n"
   "  --signal FILE        the signal.json written with the signal set\n"
   "  --out RESULT         folder for the impulse responses and report.json\n"
   "  RECORDING            any file libsndfile reads, 1 to 32 channels, at the signal's rate\n"
   "  --loopback K         recording channel K (from 1) is the pulses channel through a\n"
   "                       loopback: latency and clock drift are measured from it\n"
   "                       (default: the channel that carries the signal's pulses, if one does)\n"
   "  --no-loopback        every recording channel is a microphone\n"
   "  --latency SAMPLES    without a loopback: recording sample at which the first cycle\n"
   "                       started playing (may be fractional; default: where the first\n"
   "                       cycle's sweep arrives at the first microphone)\n"
   "  --harmonics N        highest harmonic order separated, log sweep only (default 5)\n"
   "  --ir-length SECONDS  length of every impulse response (default: a cycle's silence)\n"
   "  --plots              also draw PNG pictures of the results\n"
   "  --threads N          analyse on N threads (default: the processor cores, at most 6,\n"
   "                       and as many as a quarter of the memory holds: each keeps about\n"
   "                       64 bytes per sample of a cycle in buffers)\n"
   "  --help               show this help and exit\n"
   "  --version            show the version and exit\n"
   "\n"
   "RESULT gets 'IR Channel C Cycle J Mic M.wav' (32-bit float; sample 0 is the moment the\n"
   "cycle began to play, or without a loopback or --latency the first cycle's arrival;\n"
   "a system that passes the signal unchanged gives a unit impulse),\n"
   "'IR Channel C Cycle J Mic M Hn.wav' for each harmonic n, the averages of cycles at the\n"
   "same level and report.json. Nothing is written unless the whole analysis succeeds:\n"
   "RESULT is built beside itself and then replaced whole, so it must be new, empty or\n"
   "hold an earlier analysis only (a folder with other files is refused).\n"
   "\n"
   "Exit status: 0 done; 1 bad input or a file could not be written; 2 usage error;\n"
   "4 stopped (Ctrl-C or SIGTERM).\n";

struct Arguments
{
   std::string signal, out, recording;
   AnalysisOptions options = lsg::TimingFromRecording();
   bool plots = false, help = false, version = false;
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

bool Parse(int argc, char **argv, Arguments &a, std::string &error)
{
   for (int i = 1; i < argc; ++i)
   {
      const std::string arg = argv[i];
      auto value = [&](std::string &out) {
         if (i + 1 >= argc)
         {
            error = "option " + arg + " needs a value";
            return false;
         }
         out = argv[++i];
         return true;
      };
      std::string v;
      if (arg == "--help")
         a.help = true;
      else if (arg == "--version")
         a.version = true;
      else if (arg == "--plots")
         a.plots = true;
      else if (arg == "--no-loopback")
         a.options.findLoopback = false;
      else if (arg == "--signal")
      {
         if (!value(a.signal))
            return false;
      }
      else if (arg == "--out")
      {
         if (!value(a.out))
            return false;
      }
      else if (arg == "--loopback" || arg == "--harmonics" || arg == "--threads")
      {
         long n = 0;
         if (!value(v))
            return false;
         const long most = arg == "--loopback" ? 32 : arg == "--harmonics" ? 64 : 256;
         if (!ParseInt(v, n) || n < 1 || n > most)
         {
            error = arg + " takes a whole number from 1 to " + std::to_string(most) + ", not '" + v + "'";
            return false;
         }
         (arg == "--loopback" ? a.options.loopback : arg == "--harmonics" ? a.options.harmonics : a.options.threads) =
            static_cast<int>(n);
      }
      else if (arg == "--latency")
      {
         double x = 0;
         if (!value(v))
            return false;
         if (!ParseNumber(v, x) || x < 0)
         {
            error = "--latency takes a number of samples of 0 or more, not '" + v + "'";
            return false;
         }
         a.options.latencySamples = x;
      }
      else if (arg == "--ir-length")
      {
         double x = 0;
         if (!value(v))
            return false;
         if (!ParseNumber(v, x) || !(x > 0))
         {
            error = "--ir-length takes a number of seconds above 0, not '" + v + "'";
            return false;
         }
         a.options.irLengthS = x;
      }
      else if (arg.size() > 1 && arg[0] == '-')
      {
         error = "unknown option '" + arg + "'";
         return false;
      }
      else if (a.recording.empty())
         a.recording = arg;
      else
      {
         error = "one recording only: '" + a.recording + "' and '" + arg + "' were given";
         return false;
      }
   }
   if (a.help || a.version)
      return true;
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

// A bar on standard error, redrawn when the shown permille changes.
class ProgressBar
{
public:
   bool Update(double fraction)
   {
      const int permille = static_cast<int>(fraction * 1000.0);
      if (permille != mPermille)
      {
         mPermille = permille;
         const int filled = permille * kWidth / 1000;
         std::fprintf(stderr, "\rlsg-analyze: [%s%s] %5.1f%%", std::string(static_cast<std::size_t>(filled), '#').c_str(),
                      std::string(static_cast<std::size_t>(kWidth - filled), ' ').c_str(), permille / 10.0);
         std::fflush(stderr);
      }
      return gStop == 0;
   }
   void End()
   {
      if (mPermille >= 0)
         std::fprintf(stderr, "\n");
      mPermille = -1;
   }

private:
   static const int kWidth = 40;
   int mPermille = -1;
};
}

int main(int argc, char **argv)
{
   Arguments a;
   std::string error;
   if (!Parse(argc, argv, a, error))
   {
      std::fprintf(stderr, "lsg-analyze: %s\nTry 'lsg-analyze --help'.\n", error.c_str());
      return kExitUsage;
   }
   if (a.help)
   {
      std::fputs(kHelp, stdout);
      return kExitSuccess;
   }
   if (a.version)
   {
      std::printf("lsg-analyze %s\n", LSG_VERSION);
      return kExitSuccess;
   }
   std::signal(SIGINT, OnStopSignal);
   std::signal(SIGTERM, OnStopSignal);
   ProgressBar bar;
   try
   {
      // RESULT is built beside itself and swapped in whole; a folder that holds files
      // of the user's is refused before the analysis.
      OutputFolder folder(a.out, IsEarlierAnalysis);
      if (!folder.Check(error))
         throw AnalysisError(error);
      a.options.energyTime = a.plots;
      const AnalysisResult result =
         Measure(a.signal, a.recording, a.options, [&bar](double f) { return bar.Update(f); });
      bar.End();
      if (gStop)
         throw AnalysisStopped();
      if (!folder.Open(error))
         throw AnalysisError(error);
      const std::vector<std::string> pictureNames = a.plots ? DrawPictures(result, folder) : std::vector<std::string>();
      WriteResults(result, folder, pictureNames, a.options.threads > 0 ? a.options.threads : DefaultAnalysisThreads(0));
      if (gStop)
         throw AnalysisStopped();
      std::string warning;
      if (!folder.Commit(error, warning))
         throw AnalysisError(error);
      if (!warning.empty())
         std::fprintf(stderr, "lsg-analyze: warning: %s\n", warning.c_str());
      std::printf("lsg-analyze: %zu impulse responses", result.irs.size());
      if (result.latencySamples)
         std::printf(", latency %.4f samples", *result.latencySamples);
      if (result.driftPpm)
         std::printf(", drift %.4f ppm", *result.driftPpm);
      if (result.onsetSamples)
         std::printf(", first arrival at sample %.4f", *result.onsetSamples);
      std::printf("; wrote %s\n", a.out.c_str());
      for (const AnalysisFlag &f : result.flags)
         std::fprintf(stderr, "lsg-analyze: warning: %s\n", f.message.c_str());
      return kExitSuccess;
   }
   catch (const AnalysisStopped &)
   {
      bar.End();
      std::fprintf(stderr, "lsg-analyze: stopped: no file was written\n");
      return kExitStopped;
   }
   catch (const std::runtime_error &e)   // AnalysisError, DspError
   {
      bar.End();
      std::fprintf(stderr, "lsg-analyze: %s; no file was written\n", e.what());
      return kExitFailed;
   }
   catch (const std::bad_alloc &)
   {
      bar.End();
      std::fprintf(stderr, "lsg-analyze: the recording does not fit in memory; no file was written\n");
      return kExitFailed;
   }
}
