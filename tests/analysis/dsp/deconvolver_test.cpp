// The deconvolver's response above the harmonics' corner (Above) against figures written
// out here: a delayed sweep through it is causal (nothing before the direct sound, where
// the harmonics' windows lie) and its high-pass follows the 8th-order Butterworth's
// magnitude, |H|² = 1 / (1 + (tan(π fc / fs) / tan(π f / fs))^16), half an octave
// below the corner.
#include "deconvolver.h"

#include "../measurement/analysis_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace lsg;
using namespace analysis_test;

namespace
{
TEST(DeconvolverAbove, CausalAndTheButterworthMagnitudeHalfAnOctaveBelowTheCorner)
{
   SetParams p;
   const Set set = MakeSet(p);
   const Excitation &e = set.excitation;
   const int64_t size = FastFftSize(e.cycleSamples + e.sweepSamples / 4);
   Deconvolver deconvolver(size, p.rateHz, p.f1Hz, p.f2Hz, std::vector<std::complex<double>>());
   const double corner = 2 * p.f1Hz;
   deconvolver.KeepAbove(corner);

   // The identity, 300 samples late: the sweep recorded without noise.
   const int64_t delay = 300;
   std::vector<float> recorded(static_cast<std::size_t>(e.cycleSamples), 0.0f);
   const std::vector<float> &sweep = e.cycles.front();
   std::copy(sweep.begin(), sweep.end(), recorded.begin() + delay);
   const SweepInverse inverse = deconvolver.Inverse(sweep, NoiseSpectrum(), e.cycleSamples);
   deconvolver.Run(recorded.data(), e.cycleSamples, inverse, 0.0);
   const RealBuffer &above = deconvolver.Above();
   ASSERT_EQ(static_cast<int64_t>(above.size()), size);
   double peak = 0;
   for (double v : above)
      peak = std::max(peak, std::fabs(v));
   // The stretch before the direct sound where the harmonics lie (the last samples of
   // the circular response, down to a sweep's length before 0), less the band edge's
   // own few milliseconds of ringing at f2 (zero-phase in the inverse).
   const int64_t ringing = static_cast<int64_t>(0.005 * p.rateHz);
   double before = 0;
   for (int64_t t = size - e.sweepSamples; t < size + delay - ringing; ++t)
      before = std::max(before, std::fabs(above[static_cast<std::size_t>(t % size)]));
   // A zero-phase high-pass of the same magnitude rings back to −57 dB there.
   EXPECT_LT(20 * std::log10(before / peak), -85.0);

   const double fc = corner * std::exp2(-0.5);
   for (double f : {p.f1Hz / 2, p.f1Hz, 1.5 * p.f1Hz, corner, 4 * p.f1Hz, 1000.0})
   {
      SCOPED_TRACE(f);
      const double ratio = std::tan(kPi * fc / p.rateHz) / std::tan(kPi * f / p.rateHz);
      const double expected = 1 / std::sqrt(1 + std::pow(ratio, 16));
      // At the nearest bin: f within half a bin of it.
      const double binHz = p.rateHz / static_cast<double>(size);
      const double at = std::round(f / binHz) * binHz;
      const double exact = 1 / std::sqrt(1 + std::pow(std::tan(kPi * fc / p.rateHz) / std::tan(kPi * at / p.rateHz), 16));
      EXPECT_NEAR(deconvolver.AboveAt(f), exact, 1e-9);
      EXPECT_NEAR(20 * std::log10(deconvolver.AboveAt(f)), 20 * std::log10(expected), 0.05);
   }
   EXPECT_NEAR(20 * std::log10(deconvolver.AboveAt(corner)), 0.0, 0.02);
}
}
