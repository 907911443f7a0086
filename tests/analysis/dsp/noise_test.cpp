// The noise spectrum of a microphone (Welch 1967 "The use of fast Fourier transform for
// the estimation of power spectra"): on white noise of a known variance, the estimate at
// every frequency against that variance, within the spread the averaging leaves.
#include "noise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

using namespace lsg;

namespace
{
const double kPi = 3.14159265358979323846;

// Welch's estimate at one bin is the mean of K windowed periodograms, each σ² times a
// χ² of 2 degrees of freedom divided by 2 (of 1 degree at DC and at the Nyquist
// frequency: twice the variance). Neighbours half a window apart overlap, and their
// periodograms correlate by ρ², ρ = Σ w(i) w(i + N/2) / Σ w(i)² (Hann: 1/6), so the
// relative standard deviation is √((1 + 2ρ² (K − 1) / K) / K).
double RelativeSpread(int64_t windowSamples, int64_t segments)
{
   double overlap = 0, power = 0;
   for (int64_t i = 0; i < windowSamples; ++i)
   {
      const double w = std::pow(std::sin(kPi * (static_cast<double>(i) + 0.5) / static_cast<double>(windowSamples)), 2);
      const int64_t j = i + windowSamples / 2;
      const double later = j < windowSamples
                              ? std::pow(std::sin(kPi * (static_cast<double>(j) + 0.5) / static_cast<double>(windowSamples)), 2)
                              : 0.0;
      overlap += w * later;
      power += w * w;
   }
   const double rho = overlap / power, k = static_cast<double>(segments);
   return std::sqrt((1 + 2 * rho * rho * (k - 1) / k) / k);
}

std::vector<float> WhiteNoise(std::size_t n, double sigma, unsigned seed)
{
   std::mt19937_64 random(seed);
   std::normal_distribution<double> normal(0.0, sigma);
   std::vector<float> x(n);
   for (float &v : x)
      v = static_cast<float>(normal(random));
   return x;
}

TEST(NoiseSpectrum, WhiteNoiseGivesItsVarianceAtEveryFrequency)
{
   // 100 windows of 8192 samples, half overlapping: 199 periodograms a bin.
   const int64_t window = 8192, segments = 199;
   const std::size_t n = static_cast<std::size_t>(window / 2 * (segments + 1));
   const double rateHz = 48000;
   for (double sigma : {1e-3, 0.1})
   {
      SCOPED_TRACE(testing::Message() << "σ = " << sigma);
      const std::vector<float> x = WhiteNoise(n, sigma, 17);
      const NoiseSpectrum s = MeasureNoise(x, {{0, static_cast<int64_t>(n)}}, rateHz, 1e-30);
      ASSERT_EQ(s.power.size(), static_cast<std::size_t>(window / 2 + 1));
      EXPECT_DOUBLE_EQ(s.binHz, rateHz / static_cast<double>(window));

      // The float samples hold σ to 6e-8, far inside the spread.
      const double variance = sigma * sigma, spread = RelativeSpread(window, segments);
      double sum = 0;
      for (std::size_t k = 0; k < s.power.size(); ++k)
      {
         const bool edge = k == 0 || k + 1 == s.power.size();
         const double allowed = 6 * spread * (edge ? std::sqrt(2.0) : 1.0);
         ASSERT_NEAR(s.power[k] / variance, 1.0, allowed) << "bin " << k << " of " << s.power.size();
         sum += s.power[k];
      }
      // The mean over the bins: the Hann window's neighbouring bins correlate, by
      // (2/3)² one apart and (1/6)² two apart, so the mean of B bins spreads by
      // spread × √((1 + 2 (4/9 + 1/36)) / B).
      const double bins = static_cast<double>(s.power.size());
      const double meanSpread = spread * std::sqrt((1 + 2 * (4.0 / 9 + 1.0 / 36)) / bins);
      EXPECT_NEAR(sum / bins / variance, 1.0, 6 * meanSpread);
      // At() between bins.
      EXPECT_NEAR(s.At(1000.0 + s.binHz / 3) / variance, 1.0, 6 * spread);
   }
}

TEST(NoiseSpectrum, OnlyTheStretchesCount)
{
   // Three stretches of white noise between loud sines: the sines must not reach the
   // estimate.
   const double rateHz = 48000, sigma = 0.01;
   const std::size_t n = 400000;
   std::vector<float> x = WhiteNoise(n, sigma, 5);
   for (std::size_t i = 0; i < n; ++i)
      x[i] += static_cast<float>(0.5 * std::sin(2 * kPi * 997.0 * static_cast<double>(i) / rateHz));
   const std::vector<std::pair<int64_t, int64_t>> stretches = {{10000, 120000}, {150000, 260000}, {300000, 380000}};
   for (const auto &s : stretches)
   {
      const std::vector<float> quiet = WhiteNoise(static_cast<std::size_t>(s.second - s.first), sigma, static_cast<unsigned>(s.first));
      std::copy(quiet.begin(), quiet.end(), x.begin() + s.first);
   }
   const NoiseSpectrum s = MeasureNoise(x, stretches, rateHz, 1e-30);
   const int64_t window = static_cast<int64_t>(2 * (s.power.size() - 1));
   ASSERT_EQ(window, 8192);
   int64_t segments = 0;
   for (const auto &st : stretches)
      segments += (st.second - st.first - window) / (window / 2) + 1;
   const double spread = RelativeSpread(window, segments);
   const double variance = sigma * sigma;
   for (std::size_t k = 1; k + 1 < s.power.size(); ++k)
      ASSERT_NEAR(s.power[k] / variance, 1.0, 6 * spread) << "bin " << k << ", " << static_cast<double>(k) * s.binHz << " Hz";
}

TEST(NoiseSpectrum, NeverBelowTheFloor)
{
   const std::vector<float> silence(20000, 0.0f);
   const NoiseSpectrum s = MeasureNoise(silence, {{0, 20000}}, 44100, 1e-12);
   ASSERT_FALSE(s.power.empty());
   for (double p : s.power)
      EXPECT_DOUBLE_EQ(p, 1e-12);
}
}
