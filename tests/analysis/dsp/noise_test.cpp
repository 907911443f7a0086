// The noise pieces against figures worked out here (Welch 1967 "The use of fast Fourier
// transform for the estimation of power spectra"): Welch's estimate of white noise of
// known variance σ² against σ² within the estimate's own spread (a few blocks and
// many, every bin), loud sines outside the stretches kept out, the steadiness of a
// stretch with and without a burst, and the noise of a response through a known inverse
// against the mean square of noise actually sent through it.
#include "noise.h"

#include <gtest/gtest.h>

#include <fftw3.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

using namespace lsg;

namespace
{
std::vector<float> WhiteNoise(std::size_t n, double sigma, unsigned seed)
{
   std::mt19937_64 random(seed);
   std::normal_distribution<double> gauss(0.0, sigma);
   std::vector<float> x(n);
   for (float &v : x)
      v = static_cast<float>(gauss(random));
   return x;
}

// Welch's estimate of white Gaussian noise: in each inner bin the mean of K blocks'
// periodograms, each of mean σ² and spread σ²; the periodograms of neighbouring
// half-overlapping Hann blocks are correlated by ρ = (Σ w_i w_{i+L/2})² / (Σ w_i²)² = 1/6,
// so (Welch 1967) the spread of the mean is σ² √((1 + 2ρ(K − 1)/K) / K).
TEST(NoiseSpectrumTest, WhiteNoiseOfKnownVarianceGivesItsVarianceInEveryBin)
{
   for (double sigma : {1e-3, 0.1})
   {
      SCOPED_TRACE(sigma);
      const std::size_t n = 60000;
      const std::vector<float> x = WhiteNoise(n, sigma, 7);
      const NoiseSpectrum s = MeasureNoise(x, {{0, static_cast<int64_t>(n)}}, 48000, 0.0);
      const int64_t w = static_cast<int64_t>(2 * (s.power.size() - 1));
      ASSERT_NEAR(s.binHz, 48000.0 / static_cast<double>(w), 1e-9);
      const double blocks = std::floor((static_cast<double>(n) - static_cast<double>(w)) / (w / 2)) + 1;
      ASSERT_GE(blocks, kMinWelchBlocks);
      const double rho = 1.0 / 6.0;
      const double spread = std::sqrt((1 + 2 * rho * (blocks - 1) / blocks) / blocks);
      const double variance = sigma * sigma;
      double sum = 0;
      int outside = 0;
      for (std::size_t k = 1; k + 1 < s.power.size(); ++k)
      {
         sum += s.power[k];
         outside += std::fabs(s.power[k] / variance - 1) > 4 * spread;
      }
      const double inner = static_cast<double>(s.power.size() - 2);
      // The mean of all inner bins: bins a bin apart are correlated through the window,
      // so the mean is held to ten times the spread of independent ones.
      EXPECT_NEAR(sum / inner / variance, 1.0, 10 * spread / std::sqrt(inner));
      EXPECT_LE(outside, 2) << "bins beyond 4 spreads";
      EXPECT_NEAR(s.At(1000.0) / variance, 1.0, 4 * spread);
   }
}

TEST(NoiseSpectrumTest, NeverBelowTheFloorAndSilenceGivesTheFloor)
{
   const std::vector<float> silence(20000, 0.0f);
   const NoiseSpectrum s = MeasureNoise(silence, {{0, 20000}}, 48000, 1e-20);
   for (double p : s.power)
      EXPECT_EQ(p, 1e-20);
}

TEST(NoiseUnsteadinessTest, SteadyNoiseNearOneABurstByItsPower)
{
   std::vector<float> x = WhiteNoise(48000, 0.01, 3);
   // Eight blocks of 6000 samples: the loudest of eight χ² means of 6000 samples lies
   // within a few percent of the median.
   EXPECT_LT(NoiseUnsteadiness(x, 0, 48000), 1.2);
   // A burst 20 dB up over a third of one block: that block at 1 + 99/3 of the others.
   for (std::size_t i = 12000; i < 14000; ++i)
      x[i] *= 10.0f;
   EXPECT_NEAR(NoiseUnsteadiness(x, 0, 48000), 1 + 99.0 / 3, 3.0);
   // Too short to tell.
   EXPECT_EQ(NoiseUnsteadiness(x, 12000, 12100), 1.0);
}

// Noise of known spectrum through an inverse I: white noise of σ² filling all `size`
// samples, multiplied by I in frequency and scaled by 1/size as the deconvolver does; its
// mean square against ResponseNoise's, with and without a band gain.
TEST(ResponseNoiseTest, MeanSquareOfNoiseSentThroughTheInverse)
{
   const int64_t size = 1 << 16;
   const double rateHz = 48000, sigma = 0.01;
   const std::size_t bins = static_cast<std::size_t>(size / 2 + 1);
   std::vector<std::complex<double>> inverse(bins);
   for (std::size_t k = 0; k < bins; ++k)
   {
      const double f = static_cast<double>(k) * rateHz / static_cast<double>(size);
      // A log sweep's inverse rises as √f; a phase that is anything at all.
      inverse[k] = std::polar(std::sqrt(f / 1000.0), 0.37 * static_cast<double>(k));
   }
   inverse.back() = std::abs(inverse.back());
   inverse.front() = 0.0;
   NoiseSpectrum white;
   white.binHz = rateHz / 64;
   white.power.assign(33, sigma * sigma);
   std::vector<double> power(bins);
   for (std::size_t k = 0; k < bins; ++k)
      power[k] = std::norm(inverse[k]);
   const ResponseNoise predicted = NoiseInResponse(power, white, rateHz, size);

   const std::vector<float> x = WhiteNoise(static_cast<std::size_t>(size), sigma, 11);
   std::vector<double> time(x.begin(), x.end());
   std::vector<std::complex<double>> freq(bins);
   fftw_plan forward = fftw_plan_dft_r2c_1d(static_cast<int>(size), time.data(), reinterpret_cast<fftw_complex *>(freq.data()), FFTW_ESTIMATE);
   fftw_plan backward = fftw_plan_dft_c2r_1d(static_cast<int>(size), reinterpret_cast<fftw_complex *>(freq.data()), time.data(), FFTW_ESTIMATE);
   const double bandLoHz = 2000, bandHiHz = 8000;
   for (bool band : {false, true})
   {
      SCOPED_TRACE(band ? "2-8 kHz" : "whole");
      std::copy(x.begin(), x.end(), time.begin());
      fftw_execute(forward);
      for (std::size_t k = 0; k < bins; ++k)
      {
         const double f = static_cast<double>(k) * rateHz / static_cast<double>(size);
         const double g = band ? (f >= bandLoHz && f <= bandHiHz ? 1.0 : 0.0) : 1.0;
         freq[k] *= inverse[k] * g / static_cast<double>(size);
      }
      fftw_execute(backward);
      double held = 0;
      for (double v : time)
         held += v * v;
      held /= static_cast<double>(size);
      // Through |I|² = f/1 kHz: σ² × the mean of f/1 kHz over the band's share of the bins.
      const double f0 = band ? bandLoHz : 0.0, f1 = band ? bandHiHz : 0.5 * rateHz;
      const double closed = sigma * sigma * (f1 - f0) / (0.5 * rateHz) * 0.5 * (f0 + f1) / 1000.0;
      const double said = band ? predicted.MeanSquare([&](double f) { return f >= bandLoHz && f <= bandHiHz ? 1.0 : 0.0; })
                               : predicted.MeanSquare();
      EXPECT_NEAR(said / closed, 1.0, 1e-3);
      // The noise actually sent through: a mean of 65536 squares, spread about 1 %.
      EXPECT_NEAR(held / said, 1.0, 0.03);
   }
   EXPECT_NEAR(predicted.Density(1000, 1000), sigma * sigma * 1.0, sigma * sigma * 1e-3);
   fftw_destroy_plan(forward);
   fftw_destroy_plan(backward);
}

// With many blocks: every bin, DC and the Nyquist frequency included, and the mean
// over the bins, each within the spread worked out here; and only the stretches count.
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

TEST(NoiseSpectrumTest, ManyBlocksGiveTheVarianceAtEveryFrequency)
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

TEST(NoiseSpectrumTest, OnlyTheStretchesCount)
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
}
