// Accuracy of the synthesis: every stored sample within one float step of the
// signal's formulas evaluated exactly, here in quadruple precision (113-bit, libquadmath;
// long double's own 64-bit phase error of ~1e-14 rad at 1e5 rad would hide what is
// checked near zero crossings). The formulas are written out from the record:
//   ω1 = 2π f1 / fs, Δω = 2π (f2 − f1) / fs, 2π = 6.283185307179586, L = D × fs, ρ = f2 / f1
//   linear, pink: φ = n (ω1 + ½ Δω n / L);  log: φ = K (2^(n/P) − 1), K = ω1 L / ln ρ, P = L / log2 ρ
//   s = A 10^(j ΔL / 20) g(n) sin φ (÷ √r for pink, r = (ω1 + Δω n / L) / ω1)
//   inverse: sin φ; sin φ × 2^(−N (L − n − 1) / L), N = log2 ρ; sin φ × √(r / ρ)
// with the nine windows W(x) as shapes of π x.
#include "logswgen.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

extern "C" {
#include <quadmath.h>
}

namespace
{
typedef __float128 quad;
const quad kPiQ = M_PIq;
const quad kTwoPiEngine = 6.283185307179586;   // the engine's 2π, a double

quad Window(int code, quad x)
{
   switch (code)
   {
   case 1: return 0.53836Q - 0.46164Q * cosq(kPiQ * x);
   case 2: return 0.5Q * (1 - cosq(kPiQ * x));
   case 3: return sinq(kPiQ * x / 2);
   case 4: return x;
   case 5: return expq(-0.5Q * (4.5Q * (x - 1)) * (4.5Q * (x - 1)));
   case 6: return 0.42Q - 0.5Q * cosq(kPiQ * x) + 0.08Q * cosq(2 * kPiQ * x);
   case 7:
      return 0.3635819Q - 0.4891775Q * cosq(kPiQ * x) + 0.1365995Q * cosq(2 * kPiQ * x)
             - 0.0106411Q * cosq(3 * kPiQ * x);
   case 8: return logq(1 + (expq(1) - 1) * x * x);
   default: return 1;
   }
}

struct Exact
{
   int type, winIn, winOut;
   quad fs, f1, f2, L, A, dL, Fi, Fo;
   int64_t Ns, Nc;

