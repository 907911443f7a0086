// The high-pass the analysis runs over a whole recording before it deconvolves, in
// pieces on several threads: steady sines against its closed-form response at every
// block edge, and its gain against the Butterworth magnitude written out here.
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

// |H(e^{jω})|² of the N-th order Butterworth high-pass through the bilinear transform,
// its corner prewarped (Butterworth 1930): 1 / (1 + (tan(ωc/2) / tan(ω/2))^{2N}).
double ButterworthHighPassPower(double hz, double cornerHz, double rateHz, int order)
{
   const double ratio = std::tan(kPi * cornerHz / rateHz) / std::tan(kPi * hz / rateHz);
   return 1.0 / (1.0 + std::pow(ratio, 2.0 * order));
}

// The order highpass.h promises: 8, four biquads.
const int kOrder = 8;

TEST(HighPassFilter, SteadySineGainIsTheButterworthMagnitude)
{
   // Whole-hertz sines at 48 kHz, from two octaves below the 20 Hz corner (-96 dB) to
   // three octaves above it, each filtered once; after the settling time the gain is
   // read by projecting one second (a whole number of periods) on sin and cos.
   const double rateHz = 48000, cornerHz = 20;
   const std::size_t settled = static_cast<std::size_t>(HighPassSettleSamples(rateHz, cornerHz));
   const std::size_t second = 48000, n = settled + 2 * second;
   for (int hz : {5, 10, 14, 20, 28, 40, 80, 160, 1000, 15000})
   {
      SCOPED_TRACE(testing::Message() << hz << " Hz");
      const double w = 2 * kPi * hz / rateHz;
      std::vector<float> x(n);
      for (std::size_t i = 0; i < n; ++i)
         x[i] = static_cast<float>(0.5 * std::sin(w * static_cast<double>(i)));
      HighPass(x, rateHz, cornerHz);
      double s = 0, c = 0;
      for (std::size_t i = n - second; i < n; ++i)
      {
         s += x[i] * std::sin(w * static_cast<double>(i));
         c += x[i] * std::cos(w * static_cast<double>(i));
      }
      const double gain = std::hypot(s, c) * 2 / static_cast<double>(second) / 0.5;
      const double expected = std::sqrt(ButterworthHighPassPower(hz, cornerHz, rateHz, kOrder));
      // The float samples' rounding (6e-8 of 0.5) averaged over a second, and the
      // remains of the switch-on transient.
      EXPECT_NEAR(gain, expected, 1e-6 * expected + 1e-7);
   }
}

TEST(HighPassFilter, ResponseAtTheBinsIsTheButterworthMagnitude)
{
   // The response the deconvolver is told, at every bin of a 2^16-point transform, for
   // corners low and high in the band; to 10^-7, as a 2 Hz corner's poles so near z = 1
   // leave of the double's precision.
   for (double cornerHz : {2.0, 20.0, 500.0})
   {
      SCOPED_TRACE(testing::Message() << cornerHz << " Hz corner");
      const double rateHz = 44100;
      const int64_t size = 65536;
      const std::vector<std::complex<double>> h = HighPassResponse(rateHz, cornerHz, size);
      ASSERT_EQ(h.size(), static_cast<std::size_t>(size / 2 + 1));
      EXPECT_NEAR(std::abs(h[0]), 0.0, 1e-12);   // no DC
      for (std::size_t k = 1; k + 1 < h.size(); ++k)
      {
         const double hz = static_cast<double>(k) * rateHz / static_cast<double>(size);
         const double expected = ButterworthHighPassPower(hz, cornerHz, rateHz, kOrder);
         ASSERT_NEAR(std::norm(h[k]), expected, 1e-7 * expected + 1e-15) << "bin " << k << ", " << hz << " Hz";
      }
   }
}
}
