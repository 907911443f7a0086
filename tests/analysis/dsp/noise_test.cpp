// The noise pieces against figures worked out here: Welch's estimate of white noise of
// known variance σ² against σ² within the estimate's own spread, the steadiness of a
// stretch with and without a burst, and the noise of a response through a known inverse
// against the mean square of noise actually sent through it.
#include "noise.h"

#include <gtest/gtest.h>

#include <fftw3.h>

#include <cmath>
#include <complex>
#include <random>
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
}