   explicit Exact(const LogSweepGenerator &g)
      : type(g.mSweepType), winIn(g.mFadeInWindow), winOut(g.mFadeOutWindow), fs(g.mSampleRate),
        f1(g.mStartFrequency), f2(g.mEndFrequency), L(g.mSweepDuration * g.mSampleRate), A(g.mAmplitude),
        dL(g.mDeltaL), Fi(std::trunc(g.mFadeInDuration * g.mSampleRate)),
        Fo(std::trunc(g.mFadeOutDuration * g.mSampleRate)),
        Ns((int64_t)(g.mSweepDuration * g.mSampleRate + 0.5)),
        Nc((int64_t)((g.mSweepDuration + g.mSilenceDuration) * g.mSampleRate + 0.5))
   {
   }
   quad w1() const { return kTwoPiEngine * f1 / fs; }
   quad dw() const { return kTwoPiEngine * (f2 - f1) / fs; }
   quad Phase(int64_t n) const
   {
      const quad x = n;
      if (type == 1)
      {
         const quad rho = f2 / f1;
         const quad K = w1() * L / logq(rho), P = L / log2q(rho);
         return K * (exp2q(x / P) - 1);
      }
      return x * (w1() + 0.5Q * dw() * x / L);
   }
   quad Gain(int64_t n) const
   {
      quad g = 1;
      if (n < Fi)
         g *= Window(winIn, (quad)n / Fi);
      if (n > (quad)Ns - Fo)
         g *= Window(winOut, (quad)(Ns - n) / Fo);
      return g;
   }
   quad R(int64_t n) const { return (w1() + dw() * (quad)n / L) / w1(); }
   quad Sweep(int j, int64_t n) const
   {
      quad s = A * powq(10, (quad)((double)j * (double)dL / 20.0)) * Gain(n) * sinq(Phase(n));
      return type == 2 ? s / sqrtq(R(n)) : s;
   }
   quad Inverse(int64_t n) const
   {
      const quad sn = sinq(Phase(n));
      switch (type)
      {
      case 0: return sn;
      case 1: return sn * exp2q(-log2q(f2 / f1) * (L - n - 1) / L);
      default: return sn * sqrtq(R(n) / (f2 / f1));
      }
   }
};

// Spacing of the floats at |x|: from the largest float not above |x| to the next.
double FloatStep(quad x)
{
   quad a = fabsq(x);
   float lo = (float)(double)a;
   if ((quad)lo > a)
      lo = std::nextafter(lo, 0.0f);
   return (double)std::nextafter(lo, 1e30f) - (double)lo;
}

// Counts samples farther than one float step from the exact value (reports the first).
int64_t CountFar(const char *what, const std::vector<float> &stored, int64_t offset, int64_t n, quad exact)
{
   const float got = stored[(size_t)(offset)];
   const quad err = fabsq((quad)got - exact);
   if (err <= (quad)FloatStep(exact))
      return 0;
   ADD_FAILURE() << what << " sample " << n << ": stored " << got << ", exact " << (double)exact
                 << ", error " << (double)err << " > step " << FloatStep(exact);
   return 1;
}

std::vector<float> Channel(LogSweepGenerator &g, int c)
{
   const int64_t len = g.ChannelLength(c);
   std::vector<float> out((size_t)len);
   g.FillBlock(out.data(), len, 0, c);
   return out;
}

// Checks every `stride`-th sample of every repetition of sweep channel 0 and of the
// inverse filter, and every sample inside the fades.
void CheckRecord(LogSweepGenerator &g, int64_t stride, int R)
{
   ASSERT_TRUE(g.Generate());
   const Exact e(g);
   ASSERT_EQ(g.mInverseFilterLength, e.Ns);
   const std::vector<float> sweep = Channel(g, 0), inverse = Channel(g, g.mInverseFilterIndex);
   int64_t far = 0, checked = 0;
   for (int64_t n = 0; n < e.Ns && far < 5; ++n)
   {
      const bool inFade = n < e.Fi || n > (quad)e.Ns - e.Fo;
      if (!inFade && n % stride != 0 && n != e.Ns - 1)
         continue;
      for (int j = 0; j < R; ++j)
         far += CountFar(("repetition " + std::to_string(j)).c_str(), sweep, j * e.Nc + n, n, e.Sweep(j, n));
      far += CountFar("inverse filter", inverse, e.Ns - 1 - n, n, e.Inverse(n));
      ++checked;
   }
   EXPECT_EQ(far, 0);
   EXPECT_GT(checked, 1000);
}
} // namespace

// All three types, each with every window once on the fade-in and once on the
// fade-out; fades of 9600 and 7200 samples reach gains far below 2^-24 (Hann and
// Blackman near x = 0), two repetitions with a level step.
TEST(Accuracy, EveryTypeAndWindowWithinOneFloatStep)
{
   for (int type = 0; type <= 2; ++type)
      for (int in = 0; in <= 8; ++in)
      {
         SCOPED_TRACE("type " + std::to_string(type) + ", fade-in window " + std::to_string(in));
         LogSweepGenerator g;
         g.mSweepType = type;
         g.mSweepDuration = 1;
         g.mSilenceDuration = 0.2;
         g.mRepetitions = 2;
         g.mDeltaL = -3.5;
         g.mAmplitude = 0.8;
         g.mStartFrequency = type == 1 ? 30 : 50;
         g.mEndFrequency = 20000;
         g.mFadeInDuration = 0.2;
         g.mFadeOutDuration = 0.15;
         g.mFadeInWindow = in;
         g.mFadeOutWindow = 8 - in;
         CheckRecord(g, 7, 2);
      }
}

// Long sweeps, phases of 1e5 to 7e5 rad, upward and downward.
TEST(Accuracy, LongSweepsWithinOneFloatStep)
{
   struct Case
   {
      const char *what;
      int type;
      double fs, f1, f2, D;
   };
   const Case cases[] = {
      {"log defaults", 1, 48000, 22, 22000, 10},
      {"log downward", 1, 48000, 22000, 22, 10},
      {"log 96 kHz, 10 Hz to 40 kHz", 1, 96000, 10, 40000, 6},
      {"linear defaults", 0, 48000, 22, 22000, 10},
      {"pink downward", 2, 44100, 20000, 20, 8},
   };
   for (const Case &c : cases)
   {
      SCOPED_TRACE(c.what);
      LogSweepGenerator g;
      g.mSweepType = c.type;
      g.mSampleRate = c.fs;
      g.mStartFrequency = c.f1;
      g.mEndFrequency = c.f2;
      g.mSweepDuration = c.D;
      g.mSilenceDuration = 0.5;
      CheckRecord(g, 61, 1);
   }
}
