// Engine tests: channel layout, lengths, the plan, samples against the signal model in
// long double (signal_model.h), the instantaneous frequency of each sweep type, pulses,
// refused records. The records are those of engine_records.h.
#include "channel_samples.h"
#include "engine_records.h"
#include "logswgen.h"
#include "record_snapshot.h"
#include "signal_model.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

// Refusals by name in failure messages (found by GoogleTest beside the type).
void PrintTo(Refusal why, std::ostream *os)
{
   // The table is indexed by the numeric value of the enumerator, so the names must stand in the
   // order of the enumerators, starting at 0. A new refusal needs its name at the matching
   // position, or failure messages will print the wrong one.
   static const char *const kNames[] = {
      "kNone", "kZeroSweepDuration", "kNotFinite", "kRateNotPositive", "kNegativeCount",
      "kLayout", "kFrequencies", "kLengthBeyondCount", "kNegativeCycle", "kBuffersBeyondCount",
      "kBuffersUnavailable", "kSampleNotFinite",
   };
   // The cast to an unsigned type turns a negative value into a very large one, so the single
   // comparison below catches values on both sides of the table and prints "Refusal(?)" for them.
   const size_t k = static_cast<size_t>(why);
   *os << (k < sizeof kNames / sizeof kNames[0] ? kNames[k] : "Refusal(?)");
}

namespace
{
using Setter = records::Setter;
using Model = model::Signal<long double>;

LogSweepGenerator &Apply(const Setter &set, LogSweepGenerator &g)
{
   set(g);
   return g;
}

// Checks sweep sample n of repetition j of channel c against the reference.
void ExpectSweepSample(LogSweepGenerator &g, const std::vector<float> &ch, int c, int j, int64_t n)
{
   // The reference signal is built from the engine's present fields, so a test must not change the
   // record between Generate and this check, or the samples would be compared with a different
   // signal.
   const Model r(g);
   const int64_t nc = r.Parameters().Nc();
   // Each sweep channel sounds in its own section of repetitions × Nc samples, and the sections
   // follow one another. With 2 repetitions of 3000-sample cycles, channel 2, repetition 1, sample
   // 555 lies at 2 × 2 × 3000 + 3000 + 555 = 15555. The cast makes the whole product 64-bit.
   int64_t index = (int64_t)c * r.Parameters().repetitions * nc + j * nc + n;
   // A failed ASSERT leaves only this helper, before the vector is read past its end. The calling
   // test goes on with its next sample.
   ASSERT_LT(index, (int64_t)ch.size());
   const long double want = r.Sweep(j, n);
   EXPECT_NEAR(ch[(size_t)index], (double)want, model::FloatTolerance(want, r.Phase(n)))
      << "channel " << c << " repetition " << j << " sample " << n;
}

// The caller must pass a sweep sample n from 0 to Ns − 1, after a Generate that succeeded. The
// vector must be the whole inverse filter channel.
void ExpectInverseSample(LogSweepGenerator &g, const std::vector<float> &inv, int64_t n)
{
   const Model r(g);
   // The inverse filter runs backwards in time, so sweep sample n is found at Ns − 1 − n. With
   // 480000 samples, sweep sample 0 is the last one stored, at 479999, and sweep sample 479999 is
   // the first.
   int64_t index = r.Parameters().Ns() - 1 - n;
   const long double want = r.Inverse(n);
   EXPECT_NEAR(inv[(size_t)index], (double)want, model::FloatTolerance(want, r.Phase(n)))
      << "inverse filter, sweep sample " << n;
}

} // namespace

// ---------------------------------------------------------------- layout and buffers

TEST(Layout, NewEngineHasDefaults)
{
   // Many tests below set only a few fields and rely on these values for the rest, so a changed
   // default also shifts the lengths and sample positions they expect, such as 10 s × 48000 Hz =
   // 480000 sweep samples.
   LogSweepGenerator g;
   EXPECT_EQ(g.mSampleRate, 48000);
   EXPECT_EQ(g.mEndFrequency, 22000);
   EXPECT_EQ(g.mStartFrequency, 22);
   EXPECT_EQ(g.mSweepDuration, 10);
   EXPECT_EQ(g.mAmplitude, 1.0);
   EXPECT_EQ(g.mSilenceDuration, 8);
   EXPECT_EQ(g.mRepetitions, 1);
   EXPECT_EQ(g.mFadeInDuration, 0.1);
   EXPECT_EQ(g.mFadeOutDuration, 0.1);
   EXPECT_EQ(g.mFadeInWindow, kHannWindow);
   EXPECT_EQ(g.mFadeOutWindow, kHannWindow);
   EXPECT_EQ(g.mDeltaL, 0);
   EXPECT_EQ(g.mChannelsNumber, 2);
   EXPECT_EQ(g.mSweepChnlsNumber, 1);
   EXPECT_EQ(g.mInverseFilterIndex, 1);
   EXPECT_EQ(g.mPulsesIndex, -1);
   EXPECT_EQ(g.mDataBuffers, nullptr);
   EXPECT_EQ(g.mBuffersLength, 0);
   EXPECT_EQ(g.mInverseFilterLength, 0);
   EXPECT_EQ(g.mSweepType, kLogSweep);
   EXPECT_FALSE(g.mControlPulses);
}

