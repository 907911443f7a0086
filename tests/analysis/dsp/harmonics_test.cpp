// Where the harmonics of a log sweep land and the band each was excited in, against the
// sweep itself: the engine's sweep at sample t + P·log2 n runs at n times its frequency
// at t (measured from its zero crossings), and the band gains at their edges.
#include "harmonics.h"

#include "../measurement/analysis_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace lsg;
using namespace analysis_test;

namespace
{
// The frequency of x around sample `at`, from the zero crossings (linearly placed)
// within `span` samples either side: (crossings − 1) / 2 periods over their distance.
double FrequencyAround(const std::vector<float> &x, double rateHz, std::size_t at, std::size_t span)
{
   std::vector<double> crossings;
   for (std::size_t i = at - span; i < at + span; ++i)
      if ((x[i] < 0) != (x[i + 1] < 0))
         crossings.push_back(static_cast<double>(i) + x[i] / (x[i] - x[i + 1]));
   return 0.5 * static_cast<double>(crossings.size() - 1) * rateHz / (crossings.back() - crossings.front());
}

TEST(HarmonicPlaces, TheSweepRunsAtNTimesItsFrequencyPLog2NSamplesLater)
{
   SetParams p;
   p.f1Hz = 50;
   p.f2Hz = 6000;
   p.sweepS = 2.0;
   const Set set = MakeSet(p);
   const Excitation &e = set.excitation;
   ASSERT_GT(e.samplesPerOctave, 0);
   // The samples per octave from the band and the length alone.
   EXPECT_NEAR(e.samplesPerOctave, static_cast<double>(e.sweepSamples) / std::log2(p.f2Hz / p.f1Hz), 1.0);
   const std::vector<float> &sweep = e.cycles.front();
   for (int n = 2; n <= 5; ++n)
   {
      SCOPED_TRACE(n);
      const std::size_t at = static_cast<std::size_t>(0.2 * p.rateHz);
      const std::size_t later = at + static_cast<std::size_t>(std::llround(HarmonicAdvanceSamples(n, e.samplesPerOctave)));
      ASSERT_LT(later + 400, sweep.size());
      const double f = FrequencyAround(sweep, p.rateHz, at, 400), fn = FrequencyAround(sweep, p.rateHz, later, 400);
      EXPECT_NEAR(fn / f, n, 0.01 * n);
   }
}

TEST(HarmonicBands, OneFromNF1ToTheTopAndRaisedCosineEdgesInside)
{
   const double f1 = 50, top = 5000;
   struct Case
   {
      int order;
      double hz, gain;
   };
   const double edge = std::exp2(-kHarmonicEdgeOctaves), half = std::exp2(-0.5 * kHarmonicEdgeOctaves);
   for (const Case &c : {Case{2, 100, 1}, Case{2, 4000, 1}, Case{2, top * edge, 1}, Case{2, top * half, 0.5},
                         Case{2, top, 0}, Case{2, 12000, 0}, Case{2, 100 * half, 0.5}, Case{2, 100 * edge, 0},
                         Case{2, 99 * edge, 0}, Case{3, 150, 1}, Case{5, 250 * edge * 0.99, 0}, Case{2, 0, 0}})
   {
      SCOPED_TRACE(std::to_string(c.order) + " at " + std::to_string(c.hz));
      EXPECT_NEAR(HarmonicBandGain(c.hz, c.order, f1, top), c.gain, 1e-9);
   }
}

// The top of the sweep's full level: where its fade-out begins, f1·2^(t/P) for the
// fade-out's start t, whatever the level.
TEST(HarmonicBands, FullLevelEndsWhereTheFadeOutBegins)
{
   for (double fadeOutS : {0.05, 0.2})
   {
      SCOPED_TRACE(fadeOutS);
      SetParams p;
      p.f1Hz = 50;
      p.f2Hz = 6000;
      p.fadeOutS = fadeOutS;
      p.amplitude = 0.3;
      const Set set = MakeSet(p);
      const Excitation &e = set.excitation;
      const double fadeStart = static_cast<double>(e.sweepSamples) - fadeOutS * p.rateHz;
      const double expected = p.f1Hz * std::exp2(fadeStart / e.samplesPerOctave);
      // A raised-cosine fade is at 0.9 after a fifth of it: within a quarter of the fade (a fifth for a raised cosine).
      const double got = SweepFullLevelTopHz(e.cycles.front(), p.f1Hz, e.samplesPerOctave);
      EXPECT_GE(got, expected);
      EXPECT_LE(got, p.f1Hz * std::exp2((fadeStart + 0.25 * fadeOutS * p.rateHz) / e.samplesPerOctave));
   }
}
}
