// The pictures of an analysis for lsg-analyze --plots, drawn with the PLplot helpers:
// the energy-time curve of every response with its windows, the magnitude per level and
// the distortion per harmonic for every sweep channel and microphone, the pulse timing.
// lsg-analyze calls DrawPictures after the analysis, before the files are committed.
#ifndef LSG_ANALYSIS_PICTURES_H
#define LSG_ANALYSIS_PICTURES_H

#include "analyze.h"
#include "outputfolder.h"

#include <string>
#include <vector>

namespace lsg
{
// Draws every picture into the output folder `folder` (opened); returns their names.
// Throws AnalysisError when one cannot be drawn (the folder, uncommitted, goes with
// what was drawn).
std::vector<std::string> DrawPictures(const AnalysisResult &result, OutputFolder &folder);

}  // namespace lsg

#endif
