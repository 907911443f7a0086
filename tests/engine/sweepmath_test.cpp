// The engine's own maths (sweepmath) against closed forms in quadruple precision
// (libquadmath): scalar functions, and SweepPhase's sin φ(n) against sin of the exact
// phase of the record's formulas.
#include "sweepmath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

extern "C" {
#include <quadmath.h>
}

namespace
{
typedef __float128 quad;
using namespace sweepmath;

// |got − want| in units of 2^-52 × |want|.
double RelativeUlps(double got, quad want)
{
   if (want == 0)
      return got == 0 ? 0 : 1e300;
   return (double)(fabsq((quad)got - want) / fabsq(want)) / 2.220446049250313e-16;
}

quad DD(DoubleDouble d)
{
   return (quad)d.hi + (quad)d.lo;
}
} // namespace

TEST(SweepMath, SineAndCosineOfTurns)
{
   // Small, ordinary and large turn counts, and points next to the zeros.
   const double turns[] = {0, 1e-9, 0.001, 0.1, 0.125, 0.2499999, 0.25, 0.3, 0.4999999, 0.5,
                           0.75, -0.3, 7.000000001, 12345.678, 99999.5000001, -3.25e5 + 0.01,
                           1e9 + 0.0625, 123456789.123};
   for (double t : turns)
   {
      const quad phase = 2 * M_PIq * (quad)t;
      const quad s = sinq(phase), c = cosq(phase);
      // Relative accuracy, also where the value is close to 0. At whole quarter turns
      // the exact value is 0 (the quad result is only 0 to its own ~1e-34).
      if (fabsq(s) > 1e-30Q)
         EXPECT_LE(RelativeUlps(SinTurns(t), s), 4.0) << t;
      else
         EXPECT_EQ(SinTurns(t), 0.0) << t;
      if (fabsq(c) > 1e-30Q)
         EXPECT_LE(RelativeUlps(CosTurns(t), c), 4.0) << t;
      else
         EXPECT_EQ(CosTurns(t), 0.0) << t;
   }
}

TEST(SweepMath, ScalarExpAndLog)
{
   // Subnormal results: within one step of the smallest subnormal.
   EXPECT_LE(std::fabs(Exp2(-1073.5) - (double)exp2q(-1073.5Q)), 4.9406564584124654e-324);
   EXPECT_EQ(Exp2(-1080.0), 0.0);
   for (double x : {-1022.0, -30.25, -1.0, -1e-12, 0.0, 0.3, 1.0, 9.9657842846620870, 700.7, 1023.9})
      EXPECT_LE(RelativeUlps(Exp2(x), exp2q((quad)x)), 4.0) << x;
   EXPECT_EQ(Exp2(1024.0), HUGE_VAL);
   EXPECT_EQ(Exp2(-2000.0), 0.0);
   for (double x : {-700.0, -10.125, -1e-9, 0.5, 1.0, 88.0})
      EXPECT_LE(RelativeUlps(Exp(x), expq((quad)x)), 4.0) << x;
   for (double x : {1e-310, 1e-300, 0.5, 0.7071, 0.99999999, 1.0000001, 1.5, 2.0, 1000.0, 1e300})
      EXPECT_LE(std::fabs(Log(x) - (double)logq((quad)x)), 4.0 * 2.220446049250313e-16 * std::fmax(1.0, std::fabs((double)logq((quad)x)))) << x;
   EXPECT_EQ(Log(1.0), 0.0);
   for (double x : {1e-20, 1e-8, 0.01, 0.3, 0.5, 1.718281828459045})
      EXPECT_LE(RelativeUlps(Log1p(x), log1pq((quad)x)), 4.0) << x;
   // Double-double versions: 2^-95 relative.
   for (double x : {-3.7, -0.001, 0.0, 0.4, 9.965784284662087, 517.25})
   {
      const DoubleDouble arg = {x, x * 1e-17};
      const quad want = exp2q((quad)arg.hi + (quad)arg.lo);
      EXPECT_LE((double)(fabsq(DD(Exp2DD(arg)) - want) / want), std::ldexp(1.0, -95)) << x;
   }
   for (double x : {1e-5, 0.5, 1.0 + 1e-12, 1000.0, 3.7e100})
   {
      const DoubleDouble arg = {x, x * 3e-17};
      const quad want = logq((quad)arg.hi + (quad)arg.lo);
      EXPECT_LE((double)(fabsq(DD(LnDD(arg)) - want)), std::ldexp(1.0, -95) * std::fmax(1.0, std::fabs((double)want))) << x;
   }
}

