// The loudspeaker results in the analysis: the THD of a polynomial loudspeaker at every
// level step against its closed form, and the gated curves of a measured direct sound
// with a reflection, for every response and average.
#include "analysis_support.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace lsg;
using namespace analysis_test;

// y = x + a2·x² + a3·x³ driven by a sine of amplitude A: harmonic 2 at a2·A²/2, harmonic
// 3 at a3·A³/4 and the fundamental at A + 3·a3·A³/4, so
// THD = √((a2·A/2)² + (a3·A²/4)²) / (1 + 3·a3·A²/4).
TEST(AnalysisSpeaker, PolynomialThdAtEveryLevelStep)
{
   SetParams p;
   p.sweepS = 4.0;   // its fades take 0.1 octave (the harmonics follow the sweep's level)
   p.amplitude = 0.8;
   p.repetitions = 2;
   p.deltaLdB = -6;
   p.fadeInS = p.fadeOutS = 0.05;
   const Set set = MakeSet(p);
   lsg::System system = IdentitySystem(1, 1);
   const double a2 = 0.1, a3 = 0.02;
   system.loudspeakers[0].a2 = a2;
   system.loudspeakers[0].a3 = a3;
   const AnalysisResult r = Measured(set, system);
   ASSERT_EQ(r.irs.size(), 2u);
   for (const IrResult &ir : r.irs)
   {
      SCOPED_TRACE(ir.cycle);
      const double A = p.amplitude * std::pow(10.0, (ir.cycle - 1) * p.deltaLdB / 20);
      const double thd = std::hypot(a2 * A / 2, a3 * A * A / 4) / (1 + 3 * a3 * A * A / 4);
      ASSERT_TRUE(ir.thd);
      const ThdCurve &t = *ir.thd;
      ASSERT_GE(t.orders.size(), 2u);
      EXPECT_EQ(t.orders[0], 2);
      EXPECT_EQ(t.orders[1], 3);
      int checked = 0;
      for (std::size_t i = 0; i < t.freqHz.size(); ++i)
      {
         // Where the 2nd and 3rd harmonics lie inside the band of a sweep that reaches them.
         if (t.freqHz[i] < 2 * p.f1Hz || 3 * t.freqHz[i] > p.f2Hz / 2)
            continue;
         SCOPED_TRACE(t.freqHz[i]);
         EXPECT_GE(t.ordersAt[i], 2);
         EXPECT_NEAR(t.db[i], 20 * std::log10(thd), 0.1);
         EXPECT_NEAR(t.percent[i], 100 * thd, 0.012 * 100 * thd);
         EXPECT_LT(t.noiseDb[i], t.db[i] - 20);
         ++checked;
      }
      EXPECT_GT(checked, 50);
   }
}

// A direct sound 100 samples after the cycle began and a reflection of half its level
// 5 ms later: --gate auto finds the reflection and gives the direct sound's flat
// magnitude and its delay; without a gate the reflection's comb stays.
TEST(AnalysisSpeaker, GatedCurvesOfEveryResponseAndAverage)
{
   SetParams p;
   p.repetitions = 2;
   const Set set = MakeSet(p);
   lsg::System system = IdentitySystem(1, 1);
   const int direct = 100, later = 240;
   std::vector<double> h(1000, 0.0);
   h[direct] = 1.0;
   h[direct + later] = 0.5;
   system.responses = {{h}};
   AnalysisOptions options;
   const AnalysisResult plain = Measured(set, system, options);
   options.gate = GateRequest{};
   double octaves = 0;
   ASSERT_TRUE(ParseSmoothing("1/24", octaves));
   options.smoothingOctaves = octaves;
   const AnalysisResult gated = Measured(set, system, options);
   ASSERT_EQ(gated.irs.size(), 2u);
   ASSERT_EQ(gated.averages.size(), 1u);
   EXPECT_EQ(gated.speaker.smoothingOctaves, octaves);
   EXPECT_EQ(gated.speaker.pointsPerOctave, 96);
   std::vector<const SpeakerCurves *> all = {&gated.irs[0].speaker, &gated.irs[1].speaker, &gated.averages[0].speaker};
   for (const SpeakerCurves *s : all)
   {
      ASSERT_TRUE(s->gate);
      ASSERT_TRUE(s->gate->reflectionS);
      EXPECT_NEAR(*s->gate->reflectionS * p.rateHz, direct + later, 2.0);
      EXPECT_NEAR(s->gate->arrivalS * p.rateHz, direct, 0.01);
      EXPECT_NEAR(s->curves.delayS * p.rateHz, direct, 0.01);
      const ResponseCurves &c = s->curves;
      ASSERT_FALSE(c.freqHz.empty());
      EXPECT_NEAR(c.freqHz.front(), p.f1Hz, p.f1Hz * (std::exp2(1.0 / 96) - 1));
      for (std::size_t i = 0; i < c.freqHz.size(); ++i)
      {
         const double f = c.freqHz[i];
         // The measured response is band-limited at the sweep's 40 Hz: what its slow tail
         // leaves under the gate ripples the curves by ±0.3 dB and ±7 samples just above
         // 1 / gate and by less than a tenth of that from 5 / gate up.
         if (f < 5 * s->gate->reliableAboveHz || f > p.f2Hz / 2)
            continue;
         SCOPED_TRACE(f);
         EXPECT_NEAR(c.magnitudeDb[i], 0.0, 0.05);
         EXPECT_NEAR(c.groupDelayS[i] * p.rateHz, direct, 1.0);
         EXPECT_NEAR(c.unwrappedDeg[i], 0.0, 1.5);
      }
   }
   // Ungated: 1 + 0.5 e^{−jωT} swings from +3.5 dB to −6 dB.
   const ResponseCurves &comb = plain.irs[0].speaker.curves;
   EXPECT_FALSE(plain.irs[0].speaker.gate);
   double low = 0, high = 0;
   for (std::size_t i = 0; i < comb.freqHz.size(); ++i)
      if (comb.freqHz[i] > 2 * p.f1Hz && comb.freqHz[i] < p.f2Hz / 2)
      {
         low = std::min(low, comb.magnitudeDb[i]);
         high = std::max(high, comb.magnitudeDb[i]);
      }
   EXPECT_GT(high, 3.0);
   EXPECT_LT(low, -5.0);
}
