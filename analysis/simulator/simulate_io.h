// The files of a simulated measurement: the signal set lsg-host wrote, the system
// description (JSON) and impulse responses as WAVs in, the recording as a WAV out.
// lsg-simulate calls these around Simulate(); every failure throws SimulationError
// with one sentence that names the file and the rule.
#ifndef LSG_ANALYSIS_SIMULATE_IO_H
#define LSG_ANALYSIS_SIMULATE_IO_H

#include "simulate.h"

#include <functional>
#include <string>

namespace lsg
{

// The played channels of the signal set in folder `dir`: the sweep tracks (in their
// order) and the pulses track of dir/signal.json's "tracks" list when that file
// exists, otherwise "Sweep Channel 1.wav", "Sweep Channel 2.wav", ... (as long as they
// exist) and "Pulses Channel.wav" (when it exists). Every file must be mono, at one
// rate (the one signal.json names, if any), with finite samples.
PlayedSet ReadSignalSet(const std::string &dir);

// A mono WAV (any format libsndfile reads) at `rateHz` as an impulse response.
std::vector<double> ReadResponse(const std::string &path, double rateHz);

// The system description in the JSON file `path` for a set of `sweepChannels` sweep
// channels at `rateHz`; its format is SystemDescriptionHelp(). Response files are
// found relative to the description's folder.
System ReadSystem(const std::string &path, size_t sweepChannels, double rateHz);

// The format of the system description, as lsg-simulate --help prints it.
const char *SystemDescriptionHelp();

// Writes `recording` as a 32-bit float WAV at `path`: first under a temporary name in
// the same folder, renamed when complete, so that a failure leaves no file and
// replaces none. `temporaryNamed` (if any) is told the temporary name when the file is
// created and an empty name once it is gone, so a signal handler can remove it.
void WriteRecording(const Recording &recording, const std::string &path,
                    const std::function<void(const std::string &)> &temporaryNamed = nullptr);

}

#endif