TEST(Layout, SettersKeepTheInvariants)
{
   // The channels are ordered as sweeps, inverse filter, then pulses if they are on. Four sweep
   // channels with pulses take indices 0 to 3, the inverse filter 4 and the pulses 5, which makes
   // 6 channels. A pulses index of −1 means there is no pulse channel.
   struct Step
   {
      const char *what;
      Setter apply;
      int channels, inverse, pulses;
   };
   // Each row applies its step to the engine left by the rows before it.
   const Step steps[] = {
      {"pulses on", [](LogSweepGenerator &g) { g.SetControlPulses(true); }, 3, 1, 2},
      {"pulses on again", [](LogSweepGenerator &g) { g.SetControlPulses(true); }, 3, 1, 2},
      {"4 sweep channels", [](LogSweepGenerator &g) { g.SetSweepChnlsNumber(4); }, 6, 4, 5},
      {"pulses off", [](LogSweepGenerator &g) { g.SetControlPulses(false); }, 5, 4, -1},
      {"pulses off again", [](LogSweepGenerator &g) { g.SetControlPulses(false); }, 5, 4, -1},
      {"8 sweep channels", [](LogSweepGenerator &g) { g.SetSweepChnlsNumber(8); }, 9, 8, -1},
      {"1 sweep channel, pulses", [](LogSweepGenerator &g) { g.SetSweepChnlsNumber(1); g.SetControlPulses(true); }, 3, 1, 2},
      {"8 sweep channels with pulses", [](LogSweepGenerator &g) { g.SetSweepChnlsNumber(8); }, 10, 8, 9},
   };
   LogSweepGenerator g;
   for (const Step &s : steps)
   {
      s.apply(g);
      EXPECT_EQ(g.mChannelsNumber, s.channels) << s.what;
      EXPECT_EQ(g.mInverseFilterIndex, s.inverse) << s.what;
      // The inverse filter comes directly after the sweep channels, whose indices start at 0, so
      // its index equals their number and one expected value serves both checks.
      EXPECT_EQ(g.mSweepChnlsNumber, s.inverse) << s.what;
      EXPECT_EQ(g.mPulsesIndex, s.pulses) << s.what;
      EXPECT_EQ(g.mControlPulses, s.pulses != -1) << s.what;
   }
}

TEST(Buffers, InitAndFillBlock)
{
   LogSweepGenerator g;
   // The two calls differ in all their arguments, yet the stored length is the first argument each
   // time, and the second call may shorten it.
   g.SetBuffersLength(7, true, 42);
   EXPECT_EQ(g.mBuffersLength, 7);
   g.SetBuffersLength(5, false, -1);
   EXPECT_EQ(g.mBuffersLength, 5);
   g.mInverseFilterLength = 3;
   g.InitDataBuffers();
   ASSERT_NE(g.mDataBuffers, nullptr);
   // Channel 1 is the inverse filter in the default layout and has a length of its own, here 3
   // samples against 5 for the sweep channel. Both must start out zeroed.
   EXPECT_EQ(ChannelSamples(g, 0), std::vector<float>(5, 0.0f));
   EXPECT_EQ(ChannelSamples(g, 1), std::vector<float>(3, 0.0f));

   ASSERT_TRUE(g.InitBuffers(0));
   for (int k = 0; k < 5; ++k)
      g.mDataBuffers[0][k] = (float)k;
   float block[3] = {-1, -1, -1};
   // The arguments are the target, the count, the start position and the channel. Two samples from
   // position 3 are samples 3 and 4, the last two of the five, so block[2] must keep its −1.
   g.FillBlock(block, 2, 3, 0);
   EXPECT_EQ(block[0], 3.0f);
   EXPECT_EQ(block[1], 4.0f);
   EXPECT_EQ(block[2], -1.0f);   // nothing past count
   g.FillBlock(block, 0, 5, 0);  // count 0 at the very end copies nothing
   EXPECT_EQ(block[0], 3.0f);

   // A length of 0 makes InitBuffers fail, and the failure must leave the present table where it
   // is. The pointer is kept here for that comparison, and DeleteDataBuffers can then still
   // release the table.
   float **table = g.mDataBuffers;
   g.SetBuffersLength(0, false, 0);
   EXPECT_FALSE(g.InitBuffers(0));
   EXPECT_EQ(g.mDataBuffers, table);
   g.DeleteDataBuffers();
   EXPECT_EQ(g.mDataBuffers, nullptr);
   g.DeleteDataBuffers();   // harmless without a table
}

// ---------------------------------------------------------------- lengths and constants

TEST(Generate, DefaultRoad)
{
   LogSweepGenerator g;
   ASSERT_TRUE(g.Generate());
   EXPECT_EQ(g.LastRefusal(), Refusal::kNone);
   EXPECT_EQ(g.mBuffersLength, 864000);
   EXPECT_EQ(g.mInverseFilterLength, 480000);
   EXPECT_EQ((double)g.mBuffersLength / g.mSampleRate, 18.0);

   // The phase of the log sweep is K × (2^(n/P) − 1). N is the number of octaves from 22 to 22000
   // Hz, log2 1000 ≈ 9.9658, and P is the number of samples per octave, 480000 / 9.9658 ≈ 48164.8.
   // At n = 480000 the power reaches 1000, the full frequency ratio.
   sweepmath::SweepConstants k = sweepmath::SweepConstantsFor(true, 48000, 22, 22000, 480000);
   EXPECT_NEAR(k.N, std::log2(1000.0), 1e-12);
   EXPECT_NEAR(k.N, 9.9658, 1e-4);
   EXPECT_NEAR(k.P, 48164.8, 0.05);
   EXPECT_NEAR(k.K, 200.109, 5e-4);
   // K is mathematically ω1 × L / ln ρ.
   EXPECT_NEAR(k.K, 2 * M_PI * 22 / 48000 * 480000 / std::log(1000.0), 1e-9);

   std::vector<float> sweep = ChannelSamples(g, 0);
   std::vector<float> inv = ChannelSamples(g, 1);
   EXPECT_EQ(sweep[0], 0.0f);                 // phase 0, Hann gain 0
   EXPECT_EQ(inv[479999], 0.0f);              // last inverse sample is sweep sample 0
   // The positions surround the edges of the fades. With 4800 samples at each end, 4799 is the
   // last sample of the fade-in, 4800 the first at full level, and 475200 = 480000 − 4800 is where
   // the fade-out begins.
   for (int64_t n : {1, 2400, 4799, 4800, 100000, 250001, 475200, 479999})
   {
      ExpectSweepSample(g, sweep, 0, 0, n);
      ExpectInverseSample(g, inv, n);
   }
   // The silence is sampled in steps of 997 to keep the loop short. The steps end at 863845,
   // before the last sample 863999, which is why that one is checked separately below.
   for (size_t n = 480000; n < sweep.size(); n += 997)
      ASSERT_EQ(sweep[n], 0.0f) << "silence at " << n;
   EXPECT_EQ(sweep.back(), 0.0f);
}

