// A rumble a recording holds from its first sample: the lines found over the recording's
// start against the sinusoids written into it (frequency, amplitude and phase), none in
// noise or in a sweep's low skirt, and the high-pass started from that past against the
// Butterworth response written out, from the first sample on.
#include "rumble.h"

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

// The digital Butterworth high-pass of order 8 by the bilinear transform with its corner
// prewarped (Butterworth 1930, "On the theory of filter amplifiers"), from its analogue
// prototype: H(jΩ) = Π_i (jΩ)² / ((jΩ)² + (Ωc/Q_i) jΩ + Ωc²), Q_i = 1 / (2 cos((2i − 1)π/16)),
// Ω = tan(πf/fs), Ωc = tan(πfc/fs).
std::complex<double> Butterworth8(double hz, double cornerHz, double rateHz)
{
   const std::complex<double> s(0.0, std::tan(kPi * hz / rateHz));
   const double wc = std::tan(kPi * cornerHz / rateHz);
   std::complex<double> h = 1.0;
   for (int i = 1; i <= 4; ++i)
   {
      const double q = 1.0 / (2.0 * std::cos((2 * i - 1) * kPi / 16.0));
      h *= s * s / (s * s + (wc / q) * s + wc * wc);
   }
   return h;
}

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

// A sine that was there before the first sample, given as the past, leaves no switch-on
// transient: from sample 0 on the output is the sine through the Butterworth response,
// to the float samples' rounding. Started without it, the first samples carry the
// transient.
TEST(RumblePast, HighPassFromThePastGivesTheSteadySineFromTheFirstSample)
{
   const double rateHz = 48000, cornerHz = 10;
   for (double hz : {5.0, 17.3})
   {
      SCOPED_TRACE(testing::Message() << hz << " Hz");
      const Sinusoid line = Line(hz, 0.1, 0.4);
      std::vector<float> x(static_cast<std::size_t>(rateHz) / 2);
      for (std::size_t i = 0; i < x.size(); ++i)
         x[i] = static_cast<float>(0.02 + Value(line, static_cast<double>(i), rateHz));
      std::vector<float> fromRest = x;
      HighPass(x, rateHz, cornerHz, 1, {line});
      HighPass(fromRest, rateHz, cornerHz, 1);
      const std::complex<double> h = Butterworth8(hz, cornerHz, rateHz);
      // c cos θ + s sin θ = Re((c − i s) e^{iθ}): through H the phasor is H (c − i s).
      const std::complex<double> out = h * std::complex<double>(line.cosine, -line.sine);
      const Sinusoid expected{hz, out.real(), -out.imag()};
      double worst = 0, worstFromRest = 0;
      for (std::size_t i = 0; i < x.size(); ++i)
      {
         const double v = Value(expected, static_cast<double>(i), rateHz);
         worst = std::max(worst, std::fabs(x[i] - v));
         worstFromRest = std::max(worstFromRest, std::fabs(fromRest[i] - v));
      }
      EXPECT_LT(worst, 1e-7);
      EXPECT_GT(worstFromRest, 1e-3);
   }
}

// The recording's high-pass finds the rumble it starts in the middle of by itself: a
// line at 5.37 Hz from sample 0 under a sweep gives, over the first half second, the
// sweep's own high-pass output plus the line's steady output, as if the rumble had no
// beginning.
TEST(RumblePast, RecordingHighPassStartsNoTransientForARumbleAtItsFirstSample)
{
   const double rateHz = 48000, cornerHz = 10;
   const Sinusoid line = Line(5.37, 0.1, 1.1);
   const std::vector<float> sweeps = Sweeps(2);
   std::vector<float> x = sweeps;
   for (std::size_t i = 0; i < x.size(); ++i)
      x[i] = static_cast<float>(x[i] + Value(line, static_cast<double>(i), rateHz));
   std::vector<float> sweepOnly = sweeps, fromRest = x;
   HighPassRecording(x, rateHz, cornerHz);
   HighPass(fromRest, rateHz, cornerHz);
   HighPass(sweepOnly, rateHz, cornerHz);
   const std::complex<double> out = Butterworth8(line.hz, cornerHz, rateHz) * std::complex<double>(line.cosine, -line.sine);
   const Sinusoid steady{line.hz, out.real(), -out.imag()};
   double worst = 0, worstFromRest = 0;
   for (std::size_t i = 0; i < static_cast<std::size_t>(rateHz / 2); ++i)
   {
      const double v = sweepOnly[i] + Value(steady, static_cast<double>(i), rateHz);
      worst = std::max(worst, std::fabs(x[i] - v));
      worstFromRest = std::max(worstFromRest, std::fabs(fromRest[i] - v));
   }
   // From rest the switch-on transient reaches a few % of the line; from the line's
   // past what is left is below 10^−4 of it.
   EXPECT_GT(worstFromRest, 1e-3);
   EXPECT_LT(worst, 1e-5);
}
}  // namespace
