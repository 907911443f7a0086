// The noise of a microphone as a spectrum (Welch's estimate over the late silences).
// The analysis measures it once per microphone; the deconvolver's regularisation reads it.
#ifndef LSG_DSP_NOISE_H
#define LSG_DSP_NOISE_H

#include <cstdint>
#include <utility>
#include <vector>

namespace lsg
{
// The noise of a microphone as a spectrum: mean square a sample per unit bandwidth,
// normalised so that white noise of mean square σ² gives σ² at every frequency.
struct NoiseSpectrum
{
   std::vector<double> power;   // at k × binHz
   double binHz = 0;
   double At(double hz) const;
};

// Welch's estimate (Hann windows, half overlapping, of up to 8192 samples) over the
// stretches [from, to) of x, never below `floor` (the samples' own rounding).
NoiseSpectrum MeasureNoise(const std::vector<float> &x, const std::vector<std::pair<int64_t, int64_t>> &stretches,
                           double rateHz, double floor);

}  // namespace lsg

#endif
