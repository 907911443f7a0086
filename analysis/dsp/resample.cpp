// See resample.h.
#include "resample.h"

#include "error.h"

#include <soxr.h>

#include <memory>
#include <string>

namespace lsg
{
void Resample(const float *x, std::size_t count, double ppm, std::vector<float> &out)
{
   const double ratio = 1.0 + ppm * 1e-6;
   const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
   // The high-precision clock: without it the output's place drifts from m × ratio by
   // about 5 × 10^-11 of m (a thousandth of a sample after 20 million samples).
   const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, SOXR_HI_PREC_CLOCK);
   // One channel has nothing for the resampler's own threads to share; the analysis runs
   // its resampling side by side itself.
   const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
   soxr_error_t error = nullptr;
   const std::unique_ptr<std::remove_pointer_t<soxr_t>, decltype(&soxr_delete)> resampler(
      soxr_create(ratio, 1.0, 1, &error, &io, &quality, &runtime), &soxr_delete);
   out.resize(static_cast<std::size_t>(static_cast<double>(count) / ratio) + 1);
   // Fed in pieces (the same samples as in one piece): the resampler's own buffers stay
   // small, where one piece of a whole channel makes it grow them by hundreds of MB, and
   // channels resampled side by side then wait for each other's page tables.
   const std::size_t kPieceSamples = 65536;
   std::size_t in = 0, done = 0;
   while (!error && done < out.size())
   {
      const bool end = in >= count;
      std::size_t taken = 0, given = 0;
      error = soxr_process(resampler.get(), end ? nullptr : x + in, end ? 0 : std::min(kPieceSamples, count - in), &taken,
                           out.data() + done, out.size() - done, &given);
      in += taken;
      done += given;
      if (end && given == 0)
         break;
   }
   if (error)
      throw DspError(std::string("the resampler refuses a drift of ") + std::to_string(ppm) + " ppm: " + error);
   out.resize(done);
}

}  // namespace lsg
