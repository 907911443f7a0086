// The correlation-peak search the deconvolver and the pulse timing share: on
// cross-spectra written out for a known delay, against that delay.
#include "correlation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

using namespace lsg;

namespace
{
const double kPi = 3.14159265358979323846;

// The cross-spectrum of a signal delayed by d0 samples against the reference, over
// `count` bins of a `size`-point transform: Z_k = gain × W_k e^{−iθkd0}, θ = 2π/size,
// with a real weight W_k ≥ 0 (the band's, here a raised cosine over the bins).
std::vector<std::complex<double>> DelayedSpectrum(std::size_t count, double size, double d0, double gain)
{
   std::vector<std::complex<double>> z(count);
   for (std::size_t k = 0; k < count; ++k)
   {
      const double w = 0.5 - 0.5 * std::cos(2 * kPi * (static_cast<double>(k) + 0.5) / static_cast<double>(count));
      z[k] = gain * w * std::polar(1.0, -2 * kPi * static_cast<double>(k) * d0 / size);
   }
   return z;
}

TEST(CorrelationPeak, NewtonFindsTheDelayAndItsValueFromNearby)
{
   const double size = 4096;
   const double theta = 2 * kPi / size;
   struct Case
   {
      double delay, gain, start;
   };
   for (const Case &c : {Case{100.0, 1.0, 100.0}, Case{100.37, 0.5, 100.0}, Case{-3.25, 2.0, -3.0}, Case{717.999, 1.0, 718.0},
                         Case{12.5, -0.8, 12.0}})
   {
      SCOPED_TRACE(testing::Message() << "delay " << c.delay << ", gain " << c.gain);
      const std::vector<std::complex<double>> z = DelayedSpectrum(1024, size, c.delay, c.gain);
      // C(d0) = gain × Σ W_k, the largest |C|; a negative gain gives a negative peak.
      double weights = 0;
      for (const auto &v : z)
         weights += std::abs(v);
      weights /= std::fabs(c.gain);
      const CorrelationPeak peak = RefineCorrelationPeak(z.data(), z.size(), theta, c.start, 0.5, 30);
      EXPECT_NEAR(peak.delay, c.delay, 1e-9);
      EXPECT_NEAR(peak.value, c.gain * weights, 1e-9 * weights);
      EXPECT_NEAR(CorrelationAt(z.data(), z.size(), theta, c.delay), c.gain * weights, 1e-9 * weights);
   }
}

TEST(CorrelationPeak, StepsAreLimitedAndAStartOffThePeakStaysWhereCIsNotCurved)
{
   const double size = 4096, theta = 2 * kPi / size;
   const std::vector<std::complex<double>> z = DelayedSpectrum(1024, size, 50.3, 1.0);
   // One step of at most 0.05 sample from 50.0 towards 50.3.
   EXPECT_NEAR(RefineCorrelationPeak(z.data(), z.size(), theta, 50.0, 0.05, 1).delay, 50.05, 1e-12);
   // Zero steps: the start itself, with C there.
   const CorrelationPeak none = RefineCorrelationPeak(z.data(), z.size(), theta, 49.0, 0.5, 0);
   EXPECT_EQ(none.delay, 49.0);
   EXPECT_NEAR(none.value, CorrelationAt(z.data(), z.size(), theta, 49.0), 1e-12);
   // An empty spectrum has no peak: the start, with C = 0.
   const CorrelationPeak empty = RefineCorrelationPeak(z.data(), 0, theta, 7.0, 0.5, 8);
   EXPECT_EQ(empty.delay, 7.0);
   EXPECT_EQ(empty.value, 0.0);
}

// The rotations against std::polar at every k, over more than one block.
TEST(CorrelationPeak, RotationsAreExactAlongTheWholeSpectrum)
{
   const double theta = 2 * kPi * 1234.567 / 65536.0;
   const std::size_t count = 3 * kRotationBlock + 17;
   std::size_t seen = 0;
   double worst = 0;
   ForEachRotation(theta, count, [&](std::size_t k, double c, double s) {
      EXPECT_EQ(k, seen++);
      const std::complex<double> exact = std::polar(1.0, theta * static_cast<double>(k));
      worst = std::max(worst, std::abs(std::complex<double>(c, s) - exact));
   });
   EXPECT_EQ(seen, count);
   EXPECT_LT(worst, 1e-13);
}
}
