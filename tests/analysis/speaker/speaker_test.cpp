// The loudspeaker curves against closed forms: a delay's flat magnitude and its phase
// slope, minimum-phase filters without excess delay, a gate that takes a reflection
// away, fractional-octave smoothing of a comb's known power, and the curves' text.
#include "curvefiles.h"
#include "speaker.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <sstream>
#include <string>
#include <vector>

using namespace lsg;

namespace
{
const double kPi = 3.14159265358979323846;
const double kRate = 48000;

// H(f) of h by the direct sum Σ h[n] e^{−jωn}.
std::complex<double> Dtft(const std::vector<double> &h, double f)
{
   std::complex<double> sum = 0;
   for (std::size_t n = 0; n < h.size(); ++n)
      if (h[n] != 0)
         sum += h[n] * std::polar(1.0, -2 * kPi * f / kRate * static_cast<double>(n));
   return sum;
}

double Wrapped(double degrees)
{
   return std::remainder(degrees, 360.0);
}

// h[n] = sinc(n − d) under a Hann window reaching `half` samples either side of d.
std::vector<double> WindowedSinc(double d, int half, std::size_t length)
{
   std::vector<double> h(length, 0.0);
   for (std::size_t n = 0; n < length; ++n)
   {
      const double x = static_cast<double>(n) - d;
      if (std::fabs(x) >= half)
         continue;
      const double sinc = x == 0 ? 1.0 : std::sin(kPi * x) / (kPi * x);
      h[n] = sinc * (0.5 + 0.5 * std::cos(kPi * x / half));
   }
   return h;
}

// The response of b0 + b1 z⁻¹ + b2 z⁻² over 1 − a1 z⁻¹ − a2 z⁻² (a plain difference equation).
std::vector<double> Biquad(const double b[3], const double a[2], std::size_t length, std::size_t delay = 0)
{
   std::vector<double> h(length, 0.0), y(length, 0.0);
   for (std::size_t n = 0; n < length; ++n)
   {
      const double x0 = n == 0 ? 1.0 : 0.0, x1 = n == 1 ? 1.0 : 0.0, x2 = n == 2 ? 1.0 : 0.0;
      y[n] = b[0] * x0 + b[1] * x1 + b[2] * x2 + (n >= 1 ? a[0] * y[n - 1] : 0) + (n >= 2 ? a[1] * y[n - 2] : 0);
      if (n + delay < length)
         h[n + delay] = y[n];
   }
   return h;
}
}  // namespace

// A delay by a whole number of samples, and by a half-sample (an exactly symmetric
// windowed sinc): the magnitude is the delay filter's (flat for the whole number), the
// group delay the delay, and the phase with the delay removed zero.
TEST(SpeakerCurves, DelayGivesFlatMagnitudeAndPhaseSlopeOfItsDelay)
{
   struct Case
   {
      double delay;
      std::vector<double> h;
   };
   std::vector<double> whole(4800, 0.0);
   whole[37] = 1.0;
   const Case cases[] = {{37.0, whole}, {300.5, WindowedSinc(300.5, 200, 4800)}};
   for (const Case &c : cases)
   {
      SCOPED_TRACE(c.delay);
      const ResponseCurves r = CurvesOf(c.h, {kRate, 20, 0.8 * kRate / 2, 0});
      ASSERT_GT(r.freqHz.size(), 900u);
      EXPECT_NEAR(r.delayS * kRate, c.delay, 0.01);
      for (std::size_t i = 0; i < r.freqHz.size(); ++i)
      {
         const double f = r.freqHz[i];
         SCOPED_TRACE(f);
         EXPECT_NEAR(r.magnitudeDb[i], 20 * std::log10(std::abs(Dtft(c.h, f))), 1e-3);
         if (c.delay == 37.0)
         {
            EXPECT_NEAR(r.magnitudeDb[i], 0.0, 1e-9);
         }
         EXPECT_NEAR(r.groupDelayS[i] * kRate, c.delay, 1e-6);
         // The phase with the estimated delay removed is what the estimate's error leaves.
         const double left = 360 * f * (c.delay / kRate - r.delayS);
         EXPECT_NEAR(r.unwrappedDeg[i], left, 1e-3 + 1e-6 * f);
         EXPECT_NEAR(Wrapped(r.phaseDeg[i] - r.unwrappedDeg[i]), 0.0, 1e-9);
         // The response as it is: its phase is −360 f d.
         EXPECT_NEAR(Wrapped(r.unwrappedDeg[i] - 360 * f * r.delayS + 360 * f * c.delay / kRate), 0.0, 1e-3);
      }
   }
}