// ---------------------------------------------------------------- samples by sweep type

TEST(Generate, SamplesOfEveryTypeAndDirection)
{
   for (const records::Direction &c : records::Directions())
   {
      LogSweepGenerator g;
      Apply(records::Set(c), g);
      ASSERT_TRUE(g.Generate()) << c.name;
      ASSERT_EQ(g.mInverseFilterLength, 16000) << c.name;
      std::vector<float> sweep = ChannelSamples(g, 0), inv = ChannelSamples(g, 1);
      SCOPED_TRACE(c.name);
      for (int64_t n : {0, 1, 7, 400, 799, 800, 4321, 8000, 12345, 15200, 15201, 15999})
      {
         ExpectSweepSample(g, sweep, 0, 0, n);
         ExpectInverseSample(g, inv, n);
      }
   }
}

// The larger records and the three types at the defaults, every channel, at samples
// spread over each sweep and its inverse filter.
TEST(Generate, SamplesOfTheLargerRecords)
{
   std::vector<records::Named> cases = records::AtTheDefaults();
   for (const records::Named &r : records::Larger())
      cases.push_back(r);
   for (const records::Named &c : cases)
   {
      SCOPED_TRACE(c.name);
      LogSweepGenerator g;
      Apply(c.set, g);
      ASSERT_TRUE(g.Generate());
      // The expected lengths come from the model's own calculation on the same fields, so each
      // record can be checked without a table of lengths by hand.
      const model::Record r = model::Record::Of(g);
      ASSERT_EQ(g.mBuffersLength, r.BuffersLength());
      ASSERT_EQ(g.mInverseFilterLength, r.Ns());
      const int64_t ns = r.Ns();
      const std::vector<float> inv = ChannelSamples(g, g.mInverseFilterIndex);
      // The positions are fractions of the sweep length, so that they fit records of different
      // sizes. The cast on the first value is needed because all elements of the braced list must
      // have one type for it to be deduced.
      for (int64_t n : {(int64_t)1, ns / 7, ns / 3, ns / 2 + 1, ns - 2, ns - 1})
         ExpectInverseSample(g, inv, n);
      for (int c = 0; c < g.mSweepChnlsNumber; ++c)
      {
         const std::vector<float> ch = ChannelSamples(g, c);
         for (int j = 0; j < g.mRepetitions; ++j)
            for (int64_t n : {(int64_t)3, ns / 5, ns / 2, ns - 3})
               ExpectSweepSample(g, ch, c, j, n);
      }
   }
}

// The instantaneous frequency of each sweep type against its closed form, measured in
// the engine's samples: between two rising zero crossings t1 < t2 (found by linear
// interpolation) the sweep runs one cycle, so fs / (t2 − t1) is its frequency at the
// midpoint. Linear and pink: f(n) = f1 + (f2 − f1) n / L; logarithmic: f1 (f2 / f1)^(n/L).
TEST(Generate, InstantaneousFrequencyFollowsTheClosedFormOfEachType)
{
   const double fs = 48000, f1 = 50, f2 = 2000, D = 4, L = D * fs;
   // The closed forms are plain function pointers, so their lambdas cannot capture anything and
   // repeat the numbers 50, 2000, 4 and 48000. If the constants above change, these literals must
   // change with them.
   struct Case
   {
      int type;
      double (*frequencyHz)(double n);
   };
   const Case cases[] = {
      {kLinearSweep, [](double n) { return 50 + (2000.0 - 50) * n / (4 * 48000.0); }},
      {kPinkSweep, [](double n) { return 50 + (2000.0 - 50) * n / (4 * 48000.0); }},
      {kLogSweep, [](double n) { return 50 * std::pow(2000.0 / 50, n / (4 * 48000.0)); }},
   };
   for (const Case &c : cases)
   {
      SCOPED_TRACE("sweep type " + std::to_string(c.type));
      LogSweepGenerator g;
      g.mSweepType = c.type;
      g.mSampleRate = fs;
      g.mStartFrequency = f1;
      g.mEndFrequency = f2;
      g.mSweepDuration = D;
      g.mSilenceDuration = 0;
      g.mFadeInDuration = g.mFadeOutDuration = 0;
      ASSERT_TRUE(g.Generate());
      const std::vector<float> s = ChannelSamples(g, 0);
      // A value of −1 means that no crossing has been found yet. Crossing times are never
      // negative, so it cannot be mistaken for one, and the first crossing only sets the start of
      // the first measured cycle.
      double previous = -1;
      int cycles = 0;
      double worst = 0;
      for (int64_t n = 1; n < (int64_t)L; ++n)
      {
         // Demanding a strictly negative sample before one at or above zero picks one crossing per
         // cycle and keeps the divisor below from being 0. The sweep's start at phase 0 does not
         // count, since no negative sample comes before it.
         if (!(s[(size_t)(n - 1)] < 0 && s[(size_t)n] >= 0))
            continue;
         // This is the zero of the straight line through the two samples. For values of −0.3 and
         // 0.1 the fraction is −0.3 / −0.4 = 0.75, so the crossing lies three quarters of a sample
         // after n − 1.
         const double t = (double)(n - 1) + s[(size_t)(n - 1)] / (s[(size_t)(n - 1)] - s[(size_t)n]);
         if (previous >= 0)
         {
            // Crossings 480 samples apart give 48000 / 480 = 100 Hz. When frequency rises
            // linearly, its mean over a cycle equals its value at the midpoint. For the
            // logarithmic law this holds only nearly, and the bound on the worst error leaves room
            // for it.
            const double measured = fs / (t - previous), want = c.frequencyHz(0.5 * (t + previous));
            worst = std::max(worst, std::fabs(measured / want - 1));
            ++cycles;
         }
         previous = t;
      }
      // A cycle of 24 to 960 samples, its crossings found to a small part of a sample.
      EXPECT_LT(worst, 2e-3);
      // The cycles counted are the phase's whole turns: ∫ f dt over the sweep.
      const double turns = c.type == kLogSweep ? f1 * D * (f2 / f1 - 1) / std::log(f2 / f1) : 0.5 * (f1 + f2) * D;
      // The linear law gives 0.5 × 2050 × 4 = 4100 turns, the logarithmic one about 2114.5. Two
      // are allowed to be missing: the first turn ends at the first crossing and so is not
      // measured, and the last may end at or after the last sample.
      EXPECT_NEAR(cycles, turns, 2.0);
   }
}

