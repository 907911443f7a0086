// The causal Butterworth high-pass the recording goes through before it is cut into
// cycles, and its exact response at the bins of an FFT. The analysis's conditioning
// stage filters each microphone with it; the deconvolver is told its response.
#ifndef LSG_DSP_HIGHPASS_H
#define LSG_DSP_HIGHPASS_H

#include <complex>
#include <cstdint>
#include <vector>

namespace lsg
{
// Removes what lies far below the band, in place: a causal 8th-order Butterworth
// high-pass at `cornerHz` (four biquads, bilinear transform with the corner prewarped).
// Run over the whole recording before it is cut into cycles, so that DC and rumble are
// rejected in the steady state instead of leaking from each cut; causal, so that nothing
// rings before the direct sound. Three octaves above the corner its gain is 1 within
// 10^-6 dB. Long recordings are filtered in blocks on `threads` threads, each block
// started from the state the filter settles to over HighPassSettleSamples before it: the
// same samples, to the rounding of a double, as one run from the start, on any number of
// threads.
void HighPass(std::vector<float> &x, double rateHz, double cornerHz, int threads = 1);
int64_t HighPassSettleSamples(double rateHz, double cornerHz);

// The exact frequency response of HighPass at the bins of an FFT of `size` samples; with
// another even `order`, that of the Butterworth high-pass of that order designed alike.
std::vector<std::complex<double>> HighPassResponse(double rateHz, double cornerHz, int64_t size, int order = 8);

}  // namespace lsg

#endif
