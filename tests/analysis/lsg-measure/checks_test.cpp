// lsg-measure's check figures against closed forms: the noise floor and DC of a sine on a
// constant, the loop latency and drift of pulses placed at known samples, the peak.
#include "checks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using namespace lsg;

namespace
{
constexpr double kPi = 3.14159265358979323846;
}

// RMS about the mean of A sin over whole periods is A/√2; the mean is the constant.
TEST(MeasureChecks, NoiseFloorIsTheRmsAboutTheMeanAndTheMeanIsTheDc)
{
   const double a = 0.01, dc = -0.003;
   std::vector<float> x(48000);
   for (std::size_t i = 0; i < x.size(); ++i)
      x[i] = static_cast<float>(dc + a * std::sin(2 * kPi * 100.0 * static_cast<double>(i) / 48000.0));
   const NoiseFloor f = MeasureNoiseFloor(x);
   EXPECT_NEAR(f.rmsDbfs, 20 * std::log10(a / std::sqrt(2.0)), 1e-3);
   EXPECT_NEAR(f.dc, dc, 1e-7);
   EXPECT_FALSE(f.digitalZero);

   EXPECT_TRUE(MeasureNoiseFloor(std::vector<float>(1000, 0.0f)).digitalZero);
   const NoiseFloor constant = MeasureNoiseFloor(std::vector<float>(1000, 0.25f));
   EXPECT_FALSE(constant.digitalZero);   // a DC alone is a connected input
   EXPECT_EQ(constant.rmsDbfs, -INFINITY);
   EXPECT_FLOAT_EQ(static_cast<float>(constant.dc), 0.25f);
}

// Pulses of L samples played at p0 and p1 come back at p0 + d and p0 + d + (p1 − p0) r.
TEST(MeasureChecks, LoopPulsesGiveTheLatencyAndTheDrift)
{
   struct Case
   {
      int delay;
      int spacingShift;   // samples the recorded spacing is longer by
      double driftPpm;
   };
   const int length = 336, p0 = 4800, p1 = p0 + 20000;
   for (const Case c : {Case{123, 0, 0.0}, Case{0, 2, 100.0}, Case{700, -1, -50.0}})
   {
      SCOPED_TRACE(c.delay);
      std::vector<float> x(60000, 0.0f);
      std::mt19937 random(5);
      std::normal_distribution<float> noise(0.0f, 1e-5f);
      for (float &v : x)
         v = noise(random);
      for (int i = 0; i < length; ++i)
      {
         x[static_cast<std::size_t>(p0 + c.delay + i)] += 0.5f;
         x[static_cast<std::size_t>(p1 + c.delay + c.spacingShift + i)] += 0.5f;
      }
      const std::optional<LoopTiming> t = FindLoopPulses(x, length, p0, p1);
      ASSERT_TRUE(t.has_value());
      EXPECT_NEAR(t->latencySamples, c.delay, 0.01);
      EXPECT_NEAR(t->driftPpm, c.driftPpm, 0.5);
   }
}

TEST(MeasureChecks, NoPulsesWhenTheLoopbackIsSilentOrNoiseOrOnePulse)
{
   EXPECT_FALSE(FindLoopPulses(std::vector<float>(30000, 0.0f), 336, 1000, 21000).has_value());
   std::vector<float> noise(30000);
   std::mt19937 random(7);
   std::normal_distribution<float> n(0.0f, 0.01f);
   for (float &v : noise)
      v = n(random);
   EXPECT_FALSE(FindLoopPulses(noise, 336, 1000, 21000).has_value());
   std::vector<float> one(30000, 0.0f);
   for (int i = 0; i < 336; ++i)
      one[static_cast<std::size_t>(1100 + i)] = 0.5f;
   EXPECT_FALSE(FindLoopPulses(one, 336, 1000, 21000).has_value());
}

TEST(MeasureChecks, PeakAndItsPredictionAtFullLevel)
{
   EXPECT_NEAR(PeakDbfs({0.1f, -0.5f, 0.25f}), 20 * std::log10(0.5), 1e-6);
   EXPECT_EQ(PeakDbfs({0.0f, 0.0f}), -INFINITY);
   EXPECT_DOUBLE_EQ(PredictedPeakDbfs(-17.5, 10.0), -7.5);
}