TEST(Generate, EnvelopesAtTheEnds)
{
   // Unfaded sweeps: the pink sweep ends at √(ω1/ω2) of its start level; the inverse
   // filters are 1 at their start (the end of the sweep).
   for (int type : records::SweepTypes())
   {
      SCOPED_TRACE("sweep type " + std::to_string(type));
      LogSweepGenerator g;
      Apply(records::Unfaded(type), g);
      ASSERT_TRUE(g.Generate());
      const Model r(g);
      const long double L = r.L();
      if (type == kPinkSweep)
      {
         // Amplitude at sample n: 1/√(1 + 15 n / L) against the start.
         EXPECT_NEAR((double)(1 / std::sqrt(1 + 15 * (L - 1) / L)), 0.25, 1e-4);
      }
      // Inverse filter envelope at sweep sample L − 1 is exactly 1 for the log sweep.
      const long double envLast = r.Inverse(3999) / std::sin(r.Phase(3999));
      if (type == kLogSweep)
      {
         EXPECT_NEAR((double)envLast, 1.0, 1e-15);
      }
      else if (type == kPinkSweep)
      {
         // The envelope is the square root of the momentary frequency over the end frequency. One
         // sample before the end the frequency is 159.9625 Hz, which gives about 0.99988 and not
         // quite 1.
         EXPECT_NEAR((double)envLast, std::sqrt((10 + 150 * 3999.0 / 4000) / 160), 1e-12);
      }
      else
      {
         EXPECT_NEAR((double)envLast, 1.0, 1e-15);
      }
      std::vector<float> inv = ChannelSamples(g, 1), sweep = ChannelSamples(g, 0);
      for (int64_t n : {0, 1, 2000, 3998, 3999})
      {
         ExpectInverseSample(g, inv, n);
         ExpectSweepSample(g, sweep, 0, 0, n);
      }
   }
}

// ---------------------------------------------------------------- fades

TEST(Fades, WindowShapesAtKnownPoints)
{
   struct Case
   {
      int code;
      double w0, wHalf;
   };
   const Case cases[] = {
      {kRectangularWindow, 1, 1},       {kHammingWindow, 0.07672, 0.53836},
      {kHannWindow, 0, 0.5},            {kQuarterSineWindow, 0, 0.7071068},
      {kLinearWindow, 0, 0.5},          {kGaussianWindow, 0.0000401, 0.0795595},
      {kBlackmanWindow, 0, 0.34},       {kBlackmanHarrisWindow, 0.0003628, 0.2269824},
      {kLogWindow, 0, 0.357374},        {kWindowCount, 1, 1},   // unknown codes: no fade
      {-1, 1, 1},
   };
   for (const Case &c : cases)
   {
      // The expected values in the table are rounded decimals, so these two tolerances are just
      // over half a unit of their last digit. The comparison with the model in the inner loop has
      // no such rounding and is far tighter.
      EXPECT_NEAR(WindowGain(c.code, 0.0), c.w0, 6e-8) << c.code;
      EXPECT_NEAR(WindowGain(c.code, 0.5), c.wHalf, 6e-7) << c.code;
      EXPECT_NEAR(WindowGain(c.code, 1.0), 1.0, 1e-12) << c.code;
      for (double x : {0.1, 0.37, 0.9})
         EXPECT_NEAR(WindowGain(c.code, x), (double)model::Window<long double>(c.code, x), 1e-15) << c.code << " at " << x;
   }
}

