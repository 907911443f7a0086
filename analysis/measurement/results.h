// The results of the measurement analysis: the responses per sweep channel, cycle and
// microphone, their harmonics, averages, the loopback timing and the flags. Analyze()
// fills them; the report writer, the pictures and the tests read them.
#ifndef LSG_ANALYSIS_RESULTS_H
#define LSG_ANALYSIS_RESULTS_H

#include "roomfigures.h"
#include "speaker.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace lsg
{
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
   std::vector<float> ir;                 // its window, band-limited to where it was excited
   int64_t arrivalSample = 0;             // where in `ir` the harmonic's direct sound lands
   std::vector<double> freqHz, levelDb;   // level relative to the fundamental at excitation f
   std::vector<double> noiseDb;           // the noise in its window and band, as levelDb
   double meanSquare = 0;                 // of `ir` after its fade-in, before its fade-out
   double noiseMeanSquare = 0;            // what the noise alone gives there
   bool belowNoise = false;
};

// The loudspeaker results of one response: its gate (with --gate) and its curves, of
// the gated response when there is a gate.
struct SpeakerCurves
{
   std::optional<Gate> gate;
   ResponseCurves curves;
};

// How the loudspeaker results were made: the grid, the smoothing and the gate asked for.
struct SpeakerSettings
{
   int pointsPerOctave = kCurvePointsPerOctave;
   double smoothingOctaves = 0;
   std::optional<GateRequest> gate;
};

struct IrResult
{
   int channel = 0, cycle = 0, mic = 0;   // 1-based
   double levelDb = 0;                    // the cycle's level, dB re full scale
   std::vector<float> ir;                 // sample 0: the cycle began to play
   double peakToNoiseDb = 0;
   double noiseMeanSquare = 0;            // of the noise the response holds (ResponseNoise)
   bool inverted = false;                 // the largest sample is negative
   std::vector<HarmonicResult> harmonics;
   EnergyTime energyTime;                 // with AnalysisOptions::energyTime
   std::optional<RoomResponse> room;      // with AnalysisOptions::roomBands
   SpeakerCurves speaker;
   std::optional<ThdCurve> thd;           // with harmonics not all below the noise
};

struct AverageResult
{
   int channel = 0, mic = 0;
   double levelDb = 0;
   std::vector<int> cycles;               // 1-based
   std::vector<float> ir;
   double spreadDb = 0;                   // largest RMS difference of a cycle from the mean, dB re the mean
   std::optional<RoomResponse> room;      // with AnalysisOptions::roomBands
   SpeakerCurves speaker;
};

// Where a flag applies: 1-based, 0 where it does not apply.
struct FlagPlace
{
   int channel = 0, cycle = 0, mic = 0, order = 0;
};

struct AnalysisFlag
{
   std::string flag;      // clipping, beyond_full_scale, pulse_missing, pulse_misplaced,
                          // drift_not_measured, drift_from_responses, harmonic_below_noise,
                          // harmonics_not_separated, ir_longer_than_silence, noise_burst,
                          // loopback_found, loopback_unclear, responses_not_aligned,
                          // recording_ends_early, nothing_in_band, rumble_removed
   std::string message;   // one sentence
   int channel = 0, cycle = 0, mic = 0, order = 0;   // 0 where it does not apply
};

// Every flag is made here: its code, its sentence and where it applies.
inline AnalysisFlag MakeFlag(std::string code, std::string sentence, const FlagPlace &where = FlagPlace())
{
   AnalysisFlag f;
   f.flag = std::move(code);
   f.message = std::move(sentence);
   f.channel = where.channel;
   f.cycle = where.cycle;
   f.mic = where.mic;
   f.order = where.order;
   return f;
}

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
   int loopbackChannel = 0;                // 1-based recording channel of the loopback; 0: none
   // What sample 0 of every response is: "loopback" (the cycle began to play, measured),
   // "latency" (as given), "onset" (the first cycle's sweep arrived at the first
   // microphone: an acoustic reference) or "recording" (the recording began: unaligned).
   std::string timingReference;
   std::optional<double> onsetSamples;     // with "onset": the recording sample of that arrival
   std::optional<double> driftPpm;         // when measured
   int64_t irSamples = 0;
   std::vector<PulseTiming> pulses;
   std::vector<IrResult> irs;
   std::vector<AverageResult> averages;
   std::vector<AnalysisFlag> flags;
   std::optional<BandSet> roomBands;       // the bands of the room figures, when asked for
   SpeakerSettings speaker;
};

}  // namespace lsg

#endif
