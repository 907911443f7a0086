// The files of an analysis in its RESULT folder: one 32-bit float WAV per impulse
// response, harmonic and average, and report.json. lsg-analyze calls WriteResults
// once the analysis is complete; every file goes under a temporary name first.
#ifndef LSG_ANALYSIS_REPORT_H
#define LSG_ANALYSIS_REPORT_H

#include "analyze.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace lsg
{
// File names inside RESULT.
std::string IrFileName(int channel, int cycle, int mic);
std::string HarmonicFileName(int channel, int cycle, int mic, int order);
std::string AverageFileName(int channel, int mic, double levelDb);

// report.json's content for `result`; `pictures` are listed when not empty.
nlohmann::json ReportJson(const AnalysisResult &result, const std::vector<std::string> &pictures);

// Writes every file into `dir` (made when missing) through temporary names, on
// `threads` threads, and renames them when all are complete; `extra` are files already
// written there under temporary names (temporary, final), committed with the rest.
// Throws AnalysisError, leaving no new file, when one cannot be written.
void WriteResults(const AnalysisResult &result, const std::string &dir,
                  const std::vector<std::pair<std::string, std::string>> &extra,
                  const std::vector<std::string> &pictures, int threads = 1);

// A new file in `dir` for what becomes `name` there: created exclusively under a name
// nobody can guess (".NAME.XXXXXX"), so that no link or file planted in a shared folder
// is written through, with the permissions of any new file. The caller owns `fd`.
struct TemporaryFile
{
   std::string path;
   int fd = -1;
};
TemporaryFile CreateTemporary(const std::string &dir, const std::string &name);

}  // namespace lsg

#endif