TEST(Fades, GainRegions)
{
   // Defaults: Fi = Fo = 4800 of a 480000-sample sweep.
   EXPECT_EQ(FadeGain(0, 480000, 4800, 4800, kHannWindow, kHannWindow), 0.0);
   EXPECT_NEAR(FadeGain(2400, 480000, 4800, 4800, kHannWindow, kHannWindow), 0.5, 1e-15);
   EXPECT_EQ(FadeGain(4800, 480000, 4800, 4800, kHannWindow, kHannWindow), 1.0);
   // The fade-in gain is taken at n / Fi and the fade-out gain at (L − n) / Fo, so the two ends
   // are not mirror images. Here (480000 − 475200) / 4800 = 1 still gives full level. The last
   // sample is at 1/4800 and not at 0, while the first sample is at exactly 0.
   EXPECT_EQ(FadeGain(475200, 480000, 4800, 4800, kHannWindow, kHannWindow), 1.0);
   EXPECT_NEAR(FadeGain(479999, 480000, 4800, 4800, kHannWindow, kHannWindow), 0.5 * (1 - std::cos(M_PI / 4800)), 1e-20);
   EXPECT_NEAR(FadeGain(479999, 480000, 4800, 4800, kHannWindow, kHannWindow), 1.07e-7, 0.01e-7);
   // Linear fade-out: the last sample has 1/Fo; Hamming fade-in starts at 0.07672.
   EXPECT_NEAR(FadeGain(479999, 480000, 0, 4800, kRectangularWindow, kLinearWindow), 1.0 / 4800, 1e-18);
   EXPECT_NEAR(FadeGain(0, 480000, 4800, 0, kHammingWindow, kRectangularWindow), 0.07672, 1e-15);
   // Overlapping fades over the whole sweep multiply: 0.5 × 0.5 in the middle.
   EXPECT_NEAR(FadeGain(500, 1000, 1000, 1000, kHannWindow, kHannWindow), 0.25, 1e-15);
   // A fade length of 0 or below, or an unknown code, is no fade.
   EXPECT_EQ(FadeGain(0, 1000, 0, -5, kHannWindow, kHannWindow), 1.0);
   // At sample 0 only the fade-in could act, because the fade-out of 100 samples starts at 900.
   // The result of 1 therefore comes from the unknown fade-in code.
   EXPECT_EQ(FadeGain(0, 1000, 100, 100, kWindowCount, kHannWindow), 1.0);
}

TEST(Fades, EveryWindowInTheSignal)
{
   for (int in = 0; in <= records::kLastWindowRow; ++in)
   {
      const int out = records::FadeOutWindowFor(in);
      LogSweepGenerator g;
      Apply(records::Windows(in), g);   // fades of 400 and 700 samples
      ASSERT_TRUE(g.Generate());
      std::vector<float> sweep = ChannelSamples(g, 0);
      SCOPED_TRACE("fade-in " + std::to_string(in) + ", fade-out " + std::to_string(out));
      // The positions suit a sweep of 4000 samples. The fade-in covers 0 to 399 and 400 is at full
      // level. The fade-out starts at 4000 − 700 = 3300, still with a gain of 1, and 3301 is the
      // first sample it lowers.
      for (int64_t n : {1, 50, 200, 399, 400, 2000, 3300, 3301, 3500, 3999})
         ExpectSweepSample(g, sweep, 0, 0, n);
   }
}

TEST(Fades, LengthsAreTruncated)
{
   // 0.10001 s × 48000 Hz = 4800.48 samples: 4800, so sample 4800 is already at full level.
   // The fade-out of 0.5 s is 24000 samples: a fade-out of a different length.
   LogSweepGenerator g;
   Apply(records::TruncatedFades(), g);
   ASSERT_TRUE(g.Generate());
   std::vector<float> sweep = ChannelSamples(g, 0);
   const GenerationPlan plan = g.Plan();
   ASSERT_EQ(plan.fadeInSamples, 4800);
   ASSERT_EQ(plan.fadeOutSamples, 24000);
   sweepmath::SweepConstants k = sweepmath::SweepConstantsFor(true, 48000, 22, 22000, 48000);
   // The phases are worked out here from K and P, without the model, so the fade length is tested
   // by a second route.
   double phi4800 = k.K * (std::pow(2.0, 4800 / k.P) - 1);
   double phi4799 = k.K * (std::pow(2.0, 4799 / k.P) - 1);
   // If the length were rounded up to 4801, this sample would have a gain of 4800/4801, about 2 ×
   // 10^−4 too low, which is far outside the tolerance of 10^−7.
   EXPECT_NEAR(sweep[4800], std::sin(phi4800), 1e-7);
   EXPECT_NEAR(sweep[4799], 4799.0 / 4800 * std::sin(phi4799), 1e-7);
   for (int64_t n : {4799, 4800, 24000, 24001, 30000, 47999})
      ExpectSweepSample(g, sweep, 0, 0, n);
}

// ---------------------------------------------------------------- repetitions and channels

TEST(Generate, LevelStepsOverRepetitions)
{
   for (double dL : records::LevelStepsDb())
   {
      SCOPED_TRACE(std::to_string(dL) + " dB a repetition");
      LogSweepGenerator g;
      Apply(records::LevelSteps(dL), g);
      ASSERT_TRUE(g.Generate());
      // A cycle is 6000 samples, of which the first 4000 are the sweep and the other 2000 silence.
      // The three repetitions lie one after another in the one sweep channel.
      ASSERT_EQ(g.mBuffersLength, 3 * 6000);
      std::vector<float> sweep = ChannelSamples(g, 0);
      float peak[3] = {0, 0, 0};
      for (int j = 0; j < 3; ++j)
      {
         for (int64_t n = 0; n < 4000; ++n)
            peak[j] = std::max(peak[j], std::fabs(sweep[(size_t)(j * 6000 + n)]));
         for (int64_t n = 4000; n < 6000; ++n)
            ASSERT_EQ(sweep[(size_t)(j * 6000 + n)], 0.0f);
         for (int64_t n : {3, 999, 2500, 3999})
            ExpectSweepSample(g, sweep, 0, j, n);
      }
      // Peaks follow 10^(j dL / 20): about 0.501 and 0.251 for -6 dB, beyond 1.0 for +6,
      // 0.668 and 0.447 for -3.5.
      EXPECT_NEAR(peak[1] / peak[0], std::pow(10.0, dL / 20), 2e-3);
      // The step applies to repetition j as j × dL, so the third repetition has twice the step in
      // dB. The peaks are taken at the same sample positions in every repetition, so their ratio
      // shows the gain alone.
      EXPECT_NEAR(peak[2] / peak[0], std::pow(10.0, 2 * dL / 20), 2e-3);
      if (dL > 0)
      {
         // For +6 dB the third repetition is 10^(12/20) ≈ 3.98 times as high as the first. The
         // samples must keep such a level and not be limited to 1.
         EXPECT_GT(peak[2], 1.0f);
      }
   }
}

