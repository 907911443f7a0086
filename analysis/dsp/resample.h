// The one libsoxr resampler of the measurement side: high quality (20 bits), linear phase,
// the high-precision clock. The analysis resamples each cycle's stretch of a drifting
// recording with it; the simulator its recording clock and its loudspeakers' oversampling.
#ifndef LSG_DSP_RESAMPLE_H
#define LSG_DSP_RESAMPLE_H

#include <cstddef>
#include <memory>
#include <vector>

struct soxr;

namespace lsg
{
// A stream resampled by `inPerOut` input samples per output sample: output sample m is
// the input at m × inPerOut (the filter's delay is taken out), so inPerOut = 1/3 samples
// a signal three times as finely and inPerOut = 1 + ppm × 10^-6 brings a recording whose
// clock ran `ppm` fast back onto the playback clock. Sample is float or double.
template <typename Sample>
class Resampler
{
public:
   explicit Resampler(double inPerOut);
   ~Resampler();
   Resampler(const Resampler &) = delete;
   Resampler &operator=(const Resampler &) = delete;

   // Takes `count` more input samples and appends what comes out to `out`.
   void Feed(const Sample *in, std::size_t count, std::vector<Sample> &out);
   // The end of the input: appends the rest of the output (what the filter still holds).
   void Finish(std::vector<Sample> &out);

private:
   void Process(const Sample *in, std::size_t count, std::size_t &taken, std::vector<Sample> &out);
   double mInPerOut;
   std::unique_ptr<soxr, void (*)(soxr *)> mSoxr;
};

// Resamples `count` samples from x into `out` by the ratio 1 + ppm × 10^-6 (input samples
// per output sample): a recording whose clock ran `ppm` fast comes back on the playback
// clock; out has count / ratio + 1 samples at most. The analysis resamples each cycle's
// stretch of a drifting recording this way.
void Resample(const float *x, std::size_t count, double ppm, std::vector<float> &out);

// `in` resampled by `inPerOut` into exactly `outSamples` samples: cut, or padded with
// silence once everything the input gives is out.
std::vector<double> ResampleTo(const std::vector<double> &in, double inPerOut, std::size_t outSamples);

}  // namespace lsg

#endif
