// Block spectra filtered back to samples, against the filter written out here as a
// plain DFT: a gain of one gives the block back with zeros after it, and a band gain
// gives the block's circular filtering by that gain (zero-padded to the transform's size).
#include "spectra.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <functional>
#include <random>
#include <vector>

using namespace lsg;

namespace
{
const double kPi = 3.14159265358979323846;

// x (zero-padded to m) through the zero-phase gain(k): the plain DFT, each bin k ≤ m/2
// times gain(k) and its mirror m − k likewise, and back.
std::vector<double> Filtered(const std::vector<double> &x, std::size_t m, const std::function<double(std::size_t)> &gain)
{
   std::vector<std::complex<double>> X(m);
   for (std::size_t k = 0; k < m; ++k)
      for (std::size_t i = 0; i < x.size(); ++i)
         X[k] += x[i] * std::polar(1.0, -2 * kPi * static_cast<double>(k * i % m) / static_cast<double>(m));
   for (std::size_t k = 0; k < m; ++k)
      X[k] *= gain(std::min(k, m - k));
   std::vector<double> y(m);
   for (std::size_t i = 0; i < m; ++i)
   {
      std::complex<double> sum = 0;
      for (std::size_t k = 0; k < m; ++k)
         sum += X[k] * std::polar(1.0, 2 * kPi * static_cast<double>(k * i % m) / static_cast<double>(m));
      y[i] = sum.real() / static_cast<double>(m);
   }
   return y;
}

TEST(BlockSpectraFilter, TheBlockThroughItsGainAsAPlainDftGivesIt)
{
   std::mt19937 random(5);
   std::uniform_real_distribution<double> uniform(-1, 1);
   std::vector<double> x(700);
   for (double &v : x)
      v = uniform(random);
   struct Case
   {
      const char *what;
      std::function<double(std::size_t)> gain;
   };
   const std::vector<Case> cases = {
      {"one", [](std::size_t) { return 1.0; }},
      {"a band", [](std::size_t k) { return k >= 30 && k < 300 ? 1.0 : 0.0; }},
      {"a slope", [](std::size_t k) { return 1.0 / (1.0 + static_cast<double>(k)); }},
   };
   BlockSpectra spectra;
   for (const Case &c : cases)
   {
      SCOPED_TRACE(c.what);
      double *block = spectra.Block(x.size(), 0);
      std::copy(x.begin(), x.end(), block);
      // A second slot in between: its block leaves the first alone.
      std::fill_n(spectra.Block(x.size(), 1), x.size(), 1.0);
      int64_t size = 0;
      spectra.Transform(0, size);
      ASSERT_GE(size, 1400);
      const std::vector<double> expected = Filtered(x, static_cast<std::size_t>(size), c.gain);
      const RealBuffer &out = spectra.Filter(0, c.gain);
      ASSERT_EQ(out.size(), expected.size());
      for (std::size_t i = 0; i < out.size(); ++i)
         ASSERT_NEAR(out[i], expected[i], 1e-9) << "at " << i;
      if (std::string(c.what) == "one")
      {
         for (std::size_t i = 0; i < out.size(); ++i)
            ASSERT_NEAR(out[i], i < x.size() ? x[i] : 0.0, 1e-12) << "at " << i;
      }
   }
}
}
