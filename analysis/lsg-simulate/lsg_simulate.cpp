// lsg-simulate: plays a signal set that lsg-host wrote through a described system of
// loudspeakers, room and microphones and writes what the recording interface captured,
// so the analysis can be tried without a measurement.
#include "simulate.h"
#include "simulate_io.h"

#include "outputset.h"

#include <csignal>
#include <cstdio>
#include <exception>
#include <new>
#include <string>

namespace
{
enum ExitCode
{
   kExitSuccess = 0,
   kExitFailed = 1,   // an input could not be read or used, or the output not written
   kExitUsage = 2
};

const char kUsage[] = "Usage: lsg-simulate --set DIR --system SYSTEM.json --out RECORDING.wav\n";

void PrintHelp()
{
   fputs(kUsage, stdout);
   fputs("Plays a signal set written by lsg-host through a described system of loudspeakers,\n"
         "room and microphones, and writes what the recording interface would capture.\n"
         "\n"
         "  --set DIR            the signal set: DIR/signal.json's tracks, or without it\n"
         "                       DIR/\"Sweep Channel N.wav\" and DIR/\"Pulses Channel.wav\"\n"
         "                       (one loudspeaker per sweep channel)\n"
         "  --system FILE.json   the system description (below)\n"
         "  --out FILE.wav       the recording at the set's rate, the microphones in order\n"
         "                       with the loopback at its position, in the format of its\n"
         "                       name: .wav, .w64, .rf64, .caf (32-bit float) or .flac\n"
         "                       (24-bit, within full scale); written under a temporary\n"
         "                       name and renamed when complete\n"
         "  --quiet              no progress on standard error\n"
         "  --help               show this help and exit\n"
         "  --version            show the version and exit\n"
         "\n",
         stdout);
   fputs(lsg::SystemDescriptionHelp(), stdout);
   fputs("\n"
         "Example: two microphones, the second noisy, and a loopback as channel 3:\n"
         "  {\"latency_samples\": 1234.37, \"drift_ppm\": 50, \"loopback_channel\": 3,\n"
         "   \"microphones\": [{}, {\"noise_dbfs\": -80}]}\n"
         "\n"
         "Exit status:\n"
         "  0  the recording was written\n"
         "  1  the set or the description could not be read or used, or the recording\n"
         "     could not be written (nothing is left under its name)\n"
         "  2  usage error\n",
         stdout);
}

// Ctrl-C and SIGTERM: the recording's temporary file goes (the output set offers its
// removal for a signal handler), then the signal ends the program as it would have.
extern "C" void OnStopSignal(int signalNumber)
{
   lsg::RemoveTemporariesNow();
   std::signal(signalNumber, SIG_DFL);
   std::raise(signalNumber);
}

void Report(const std::string &sentence)
{
   fprintf(stderr, "lsg-simulate: %s\n", sentence.c_str());
   fflush(stderr);
}

class Bar
{
public:
   explicit Bar(bool shown) : mShown(shown) {}
   void operator()(double fraction)
   {
      const int permille = fraction >= 1.0 ? 1000 : static_cast<int>(fraction * 1000.0);
      if (!mShown || permille == mPermille)
         return;
      mPermille = permille;
      const int filled = permille * kWidthChars / 1000;
      fprintf(stderr, "\rsimulating [%s%s] %5.1f%%", std::string(filled, '#').c_str(),
              std::string(kWidthChars - filled, '.').c_str(), permille / 10.0);
      if (permille == 1000)
         fputc('\n', stderr);
      fflush(stderr);
   }

private:
   static const int kWidthChars = 40;
   bool mShown;
   int mPermille = -1;
};
}

int main(int argc, char **argv)
{
   std::string setDir, systemPath, outPath;
   bool quiet = false;
   for (int i = 1; i < argc; ++i)
   {
      const std::string arg = argv[i];
      std::string *value = nullptr;
      if (arg == "--help" || arg == "-h")
      {
         PrintHelp();
         return kExitSuccess;
      }
      if (arg == "--version")
      {
         printf("lsg-simulate %s\n", LSG_VERSION);
         return kExitSuccess;
      }
      if (arg == "--quiet")
      {
         quiet = true;
         continue;
      }
      if (arg == "--set")
         value = &setDir;
      else if (arg == "--system")
         value = &systemPath;
      else if (arg == "--out")
         value = &outPath;
      else
      {
         Report("unknown option '" + arg + "'");
         fprintf(stderr, "Try 'lsg-simulate --help'.\n");
         return kExitUsage;
      }
      if (i + 1 >= argc || argv[i + 1][0] == '\0')
      {
         Report("option " + arg + " needs a value");
         fprintf(stderr, "Try 'lsg-simulate --help'.\n");
         return kExitUsage;
      }
      *value = argv[++i];
   }
   if (setDir.empty() || systemPath.empty() || outPath.empty())
   {
      Report("--set, --system and --out are all needed");
      fputs(kUsage, stderr);
      fprintf(stderr, "Try 'lsg-simulate --help'.\n");
      return kExitUsage;
   }

   std::signal(SIGINT, OnStopSignal);
   std::signal(SIGTERM, OnStopSignal);
   // Past a file-size limit a write should fail with an error we report, not kill us.
   std::signal(SIGXFSZ, SIG_IGN);
   try
   {
      // Replacing an input would lose it: the same file under any name (a hard link, a
      // link, another spelling of its path) is refused.
      for (const std::string &input : lsg::SimulationInputs(setDir, systemPath))
         if (lsg::IsSameFile(outPath, input))
            throw lsg::SimulationError("--out '" + outPath + "' is the same file as '" + input +
                                       "', which the simulation reads: choose another name");
      if (!quiet)
         Report("reading the signal set " + setDir);
      const lsg::PlayedSet set = lsg::ReadSignalSet(setDir);
      const lsg::System system = lsg::ReadSystem(systemPath, set.sweeps.size(), set.rateHz);
      Bar bar(!quiet);
      const lsg::Recording recording = lsg::Simulate(set, system, [&bar](double f) { bar(f); });
      if (!quiet)
         Report("writing " + outPath);
      lsg::WriteRecording(recording, outPath);
      printf("lsg-simulate: wrote %s: %zu channels, %zu samples at %d Hz\n", outPath.c_str(),
             recording.channels.size(), recording.channels.front().size(), recording.rateHz);
      return kExitSuccess;
   }
   catch (const lsg::SimulationError &e)
   {
      Report(e.what());
   }
   catch (const std::bad_alloc &)
   {
      Report("not enough memory for the simulation");
   }
   catch (const std::exception &e)
   {
      Report(std::string("the simulation failed: ") + e.what());
   }
   return kExitFailed;
}
