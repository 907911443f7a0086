// The pictures of the loudspeaker results for lsg-analyze --plots, drawn with the plots
// library: per response and average its (gated) magnitude, its phases and its delays,
// and per response its THD with the noise floor. lsg-analyze calls DrawSpeakerPictures
// after DrawPictures, before the files are committed.
#ifndef LSG_ANALYSIS_SPEAKER_PICTURES_H
#define LSG_ANALYSIS_SPEAKER_PICTURES_H

#include "analyze.h"
#include "outputfolder.h"

#include <string>
#include <vector>

namespace lsg
{
// Draws them into the output folder `folder` (opened); returns their names. Throws
// AnalysisError when one cannot be drawn.
std::vector<std::string> DrawSpeakerPictures(const AnalysisResult &result, OutputFolder &folder);

}  // namespace lsg

#endif
