// Deconvolution of recorded cycles by the regenerated sweep, with FFTW, and the filters
// the recording goes through first. The analysis makes one Deconvolver per signal and
// runs it once per cycle, sweep channel and microphone.
#ifndef LSG_ANALYSIS_DECONVOLVE_H
#define LSG_ANALYSIS_DECONVOLVE_H

#include <fftw3.h>

#include <complex>
#include <cstdint>
#include <vector>

// Removes what lies far below the band, in place: a causal 4th-order Butterworth
// high-pass at `cornerHz` (two biquads, bilinear transform with the corner prewarped).
// Run over the whole recording before it is cut into cycles, so that DC and rumble are
// rejected in the steady state instead of leaking from each cut; causal, so that nothing
// rings before the direct sound. Three octaves above the corner its gain is 1 within
// 10^-6 dB.
void HighPass(std::vector<float> &x, double rateHz, double cornerHz);

// Resamples x by the ratio 1 + ppm × 10^-6 (input samples per output sample) with
// libsoxr at its very high quality, linear phase, output sample 0 at input sample 0: a
// recording whose clock ran `ppm` fast comes back on the playback clock.
void CompensateDrift(std::vector<float> &x, double ppm);

// The smallest size of at least n whose only prime factors are 2, 3, 5 and 7.
int64_t FastFftSize(int64_t n);

class Deconvolver
{
public:
   // size: FFT length in samples (at least the cycle length); the band [lowHz, highHz] is
   // that of the sweep, above which the regularisation rises.
   Deconvolver(int64_t size, double rateHz, double lowHz, double highHz);
   ~Deconvolver();
   Deconvolver(const Deconvolver &) = delete;
   Deconvolver &operator=(const Deconvolver &) = delete;

   // The regularised inverse conj(S) / (|S|² + λ) of one cycle's sweep; one per level.
   std::vector<std::complex<double>> Inverse(const std::vector<float> &sweep);

   // The impulse response of `count` recorded samples (zero-padded to the size) against
   // the inverse of their sweep, delayed by −advance samples (0 ≤ advance < 1: the cycle
   // began that far after the first sample). Circular: negative times are at the end.
   std::vector<double> Run(const float *recorded, int64_t count, const std::vector<std::complex<double>> &inverse,
                           double advance);

   int64_t Size() const { return mSize; }
   // The spectrum of a real block of at most Size() samples (zero-padded).
   std::vector<std::complex<double>> Spectrum(const std::vector<double> &x);

private:
   int64_t mSize;
   double mRateHz, mLowHz, mHighHz;
   std::vector<double> mTime;
   std::vector<std::complex<double>> mFreq;
   fftw_plan mForward, mBackward;
};

#endif
