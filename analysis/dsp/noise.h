// The noise of a microphone as a spectrum (Welch's estimate over a cycle's late silence),
// how steady that silence is, and the noise a deconvolved response holds. The analysis
// measures the spectrum once per cycle and microphone; the deconvolver's regularisation,
// the peak-to-noise and the harmonics' noise read it.
#ifndef LSG_DSP_NOISE_H
#define LSG_DSP_NOISE_H

#include "fft.h"

#include <cstdint>
#include <functional>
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
   // Linearly between the bins (the last bin's above it).
   double At(double hz) const { return AtBin(binHz > 0 ? hz / binHz : 0.0); }
   // The same at x bins (x ≥ 0): a pass over another transform's bins steps x by their
   // ratio, without a division per bin.
   double AtBin(double x) const
   {
      if (power.empty())
         return 0.0;
      const std::size_t k = static_cast<std::size_t>(x);
      if (k + 1 >= power.size())
         return power.back();
      const double t = x - static_cast<double>(k);
      return power[k] * (1.0 - t) + power[k + 1] * t;
   }
};

// Welch's estimate (Welch 1967, "The use of fast Fourier transform for the estimation of
// power spectra", IEEE Trans. Audio Electroacoust.) over the stretches [from, to) of x:
// the mean over the K half-overlapping Hann-windowed blocks x_b of L samples of
// P(f_k) = |Σ_i w_i x_b[i] e^{−i2πki/L}|² / Σ_i w_i², f_k = k·fs/L Hz, so that white
// noise of mean square σ² gives σ² in every bin; never below `floor` (the samples' own
// rounding, mean square). L is the longest power of two (16 … 8192 samples) that gives
// at least kMinWelchBlocks blocks in the longest stretch, so that one cycle's silence
// gives a steady estimate (the spread of P is about 1/√K of it); but long enough for
// bins of at most `resolutionHz` where the longest stretch holds one such block, so that
// a rumble near the band's low end is seen where it is, not smeared over the band. Then
// each bin is the mean of the bins within kNoiseSmoothingOctaves around it: broadband
// noise is steady where the response gains most (a log sweep's inverse rises with f),
// and a line at the low end stays within its few bins.
NoiseSpectrum MeasureNoise(const std::vector<float> &x, const std::vector<std::pair<int64_t, int64_t>> &stretches,
                           double rateHz, double floor, double resolutionHz = 0);
constexpr int kMinWelchBlocks = 8;
constexpr double kNoiseSmoothingOctaves = 1.0 / 6.0;

// How unsteady x is over [from, to): the mean square of its loudest block of
// kSteadinessBlocks equal blocks over the median block's (1 for steady noise; a burst
// in one block gives about the burst's power over the noise's). 1 when the stretch is
// too short to tell.
double NoiseUnsteadiness(const std::vector<float> &x, int64_t from, int64_t to);
constexpr int kSteadinessBlocks = 8;

// The noise a deconvolved response holds where each of its frequencies sees recorded
// samples (the whole of a response window): recorded noise of spectrum N (NoiseSpectrum)
// through what the deconvolution does at each bin, I_k (bins k = 0 … size/2 of an FFT of
// `size` points, scaled as the deconvolver's: h = IFFT(X I) / size; `powerGain` = |I_k|²,
// Deconvolver::PowerGain) is stationary with the density q_k = |I_k|² N(f_k) (mean
// square a sample per bin: white q gives that mean square).
struct ResponseNoise
{
   std::vector<double> density;   // q_k, k = 0 … size/2
   double binHz = 0;
   int64_t size = 0;
   // The mean square a sample through the zero-phase gain g(f) (none: 1):
   // σ² = (1/size) Σ_k q_k g(f_k)² over all `size` bins (the two-sided sum).
   double MeanSquare(const std::function<double(double hz)> &gain = nullptr) const;
   // The same with g(f_k) given per bin (gains[k], k = 0 … size/2), so that a gain that
   // many responses share is evaluated once.
   double MeanSquare(const std::vector<double> &gains) const;
   // The mean of q over the bins in [loHz, hiHz] (the nearest bin if there is none).
   double Density(double loHz, double hiHz) const;
};
ResponseNoise NoiseInResponse(const std::vector<double> &powerGain, const NoiseSpectrum &noise, double rateHz,
                              int64_t size);

}  // namespace lsg

#endif
