// The figures of lsg-measure's checks before it plays the set, as plain maths on the
// recorded samples: a microphone's noise floor and DC from a second of silence, the loop
// latency and drift from two pulses on the loopback, and the peak a microphone will
// reach at full level from a quieter sweep. lsg-measure calls them after each check take.
#ifndef LSG_MEASURE_CHECKS_H
#define LSG_MEASURE_CHECKS_H

#include <cstdint>
#include <optional>
#include <vector>

namespace lsg
{
struct NoiseFloor
{
   double rmsDbfs = 0;     // 20 log10 of the RMS about the mean (−inf for a constant)
   double dc = 0;          // the mean, full scale 1.0
   bool digitalZero = false;   // every sample exactly 0: nothing is connected
};
NoiseFloor MeasureNoiseFloor(const std::vector<float> &x);

struct LoopTiming
{
   double latencySamples = 0;   // recorded start of the first pulse − its played start
   double driftPpm = 0;         // (recorded spacing / played spacing − 1) × 1e6
};
// The two pulses of `length` samples played at samples `first` and `second` found in the
// loopback channel x; none when two such pulses do not stand out of the channel (at
// least 20 dB above its noise and above 1e-4 of full scale).
std::optional<LoopTiming> FindLoopPulses(const std::vector<float> &x, int64_t length, int64_t first, int64_t second);

// 20 log10 of the largest |x| (−inf for silence).
double PeakDbfs(const std::vector<float> &x);

// The peak at full level of a linear path driven `belowDb` dB lower: peak + belowDb.
inline double PredictedPeakDbfs(double measuredPeakDbfs, double belowDb)
{
   return measuredPeakDbfs + belowDb;
}

}  // namespace lsg

#endif
