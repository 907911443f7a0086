// The text forms of a response's curves: the FRD layout that loudspeaker design tools
// import (one comment line starting with '*', then frequency, magnitude in dB and phase
// in degrees, one point a line) and CSV with a header line. The analysis's report writer
// calls them once per response; the text goes into a file of the output folder.
#ifndef LSG_SPEAKER_CURVEFILES_H
#define LSG_SPEAKER_CURVEFILES_H

#include "speaker.h"

#include <string>

namespace lsg
{
// `comment` (one line: its line breaks become spaces) after "* ", then a line per point:
// frequency (Hz), magnitude (dB), wrapped phase (degrees), separated by spaces.
std::string FrdText(const ResponseCurves &curves, const std::string &comment);

// The header "freq_hz,magnitude_db,phase_deg,phase_unwrapped_deg,group_delay_s,
// minimum_phase_deg,excess_delay_s", then a line per point.
std::string CsvText(const ResponseCurves &curves);
extern const char *const kCurveCsvHeader;

}  // namespace lsg

#endif
