// The files of an analysis in its RESULT folder: one 32-bit float WAV per impulse
// response, harmonic and average, the curves of every response and average as FRD and
// CSV, and report.json. lsg-analyze calls WriteResults once the analysis is complete,
// into the output folder it then swaps in whole.
#ifndef LSG_ANALYSIS_REPORT_H
#define LSG_ANALYSIS_REPORT_H

#include "analyze.h"
#include "outputfolder.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace lsg
{
// File names inside RESULT.
std::string IrFileName(int channel, int cycle, int mic);
std::string HarmonicFileName(int channel, int cycle, int mic, int order);
std::string AverageFileName(int channel, int mic, double levelDb);
// A response's curves beside its WAV `wavName`: the same name with `extension` (".frd", ".csv").
std::string CurveFileName(const std::string &wavName, const char *extension);

// report.json's content for `result`; `pictures` are listed when not empty.
nlohmann::json ReportJson(const AnalysisResult &result, const std::vector<std::string> &pictures);

// Writes every file into the output folder `folder` (opened), on `threads` threads,
// with report.json listing `pictures` (drawn there already). Identical results give
// identical bytes. Throws AnalysisError when one cannot be written; the folder is then
// left uncommitted (its destructor removes what was written). A `measurement` that is
// not null goes into report.json under "measurement" (lsg-measure's section).
void WriteResults(const AnalysisResult &result, OutputFolder &folder, const std::vector<std::string> &pictures,
                  int threads = 1, const nlohmann::json &measurement = nullptr);

// Whether the folder `folder` holds an earlier analysis and nothing else: a report.json
// of ours and only the files it lists. False with the reason (a clause naming the first
// file that does not belong) in `why`; for OutputFolder.
bool IsEarlierAnalysis(const std::string &folder, std::string &why);

}  // namespace lsg

#endif
