// Drift compensation, run in pieces: against the resampler's own one-shot call, and
// output sample m against the signal at m × ratio.
#include "resample.h"

#include <gtest/gtest.h>
#include <soxr.h>

#include <cmath>
#include <cstddef>
#include <vector>

using namespace lsg;

namespace
{
const double kPi = 3.14159265358979323846;

std::vector<float> OneShot(const std::vector<float> &x, double ppm)
{
   const double ratio = 1.0 + ppm * 1e-6;
   const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
   const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, SOXR_HI_PREC_CLOCK);
   std::vector<float> out(static_cast<std::size_t>(static_cast<double>(x.size()) / ratio) + 1);
   std::size_t done = 0;
   EXPECT_EQ(soxr_oneshot(ratio, 1.0, 1, x.data(), x.size(), nullptr, out.data(), out.size(), &done, &io, &quality,
                          nullptr),
             nullptr);
   out.resize(done);
   return out;
}

TEST(DriftCompensation, PiecesGiveTheResamplersOneShotResult)
{
   // Lengths about the 65536-sample piece, and a fast and a slow recording clock.
   for (std::size_t n : {std::size_t{1000}, std::size_t{65535}, std::size_t{65537}, std::size_t{300001}})
      for (double ppm : {50.0, -200.0})
      {
         SCOPED_TRACE(testing::Message() << n << " samples, " << ppm << " ppm");
         std::vector<float> x(n);
         for (std::size_t i = 0; i < n; ++i)
            x[i] = static_cast<float>(0.7 * std::sin(0.01 * static_cast<double>(i) + 1e-7 * static_cast<double>(i * i)));
         std::vector<float> resampled;
         Resample(x.data(), x.size(), ppm, resampled);
         EXPECT_EQ(resampled, OneShot(x, ppm));
      }
}

TEST(DriftCompensation, OutputSampleMIsTheInputAtMTimesTheRatio)
{
   // 1 kHz and 15 kHz at 48 kHz, 4 million samples, the clock 19.99997 ppm fast:
   // resampled, sample m is the signal at m × ratio, to the float's rounding, from a
   // hundred samples after the start to a hundred before the end (the resampler's plain
   // clock is 2 × 10^-4 samples off at the end, 10^-4 of full scale at 15 kHz).
   const double rateHz = 48000, ppm = 19.99997, ratio = 1.0 + ppm * 1e-6;
   const double w1 = 2 * kPi * 1000.0 / rateHz, w2 = 2 * kPi * 15000.0 / rateHz;
   auto signal = [&](double t) { return 0.5 * std::sin(w1 * t) + 0.4 * std::sin(w2 * t + 1.0); };
   const std::size_t n = 4000000;
   std::vector<float> x(n);
   for (std::size_t i = 0; i < n; ++i)
      x[i] = static_cast<float>(signal(static_cast<double>(i)));
   std::vector<float> y;
   Resample(x.data(), x.size(), ppm, y);
   ASSERT_GT(y.size(), n - 200);
   double worst = 0;
   std::size_t worstAt = 0;
   for (std::size_t m = 100; m + 100 < y.size(); m += 7)
   {
      const double error = std::fabs(y[m] - signal(static_cast<double>(m) * ratio));
      if (error > worst)
      {
         worst = error;
         worstAt = m;
      }
   }
   EXPECT_LT(worst, 2e-6) << "at output sample " << worstAt;
}
}