// A cascade of first-order all-passes (−a + z⁻¹)/(1 − a z⁻¹), whose phase −ω − 2 atan2(a sin ω,
// 1 − a cos ω) per section turns through several times 360° over the band: the unwrapped
// phase follows it without a jump of a turn anywhere, and the wrapped one is its remainder.
TEST(SpeakerCurves, UnwrappedPhaseFollowsAnAllPassThroughItsTurns)
{
   const double sections[] = {0.8, -0.5, 0.7, 0.6, -0.3, 0.85};
   std::vector<double> h(9600, 0.0);
   h[0] = 1.0;
   for (double a : sections)
   {
      std::vector<double> y(h.size(), 0.0);
      for (std::size_t n = 0; n < h.size(); ++n)
         y[n] = -a * h[n] + (n >= 1 ? h[n - 1] + a * y[n - 1] : 0.0);
      h = y;
   }
   const ResponseCurves r = CurvesOf(h, {kRate, 20, 20000, 0});
   ASSERT_FALSE(r.freqHz.empty());
   const double delay = r.delayS * kRate;
   double turned = 0;
   for (std::size_t i = 0; i < r.freqHz.size(); ++i)
   {
      const double w = 2 * kPi * r.freqHz[i] / kRate;
      double phase = w * delay;   // the direct sound's delay is taken out
      for (double a : sections)
         phase += -w - 2 * std::atan2(a * std::sin(w), 1 - a * std::cos(w));
      SCOPED_TRACE(r.freqHz[i]);
      EXPECT_NEAR(r.unwrappedDeg[i], phase * 180 / kPi, 1e-3);
      EXPECT_NEAR(Wrapped(r.phaseDeg[i] - phase * 180 / kPi), 0.0, 1e-3);
      turned = std::max(turned, std::fabs(phase) / (2 * kPi));
   }
   EXPECT_GT(turned, 1.0);   // the case holds more than a turn to unwrap
}

// Minimum-phase filters (a one-pole, a biquad with its zeros and poles inside the unit
// circle) have the phase of their magnitude's minimum phase and no excess delay; the
// same filter 20 samples late has 20 samples of excess delay.
TEST(SpeakerCurves, MinimumPhaseFiltersHaveNoExcessDelay)
{
   const double onePoleB[3] = {0.1, 0, 0}, onePoleA[2] = {0.9, 0};
   // Zeros at 0.8 e^{±j0.3π}, poles at 0.95 e^{±j0.05π}.
   const double biquadB[3] = {1, -2 * 0.8 * std::cos(0.3 * kPi), 0.64};
   const double biquadA[2] = {2 * 0.95 * std::cos(0.05 * kPi), -0.9025};
   struct Case
   {
      const char *name;
      const double *b, *a;
      std::size_t delay;
   };
   const Case cases[] = {{"one-pole", onePoleB, onePoleA, 0}, {"biquad", biquadB, biquadA, 0}, {"late one-pole", onePoleB, onePoleA, 20}};
   for (const Case &c : cases)
   {
      SCOPED_TRACE(c.name);
      const std::vector<double> h = Biquad(c.b, c.a, 9600, c.delay);
      const ResponseCurves r = CurvesOf(h, {kRate, 20, 20000, 0});
      ASSERT_FALSE(r.freqHz.empty());
      for (std::size_t i = 0; i < r.freqHz.size(); ++i)
      {
         const double f = r.freqHz[i], w = 2 * kPi * f / kRate;
         SCOPED_TRACE(f);
         // H(e^{jω}) of the filter itself, without its delay: its phase is the minimum phase.
         const std::complex<double> z = std::polar(1.0, -w);
         const std::complex<double> H = (c.b[0] + c.b[1] * z + c.b[2] * z * z) / (1.0 - c.a[0] * z - c.a[1] * z * z);
         EXPECT_NEAR(Wrapped(r.minimumPhaseDeg[i] - std::arg(H) * 180 / kPi), 0.0, 0.01);
         EXPECT_NEAR(r.excessDelayS[i] * kRate, static_cast<double>(c.delay), 0.01);
         EXPECT_NEAR(r.magnitudeDb[i], 20 * std::log10(std::abs(H)), 1e-3);
      }
   }
}

