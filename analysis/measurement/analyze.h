// The measurement analysis: from a recording of the signal set to the impulse response
// of every sweep channel at every microphone, per cycle, with the harmonic responses,
// the timing from the loopback pulses, averages and flags. lsg-analyze calls Measure;
// tests call it or Analyze on a recording they made.
#ifndef LSG_ANALYSIS_ANALYZE_H
#define LSG_ANALYSIS_ANALYZE_H

#include "recording.h"
#include "signalset.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lsg
{
struct AnalysisOptions
{
   int loopback = 0;              // 1-based recording channel of the pulses; 0: none
   double latencySamples = 0;     // without a loopback: where the first cycle starts
   int harmonics = 5;             // highest harmonic order separated (log sweep)
   std::optional<double> irLengthS;   // default: the silence of a cycle
   bool compensateDrift = true;   // off only to show what compensation is worth
   bool energyTime = false;       // keep each response's energy-time curve (for pictures)
   int threads = 0;               // threads of the analysis; 0: the cores, at most 6, as memory allows
};

// The energy-time curve of a deconvolved cycle, from the earliest harmonic window to the
// end of the linear one: the largest 10 log10 h² of each stretch of samples.
struct EnergyTime
{
   std::vector<double> timeS, levelDb;
   struct Window
   {
      std::string label;
      double startS = 0, endS = 0;
   };
   std::vector<Window> windows;   // the harmonics' and the linear response's
};

struct HarmonicResult
{
   int order = 0;
   std::vector<float> ir;                 // sample 0 where the harmonic's direct sound lands
   std::vector<double> freqHz, levelDb;   // level relative to the fundamental at excitation f
   double meanSquare = 0;                 // over its window
   bool belowNoise = false;
};

struct IrResult
{
   int channel = 0, cycle = 0, mic = 0;   // 1-based
   double levelDb = 0;                    // the cycle's level, dB re full scale
   std::vector<float> ir;                 // sample 0: the cycle began to play
   double peakToNoiseDb = 0;
   double noiseMeanSquare = 0;
   bool inverted = false;                 // the largest sample is negative
   std::vector<HarmonicResult> harmonics;
   EnergyTime energyTime;                 // with AnalysisOptions::energyTime
};

struct AverageResult
{
   int channel = 0, mic = 0;
   double levelDb = 0;
   std::vector<int> cycles;               // 1-based
   std::vector<float> ir;
   double spreadDb = 0;                   // largest RMS difference of a cycle from the mean, dB re the mean
};

struct AnalysisFlag
{
   std::string flag;      // clipping, pulse_missing, pulse_misplaced, drift_not_measured,
                          // drift_from_responses, harmonic_below_noise, ir_longer_than_silence
   std::string message;   // one sentence
   int channel = 0, cycle = 0, mic = 0, order = 0;   // 0 where it does not apply
};

struct PulseTiming
{
   int cycle = 0;         // 1-based cycle of the first sweep channel
   double start = 0;      // recording sample at which the pulse began
   double residual = 0;   // against the fitted line, samples
};

struct AnalysisResult
{
   int rateHz = 0;
   double startHz = 0, endHz = 0;          // the sweep's band
   std::optional<double> latencySamples;   // with a loopback
   std::optional<double> driftPpm;         // when measured
   int64_t irSamples = 0;
   std::vector<PulseTiming> pulses;
   std::vector<IrResult> irs;
   std::vector<AverageResult> averages;
   std::vector<AnalysisFlag> flags;
};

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

}  // namespace lsg

#endif
