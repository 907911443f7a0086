// Where a log sweep puts the harmonics of a system in the deconvolved response, and the
// band each of them was excited and measured in. The analysis's harmonic windows and
// the harmonic response files are made from these; tests check them against the sweep.
#ifndef LSG_DSP_HARMONICS_H
#define LSG_DSP_HARMONICS_H

#include <vector>

namespace lsg
{
// The log sweep's harmonic separation (Novák et al. 2010, "Nonlinear system
// identification using exponential swept-sine signal", IEEE Trans. Instrum. Meas.): a
// sweep of P samples per octave is at frequency f1·2^(t/P) at sample t, so harmonic n of
// it, at n·f1·2^(t/P), is the fundamental's frequency of sample t + P·log2 n; the
// deconvolution puts it Δt_n = P·log2 n samples before the linear response.
double HarmonicAdvanceSamples(int order, double samplesPerOctave);

// The highest frequency at which a log sweep from `lowHz` at P samples per octave still
// plays at its full level, Hz: f1·2^(t/P) at the last sample t where |x| reaches
// kFullLevelFraction of its peak (the fade-out begins there). Above it the sweep's
// spectrum S(f) falls with the fade while the harmonics the full-level part made there
// do not: divided by S they would be raised by the fade's depth.
double SweepFullLevelTopHz(const std::vector<float> &sweep, double lowHz, double samplesPerOctave);
constexpr double kFullLevelFraction = 0.9;

// The zero-phase gain of harmonic n's band at `hz`: the sweep from f1 excites harmonic
// n from n·f1 up, and the deconvolution measures it where the sweep itself plays at
// full level, up to `topHz` (SweepFullLevelTopHz, below f2 and fs/2). 0 up to n·f1·2^(−e), a raised cosine
// in log frequency up to 1 at n·f1, 1 up to topHz·2^(−e), a raised cosine down to 0 at
// topHz (e = kHarmonicEdgeOctaves): nothing above the top, where the measurement ends.
double HarmonicBandGain(double hz, int order, double lowHz, double topHz);
constexpr double kHarmonicEdgeOctaves = 1.0 / 6.0;

}  // namespace lsg

#endif