TEST(Generate, SweepChannelsTakeTurnsAndPulsesOnlyInTheFirstSection)
{
   LogSweepGenerator g;
   Apply(records::ThreeChannelsWithPulses(), g);   // sweeps of 2000 samples in cycles of 3000
   ASSERT_TRUE(g.Generate());
   const int64_t Nc = 3000, section = 2 * Nc;
   ASSERT_EQ(g.mBuffersLength, 3 * section);
   ASSERT_EQ(g.mInverseFilterLength, 2000);
   std::vector<float> inv = ChannelSamples(g, 3), pulses = ChannelSamples(g, 4);
   ASSERT_EQ(pulses.size(), (size_t)(3 * section));
   for (int c = 0; c < 3; ++c)
   {
      std::vector<float> ch = ChannelSamples(g, c);
      for (int64_t k = 0; k < 3 * section; ++k)
      {
         // Channel c may sound only within its own section. Channel 1, for example, has samples
         // 6000 to 11999, and within them the sweeps fill 6000 to 7999 and 9000 to 10999.
         // Everything else must be exactly 0.
         bool inSection = k >= c * section && k < (c + 1) * section;
         if (!inSection || (k % Nc) >= 2000)
         {
            ASSERT_EQ(ch[(size_t)k], 0.0f) << "channel " << c << " at " << k;
         }
      }
      for (int j = 0; j < 2; ++j)
         for (int64_t n : {1, 555, 1999})
            ExpectSweepSample(g, ch, c, j, n);
   }
   // Pulses: Lp = ⌈0.007 × 4000⌉ = 28, from Ns + Nq/5 = 2200 in each of the first two cycles.
   for (int64_t k = 0; k < 3 * section; ++k)
   {
      // The two pulses cover samples 2200 to 2227 and 5200 to 5227. From 6000 on the pulse channel
      // must stay at 0, although it is as long as the sweep channels with their three sections.
      int64_t inCycle = k % Nc;
      bool pulse = k < section && inCycle >= 2200 && inCycle < 2228;
      ASSERT_EQ(pulses[(size_t)k], pulse ? 1.0f : 0.0f) << "pulses at " << k;
   }
   for (int64_t n : {0, 1, 1000, 1999})
      ExpectInverseSample(g, inv, n);
}

TEST(Generate, PulsePlacement)
{
   for (const records::PulseCase &c : records::PulsePlacements())
   {
      const char *const what = c.name;
      LogSweepGenerator g;
      Apply(records::Set(c), g);
      ASSERT_TRUE(g.Generate()) << c.name;
      const GenerationPlan plan = g.Plan();
      EXPECT_EQ(plan.pulseSamples, c.Lp) << what;
      EXPECT_EQ(plan.pulseStart, c.start) << what;
      ASSERT_EQ(g.mBuffersLength, 2 * c.Nc) << what;
      std::vector<float> p = ChannelSamples(g, 2);
      int64_t ones = 0;
      for (float v : p)
         ones += v == 1.0f;
      // The count over the whole channel shows that there are no stray pulses. Together with the
      // checks of the edges below, it fixes both pulses in place.
      EXPECT_EQ(ones, 2 * c.Lp) << what;
      for (int j = 0; j < 2; ++j)
      {
         int64_t base = j * c.Nc + c.start;
         EXPECT_EQ(p[(size_t)(base - 1)], 0.0f) << what;
         EXPECT_EQ(p[(size_t)base], 1.0f) << what;
         EXPECT_EQ(p[(size_t)(base + c.Lp - 1)], 1.0f) << what;
         // The last pulse may end exactly with the buffer, and then there is no following sample
         // to read.
         if (base + c.Lp < 2 * c.Nc)
         {
            EXPECT_EQ(p[(size_t)(base + c.Lp)], 0.0f) << what;
         }
      }
   }
}

TEST(Generate, PulseLongerThanTheWholeOutputFillsItsCycles)
{
   // At 1e22 Hz, 7 ms is 7e19 samples: more than a 64-bit count holds and far more than
   // the two 3-sample cycles, so each pulse covers its cycle and those before it.
   LogSweepGenerator g;
   g.mSampleRate = 1e22;
   g.mSweepDuration = 2e-22;    // 2 samples
   g.mSilenceDuration = 1e-22;  // cycle of 3
   g.mRepetitions = 2;
   g.SetControlPulses(true);
   ASSERT_TRUE(g.Generate());
   ASSERT_EQ(g.mBuffersLength, 6);
   // Channel 2 is the pulse channel, after one sweep channel and the inverse filter. The pulse
   // length must be cut to the buffer before it is turned into a count, since 7 × 10^19 is above
   // the 64-bit limit of about 9.2 × 10^18.
   EXPECT_EQ(ChannelSamples(g, 2), std::vector<float>(6, 1.0f));
}

TEST(Generate, NegativeSilenceOverlapsCycles)
{
   // A 1000-sample sweep in 500-sample cycles: the later cycle replaces the earlier
   // one where they meet, and the last cycle is cut at the end of the buffer.
   LogSweepGenerator g;
   Apply(records::NegativeSilence(), g);
   ASSERT_TRUE(g.Generate());
   ASSERT_EQ(g.mBuffersLength, 1000);
   std::vector<float> ch = ChannelSamples(g, 0);
   const Model r(g);
   for (int64_t k : {1, 250, 499})
      EXPECT_NEAR(ch[(size_t)k], (double)r.Sweep(0, k), model::FloatTolerance(r.Sweep(0, k), 1e3));
   // From sample 500 on, position k holds sample k − 500 of the second sweep, so 700 holds its
   // sample 200. The buffer ends at that sweep's sample 499, and its second half is not stored.
   for (int64_t k : {500, 700, 999})
      EXPECT_NEAR(ch[(size_t)k], (double)r.Sweep(1, k - 500), model::FloatTolerance(r.Sweep(1, k - 500), 1e3));
   // The model's whole channel says the same: the later cycle wins.
   for (int64_t k : {1, 499, 500, 999})
      EXPECT_NEAR(ch[(size_t)k], (double)r.Sample(0, k), 1e-6) << k;
}

