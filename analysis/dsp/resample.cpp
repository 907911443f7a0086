// See resample.h.
#include "resample.h"

#include "error.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <type_traits>

namespace lsg
{
namespace
{
// Fed in pieces (the same samples as in one piece): the resampler's own buffers stay
// small, where one piece of a whole channel makes it grow them by hundreds of MB, and
// channels resampled side by side then wait for each other's page tables.
const std::size_t kPieceSamples = 65536;

void Check(soxr_error_t error, double inPerOut)
{
   if (error)
      throw DspError(std::string("the resampler refuses a ratio of ") + std::to_string(inPerOut) +
                     " input samples per output sample: " + error);
}
}

template <typename Sample>
Resampler<Sample>::Resampler(double inPerOut) : mInPerOut(inPerOut), mSoxr(nullptr, &soxr_delete)
{
   const soxr_datatype_t type = std::is_same<Sample, float>::value ? SOXR_FLOAT32_I : SOXR_FLOAT64_I;
   const soxr_io_spec_t io = soxr_io_spec(type, type);
   // The high-precision clock: without it the output's place drifts from m × inPerOut by
   // about 5 × 10^-11 of m (a thousandth of a sample after 20 million samples).
   const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, SOXR_HI_PREC_CLOCK);
   // One channel has nothing for the resampler's own threads to share; the analysis runs
   // its resampling side by side itself.
   const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
   soxr_error_t error = nullptr;
   mSoxr.reset(soxr_create(inPerOut, 1.0, 1, &error, &io, &quality, &runtime));
   Check(error, inPerOut);
}

template <typename Sample>
Resampler<Sample>::~Resampler() = default;

template <typename Sample>
void Resampler<Sample>::Process(const Sample *in, std::size_t count, std::size_t &taken, std::vector<Sample> &out)
{
   // Room for what `count` inputs give and what the filter may still hold.
   const std::size_t room = static_cast<std::size_t>(std::ceil(static_cast<double>(count) / mInPerOut)) + 4096;
   const std::size_t before = out.size();
   out.resize(before + room);
   std::size_t given = 0;
   const soxr_error_t error = soxr_process(mSoxr.get(), in, count, &taken, out.data() + before, room, &given);
   out.resize(before + given);
   Check(error, mInPerOut);
}

template <typename Sample>
void Resampler<Sample>::Feed(const Sample *in, std::size_t count, std::vector<Sample> &out)
{
   std::size_t done = 0;
   while (done < count)
   {
      std::size_t taken = 0;
      Process(in + done, std::min(kPieceSamples, count - done), taken, out);
      done += taken;
   }
}

template <typename Sample>
void Resampler<Sample>::Finish(std::vector<Sample> &out)
{
   for (;;)
   {
      const std::size_t before = out.size();
      std::size_t taken = 0;
      Process(nullptr, 0, taken, out);
      if (out.size() == before)
         return;
   }
}

template class Resampler<float>;
template class Resampler<double>;

void Resample(const float *x, std::size_t count, double ppm, std::vector<float> &out)
{
   const double ratio = 1.0 + ppm * 1e-6;
   const std::size_t most = static_cast<std::size_t>(static_cast<double>(count) / ratio) + 1;
   out.clear();
   out.reserve(most + 4096);
   Resampler<float> resampler(ratio);
   resampler.Feed(x, count, out);
   resampler.Finish(out);
   if (out.size() > most)
      out.resize(most);
}

std::vector<double> ResampleTo(const std::vector<double> &in, double inPerOut, std::size_t outSamples)
{
   std::vector<double> out;
   out.reserve(outSamples + 4096);
   Resampler<double> resampler(inPerOut);
   for (std::size_t start = 0; start < in.size() && out.size() < outSamples; start += kPieceSamples)
      resampler.Feed(in.data() + start, std::min(kPieceSamples, in.size() - start), out);
   if (out.size() < outSamples)
      resampler.Finish(out);
   // Once the input is all out the rest of the recording is silent.
   out.resize(outSamples, 0.0);
   return out;
}

}  // namespace lsg
