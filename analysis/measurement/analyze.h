// The measurement analysis: from a recording of the signal set to the impulse response
// of every sweep channel at every microphone, per cycle, with the harmonic responses,
// the timing from the loopback pulses, averages and flags. lsg-analyze calls Measure;
// tests call it or Analyze on a recording they made.
#ifndef LSG_ANALYSIS_ANALYZE_H
#define LSG_ANALYSIS_ANALYZE_H

#include "recording.h"
#include "results.h"
#include "signalset.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lsg
{
struct AnalysisOptions
{
   int loopback = 0;              // 1-based recording channel of the pulses; 0: none given
   bool findLoopback = false;     // with none given: a channel that carries the pulses is the loopback
   // Without a loopback: the recording sample at which the first cycle starts; none: the
   // first cycle's arrival at the first microphone, found in the recording.
   std::optional<double> latencySamples = 0.0;
   int harmonics = 5;             // highest harmonic order separated (log sweep)
   std::optional<double> irLengthS;   // default: the silence of a cycle
   bool compensateDrift = true;   // off only to show what compensation is worth
   bool energyTime = false;       // keep each response's energy-time curve (for pictures)
   int threads = 0;               // threads of the analysis; 0: the usable processors, at most 6, as memory allows
   std::optional<BandSet> roomBands;   // the room figures of every response and average, in these bands
   std::optional<GateRequest> gate;    // the loudspeaker curves of the gated responses
   double smoothingOctaves = 0;        // of the loudspeaker curves' magnitude; 0: none
};

// The options lsg-analyze starts from: the timing is found in the recording, from a
// channel that carries the pulses or else from the first cycle's arrival.
AnalysisOptions TimingFromRecording();

// Asked now and then with the fraction done (0 to 1); false stops the analysis, which
// then throws AnalysisStopped.
using AnalysisProgress = std::function<bool(double fraction)>;

struct AnalysisStopped : std::exception
{
   const char *what() const noexcept override { return "stopped"; }
};

// Analyses `recording` (its channels are changed: drift compensation and filtering)
// of the signal `excitation`. Throws AnalysisError for a recording that does not fit.
AnalysisResult Analyze(const Excitation &excitation, Recording &recording, const AnalysisOptions &options,
                       const AnalysisProgress &progress = nullptr);

// Everything from the two files: signal.json and the recording, checked in the order a
// user can mend them (description, recording header, rate, length, samples).
AnalysisResult Measure(const std::string &signalPath, const std::string &recordingPath,
                       const AnalysisOptions &options, const AnalysisProgress &progress = nullptr);

// The threads the analysis last chose in this process (its --threads or the default for
// the signal: the processors, the memory and the address space limit), 0 before any:
// whether a lack of memory is the recording's or that of several threads.
int LastAnalysisThreads();

}  // namespace lsg

#endif