TEST(Generate, DegenerateButDefinedRecords)
{
   {
      SCOPED_TRACE("no repetitions");
      LogSweepGenerator g;
      g.mRepetitions = 0;
      ASSERT_TRUE(g.Generate());
      EXPECT_EQ(g.mBuffersLength, 0);
      // The inverse filter keeps its full length of 10 s × 48000 Hz even with no repetitions, but
      // its samples stay at zero.
      EXPECT_EQ(ChannelSamples(g, 1), std::vector<float>(480000, 0.0f));
   }
   {
      SCOPED_TRACE("a sweep under half a sample");
      LogSweepGenerator g;
      // The product with the sample rate is 0.4 samples, which rounds to a length of 0. The
      // duration itself is not 0, so the record is accepted, unlike one with a sweep duration of
      // exactly 0.
      g.mSweepDuration = 0.4 / 48000;
      g.mSilenceDuration = 0;
      g.SetControlPulses(true);
      ASSERT_TRUE(g.Generate());
      EXPECT_EQ(g.mInverseFilterLength, 0);
      EXPECT_EQ(g.mBuffersLength, 0);
   }
   {
      SCOPED_TRACE("unknown sweep code: silence, but pulses");
      LogSweepGenerator g;
      Apply(records::UnknownSweepTypeWithPulses(), g);
      ASSERT_TRUE(g.Generate());
      for (float v : ChannelSamples(g, 0))
         ASSERT_EQ(v, 0.0f);
      for (float v : ChannelSamples(g, 1))
         ASSERT_EQ(v, 0.0f);
      std::vector<float> p = ChannelSamples(g, 2);
      // The pulse starts a fifth into the silence, at 480000 + 384000 / 5 = 556800, and lasts
      // 0.007 × 48000 = 336 samples, so 557135 is its last.
      EXPECT_EQ(p[556800], 1.0f);
      EXPECT_EQ(p[557135], 1.0f);
      EXPECT_EQ(p[557136], 0.0f);
   }
   {
      SCOPED_TRACE("amplitude above full scale is stored as it is");
      LogSweepGenerator g;
      Apply(records::AmplitudeAboveFullScale(), g);
      ASSERT_TRUE(g.Generate());
      std::vector<float> ch = ChannelSamples(g, 0);
      float peak = 0;
      for (float v : ch)
         peak = std::max(peak, std::fabs(v));
      EXPECT_GT(peak, 149.0f);
      EXPECT_LE(peak, 150.0f);
   }
   {
      SCOPED_TRACE("pulses without a sweep channel");
      LogSweepGenerator g;
      Apply(records::PulsesWithoutSweepChannel(), g);
      ASSERT_TRUE(g.Generate());
      // The sweep channels' sections make up the buffer length, so with none of them it is 0 and
      // the pulse channel is empty. The inverse filter does not depend on their number.
      EXPECT_EQ(g.mBuffersLength, 0);
      EXPECT_EQ(g.mInverseFilterLength, 480000);
   }
}

TEST(Generate, SecondCallReplacesTheFirstBuffers)
{
   LogSweepGenerator g;
   g.mSampleRate = 1000;
   ASSERT_TRUE(g.Generate());
   EXPECT_EQ(g.mBuffersLength, 18000);
   // Only the silence changes, so the second call must work out the length anew: (10 + 2) × 1000 =
   // 12000 samples where the first had 18000.
   g.mSilenceDuration = 2;
   ASSERT_TRUE(g.Generate());   // the sanitizer build reports the first buffers if kept
   EXPECT_EQ(g.mBuffersLength, 12000);
   std::vector<float> ch = ChannelSamples(g, 0);
   ExpectSweepSample(g, ch, 0, 0, 5000);
}

// ---------------------------------------------------------------- refused records

