// The high-pass the analysis runs over a whole recording before it deconvolves, in
// pieces on several threads: steady sines against its closed-form response at every
// block edge, and its response (of every order the analysis uses) and its gain on
// steady sines against the Butterworth magnitude written out.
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

// The digital Butterworth high-pass of order N by the bilinear transform with its corner
// prewarped (Butterworth 1930, "On the theory of filter amplifiers"): |H|² = 1 / (1 +
// (Ωc/Ω)^{2N}) with Ω = tan(πf/fs), Ωc = tan(πfc/fs); and a high-pass's phase leads by
// N × 90° at low frequencies and falls to 0 towards the Nyquist frequency. Both
// orders the analysis uses (8 for the recording, 2 for the result's low edge), at the
// corner, an octave either side and far above it, at two rates.
TEST(HighPassFilter, ResponseIsTheButterworthMagnitude)
{
   const int64_t size = 1 << 16;
   for (double rateHz : {48000.0, 96000.0})
      for (int order : {2, 8})
      {
         SCOPED_TRACE(testing::Message() << "order " << order << " at " << rateHz << " Hz");
         const double cornerHz = 20.0;
         const std::vector<std::complex<double>> h = HighPassResponse(rateHz, cornerHz, size, order);
         ASSERT_EQ(h.size(), static_cast<std::size_t>(size / 2 + 1));
         const double binHz = rateHz / static_cast<double>(size);
         for (std::size_t k = 1; k + 1 < h.size(); k += 7)
         {
            const double f = static_cast<double>(k) * binHz;
            const double ratio = std::tan(kPi * cornerHz / rateHz) / std::tan(kPi * f / rateHz);
            const double expected = 1.0 / (1.0 + std::pow(ratio, 2 * order));
            ASSERT_NEAR(std::norm(h[k]), expected, 1e-9 + 1e-9 * expected) << "at " << f << " Hz";
         }
         const std::size_t corner = static_cast<std::size_t>(std::llround(cornerHz / binHz));
         const double cornerRatio = std::tan(kPi * cornerHz / rateHz) / std::tan(kPi * static_cast<double>(corner) * binHz / rateHz);
         EXPECT_NEAR(std::norm(h[corner]), 1.0 / (1.0 + std::pow(cornerRatio, 2 * order)), 1e-9);
         EXPECT_EQ(h[0], std::complex<double>(0.0));   // DC is taken out
         EXPECT_NEAR(std::abs(std::arg(h.back())), 0.0, 1e-9);   // the Nyquist frequency passes unchanged
      }
   // A corner outside (0, fs/2) leaves the signal alone.
   for (double corner : {0.0, 24000.0})
      for (const std::complex<double> &v : HighPassResponse(48000, corner, 64))
         EXPECT_EQ(v, std::complex<double>(1.0));
}

// |H(e^{jω})|² of the N-th order Butterworth high-pass through the bilinear transform,
// its corner prewarped (Butterworth 1930): 1 / (1 + (tan(ωc/2) / tan(ω/2))^{2N}).
double ButterworthHighPassPower(double hz, double cornerHz, double rateHz, int order)
{
   const double ratio = std::tan(kPi * cornerHz / rateHz) / std::tan(kPi * hz / rateHz);
   return 1.0 / (1.0 + std::pow(ratio, 2.0 * order));
}

// The order of the recording's high-pass (highpass.h): 8, four biquads.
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
}
