// Drift compensation: a stretch of a recording resampled onto the playback clock with
// libsoxr. The analysis resamples each cycle's stretch of a drifting recording.
#ifndef LSG_DSP_RESAMPLE_H
#define LSG_DSP_RESAMPLE_H

#include <cstddef>
#include <vector>

namespace lsg
{
// Resamples `count` samples from x into `out` by the ratio 1 + ppm × 10^-6 (input samples
// per output sample) with libsoxr at its high quality (20 bits, high-precision clock),
// linear phase: output sample m is the input at m × ratio, so a recording whose clock ran
// `ppm` fast comes back on the playback clock. The analysis resamples each cycle's
// stretch of a drifting recording this way.
void Resample(const float *x, std::size_t count, double ppm, std::vector<float> &out);

}  // namespace lsg

#endif
