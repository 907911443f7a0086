// The signal description lsg-host writes beside the WAV files: DIR/signal.json, the
// record the module generated from, its derived lengths, the rate and the track files.
// main() builds it after a successful run from the record the module sent.
#ifndef LSG_APP_SIGNALDESC_H
#define LSG_APP_SIGNALDESC_H

#include "signalrecord.h"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

class WaveTrack;

// Format name and version of signal.json; readers refuse any other version.
extern const char *const kSignalFormatName;
const int kSignalFormatVersion = 1;
extern const char *const kSignalFileName;

// The description of the tracks `tracks` (the generated ones, in channel order), written
// to the files `files` (names inside the output folder), from `record` (with what the
// engine derived from it) at `rateHz`.
nlohmann::json DescribeSignal(const LsgSignalRecord &record, long rateHz,
                              const std::vector<const WaveTrack *> &tracks,
                              const std::vector<std::string> &files);

// Writes `description` to <dir>/signal.json through a temporary name. False with one
// sentence in `error` (and no file) when it cannot be written.
bool WriteSignalDescription(const nlohmann::json &description, const std::string &dir,
                            std::string &error);

#endif
