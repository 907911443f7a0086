// The analysis as both measuring programs run it: the options that configure it (one
// table entry each, for lib/cli's OptionTable), their checks, and the run itself from
// signal.json and a recording to a committed RESULT. lsg-analyze calls it on a file
// the user recorded; lsg-measure on the recording it has just made.
#ifndef LSG_RUNNER_H
#define LSG_RUNNER_H

#include "analyze.h"
#include "outputfolder.h"

#include "cli/options.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

namespace lsg
{
// What the analysis options set: the analysis itself and whether pictures are drawn.
struct AnalysisArguments
{
   AnalysisOptions options = TimingFromRecording();
   bool plots = false;
};

// The table entries of the analysis options (--loopback, --no-loopback, --latency,
// --harmonics, --ir-length, --bands, --gate, --smoothing, --plots, --threads), in the
// order --help shows them; each writes into `a`, which must outlive the table.
std::vector<Option> AnalysisOptionEntries(AnalysisArguments &a);

// Appends the analysis options to `entries`, for a program that builds its table.
void AddAnalysisOptions(std::vector<Option> &entries, AnalysisArguments &a);

// The rules between the options once all are parsed; false with one sentence in `error`.
bool CheckAnalysisArguments(const AnalysisArguments &a, std::string &error);

// One run of the analysis.
struct AnalysisRun
{
   std::string program;     // "lsg-analyze": the prefix of its messages
   std::string signal;      // signal.json
   std::string recording;   // the recording to analyse
   bool quiet = false;      // no progress on standard error
   // Added to report.json under "measurement" when not null (lsg-measure's section);
   // measurementOf, when set, makes it from the result instead.
   nlohmann::json measurement;
   std::function<nlohmann::json(const AnalysisResult &)> measurementOf;
};

// Analyses the recording and commits every file into `folder` (checked by the caller
// before its work; opened here unless open already, where the caller may have written
// files of its own). Prints the summary line on standard output and the analysis's
// warnings on standard error. Throws AnalysisError (and DspError) for bad input or a
// file that cannot be written, AnalysisStopped on a stop request; nothing is committed
// then. Returns the result.
AnalysisResult RunAnalysis(const AnalysisRun &run, const AnalysisArguments &a, OutputFolder &folder);

// Opens `folder` unless it is open; throws AnalysisError when it cannot be.
void OpenFolder(OutputFolder &folder);

}  // namespace lsg

#endif
