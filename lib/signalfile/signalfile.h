// signal.json, the description of a generated signal set: its format, the text lsg-host
// writes beside the tracks after a run, and the reading back that lsg-analyze,
// lsg-simulate and the tests do, checked against the plan the engine makes of the record.
#ifndef LSG_LIB_SIGNALFILE_H
#define LSG_LIB_SIGNALFILE_H

#include "signalrecord.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

class LogSweepGenerator;

namespace lsg
{

// The format name and version every signal.json carries; readers refuse any other.
extern const char *const kSignalFormatName;   // "lsg-signal"
const int kSignalFormatVersion = 1;

// What a reader takes in before parsing. A real description is a few kilobytes (about
// 60 bytes a cycle level); its values nest three levels deep (tracks, a track).
const std::size_t kMaxSignalFileBytes = std::size_t(1) << 20;
const int kMaxSignalNestingLevels = 16;

// A refusal of a description: one sentence that names the file, the rule and the value.
struct SignalFileError : std::runtime_error
{
   using std::runtime_error::runtime_error;
};

struct SignalTrack
{
   std::string name;
   std::string file;   // inside the folder of signal.json
   std::string kind;   // "sweep", "inverse" or "pulses"
   int channel = 0;    // 1-based, channel order
};

// The values derived from the record (samples, dB): written for the reader's
// convenience, and on reading equal to what the engine derives from the record.
struct SignalDerived
{
   int64_t sweepSamples = 0;          // Ns
   int64_t silenceSamples = 0;        // Nq = Nc − Ns
   int64_t cycleSamples = 0;          // Nc
   int64_t inverseFilterSamples = 0;  // Ns
   double samplesPerOctave = 0;       // P; NaN where the engine gives no finite one
   std::optional<int64_t> pulseSamples, pulseOffsetSamples;   // none without pulses
   std::vector<std::optional<double>> cycleLevelsDb;           // none where −inf
};

struct SignalDescription
{
   long rateHz = 0;
   LsgSignalRecord record{};
   SignalDerived derived;
   std::vector<SignalTrack> tracks;
   std::vector<std::string> pictures;   // names inside the folder
   std::string playback;                // the playback file inside the folder, if any
};

// The level of cycle `cycle` (0-based) of a set of amplitude A and level step ΔL
// (dB per repetition): L_j = 20 log10 |A| + j ΔL dB; −inf for A = 0.
double CycleLevelDb(double amplitude, double levelStepDb, int64_t cycle);

// A new engine holding the record, with the record's channel layout or, with
// `oneSweepChannel`, only its first sweep channel (every sweep channel plays the same
// cycles). Throws SignalFileError (naming `where`) when the layout is not the engine's.
std::unique_ptr<LogSweepGenerator> MakeSignalEngine(const LsgSignalRecord &record, bool oneSweepChannel,
                                                    const std::string &where = "signal.json");

// A track lsg-host wrote: its name in the project and its file inside the folder.
struct SignalTrackFile
{
   std::string name, file;
};

// The text of signal.json for `tracks` (the generated ones, in channel order) from
// `record` with the values the engine derived for it (record.derived) at `rateHz`;
// `pictures` (names inside the folder) are listed when there are any, and so is the
// playback file `playback` (a name inside the folder) when not empty, so that a later
// set in the folder replaces it too.
std::string WriteSignalText(const LsgSignalRecord &record, long rateHz, const std::vector<SignalTrackFile> &tracks,
                            const std::vector<std::string> &pictures, const std::string &playback = "");

// Parses and checks the text of a signal.json; `where` names it in refusals ("the signal
// description 'DIR/signal.json'"). Throws SignalFileError for text that is too large or
// too deep, not JSON (with the position), another format or version, a missing or
// mistyped field, or a derived value other than the engine's plan of the record gives.
SignalDescription ParseSignalText(const std::string &text, const std::string &where);
SignalDescription ReadSignalFile(const std::string &path);

// The rate and the track list alone, for a reader that plays the tracks and needs no
// record: a track needs its kind and file, the rate (when given) is a whole number of Hz.
struct SignalTrackList
{
   std::optional<long> rateHz;
   std::vector<SignalTrack> tracks;
};
SignalTrackList ParseSignalTrackList(const std::string &text, const std::string &where);
SignalTrackList ReadSignalTrackList(const std::string &path);

}  // namespace lsg

#endif
