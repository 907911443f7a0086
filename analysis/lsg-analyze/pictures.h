// The pictures of an analysis for lsg-analyze --plots, drawn with the PLplot helpers:
// the energy-time curve of every response with its windows, the magnitude per level and
// the distortion per harmonic for every sweep channel and microphone, the pulse timing.
// lsg-analyze calls DrawPictures after the analysis, before the files are committed.
#ifndef LSG_ANALYSIS_PICTURES_H
#define LSG_ANALYSIS_PICTURES_H

#include "analyze.h"

#include <string>
#include <utility>
#include <vector>

namespace lsg
{
// Draws every picture into `dir` under a temporary name; returns the (temporary, final)
// paths. Throws AnalysisError, having removed what it drew, when one cannot be drawn.
std::vector<std::pair<std::string, std::string>> DrawPictures(const AnalysisResult &result, const std::string &dir);

}  // namespace lsg

#endif
