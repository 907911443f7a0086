// The timing maths against closed forms: the least-squares line, the search for the
// pulses, and the sub-sample start of a pulse delayed by a known fraction (through the
// simulator's own band-limited delay, which is exact to 1e-6 of the Nyquist band).
#include "simulate.h"
#include "timing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace lsg;

TEST(TimingLine, LeastSquaresAgainstTheNormalEquations)
{
   // Exactly on y = 3 + 2x: the line itself, no residual.
   LineFit exact = FitLine({10, 20, 35, 50}, {23, 43, 73, 103});
   EXPECT_DOUBLE_EQ(exact.slope, 2.0);
   EXPECT_NEAR(exact.intercept, 3.0, 1e-12);
   for (double r : exact.residuals)
      EXPECT_NEAR(r, 0.0, 1e-12);
   // (0,0), (1,1), (2,3): slope Sxy/Sxx = 3/2, intercept 4/3 − 3/2 = −1/6.
   LineFit fit = FitLine({0, 1, 2}, {0, 1, 3});
   EXPECT_NEAR(fit.slope, 1.5, 1e-12);
   EXPECT_NEAR(fit.intercept, -1.0 / 6.0, 1e-12);
   ASSERT_EQ(fit.residuals.size(), 3u);
   EXPECT_NEAR(fit.residuals[0], 1.0 / 6.0, 1e-12);
   EXPECT_NEAR(fit.residuals[1], -1.0 / 3.0, 1e-12);
   EXPECT_NEAR(fit.residuals[2], 1.0 / 6.0, 1e-12);
}

namespace
{
// A pulse of `length` samples of `gain` starting at the fractional sample `start`.
std::vector<float> DelayedPulse(int64_t total, int64_t length, double start, double gain)
{
   std::vector<float> x(static_cast<std::size_t>(total), 0.0f);
   const lsg::DelayFilter d = lsg::FractionalDelay(start);
   for (int64_t k = 0; k < length; ++k)
      for (std::size_t i = 0; i < d.taps.size(); ++i)
      {
         const int64_t n = d.first + static_cast<int64_t>(i) + k;
         if (n >= 0 && n < total)
            x[static_cast<std::size_t>(n)] += static_cast<float>(gain * d.taps[i]);
      }
   return x;
}
}

TEST(TimingPulse, SubSampleStartOfADelayedPulse)
{
   const int64_t length = 336;
   for (double start : {2000.0, 2000.25, 2234.37, 1999.999, 2000.5})
      for (double gain : {1.0, 0.3})
      {
         SCOPED_TRACE(testing::Message() << "start " << start << ", gain " << gain);
         const std::vector<float> x = DelayedPulse(6000, length, start, gain);
         const PulseSearch found = FindPulses(x.data(), static_cast<int64_t>(x.size()), length, 1000);
         ASSERT_EQ(found.starts.size(), 1u);
         EXPECT_LE(std::llabs(found.starts[0] - std::llround(start)), 1);
         EXPECT_NEAR(found.amplitude, gain, 0.01 * gain);
         EXPECT_NEAR(PulseStart(x.data(), static_cast<int64_t>(x.size()), found.starts[0], length), start, 1e-3);
      }
}

TEST(TimingPulse, EveryPulseOfATrainAndNothingBelowHalfTheStrongest)
{
   const int64_t length = 100;
   std::vector<float> x(20000, 0.0f);
   for (int64_t at : {1000, 6000, 11000})
      for (int64_t k = 0; k < length; ++k)
         x[static_cast<std::size_t>(at + k)] = 0.8f;
   for (int64_t k = 0; k < length; ++k)
      x[static_cast<std::size_t>(16000 + k)] = 0.3f;   // weaker than half: not a pulse
   const PulseSearch found = FindPulses(x.data(), static_cast<int64_t>(x.size()), length, 2500);
   EXPECT_EQ(found.starts, (std::vector<int64_t>{1000, 6000, 11000}));
   EXPECT_NEAR(found.amplitude, 0.8, 1e-6);
}
