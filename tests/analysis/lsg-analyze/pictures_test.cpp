// What lsg-analyze's pictures show, against values worked out here: the energy-time
// curve's view of a response with a known decay into a known noise, the distortion
// picture's curves, its THD and its notes.
#include "pictures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace lsg;

namespace
{
HarmonicResult Harmonic(int order, std::size_t points, double levelDb, double noiseDb)
{
   HarmonicResult h;
   h.order = order;
   for (std::size_t i = 0; i < points; ++i)
   {
      h.freqHz.push_back(20.0 * std::pow(2.0, static_cast<double>(i) / 12.0));
      h.levelDb.push_back(levelDb);
      h.noiseDb.push_back(noiseDb);
   }
   return h;
}
}

// H2 at -40 dB and H3 at -50 dB (H3 stops at two thirds of H2's points): the response's
// THD, here 10 log10(10^-4 + 10^-5) = -39.586 dB (1.0488 %) where both are measured and
// -40 dB (1 %) beyond, is drawn as it is and named at its point nearest 1 kHz and at its
// largest; H4, below the noise, is left out with a note, its noise floor drawn.
TEST(Pictures, DistortionShowsTheHarmonicsAboveTheNoiseAndTheResponsesThd)
{
   IrResult ir;
   ir.harmonics.push_back(Harmonic(2, 120, -40.0, -100.0));   // 20 Hz to 19.7 kHz in twelfths of an octave
   ir.harmonics.push_back(Harmonic(3, 80, -50.0, -100.0));
   ir.harmonics.push_back(Harmonic(4, 60, -105.0, -100.0));
   ir.harmonics.back().belowNoise = true;
   ThdCurve thd;
   for (std::size_t i = 0; i < 120; ++i)
   {
      thd.freqHz.push_back(ir.harmonics[0].freqHz[i]);
      thd.db.push_back(i < 80 ? 10.0 * std::log10(1e-4 + 1e-5) : -40.0);
      thd.percent.push_back(100.0 * std::pow(10.0, thd.db.back() / 20.0));
   }
   thd.db[100] = -30.0;   // its largest, 3.16 % at 20 Hz × 2^(100/12) = 6451 Hz
   thd.percent[100] = 100.0 * std::pow(10.0, -30.0 / 20.0);
   ir.thd = thd;
   const DistortionView view = DistortionViewOf(ir, 20.0, 20000.0);
   EXPECT_EQ(view.lowHz, 20.0);
   EXPECT_EQ(view.highHz, 20000.0);
   ASSERT_EQ(view.curves.size(), 6u);   // H2, H3, three noise floors, THD
   EXPECT_EQ(view.curves[0].label, "H2");
   EXPECT_EQ(view.curves[1].label, "H3");
   for (std::size_t k = 2; k < 5; ++k)
   {
      EXPECT_TRUE(view.curves[k].dashed);
      EXPECT_EQ(view.curves[k].colourOf, static_cast<int>(k - 2));
      EXPECT_EQ(view.curves[k].y, ir.harmonics[k - 2].noiseDb);
   }
   EXPECT_EQ(view.curves[5].label, "THD");
   EXPECT_EQ(view.curves[5].x, thd.freqHz);
   EXPECT_EQ(view.curves[5].y, thd.db);
   ASSERT_EQ(view.notes.size(), 2u);
   // The point nearest 1 kHz: 20 Hz × 2^(68/12) = 1015.9 Hz.
   EXPECT_EQ(view.notes[0], "THD 1.05 % (-39.6 dB) at 1016 Hz, at most 3.16 % (-30.0 dB) at 6451 Hz");
   EXPECT_EQ(view.notes[1], "H4 below the noise: left out");

   // Without a THD (every order below the noise): the noise floors and the note only.
   for (HarmonicResult &h : ir.harmonics)
      h.belowNoise = true;
   ir.thd.reset();
   const DistortionView none = DistortionViewOf(ir, 20.0, 20000.0);
   ASSERT_EQ(none.curves.size(), 3u);
   for (const Series &s : none.curves)
      EXPECT_TRUE(s.dashed);
   EXPECT_EQ(none.notes, std::vector<std::string>{"H2, H3, H4 below the noise: left out"});
}

// A response at 8000 Hz: silence to 50 ms, then h² = e^{-kt} + N with k = 6 ln 10 / 0.3 s
// (T60 0.3 s) and N = 1e-8: its decay meets the noise where e^{-kt} = N, t = ln(1e8) / k
// = 0.400 s after the onset, 0.450 s from sample 0. The view runs from 2 % of the span
// before the H2 window at -0.8 s to the crossing's time again past it; the detail from
// 5 ms before the onset to 100 ms after; the noise floor at 10 log10 1e-8 = -80 dB.
TEST(Pictures, EnergyTimeViewRunsFromTheHarmonicsToPastTheNoiseCrossing)
{
   const double rate = 8000.0, onsetS = 0.05, k = 6.0 * std::log(10.0) / 0.3, noise = 1e-8;
   IrResult ir;
   std::mt19937 random(3);
   ir.ir.assign(static_cast<std::size_t>(1.5 * rate), 0.0f);
   for (std::size_t n = static_cast<std::size_t>(onsetS * rate); n < ir.ir.size(); ++n)
   {
      const double t = static_cast<double>(n) / rate - onsetS;
      ir.ir[n] = static_cast<float>(((random() & 1) ? 1.0 : -1.0) * std::sqrt(std::exp(-k * t) + noise));
   }
   ir.noiseMeanSquare = noise;
   ir.energyTime.timeS = {-1.0, 0.0, 1.5};
   ir.energyTime.levelDb = {-80.0, 0.0, -80.0};
   ir.energyTime.windows = {{"H2", -0.8, -0.2}, {"linear", 0.0, 1.5}};
   const EnergyTimeView view = EnergyTimeViewOf(ir, rate);

   const double crossingS = onsetS + std::log(1.0 / noise) / k;   // 0.450 s
   const double span = crossingS + 0.8;
   EXPECT_NEAR(view.fromS, -0.8 - 0.02 * span, 0.02 * 0.02 * span + 0.002);
   // Lundeby's crossing lies within an interval (here 10 ms) of the closed form's.
   EXPECT_NEAR(view.toS, 2.0 * crossingS + 0.02 * span, 2 * 0.010 + 0.002);
   EXPECT_NEAR(view.noiseFloorDb, -80.0, 1e-9);
   EXPECT_NEAR(view.detailFromS, onsetS - 0.005, 0.5 / rate);
   EXPECT_NEAR(view.detailToS, onsetS + 0.100, 0.5 / rate);
   ASSERT_FALSE(view.detail.x.empty());
   EXPECT_GE(view.detail.x.front(), view.detailFromS - 1.0 / rate);
   EXPECT_LE(view.detail.x.back(), view.detailToS);
   // At full time resolution: the onset's own sample, 10 log10(1 + N) = 0 dB, is in it.
   double loudest = -1e9, at = 0;
   for (std::size_t i = 0; i < view.detail.x.size(); ++i)
      if (view.detail.y[i] > loudest)
         loudest = view.detail.y[i], at = view.detail.x[i];
   EXPECT_NEAR(loudest, 0.0, 1e-6);
   EXPECT_NEAR(at, onsetS, 0.5 / rate);
}