// A direct sound and a reflection of half its level 5 ms later: the automatic gate ends
// before the reflection and leaves the direct sound's own response; so does a fixed gate
// shorter than 5 ms, while a longer one keeps the reflection's comb.
TEST(SpeakerGate, GateBeforeTheReflectionRemovesIt)
{
   const std::size_t arrival = 480, later = 240;   // 10 ms, 5 ms
   const double pole = 0.6;
   std::vector<double> direct(4800, 0.0);
   for (std::size_t n = arrival; n < arrival + 100; ++n)
      direct[n] = (1 - pole) * std::pow(pole, static_cast<double>(n - arrival));
   std::vector<double> h = direct;
   for (std::size_t n = arrival; n + later < h.size(); ++n)
      h[n + later] += 0.5 * direct[n];

   // The reflection's first sample: from 0.3 ms after the peak, 25 dB under it and twice
   // the tail (which is below 1e-20 there).
   const std::optional<int64_t> found = FirstReflection(h, kRate);
   ASSERT_TRUE(found);
   EXPECT_EQ(*found, static_cast<int64_t>(arrival + later));

   struct Case
   {
      GateRequest request;
      bool keepsReflection;
   };
   const Case cases[] = {{{std::nullopt}, false}, {{0.003}, false}, {{0.008}, true}};
   for (const Case &c : cases)
   {
      SCOPED_TRACE(c.request.lengthS.value_or(0));
      const Gate g = PlanGate(h, kRate, c.request);
      EXPECT_NEAR(g.arrivalS * kRate, static_cast<double>(arrival), 0.5);
      EXPECT_NEAR(g.reliableAboveHz, 1 / g.lengthS, 1e-9);
      if (!c.request.lengthS)
      {
         ASSERT_TRUE(g.reflectionS);
         EXPECT_NEAR(*g.reflectionS, (arrival + later) / kRate, 1e-12);
         EXPECT_NEAR(g.endS, *g.reflectionS - kReflectionGuardS, 1e-12);
      }
      else
         EXPECT_NEAR(g.lengthS, *c.request.lengthS, 1e-12);
      const ResponseCurves r = CurvesOf(ApplyGate(h, kRate, g), {kRate, 20, 20000, 0});
      double worst = 0;
      for (std::size_t i = 0; i < r.freqHz.size(); ++i)
         if (r.freqHz[i] >= g.reliableAboveHz)
         {
            const double w = 2 * kPi * r.freqHz[i] / kRate;
            const double expected = 20 * std::log10(std::abs((1 - pole) / (1.0 - pole * std::polar(1.0, -w))));
            worst = std::max(worst, std::fabs(r.magnitudeDb[i] - expected));
         }
      if (c.keepsReflection)
         EXPECT_GT(worst, 3.0);   // the comb: +3.5 dB and −6 dB
      else
         EXPECT_LT(worst, 0.01);
   }
}

// The window's shape: zero outside, one between the arrival and the fade-out, half-Hann
// fades.
TEST(SpeakerGate, WindowRisesBeforeTheArrivalAndFallsAtItsEnd)
{
   std::vector<double> h(2400, 1.0);
   h[960] = 4.0;   // the direct sound at 20 ms
   const Gate g = PlanGate(h, kRate, {0.010});
   EXPECT_NEAR(g.startS, 0.020 - kGatePreS, 1e-12);
   EXPECT_NEAR(g.fadeOutS, kGateFadeFraction * 0.010, 1e-12);
   const std::vector<double> w = ApplyGate(h, kRate, g);
   for (std::size_t n = 0; n < h.size(); ++n)
   {
      const double t = static_cast<double>(n) / kRate;
      double expected = 0;
      if (t >= g.startS && t < g.arrivalS)
         expected = 0.5 - 0.5 * std::cos(kPi * (t - g.startS) / kGatePreS);
      else if (t >= g.arrivalS && t <= g.endS - g.fadeOutS)
         expected = 1;
      else if (t > g.endS - g.fadeOutS && t < g.endS)
         expected = 0.5 + 0.5 * std::cos(kPi * (t - (g.endS - g.fadeOutS)) / g.fadeOutS);
      EXPECT_NEAR(w[n], expected * h[n], 1e-9) << n;
   }
}

