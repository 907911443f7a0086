// Accuracy of the synthesis: every stored sample within one float step of the signal's
// formulas evaluated exactly, here the signal model in quadruple precision (113-bit,
// signal_model_quad.h; long double's own 64-bit phase error of ~1e-14 rad at 1e5 rad
// would hide what is checked near zero crossings).
#include "logswgen.h"
#include "channel_samples.h"
#include "signal_model_quad.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace
{
using model::quad;
using Exact = model::Signal<quad>;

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

// Checks every `stride`-th sample of every repetition of sweep channel 0 and of the
// inverse filter, and every sample inside the fades.
void CheckRecord(LogSweepGenerator &g, int64_t stride, int R)
{
   ASSERT_TRUE(g.Generate());
   const Exact e(g);
   const model::Record &r = e.Parameters();
   const int64_t Ns = r.Ns(), Nc = r.Nc();
   const quad Fi = r.Fi(), Fo = r.Fo();
   ASSERT_EQ(g.mInverseFilterLength, Ns);
   const std::vector<float> sweep = ChannelSamples(g, 0), inverse = ChannelSamples(g, g.mInverseFilterIndex);
   int64_t far = 0, checked = 0;
   for (int64_t n = 0; n < Ns && far < 5; ++n)
   {
      const bool inFade = n < Fi || n > (quad)Ns - Fo;
      if (!inFade && n % stride != 0 && n != Ns - 1)
         continue;
      for (int j = 0; j < R; ++j)
         far += CountFar(("repetition " + std::to_string(j)).c_str(), sweep, j * Nc + n, n, e.Sweep(j, n));
      far += CountFar("inverse filter", inverse, Ns - 1 - n, n, e.Inverse(n));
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
   for (int type : {kLinearSweep, kLogSweep, kPinkSweep})
      for (int in = kRectangularWindow; in <= kLogWindow; ++in)
      {
         SCOPED_TRACE("type " + std::to_string(type) + ", fade-in window " + std::to_string(in));
         LogSweepGenerator g;
         g.mSweepType = type;
         g.mSweepDuration = 1;
         g.mSilenceDuration = 0.2;
         g.mRepetitions = 2;
         g.mDeltaL = -3.5;
         g.mAmplitude = 0.8;
         g.mStartFrequency = type == kLogSweep ? 30 : 50;
         g.mEndFrequency = 20000;
         g.mFadeInDuration = 0.2;
         g.mFadeOutDuration = 0.15;
         g.mFadeInWindow = in;
         g.mFadeOutWindow = kLogWindow - in;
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
      {"log defaults", kLogSweep, 48000, 22, 22000, 10},
      {"log downward", kLogSweep, 48000, 22000, 22, 10},
      {"log 96 kHz, 10 Hz to 40 kHz", kLogSweep, 96000, 10, 40000, 6},
      {"linear defaults", kLinearSweep, 48000, 22, 22000, 10},
      {"pink downward", kPinkSweep, 44100, 20000, 20, 8},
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
