// The high-pass the analysis runs over a whole recording before it deconvolves, in
// pieces on several threads: steady sines against its closed-form response at every
// block edge.
#include "highpass.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstddef>
#include <vector>

using namespace lsg;

namespace
{
const double kPi = 3.14159265358979323846;

TEST(HighPassFilter, SteadySinesFollowTheClosedFormResponseAcrossEveryBlock)
{
   // 5 million samples at 48 kHz are three blocks; two sines on bins of a 48000-point
   // transform (1 Hz apart), one below and one above the 5.5 Hz corner.
   const double rateHz = 48000, cornerHz = 5.5;
   const std::size_t n = 5000000;
   const std::vector<std::complex<double>> response = HighPassResponse(rateHz, cornerHz, 48000);
   const int lowHz = 4, highHz = 44;
   std::vector<float> x(n);
   for (std::size_t i = 0; i < n; ++i)
      x[i] = static_cast<float>(0.5 * std::sin(2 * kPi * lowHz * static_cast<double>(i) / rateHz) +
                                0.25 * std::sin(2 * kPi * highHz * static_cast<double>(i) / rateHz));
   std::vector<float> one = x, four = x;
   HighPass(one, rateHz, cornerHz, 1);
   HighPass(four, rateHz, cornerHz, 4);
   EXPECT_EQ(one, four);   // the same samples on any number of threads

   // After the switch-on transient has died away (the settling time), every sample is
   // the sines through |H| and arg H; the float samples hold it to their rounding.
   const std::size_t settled = static_cast<std::size_t>(HighPassSettleSamples(rateHz, cornerHz));
   ASSERT_LT(settled, n / 4);
   double worst = 0;
   std::size_t worstAt = 0;
   for (std::size_t i = settled; i < n; ++i)
   {
      const double t = static_cast<double>(i) / rateHz;
      const std::complex<double> hl = response[lowHz], hh = response[highHz];
      const double expected = 0.5 * std::abs(hl) * std::sin(2 * kPi * lowHz * t + std::arg(hl)) +
                              0.25 * std::abs(hh) * std::sin(2 * kPi * highHz * t + std::arg(hh));
      const double error = std::fabs(one[i] - expected);
      if (error > worst)
      {
         worst = error;
         worstAt = i;
      }
   }
   EXPECT_LT(worst, 2e-7) << "at sample " << worstAt;
}
}