// h = δ[n] + g δ[n − D] has |H|² = 1 + g² + 2g cos(ωD): its mean over a band from f1 to
// f2 is 1 + g² + 2g (sin ω2D − sin ω1D) / (D (ω2 − ω1)). Every smoothing matches that
// wherever its band holds at least 50 bins (the continuous mean against the bins').
TEST(SpeakerCurves, SmoothingIsTheBandsMeanPower)
{
   const double g = 0.5;
   const int D = 48;
   std::vector<double> h(4800, 0.0);
   h[0] = 1;
   h[D] = g;
   for (const char *name : {"none", "1/3", "1/6", "1/12", "1/24"})
   {
      SCOPED_TRACE(name);
      double octaves = -1;
      ASSERT_TRUE(ParseSmoothing(name, octaves));
      EXPECT_EQ(SmoothingName(octaves), name);
      const ResponseCurves r = CurvesOf(h, {kRate, 20, 20000, octaves});
      int checked = 0;
      for (std::size_t i = 0; i < r.freqHz.size(); ++i)
      {
         const double f = r.freqHz[i], f1 = f * std::exp2(-octaves / 2), f2 = f * std::exp2(octaves / 2);
         double power = 1 + g * g + 2 * g * std::cos(2 * kPi * f / kRate * D);
         if (octaves > 0)
         {
            if (f2 - f1 < 50)
               continue;
            const double w1 = 2 * kPi * f1 / kRate, w2 = 2 * kPi * f2 / kRate;
            power = 1 + g * g + 2 * g * (std::sin(w2 * D) - std::sin(w1 * D)) / (D * (w2 - w1));
         }
         EXPECT_NEAR(r.magnitudeDb[i], 10 * std::log10(power), 0.05) << f;
         ++checked;
      }
      EXPECT_GT(checked, 300);
   }
   double octaves = 0;
   EXPECT_FALSE(ParseSmoothing("1/5", octaves));
   EXPECT_FALSE(ParseSmoothing("", octaves));
}

// The grid: 96 points an octave, one of them at 1 kHz, none outside the band.
TEST(SpeakerCurves, GridHas96PointsPerOctaveThrough1kHz)
{
   const std::vector<double> grid = CurveGrid(20, 20000);
   ASSERT_FALSE(grid.empty());
   EXPECT_GE(grid.front(), 20.0);
   EXPECT_LE(grid.back(), 20000.0);
   EXPECT_LT(grid.front(), 20 * std::exp2(1.0 / 96));
   EXPECT_GT(grid.back(), 20000 * std::exp2(-1.0 / 96));
   bool oneKHz = false;
   for (std::size_t i = 1; i < grid.size(); ++i)
   {
      EXPECT_NEAR(grid[i] / grid[i - 1], std::exp2(1.0 / 96), 1e-12);
      oneKHz = oneKHz || std::fabs(grid[i] - 1000) < 1e-9;
   }
   EXPECT_TRUE(oneKHz);
}

// The FRD text: one comment line, then three numbers a line; the CSV: its header, then
// seven numbers a line; both read back to the curves' values.
TEST(SpeakerFiles, FrdAndCsvReadBack)
{
   std::vector<double> h(4800, 0.0);
   h[10] = 1;
   h[30] = -0.3;
   const ResponseCurves r = CurvesOf(h, {kRate, 100, 10000, 1.0 / 6});
   std::istringstream frd(FrdText(r, "a response\nover two lines"));
   std::string line;
   ASSERT_TRUE(std::getline(frd, line));
   EXPECT_EQ(line, "* a response over two lines");
   std::size_t i = 0;
   while (std::getline(frd, line))
   {
      ASSERT_LT(i, r.freqHz.size());
      std::istringstream fields(line);
      double f = 0, db = 0, deg = 0;
      std::string rest;
      ASSERT_TRUE(fields >> f >> db >> deg) << line;
      EXPECT_FALSE(fields >> rest) << line;
      EXPECT_NEAR(f, r.freqHz[i], 1e-9 * f);
      EXPECT_NEAR(db, r.magnitudeDb[i], 1e-8);
      EXPECT_NEAR(deg, r.phaseDeg[i], 1e-7);
      EXPECT_GT(deg, -180.0);
      EXPECT_LE(deg, 180.0);
      ++i;
   }
   EXPECT_EQ(i, r.freqHz.size());

   std::istringstream csv(CsvText(r));
   ASSERT_TRUE(std::getline(csv, line));
   EXPECT_EQ(line, "freq_hz,magnitude_db,phase_deg,phase_unwrapped_deg,group_delay_s,minimum_phase_deg,excess_delay_s");
   const std::vector<const std::vector<double> *> columns = {&r.freqHz, &r.magnitudeDb, &r.phaseDeg, &r.unwrappedDeg,
                                                             &r.groupDelayS, &r.minimumPhaseDeg, &r.excessDelayS};
   i = 0;
   while (std::getline(csv, line))
   {
      ASSERT_LT(i, r.freqHz.size());
      std::istringstream fields(line);
      std::string cell;
      std::size_t k = 0;
      for (; std::getline(fields, cell, ','); ++k)
      {
         ASSERT_LT(k, columns.size()) << line;
         const double expected = (*columns[k])[i];
         EXPECT_NEAR(std::stod(cell), expected, 1e-9 * std::max(1.0, std::fabs(expected))) << line;
      }
      EXPECT_EQ(k, columns.size()) << line;
      ++i;
   }
   EXPECT_EQ(i, r.freqHz.size());
}

