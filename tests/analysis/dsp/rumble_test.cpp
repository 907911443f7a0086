// A rumble a recording holds from its first sample: the lines found over the recording's
// start against the sinusoids written into it (frequency, amplitude and phase), none in
// noise or in a sweep's low skirt, and the lines taken out of a recording of sweeps
// against the sweeps as written.
#include "rumble.h"

#include "highpass.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstddef>
#include <random>
#include <vector>

using namespace lsg;

namespace
{
const double kPi = 3.14159265358979323846;

// a·sin(2πf m/fs + φ) as the sinusoid's cosine and sine parts: a sin φ and a cos φ.
Sinusoid Line(double hz, double amplitude, double phase)
{
   return {hz, amplitude * std::sin(phase), amplitude * std::cos(phase)};
}

double Value(const Sinusoid &s, double m, double rateHz)
{
   const double phase = 2 * kPi * s.hz * m / rateHz;
   return s.cosine * std::cos(phase) + s.sine * std::sin(phase);
}

// A log sweep from 40 Hz to 20 kHz over 1 s with a 0.1 s raised-cosine fade-in, then
// 0.5 s of silence, `cycles` times, at 48 kHz.
std::vector<float> Sweeps(int cycles)
{
   const double rateHz = 48000, f1 = 40, f2 = 20000, seconds = 1.0, fade = 0.1, rate = std::log(f2 / f1);
   std::vector<float> x(static_cast<std::size_t>(cycles * 1.5 * rateHz), 0.0f);
   for (int c = 0; c < cycles; ++c)
      for (std::size_t i = 0; i < static_cast<std::size_t>(seconds * rateHz); ++i)
      {
         const double t = static_cast<double>(i) / rateHz;
         const double gain = t < fade ? 0.5 - 0.5 * std::cos(kPi * t / fade) : 1.0;
         x[static_cast<std::size_t>(c * 1.5 * rateHz) + i] =
            static_cast<float>(0.5 * gain * std::sin(2 * kPi * f1 * seconds / rate * (std::exp(t / seconds * rate) - 1)));
      }
   return x;
}

TEST(RumbleLines, FoundWithTheirFrequencyAmplitudeAndPhase)
{
   // Two lines below 20 Hz off every bin, a DC offset, a strong tone above the band and
   // white noise at −80 dBFS, over 3 s at 48 kHz.
   const double rateHz = 48000;
   const std::vector<Sinusoid> lines = {Line(5.37, 0.1, 0.7), Line(13.9, 0.02, -2.1)};
   std::mt19937_64 random(3);
   std::normal_distribution<double> noise(0.0, 1e-4);
   std::vector<float> x(static_cast<std::size_t>(3 * rateHz));
   for (std::size_t i = 0; i < x.size(); ++i)
   {
      const double m = static_cast<double>(i);
      x[i] = static_cast<float>(0.01 + Value(lines[0], m, rateHz) + Value(lines[1], m, rateHz) +
                                0.5 * std::sin(2 * kPi * 60.0 * m / rateHz) + noise(random));
   }
   const std::vector<Sinusoid> found = FindRumbleLines(x, rateHz, 20.0, static_cast<int64_t>(x.size()));
   ASSERT_EQ(found.size(), 2u);
   for (std::size_t j = 0; j < 2; ++j)
   {
      SCOPED_TRACE(j);
      EXPECT_NEAR(found[j].hz, lines[j].hz, 1e-4);
      EXPECT_NEAR(found[j].cosine, lines[j].cosine, 1e-4 * 0.1);
      EXPECT_NEAR(found[j].sine, lines[j].sine, 1e-4 * 0.1);
   }
}

TEST(RumbleLines, NoneInNoiseOrInASweepsLowSkirt)
{
   const double rateHz = 48000;
   std::mt19937_64 random(5);
   std::normal_distribution<double> noise(0.0, 0.01);
   std::vector<float> white(static_cast<std::size_t>(4 * rateHz));
   for (float &v : white)
      v = static_cast<float>(noise(random));
   EXPECT_TRUE(FindRumbleLines(white, rateHz, 20.0, static_cast<int64_t>(white.size())).empty());
   for (int cycles : {1, 3})
   {
      SCOPED_TRACE(cycles);
      const std::vector<float> sweeps = Sweeps(cycles);
      EXPECT_TRUE(FindRumbleLines(sweeps, rateHz, 20.0, static_cast<int64_t>(sweeps.size())).empty());
   }
   // Too short a stretch to hold four periods of the band's top says nothing.
   const std::vector<float> shortLine(1000, 0.5f);
   EXPECT_TRUE(FindRumbleLines(shortLine, rateHz, 20.0, 1000).empty());
}

// A steady line through a whole recording of sweeps, 10 s (four blocks of 4 s that
// overlap by half): taken out everywhere, block joints included, to 5 × 10^−4 of its
// amplitude (what the sweeps' low skirts leak into the fits), the sweeps left as
// written; the same samples on one thread or three.
TEST(RumbleRemoval, TakesALineOutOfAWholeRecordingAndLeavesTheSweeps)
{
   const double rateHz = 48000;
   const Sinusoid line = Line(13.9, 0.1, 0.3);
   std::vector<float> sweeps = Sweeps(7);
   sweeps.resize(static_cast<std::size_t>(10 * rateHz), 0.0f);
   std::vector<float> x = sweeps;
   for (std::size_t i = 0; i < x.size(); ++i)
      x[i] = static_cast<float>(x[i] + Value(line, static_cast<double>(i), rateHz));
   std::vector<float> three = x;
   const int64_t block = static_cast<int64_t>(4 * rateHz);
   RemoveRumbleLines(x, {line.hz}, rateHz, block, 1);
   RemoveRumbleLines(three, {line.hz}, rateHz, block, 3);
   EXPECT_EQ(x, three);
   double worst = 0;
   for (std::size_t i = 0; i < x.size(); ++i)
      worst = std::max(worst, std::fabs(static_cast<double>(x[i]) - sweeps[i]));
   EXPECT_LT(worst, 5e-5);
}

// The recording's high-pass finds the rumble it starts in the middle of by itself: a
// line at 5.37 Hz from sample 0 under two sweeps gives the sweeps' own high-pass output,
// as if there had been no rumble; high-passed from rest with the line, the first
// samples carry its switch-on transient. Without a rumble it is the high-pass alone.
TEST(RumbleRemoval, RecordingHighPassOfARumbleFromTheFirstSampleIsTheSweepsAlone)
{
   const double rateHz = 48000, cornerHz = 10;
   const Sinusoid line = Line(5.37, 0.1, 1.1);
   const std::vector<float> sweeps = Sweeps(2);
   std::vector<float> x = sweeps;
   for (std::size_t i = 0; i < x.size(); ++i)
      x[i] = static_cast<float>(x[i] + Value(line, static_cast<double>(i), rateHz));
   std::vector<float> sweepOnly = sweeps, fromRest = x, alone = sweeps;
   const std::vector<Sinusoid> found = HighPassRecording(x, rateHz, cornerHz);
   ASSERT_EQ(found.size(), 1u);
   EXPECT_NEAR(found[0].hz, line.hz, 1e-4);
   HighPass(sweepOnly, rateHz, cornerHz);
   HighPass(fromRest, rateHz, cornerHz);
   double worst = 0, worstFromRest = 0;
   for (std::size_t i = 0; i < static_cast<std::size_t>(rateHz / 2); ++i)
   {
      worst = std::max(worst, std::fabs(static_cast<double>(x[i]) - sweepOnly[i]));
      worstFromRest = std::max(worstFromRest, std::fabs(static_cast<double>(fromRest[i]) - sweepOnly[i]));
   }
   EXPECT_GT(worstFromRest, 1e-3);
   EXPECT_LT(worst, 1e-5);
   EXPECT_TRUE(HighPassRecording(alone, rateHz, cornerHz).empty());
   EXPECT_EQ(alone, sweepOnly);
}
}  // namespace
