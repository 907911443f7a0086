// lsg-simulate: plays a signal set that lsg-host wrote through a described system of
// loudspeakers, room and microphones and writes what the recording interface captured,
// so the analysis can be tried without a measurement.
#include "simulate.h"
#include "simulate_io.h"

#include "outputset.h"

#include "cli/exitcodes.h"
#include "cli/options.h"
#include "cli/plural.h"
#include "cli/progress.h"
#include "cli/stop.h"

#include <cstdio>
#include <exception>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

using namespace lsg;

namespace
{
// Checks the command line, opens the signal set and the system description, plans the recording's
// shape and then streams simulated blocks into a writer. Control runs from main through SetFolder
// to Run, which owns the set, the writer and the progress display for the length of one
// simulation. A stop or a failure leaves Run as an exception, so it skips the Commit that
// completes the recording, and main picks the message and exit status. The steps in Run depend on
// each other: the set supplies what reading the system needs, and both are needed for the plan
// that the writer is opened with.
const char kUsage[] = "Usage: lsg-simulate --signal DIR --system SYSTEM.json --out RECORDING.wav\n";

struct Arguments
{
   std::string signal, system, out;
   bool quiet = false, help = false, version = false;
};

// The options write into the Arguments passed in, so that object must outlive the table's parsing.
OptionTable Table(Arguments &a)
{
   Option signal = Text("--signal", "DIR", "the signal set: DIR/signal.json's tracks, or without it\n"
                                           "DIR/\"Sweep Channel N.wav\" and DIR/\"Pulses Channel.wav\"\n"
                                           "(one loudspeaker per sweep channel); DIR/signal.json\n"
                                           "itself names the same set",
                        a.signal);
   // The option is built on its own, ahead of the list, so that this field can be set before it
   // goes into the table.
   signal.oldNames = {"--set"};
   return OptionTable("lsg-simulate",
                      {signal, Text("--system", "FILE.json", "the system description (below)", a.system),
                       Text("--out", "FILE.wav", "the recording at the set's rate, the microphones in order\n"
                                                 "with the loopback at its position, in the format of its\n"
                                                 "name: .wav, .w64, .rf64, .caf (32-bit float) or .flac\n"
                                                 "(24-bit, within full scale); written under a temporary\n"
                                                 "name and renamed when complete",
                            a.out),
                       Flag("--quiet", "no progress on standard error", a.quiet, "-q"),
                       Flag("--help", "show this help and exit", a.help, "-h"),
                       Flag("--version", "show the version and exit", a.version)});
}

void PrintHelp()
{
   // Only the help text is wanted here, but a table cannot be built without fields to bind to;
   // nothing is parsed into these.
   Arguments unused;
   fputs(kUsage, stdout);
   fputs("Plays a signal set written by lsg-host through a described system of loudspeakers,\n"
         "room and microphones, and writes what the recording interface would capture.\n"
         "\n",
         stdout);
   fputs(Table(unused).Help().c_str(), stdout);
   fputs("\n"
         "Options take their value as --name VALUE or --name=VALUE. Progress goes to\n"
         "standard error: a bar on a terminal, a few lines otherwise.\n"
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
         "  2  usage error\n"
         "  4  stopped (Ctrl-C, SIGTERM, SIGHUP): nothing is written (the recording is\n"
         "     written as it is made, under a temporary name that a stop removes)\n",
         stdout);
}

// Messages go to standard error, which leaves standard output to the help, the version and the
// final line about the written file.
void Report(const std::string &sentence)
{
   fprintf(stderr, "lsg-simulate: %s\n", sentence.c_str());
   fflush(stderr);
}

// Thrown from the progress when a stop was asked for: the simulation unwinds.
struct Stopped
{
};

// The folder of the set: --signal names the folder or the signal.json in it.
bool SetFolder(const std::string &signal, std::string &folder, std::string &error)
{
   namespace fs = std::filesystem;
   // With an error code the file test below reports trouble by returning false instead of
   // throwing; this function is called outside main's try block.
   std::error_code ec;
   folder = signal;
   // Anything that is not a regular file is taken as the folder without further checks, even a
   // path that does not exist; that shows only when the set is opened.
   if (!fs::is_regular_file(signal, ec))
      return true;
   if (fs::path(signal).filename() != "signal.json")
   {
      error = "--signal names the folder of the set or its signal.json, not '" + signal + "'";
      return false;
   }
   // "sets/a/signal.json" gives "sets/a". A bare "signal.json" has an empty parent, which stands
   // for the current folder and becomes "." below.
   folder = fs::path(signal).parent_path().string();
   if (folder.empty())
      folder = ".";
   return true;
}

int Run(const Arguments &a, const std::string &setDir)
{
   // Replacing an input would lose it: the same file under any name (a hard link, a
   // link, another spelling of its path) is refused.
   for (const std::string &input : lsg::SimulationInputs(setDir, a.system))
      if (lsg::IsSameFile(a.out, input))
         throw lsg::SimulationError("--out '" + a.out + "' is the same file as '" + input +
                                    "', which the simulation reads: choose another name");
   if (!a.quiet)
      Report("reading the signal set " + setDir);
   // The set's files are read piece by piece as the simulation goes.
   lsg::SignalSetFiles set(setDir);
   // The description is read against the set, with its number of sweep channels and its rate, so
   // the set has to be open first.
   const lsg::System system = lsg::ReadSystem(a.system, set.SweepChannels(), set.RateHz());
   // The recording is written block by block as it is made, so that the memory taken
   // is that of a few blocks and the responses, not of the recording.
   const lsg::RecordingShape shape = lsg::PlanRecording(set, system);
   // Opened only after the set, the system and the plan have succeeded, so a bad description ends
   // the run before any output is begun.
   lsg::RecordingWriter writer(a.out, shape);
   if (!a.quiet)
      Report("simulating " + std::to_string(shape.channels) + " channels of " + std::to_string(shape.samples) +
             " samples into " + a.out);
   Progress progress(StyleFor(stderr, a.quiet));
   // The first callback hands each block to the writer. The second shows the progress and is also
   // where a stop is noticed: its exception passes out through the simulation and ends it between
   // steps.
   lsg::SimulateInBlocks(
      set, system, [&writer](const std::vector<std::vector<float>> &block) { writer.Write(block); },
      [&progress](double f) {
         progress.Show("simulating", f);
         if (StopRequested())
            throw Stopped();
      });
   progress.End();
   // A stop may arrive after the last progress call. This is the final look before Commit, after
   // which the recording stands under its own name.
   if (StopRequested())
      throw Stopped();
   writer.Commit();
   // Printed even with --quiet, which silences only the notes and progress on standard error.
   printf("lsg-simulate: wrote %s: %s, %s at %d Hz\n", a.out.c_str(),
          lsg::Count(static_cast<long long>(shape.channels), "channel", "channels").c_str(),
          lsg::Count(static_cast<long long>(shape.samples), "sample", "samples").c_str(), shape.rateHz);
   return kExitSuccess;
}
}