TEST(Generate, RefusedRecordsChangeNothing)
{
   const double inf = std::numeric_limits<double>::infinity();
   const double nan = std::numeric_limits<double>::quiet_NaN();
   struct Case
   {
      const char *what;
      Setter set;
      Refusal why;   // the rule this row breaks, so that no earlier rule can pass it
   };
   // Each row changes the default record just enough to reach its rule. A silence of 1e12 s is 4.8
   // × 10^16 samples, which still fits a 64-bit count, but not after 2 × 10^9 repetitions and 8
   // channels. A silence of 1e9 s passes the count and fails at the allocation, with about 192 TB
   // for one channel. An amplitude of 1e38 with steps of 20 dB reaches 1e39 in the second
   // repetition, above the largest float of about 3.4 × 10^38.
   const Case cases[] = {
      {"sweep duration 0", [](LogSweepGenerator &g) { g.mSweepDuration = 0; }, Refusal::kZeroSweepDuration},
      {"negative sweep duration", [](LogSweepGenerator &g) { g.mSweepDuration = -1; }, Refusal::kNegativeCount},
      {"silence longer negative than the sweep", [](LogSweepGenerator &g) { g.mSilenceDuration = -11; }, Refusal::kNegativeCycle},
      {"negative repetitions", [](LogSweepGenerator &g) { g.mRepetitions = -2; }, Refusal::kNegativeCount},
      {"sample rate 0", [](LogSweepGenerator &g) { g.mSampleRate = 0; }, Refusal::kRateNotPositive},
      {"negative sample rate", [](LogSweepGenerator &g) { g.mSampleRate = -48000; }, Refusal::kRateNotPositive},
      {"sample rate nan", [=](LogSweepGenerator &g) { g.mSampleRate = nan; }, Refusal::kNotFinite},
      {"sweep duration inf", [=](LogSweepGenerator &g) { g.mSweepDuration = inf; }, Refusal::kNotFinite},
      {"sweep duration nan", [=](LogSweepGenerator &g) { g.mSweepDuration = nan; }, Refusal::kNotFinite},
      {"silence nan", [=](LogSweepGenerator &g) { g.mSilenceDuration = nan; }, Refusal::kNotFinite},
      {"fade-in inf", [=](LogSweepGenerator &g) { g.mFadeInDuration = inf; }, Refusal::kNotFinite},
      {"fade-out nan", [=](LogSweepGenerator &g) { g.mFadeOutDuration = nan; }, Refusal::kNotFinite},
      {"start frequency nan", [=](LogSweepGenerator &g) { g.mStartFrequency = nan; }, Refusal::kNotFinite},
      {"end frequency -inf", [=](LogSweepGenerator &g) { g.mEndFrequency = -inf; }, Refusal::kNotFinite},
      {"amplitude inf", [=](LogSweepGenerator &g) { g.mAmplitude = inf; }, Refusal::kNotFinite},
      {"level step nan", [=](LogSweepGenerator &g) { g.mDeltaL = nan; }, Refusal::kNotFinite},
      {"log sweep from 0 Hz", [](LogSweepGenerator &g) { g.mStartFrequency = 0; }, Refusal::kFrequencies},
      {"log sweep to a negative frequency", [](LogSweepGenerator &g) { g.mEndFrequency = -100; }, Refusal::kFrequencies},
      {"log sweep with equal frequencies", [](LogSweepGenerator &g) { g.mEndFrequency = 22; }, Refusal::kFrequencies},
      {"pink sweep from 0 Hz", [](LogSweepGenerator &g) { g.mSweepType = kPinkSweep; g.mStartFrequency = 0; }, Refusal::kFrequencies},
      {"pink sweep to 0 Hz", [](LogSweepGenerator &g) { g.mSweepType = kPinkSweep; g.mEndFrequency = 0; }, Refusal::kFrequencies},
      {"pink sweep whose frequency ratio overflows",
       [](LogSweepGenerator &g) { g.mSampleRate = 1000; g.mSweepType = kPinkSweep; g.mStartFrequency = 2.4e-308; }, Refusal::kSampleNotFinite},
      {"the same without a sweep channel (inverse filter only)",
       [](LogSweepGenerator &g) { g.mSampleRate = 1000; g.mSweepType = kPinkSweep; g.mStartFrequency = 2.4e-308; g.SetSweepChnlsNumber(0); }, Refusal::kSampleNotFinite},
      {"a later repetition overflows the float range",
       [](LogSweepGenerator &g) { g.mSampleRate = 1000; g.mAmplitude = 1e38; g.mDeltaL = 20; g.mRepetitions = 3; }, Refusal::kSampleNotFinite},
      {"level step that overflows to infinity",
       [](LogSweepGenerator &g) { g.mSampleRate = 1000; g.mDeltaL = 1e308; g.mRepetitions = 2; }, Refusal::kSampleNotFinite},
      {"lengths beyond a 64-bit count", [](LogSweepGenerator &g) { g.mSweepDuration = 1e300; }, Refusal::kLengthBeyondCount},
      {"buffer length product overflows",
       [](LogSweepGenerator &g) { g.mSilenceDuration = 1e12; g.mRepetitions = 2000000000; g.SetSweepChnlsNumber(8); }, Refusal::kBuffersBeyondCount},
      {"buffers that do not fit in memory", [](LogSweepGenerator &g) { g.mSilenceDuration = 1e9; }, Refusal::kBuffersUnavailable},
      {"layout changed behind the setters", [](LogSweepGenerator &g) { g.mChannelsNumber = 7; }, Refusal::kLayout},
   };
   for (const Case &c : cases)
   {
      LogSweepGenerator g;
      c.set(g);
      // The snapshot is taken after the row's change, so it holds the bad value too. Generate must
      // neither correct that value nor leave new lengths behind when it refuses.
      const RecordSnapshot before(g);
      EXPECT_FALSE(g.Generate()) << c.what;
      EXPECT_EQ(g.LastRefusal(), c.why) << c.what;
      // The rules checked before any buffer is allocated are already the plan's.
      const bool planned = c.why != Refusal::kBuffersUnavailable && c.why != Refusal::kSampleNotFinite;
      EXPECT_EQ(g.Plan().refusal, planned ? c.why : Refusal::kNone) << c.what;
      // This also holds for kSampleNotFinite, which is found only after buffers were allocated, so
      // Generate must release them before it returns.
      EXPECT_EQ(g.mDataBuffers, nullptr) << c.what;
      EXPECT_EQ(RecordSnapshot(g), before) << c.what;
   }
}

TEST(Generate, LargestAmplitudeThatStaysFiniteIsAccepted)
{
   LogSweepGenerator g;
   Apply(records::LargestFiniteAmplitude(), g);
   ASSERT_TRUE(g.Generate());
   for (float v : ChannelSamples(g, 0))
      ASSERT_TRUE(std::isfinite(v));
}

// The sanitizer build must hand a refused allocation back as null, as the C library does.
extern "C" const char *__asan_default_options()
{
   // AddressSanitizer calls this function by name when the process starts. Without the option it
   // would stop the program at an oversized allocation, and the row for buffers that do not fit in
   // memory could not see a refusal.
   return "allocator_may_return_null=1";
}
