// Timing from the loopback pulses: where each recorded pulse starts, to a fraction of a
// sample, and the straight line through them that gives latency and clock drift. Plain
// maths on sample arrays, called by the analysis before anything is deconvolved.
#ifndef LSG_ANALYSIS_TIMING_H
#define LSG_ANALYSIS_TIMING_H

#include <cstdint>
#include <vector>

namespace lsg
{
struct PulseSearch
{
   std::vector<int64_t> starts;   // whole-sample starts of the pulses found, in order
   double amplitude = 0;          // mean recorded level over the strongest pulse
   double noiseRms = 0;           // RMS of the channel away from the pulses
};

// Finds the pulses of `length` samples in x: every stretch whose mean level is at least
// half that of the strongest, at least `minSpacing` samples apart. The passes over a long
// channel run on `threads` threads (the same result on any number).
PulseSearch FindPulses(const float *x, int64_t count, int64_t length, int64_t minSpacing, int threads = 1);

// Sub-sample start of a pulse of `length` samples of 1.0 that begins near `coarse` in x:
// the delay that maximises the cross-correlation with the ideal pulse, band-limited to
// below a quarter of the rate (so that the band edge of any interpolator in the path
// does not bias it), solved by Newton steps on the exact DFT expression.
double PulseStart(const float *x, int64_t count, int64_t coarse, int64_t length);

struct LineFit
{
   double intercept = 0, slope = 0;
   std::vector<double> residuals;   // y − fit, same order as the points
};

// Least-squares line y = intercept + slope × x (x centred internally for precision).
LineFit FitLine(const std::vector<double> &x, const std::vector<double> &y);

}  // namespace lsg

#endif
