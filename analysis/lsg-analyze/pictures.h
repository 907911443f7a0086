// The pictures of an analysis for lsg-analyze --plots, drawn with the PLplot helpers:
// the energy-time curve of every response with its windows, the magnitude per level and
// the distortion per harmonic for every sweep channel and microphone, the pulse timing,
// and with room figures the decay curves per band of every response.
// lsg-analyze calls DrawPictures after the analysis, before the files are committed.
#ifndef LSG_ANALYSIS_PICTURES_H
#define LSG_ANALYSIS_PICTURES_H

#include "analyze.h"
#include "outputfolder.h"
#include "plots.h"

#include <string>
#include <vector>

namespace lsg
{
// Draws every picture into the output folder `folder` (opened); returns their names.
// Throws AnalysisError when one cannot be drawn (the folder, uncommitted, goes with
// what was drawn).
std::vector<std::string> DrawPictures(const AnalysisResult &result, OutputFolder &folder);

// What the energy-time picture of `ir` shows: from shortly before its earliest window to
// past where its decay meets the noise (Lundeby's crossing of the broadband decay), its
// noise floor 10 log10 of the response noise's mean square, the direct sound (the largest
// sample) from 5 ms before to 100 ms after at full time resolution.
EnergyTimeView EnergyTimeViewOf(const IrResult &ir, double rateHz);

// What the distortion picture of `ir` shows over the band lowHz to highHz: each harmonic
// above the noise, every order's noise floor dashed, the response's THD (IrResult::thd)
// and notes: the THD at 1 kHz (the nearest point) and its largest value in % and dB, the
// orders left out below the noise.
DistortionView DistortionViewOf(const IrResult &ir, double lowHz, double highHz);

}  // namespace lsg

#endif
