// The signal description lsg-host writes beside the WAV files: DIR/signal.json, made by
// lsg_signalfile from the record the module sent and the generated tracks. main() makes
// it after a successful run and commits it with the set's other files.
#ifndef LSG_APP_SIGNALDESC_H
#define LSG_APP_SIGNALDESC_H

#include "signalrecord.h"

#include <string>
#include <vector>

class WaveTrack;

// The text of signal.json for the tracks `tracks` (the generated ones, in channel order),
// written to the files `files` (names inside the output folder), from `record` (with
// what the engine derived from it) at `rateHz`; `pictures` (names inside the folder) are
// listed when there are any, and so is the playback file `playback` (a name inside the
// folder) when not empty, so that a later set in the folder replaces it too.
std::string DescribeSignal(const LsgSignalRecord &record, long rateHz, const std::vector<const WaveTrack *> &tracks,
                           const std::vector<std::string> &files, const std::vector<std::string> &pictures,
                           const std::string &playback = "");

#endif