// A direct sound whose band-limited peak lies before the response's first sample is
// placed at sample 0: nothing is known of the signal before it.
TEST(SpeakerCurves, DirectSoundNeverBeforeTheFirstSample)
{
   EXPECT_EQ(DirectSoundSample(WindowedSinc(-0.3, 64, 400)), 0.0);
   EXPECT_NEAR(DirectSoundSample(WindowedSinc(100.3, 64, 400)), 100.3, 0.01);
   std::vector<double> last(400, 0.0);
   last.back() = 1;
   EXPECT_EQ(DirectSoundSample(last), 399.0);
}

// The THD sums the orders not below the noise, at the points each reaches: two orders
// at −40 and −46 dB give 10 log10(10^−4 + 10^−4.6) where both reach and −40 dB where only
// the 2nd does; the noise floors likewise. A point with no level at all is the floor.
TEST(SpeakerThd, SumsTheOrdersAboveTheNoise)
{
   const std::vector<double> f = {100, 200, 400};
   const std::vector<HarmonicCurve> orders = {
      {2, f, {-40, -40, -40}, {-90, -90, -90}, false},
      {3, {100, 200}, {-46, -46}, {-96, -96}, false},
      {4, f, {-20, -20, -20}, {-20, -20, -20}, true},
      {5, f, {-3000, -3000, -3000}, {-3000, -3000, -3000}, false},
   };
   const std::optional<ThdCurve> t = ThdOf(orders);
   ASSERT_TRUE(t);
   EXPECT_EQ(t->orders, (std::vector<int>{2, 3, 5}));
   EXPECT_EQ(t->ordersBelowNoise, (std::vector<int>{4}));
   ASSERT_EQ(t->freqHz, f);
   EXPECT_EQ(t->ordersAt, (std::vector<int>{3, 3, 2}));
   const double both = 10 * std::log10(1e-4 + std::pow(10.0, -4.6));
   const double expectedDb[] = {both, both, -40};
   const double expectedNoise[] = {10 * std::log10(1e-9 + std::pow(10.0, -9.6)), 10 * std::log10(1e-9 + std::pow(10.0, -9.6)), -90};
   for (std::size_t i = 0; i < f.size(); ++i)
   {
      EXPECT_NEAR(t->db[i], expectedDb[i], 1e-9);
      EXPECT_NEAR(t->percent[i], 100 * std::pow(10.0, expectedDb[i] / 20), 1e-9);
      EXPECT_NEAR(t->noiseDb[i], expectedNoise[i], 1e-9);
   }
   const std::vector<HarmonicCurve> silent = {{2, f, {-3000, -3000, -3000}, {-3000, -3000, -3000}, false}};
   const std::optional<ThdCurve> none = ThdOf(silent);
   ASSERT_TRUE(none);
   for (double db : none->db)
      EXPECT_EQ(db, kThdFloorDb);
   for (double percent : none->percent)
      EXPECT_EQ(percent, 0.0);
   // Harmonics of a fundamental of almost nothing: 10^(L/10) of 4000 dB overflows, and the
   // sum must still be a number (the ceiling), as must its percentage.
   const std::vector<HarmonicCurve> huge = {{2, f, {4000, 4000, 4000}, {3500, 3500, 3500}, false},
                                            {3, f, {3990, 3990, 3990}, {-90, -90, -90}, false}};
   const std::optional<ThdCurve> top = ThdOf(huge);
   ASSERT_TRUE(top);
   for (std::size_t i = 0; i < f.size(); ++i)
   {
      EXPECT_EQ(top->db[i], kThdCeilingDb);
      EXPECT_NEAR(top->percent[i], 100 * std::pow(10.0, kThdCeilingDb / 20), 1e-6 * top->percent[i]);
      EXPECT_EQ(top->noiseDb[i], kThdCeilingDb);
   }
   EXPECT_FALSE(ThdOf({{2, f, {-20, -20, -20}, {-20, -20, -20}, true}}));
   EXPECT_FALSE(ThdOf({}));
}