// sin φ(n) of SweepPhase against sin of the exact phase, for every sample of several
// blocks spread over long sweeps (phases up to 7e5 rad), with both vector widths.
TEST(SweepMath, SweepPhaseAgainstTheExactPhase)
{
   // The quadratic phase is that of the linear and the pink sweep.
   struct Case
   {
      bool logarithmic;
      double fs, f1, f2, D;
   };
   const Case cases[] = {
      {true, 48000, 22, 22000, 10},  {true, 48000, 22000, 22, 10}, {true, 96000, 10, 40000, 3},
      {false, 48000, 22, 22000, 10}, {false, 8000, 3500, 20, 2},   {false, 44100, 30, 20000, 12},
   };
   const quad twoPi = 6.283185307179586;   // the engine's 2π
   for (const Case &c : cases)
   {
      const double L = c.D * c.fs;
      const int64_t ns = (int64_t)(L + 0.5);
      SweepPhase phase;
      ASSERT_TRUE(phase.Init(SweepConstantsFor(c.logarithmic, c.fs, c.f1, c.f2, L), ns));
      const int B = SweepPhase::kBlockSamples;
      std::vector<double> sine(B), octave(B), narrowSine(B), narrowOctave(B);
      for (int64_t first : {(int64_t)0, (int64_t)B, ns / 2 / B * B, (ns - 1) / B * B})
      {
         const int count = (int)std::min<int64_t>(B, ns - first);
         SetWideVectors(true);
         phase.Block(first, count, sine.data(), octave.data());
         SetWideVectors(false);
         phase.Block(first, count, narrowSine.data(), narrowOctave.data());
         SetWideVectors(true);
         for (int k = 0; k < count; ++k)
         {
            const quad n = (quad)(first + k), w1 = twoPi * c.f1 / c.fs, dw = twoPi * (c.f2 - c.f1) / c.fs;
            quad phi;
            if (c.logarithmic)
            {
               const quad rho = (quad)c.f2 / c.f1;
               phi = w1 * L / logq(rho) * (powq(rho, n / L) - 1);
               EXPECT_LE(RelativeUlps(octave[k], powq(rho, n / L)), 2.0);
            }
            else
               phi = n * (w1 + 0.5Q * dw * n / L);
            const quad want = sinq(phi);
            // A few units of the sine's own size: the phase error is far below that.
            ASSERT_LE((double)fabsq((quad)sine[k] - want), 1e-15 * (double)fabsq(want) + 1e-24)
               << (c.logarithmic ? "logarithmic" : "quadratic") << " phase, n " << (int64_t)n << " phase " << (double)phi;
            ASSERT_EQ(sine[k], narrowSine[k]) << "vector widths differ at n " << (int64_t)n;
            if (c.logarithmic)
            {
               ASSERT_EQ(octave[k], narrowOctave[k]);
            }
         }
      }
   }
}

// Outside the range where the reduction is exact, Init declines (the engine then
// takes the C library path).
TEST(SweepMath, SweepPhaseDeclinesOutOfRangePhases)
{
   SweepPhase phase;
   EXPECT_TRUE(phase.Init(SweepConstantsFor(false, 48000, 22, 22000, 480000), 480000));
   EXPECT_FALSE(phase.Init(SweepConstantsFor(false, 1, 1e12, 1e12, 1e6), 1000000));         // 1e18 turns
   EXPECT_FALSE(phase.Init(SweepConstantsFor(true, 48000, 1e-200, 1e200, 480000), 480000)); // 1329 octaves
   EXPECT_FALSE(phase.Init(SweepConstantsFor(true, 48000, 22, 22, 480000), 480000));        // ρ = 1
}