int main(int argc, char **argv)
{
   InstallStopHandler();
   Arguments a;
   std::vector<std::string> operands;
   std::string error;
   const OptionTable table = Table(a);
   // A failed parse has to leave its reason in error, because from here on only that string is
   // examined. Leftover operands are refused even beside --help.
   if (table.Parse(argc, argv, operands, error) && !operands.empty())
      error = "unexpected argument '" + operands.front() + "'";
   // Each check runs only while error is still empty, so the first problem found is the one
   // reported. Help and version need none of the three options.
   if (error.empty() && !a.help && !a.version && (a.signal.empty() || a.system.empty() || a.out.empty()))
      error = "--signal, --system and --out are all needed";
   std::string setDir;
   // The result is not needed, as a refusal also fills error. With --help or --version setDir
   // stays empty, and main returns before using it.
   if (error.empty() && !a.help && !a.version)
      SetFolder(a.signal, setDir, error);
   if (!error.empty())
   {
      fputs(table.UsageMessage(error).c_str(), stderr);
      return kExitUsage;
   }
   if (a.help)
   {
      PrintHelp();
      return kExitSuccess;
   }
   if (a.version)
   {
      printf("lsg-simulate %s\n", LSG_VERSION);
      return kExitSuccess;
   }
   try
   {
      return Run(a, setDir);
   }
   catch (const Stopped &)
   {
      Report("stopped: no file was written");
      return kExitStopped;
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
   // The three failure handlers above only report and then fall through to here, sharing one exit
   // status.
   return kExitFailed;
}
