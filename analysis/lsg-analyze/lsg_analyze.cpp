// lsg-analyze: the measurement analysis from the command line. Reads signal.json and a
// recording of the signal set, writes the impulse responses and report.json into RESULT.
#include "error.h"
#include "outputfolder.h"
#include "report.h"
#include "runner.h"

#include "cli/exitcodes.h"
#include "cli/options.h"
#include "cli/stop.h"

#include <cstdio>
#include <string>
#include <vector>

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
   "same level, the loudspeaker curves of each response and average as '.frd' (frequency,\n"
   "magnitude in dB, phase in degrees) and '.csv' beside its WAV, and report.json.\n"
   "Nothing is written unless the whole analysis succeeds: RESULT is built beside itself\n"
   "and then replaced whole, so it must be new, empty or hold an earlier analysis only\n"
   "(a folder with other files is refused).\n"
   "Options take their value as --name VALUE or --name=VALUE. Progress goes to standard\n"
   "error: a bar on a terminal, a few lines otherwise.\n"
   "\n"
   "Exit status:\n"
   "  0  done\n"
   "  1  bad input, or a file could not be written (a full disk or a file-size limit)\n"
   "  2  usage error\n"
   "  4  stopped (Ctrl-C, SIGTERM, SIGHUP): nothing is written, no temporary file is left\n";

// What the command line sets. The option table writes straight into these fields, and Parse adds
// the recording, which is an operand and not an option.
struct Arguments
{
   std::string signal, out, recording;
   AnalysisArguments analysis;
   bool help = false, version = false, quiet = false;
};

// The entries refer to the fields of `a`, so parsing fills `a` itself and `a` must outlive the
// table. Parsing, the help text and the usage message all build their table here, which keeps them
// in agreement.
OptionTable Table(Arguments &a)
{
   std::vector<Option> entries = {
      Text("--signal", "FILE", "the signal.json written with the signal set", a.signal),
      Text("--out", "RESULT", "folder for the impulse responses and report.json", a.out),
   };
   AddAnalysisOptions(entries, a.analysis);
   entries.push_back(Flag("--quiet", "no progress on standard error", a.quiet, "-q"));
   entries.push_back(Flag("--help", "show this help and exit", a.help, "-h"));
   entries.push_back(Flag("--version", "show the version and exit", a.version));
   return OptionTable("lsg-analyze", std::move(entries));
}

// Fills `a` and checks it; on false `error` holds the reason for the usage message. No file is
// opened here.
bool Parse(int argc, char **argv, Arguments &a, std::string &error)
{
   std::vector<std::string> operands;
   if (!Table(a).Parse(argc, argv, operands, error))
      return false;
   // Asked for help or the version, the rest need not be complete: `lsg-analyze --help` has no
   // recording and still succeeds.
   if (a.help || a.version)
      return true;
   if (operands.size() > 1)
   {
      error = "one recording only: '" + operands[0] + "' and '" + operands[1] + "' were given";
      return false;
   }
   if (!operands.empty())
      a.recording = operands[0];
   // Names the first thing missing, in the order signal, out, recording: with only --out given,
   // the message asks for --signal FILE.
   if (a.signal.empty() || a.out.empty() || a.recording.empty())
   {
      error = std::string("missing ") + (a.signal.empty() ? "--signal FILE" : a.out.empty() ? "--out RESULT" : "RECORDING");
      return false;
   }
   return CheckAnalysisArguments(a.analysis, error);
}

std::string HelpText()
{
   // Gives the table fields to refer to; nothing is parsed into it.
   Arguments unused;
   return std::string(kUsage) + kAbout + Table(unused).Help() + kAfter;
}

void Report(const std::string &sentence)
{
   std::fprintf(stderr, "lsg-analyze: %s\n", sentence.c_str());
   std::fflush(stderr);
}

// The analysis and its files; the exit code.
int Run(const Arguments &a)
{
   // RESULT is built beside itself and swapped in whole; a folder that holds files of
   // the user's is refused before the analysis.
   OutputFolder folder(a.out, IsEarlierAnalysis);
   std::string error;
   // Checked first, so that an unusable RESULT is reported before a long analysis and not after
   // it. The error takes the same way out as a failed analysis.
   if (!folder.Check(error))
      throw AnalysisError(error);
   AnalysisRun run;
   run.program = "lsg-analyze";
   run.signal = a.signal;
   run.recording = a.recording;
   run.quiet = a.quiet;
   RunAnalysis(run, a.analysis, folder);
   return kExitSuccess;
}
}

int main(int argc, char **argv)
{
   // Installed before anything else, so that a stop signal during start-up is already handled by
   // it.
   InstallStopHandler();
   Arguments a;
   std::string error;
   if (!Parse(argc, argv, a, error))
   {
      // Usage errors go to standard error with exit status 2, while help that was asked for goes
      // to standard output with 0, so it can be piped.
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
   // Run returns on success alone; failures and stops arrive as exceptions. A handler that returns
   // has reported a failure, and one that falls through leaves the stop to the lines after the
   // last handler.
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
      // std::bad_alloc is no std::runtime_error, hence a handler of its own. The advice to use one
      // thread is given where more than one was in use; with one thread it would be no help.
      Report(threads > 1 ? "the analysis on " + std::to_string(threads) +
                              " threads does not fit in memory (--threads 1 needs the least); no file was written"
                         : std::string("the recording does not fit in memory; no file was written"));
      return kExitFailed;
   }
   // Reached by AnalysisStopped, and by a runtime error that came while a stop was requested: both
   // end with the stopped status 4, not the failure status 1.
   Report("stopped: no file was written");
   return kExitStopped;
}
