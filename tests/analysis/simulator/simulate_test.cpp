// The simulator against closed forms: where a delayed or drifted sound lands and with
// which values, the noise's level, the polynomial's harmonics, DC and rumble, the
// convolution with given responses, the loopback's position and the synthetic room.
#include "simulate.h"
#include "simulate_io.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numeric>
#include <stdexcept>
#include <string>
#include <vector>

namespace
{
using lsg::DelayFilter;
using lsg::PlayedSet;
using lsg::Recording;
using lsg::Simulate;
using lsg::System;

const double kPi = 3.14159265358979323846;
const double kRateHz = 48000.0;

double Sinc(double x)
{
   return x == 0.0 ? 1.0 : std::sin(kPi * x) / (kPi * x);
}

PlayedSet OneChannel(std::vector<float> sweep, std::vector<float> pulses = {})
{
   PlayedSet set;
   set.rateHz = kRateHz;
   set.sweeps.push_back(std::move(sweep));
   set.pulses = std::move(pulses);
   return set;
}

System Identity(size_t speakers = 1, size_t mics = 1)
{
   System system;
   system.loudspeakers.resize(speakers);
   system.microphones.resize(mics);
   return system;
}

// A Gaussian pulse of σ samples centred on `centre`: its spectrum, exp(−σ²ω²/2), is
// below 1e-27 past 0.9 of the Nyquist frequency at σ = 4, so it is band-limited for
// every delay and resampler here, and its centroid on the sample grid is its centre.
const double kPulseSigmaSamples = 4.0;
double Gauss(double n, double centre, double sigma)
{
   const double x = (n - centre) / sigma;
   return std::exp(-0.5 * x * x);
}

void AddGauss(std::vector<float> &x, double centre)
{
   for (int64_t n = static_cast<int64_t>(centre) - 60; n <= static_cast<int64_t>(centre) + 60; ++n)
      x[static_cast<size_t>(n)] += static_cast<float>(Gauss(static_cast<double>(n), centre, kPulseSigmaSamples));
}

double Centroid(const std::vector<float> &y, double around)
{
   double sum = 0.0, moment = 0.0;
   for (int64_t n = static_cast<int64_t>(around) - 60; n <= static_cast<int64_t>(around) + 60; ++n)
   {
      sum += y[static_cast<size_t>(n)];
      moment += static_cast<double>(n) * y[static_cast<size_t>(n)];
   }
   return moment / sum;
}

// Amplitude of the component at DFT bin k of y[first … first + n − 1].
double BinAmplitude(const std::vector<float> &y, size_t first, size_t n, size_t k)
{
   std::complex<double> sum = 0.0;
   for (size_t i = 0; i < n; ++i)
      sum += static_cast<double>(y[first + i]) * std::polar(1.0, -2.0 * kPi * static_cast<double>(k * i % n) / static_cast<double>(n));
   return std::abs(sum) * (k == 0 ? 1.0 : 2.0) / static_cast<double>(n);
}

TEST(FractionalDelay, WholeSamplesGiveOneUnitTap)
{
   for (double d : {0.0, 1.0, 7.0, 1234.0})
   {
      const DelayFilter f = lsg::FractionalDelay(d);
      ASSERT_EQ(f.taps.size(), 1u) << d;
      EXPECT_EQ(f.first, static_cast<int64_t>(d));
      EXPECT_EQ(f.taps[0], 1.0);
   }
}

TEST(FractionalDelay, ResponseIsTheExactDelayAcrossTheBand)
{
   for (double d : {0.37, 0.5, 10.999, 1234.37})
   {
      SCOPED_TRACE(d);
      const DelayFilter f = lsg::FractionalDelay(d);
      // Near d the taps are the sinc itself (the window is within 3e-4 of 1 there).
      for (int64_t n = static_cast<int64_t>(std::floor(d)) - 2; n <= static_cast<int64_t>(std::floor(d)) + 3; ++n)
         EXPECT_NEAR(f.taps[static_cast<size_t>(n - f.first)], Sinc(static_cast<double>(n) - d), 3e-4) << n;
      // H(ω) e^(jωd) = 1 from DC to 0.97 of the Nyquist frequency.
      for (double part : {0.0, 0.01, 0.1, 0.3, 0.5, 0.7, 0.9, 0.95, 0.97})
      {
         const double w = part * kPi;
         std::complex<double> h = 0.0;
         for (size_t i = 0; i < f.taps.size(); ++i)
            h += f.taps[i] * std::polar(1.0, -w * (static_cast<double>(f.first + static_cast<int64_t>(i)) - d));
         EXPECT_NEAR(std::abs(h - 1.0), 0.0, 1e-6) << "at " << part << " of Nyquist";
      }
   }
}

// The reflections' interpolator against the windowed sinc written out here (Kaiser,
// β = 8.6, 32 samples either side) and against the exact delay e^(−jωd).
double KaiserSinc(double x, double half, double beta)
{
   const double t = x / half;
   if (t <= -1.0 || t >= 1.0)
      return 0.0;
   return Sinc(x) * std::cyl_bessel_i(0.0, beta * std::sqrt(1.0 - t * t)) / std::cyl_bessel_i(0.0, beta);
}

TEST(ReflectionDelay, IsTheShortWindowedSincAndTheDelayAcrossMostOfTheBand)
{
   for (double d : {0.0, 3.0, 0.37, 0.5, 10.999, 1234.001953125, 48000.7})
   {
      SCOPED_TRACE(d);
      const DelayFilter f = lsg::ReflectionDelay(d);
      ASSERT_EQ(f.taps.size(), static_cast<size_t>(2 * lsg::kReflectionHalfTaps));
      EXPECT_EQ(f.first, static_cast<int64_t>(std::floor(d)) - lsg::kReflectionHalfTaps + 1);
      double sum = 0.0, moment = 0.0;
      for (size_t i = 0; i < f.taps.size(); ++i)
      {
         const double n = static_cast<double>(f.first + static_cast<int64_t>(i));
         EXPECT_NEAR(f.taps[i], KaiserSinc(n - d, lsg::kReflectionHalfTaps, 8.6), 2e-6) << n;
         sum += f.taps[i];
         moment += f.taps[i] * (n - d);
      }
      // Where it sits: the taps' centroid (the group delay at DC) is d to 1e-4 samples,
      // and their sum is 1.
      EXPECT_NEAR(moment / sum, 0.0, 1e-4);
      EXPECT_NEAR(sum, 1.0, 1e-4);
      for (double part : {0.0, 0.1, 0.3, 0.5, 0.7, 0.85})
      {
         const double w = part * kPi;
         std::complex<double> h = 0.0;
         for (size_t i = 0; i < f.taps.size(); ++i)
            h += f.taps[i] * std::polar(1.0, -w * (static_cast<double>(f.first + static_cast<int64_t>(i)) - d));
         EXPECT_NEAR(std::abs(h - 1.0), 0.0, 1e-3) << "at " << part << " of Nyquist";
      }
      if (d == std::floor(d))
      {
         for (size_t i = 0; i < f.taps.size(); ++i)
            EXPECT_NEAR(f.taps[i], f.first + static_cast<int64_t>(i) == static_cast<int64_t>(d) ? 1.0 : 0.0, 1e-15);
      }
   }
}

TEST(Simulate, DelayedImpulseLandsAsTheSincAtTheLatency)
{
   const double latency = 1234.37;
   std::vector<float> x(5000, 0.0f);
   x[1000] = 1.0f;
   System system = Identity();
   system.latencySamples = latency;
   system.loopbackChannel = 2;
   const Recording r = Simulate(OneChannel(x, x), system);
   ASSERT_EQ(r.channels.size(), 2u);
   const double at = 1000.0 + latency;
   for (const auto &y : r.channels)
   {
      for (int64_t n = 2230; n <= 2240; ++n)
         EXPECT_NEAR(y[static_cast<size_t>(n)], Sinc(static_cast<double>(n) - at), 3e-4) << n;
      // Nothing before the delay filter's reach (but the transforms' rounding).
      for (int64_t n = 0; n < 2234 - lsg::kFractionalDelayHalfTaps; ++n)
         ASSERT_LT(std::fabs(y[static_cast<size_t>(n)]), 1e-12f) << n;
   }
}

// A sound played at playback sample t is recorded at latency + t × (1 + ppm·1e-6).
struct TimingCase
{
   double latencySamples;
   double driftPpm;
};

class SimulateTiming : public ::testing::TestWithParam<TimingCase>
{
};

TEST_P(SimulateTiming, PulsesLandAtLatencyPlusScaledTime)
{
   const TimingCase c = GetParam();
   const double ratio = 1.0 + c.driftPpm * 1e-6;
   const std::vector<double> played{1000.0, 100000.25, 399000.5};
   std::vector<float> x(400000, 0.0f);
   for (double t : played)
      AddGauss(x, t);
   System system = Identity(1, 1);
   system.latencySamples = c.latencySamples;
   system.driftPpm = c.driftPpm;
   system.loopbackChannel = 1;
   const Recording r = Simulate(OneChannel(x, x), system);
   ASSERT_EQ(r.channels.size(), 2u);
   // The recording lasts until the played signal (and the one-sample response) is in.
   EXPECT_EQ(static_cast<double>(r.channels[0].size()),
             std::ceil(c.latencySamples + ratio * (400000.0 + 1.0)));
   for (size_t ch = 0; ch < 2; ++ch)
      for (double t : played)
      {
         const double at = c.latencySamples + ratio * t;
         EXPECT_NEAR(Centroid(r.channels[ch], at), at, 1e-3) << "channel " << ch << ", t " << t;
         // The pulse keeps its shape, widened by the ratio.
         for (int64_t n = static_cast<int64_t>(at) - 12; n <= static_cast<int64_t>(at) + 12; ++n)
            EXPECT_NEAR(r.channels[ch][static_cast<size_t>(n)],
                        Gauss(static_cast<double>(n), at, kPulseSigmaSamples * ratio), 2e-5)
               << "channel " << ch << ", t " << t << ", n " << n;
      }
}

INSTANTIATE_TEST_SUITE_P(LatencyAndDrift, SimulateTiming,
                         ::testing::Values(TimingCase{0.0, 0.0}, TimingCase{1234.37, 0.0},
                                           TimingCase{0.5, 50.0}, TimingCase{1234.37, -50.0},
                                           TimingCase{1234.37, 200.0}, TimingCase{77.0, -200.0}),
                         [](const ::testing::TestParamInfo<TimingCase> &info) {
                            std::string name = "Latency" + std::to_string(info.param.latencySamples) +
                                               "Ppm" + std::to_string(info.param.driftPpm);
                            for (char &c : name)
                               if (c == '.' || c == '-')
                                  c = c == '.' ? '_' : 'm';
                            return name;
                         });

// The recording clock over a long recording: the resampler's high-precision clock keeps
// a sound at latency + t × r to a small fraction of a sample after millions of samples
// (its ordinary clock strays by about 5 × 10^-11 of t: 2 × 10^-4 samples at t = 4 × 10^6).
TEST(Simulate, ALongRecordingKeepsTheDriftedClockExactly)
{
   const double t = 4000000.25;
   std::vector<float> x(4000200, 0.0f);
   AddGauss(x, 1000.0);
   AddGauss(x, t);
   for (double ppm : {50.0, -200.0})
   {
      SCOPED_TRACE(ppm);
      System system = Identity(1, 1);
      system.driftPpm = ppm;
      system.latencySamples = 10.5;
      const Recording r = Simulate(OneChannel(x), system);
      for (double played : {1000.0, t})
      {
         const double at = 10.5 + (1.0 + ppm * 1e-6) * played;
         EXPECT_NEAR(Centroid(r.channels[0], at), at, 2e-5) << played;
      }
   }
}

// The recording comes block by block, each far shorter than the recording, one after
// the other without gap: two loudspeakers whose single clicks reach two microphones
// through responses of whole-sample echoes, every echo where the sum of its delays puts
// it, across the blocks' edges.
TEST(SimulateInBlocks, HandsOnShortBlocksThatAddUpToTheRecording)
{
   const int64_t played = 2000000;
   PlayedSet set;
   set.rateHz = kRateHz;
   set.sweeps.assign(2, std::vector<float>(static_cast<size_t>(played), 0.0f));
   const int64_t click[2] = {12345, 1500007};
   set.sweeps[0][static_cast<size_t>(click[0])] = 0.5f;
   set.sweeps[1][static_cast<size_t>(click[1])] = -0.25f;
   System system = Identity(2, 2);
   system.latencySamples = 100.0;
   // responses[s][m]: echoes at lags s·1000 + m·300 + {0, 7000, 19999} of gains 1, 0.5, 0.25.
   system.responses.assign(2, std::vector<std::vector<double>>(2));
   for (int s = 0; s < 2; ++s)
      for (int m = 0; m < 2; ++m)
      {
         std::vector<double> &h = system.responses[static_cast<size_t>(s)][static_cast<size_t>(m)];
         const size_t lag = static_cast<size_t>(s * 1000 + m * 300);
         h.assign(lag + 20000, 0.0);
         h[lag] = 1.0;
         h[lag + 7000] = 0.5;
         h[lag + 19999] = 0.25;
      }
   const lsg::RecordingShape shape = lsg::PlanRecording(set, system);
   ASSERT_EQ(shape.channels, 2u);
   ASSERT_EQ(shape.samples, 100 + played + 21300);
   std::vector<std::vector<float>> whole(2);
   size_t blocks = 0, longest = 0;
   lsg::SimulateInBlocks(set, system, [&](const std::vector<std::vector<float>> &block) {
      ASSERT_EQ(block.size(), 2u);
      ASSERT_EQ(block[0].size(), block[1].size());
      ++blocks;
      longest = std::max(longest, block[0].size());
      for (size_t c = 0; c < 2; ++c)
         whole[c].insert(whole[c].end(), block[c].begin(), block[c].end());
   });
   EXPECT_GT(blocks, 10u);
   EXPECT_LE(longest, static_cast<size_t>(shape.samples) / 10);
   ASSERT_EQ(static_cast<int64_t>(whole[0].size()), shape.samples);
   for (size_t m = 0; m < 2; ++m)
   {
      std::vector<double> expected(static_cast<size_t>(shape.samples), 0.0);
      for (int s = 0; s < 2; ++s)
      {
         const int64_t lag = 100 + click[s] + s * 1000 + static_cast<int64_t>(m) * 300;
         const double a = s == 0 ? 0.5 : -0.25;
         expected[static_cast<size_t>(lag)] += a;
         expected[static_cast<size_t>(lag + 7000)] += 0.5 * a;
         expected[static_cast<size_t>(lag + 19999)] += 0.25 * a;
      }
      for (size_t n = 0; n < expected.size(); ++n)
         if (std::fabs(whole[m][n] - expected[n]) > 1e-6)
         {
            ADD_FAILURE() << "microphone " << m + 1 << ", sample " << n << ": " << whole[m][n] << ", not " << expected[n];
            break;
         }
   }
   // A sink that gives up (a full disk, a stop) ends the simulation there.
   size_t taken = 0;
   EXPECT_THROW(lsg::SimulateInBlocks(set, system,
                                      [&taken](const std::vector<std::vector<float>> &) {
                                         if (++taken == 3)
                                            throw std::runtime_error("full");
                                      }),
                std::runtime_error);
   EXPECT_EQ(taken, 3u);
}

TEST(Simulate, NoiseHasTheRequestedRmsAndIsFixedBySeed)
{
   const size_t samples = 200000;
   for (double dbfs : {-20.0, -60.0, -100.0})
   {
      SCOPED_TRACE(dbfs);
      System system = Identity(1, 2);
      system.microphones[0].noiseDbfs = dbfs;
      system.microphones[1].noiseDbfs = dbfs;
      const Recording r = Simulate(OneChannel(std::vector<float>(samples, 0.0f)), system);
      const double rms = std::pow(10.0, dbfs / 20.0);
      double mean = 0.0, power = 0.0, cross = 0.0;
      const auto &a = r.channels[0];
      const auto &b = r.channels[1];
      for (size_t i = 0; i < a.size(); ++i)
      {
         mean += a[i];
         power += static_cast<double>(a[i]) * a[i];
         cross += static_cast<double>(a[i]) * b[i];
      }
      const double n = static_cast<double>(a.size());
      // Standard errors: 1/√(2n) relative for the RMS, rms/√n for the mean.
      EXPECT_NEAR(std::sqrt(power / n) / rms, 1.0, 0.01);
      EXPECT_NEAR(mean / n, 0.0, 5.0 * rms / std::sqrt(n));
      EXPECT_NEAR(cross / power, 0.0, 0.015) << "the microphones' noise must be independent";

      const Recording again = Simulate(OneChannel(std::vector<float>(samples, 0.0f)), system);
      EXPECT_EQ(again.channels, r.channels);
      system.seed = 2;
      const Recording other = Simulate(OneChannel(std::vector<float>(samples, 0.0f)), system);
      EXPECT_NE(other.channels[0], r.channels[0]);
   }
}

TEST(Simulate, PolynomialGivesTheClosedFormHarmonics)
{
   // A sine on DFT bin k of n samples, amplitude A, through y = x + a2 x² + a3 x³.
   const size_t n = 4096, k = 37;
   const double A = 0.5, a2 = 0.1, a3 = 0.05;
   std::vector<float> x(n);
   for (size_t i = 0; i < n; ++i)
      x[i] = static_cast<float>(A * std::sin(2.0 * kPi * static_cast<double>(k * i) / static_cast<double>(n)));
   for (bool inverted : {false, true})
   {
      SCOPED_TRACE(inverted);
      System system = Identity();
      system.loudspeakers[0].a2 = a2;
      system.loudspeakers[0].a3 = a3;
      system.loudspeakers[0].inverted = inverted;
      const Recording r = Simulate(OneChannel(x), system);
      const auto &y = r.channels[0];
      const double tolerance = 2e-6;
      EXPECT_NEAR(BinAmplitude(y, 0, n, k), A + 3.0 * a3 * A * A * A / 4.0, tolerance);
      EXPECT_NEAR(BinAmplitude(y, 0, n, 2 * k), a2 * A * A / 2.0, tolerance);
      EXPECT_NEAR(BinAmplitude(y, 0, n, 3 * k), a3 * A * A * A / 4.0, tolerance);
      EXPECT_NEAR(BinAmplitude(y, 0, n, 4 * k), 0.0, tolerance);
      // The DC of the x² term, with the loudspeaker's sign.
      const double dc = std::accumulate(y.begin(), y.begin() + static_cast<long>(n), 0.0) / static_cast<double>(n);
      EXPECT_NEAR(dc, (inverted ? -1.0 : 1.0) * a2 * A * A / 2.0, tolerance);
      // Sample by sample: the polynomial of the played float, with the polarity. The
      // harmonics are band-limited, so a tone switched on at sample 0 (and off at n) has
      // a band-limited onset that rings for some dozens of samples; between, where all of
      // the tone's harmonics lie in the band, the band-limited polynomial is the plain one.
      const size_t kOnsetSamples = 128;
      for (size_t i = kOnsetSamples; i + kOnsetSamples < n; ++i)
      {
         const double v = x[i];
         ASSERT_NEAR(y[i], (inverted ? -1.0 : 1.0) * (v + a2 * v * v + a3 * v * v * v), 1e-7) << i;
      }
   }
}

// A tone near the top of the band: its harmonics above the Nyquist frequency are what a
// loudspeaker radiates and the interface's anti-alias filter removes, so the recording
// holds the in-band harmonics at their closed-form levels and nothing where the others
// would fold back to (bin h·k folds to n − h·k when n/2 < h·k < n, to h·k − n above n).
struct FoldCase
{
   size_t k;               // the tone's DFT bin of n = 4096
   size_t foldedBins[2];   // where the harmonics above the band would fold to
};

class SimulatePolynomial : public ::testing::TestWithParam<FoldCase>
{
};

TEST_P(SimulatePolynomial, HarmonicsAboveTheBandDoNotFoldBack)
{
   const size_t n = 4096, k = GetParam().k;
   const double A = 0.5, a2 = 0.1, a3 = 0.05;
   // Three periods of n samples; the middle one is steady, past the tone's onset.
   std::vector<float> x(3 * n);
   for (size_t i = 0; i < x.size(); ++i)
      x[i] = static_cast<float>(A * std::sin(2.0 * kPi * static_cast<double>(k * i % n) / static_cast<double>(n)));
   System system = Identity();
   system.loudspeakers[0].a2 = a2;
   system.loudspeakers[0].a3 = a3;
   const Recording r = Simulate(OneChannel(x), system);
   const std::vector<float> &y = r.channels[0];
   const double tolerance = 2e-6;
   EXPECT_NEAR(BinAmplitude(y, n, n, 0), a2 * A * A / 2.0, tolerance);
   EXPECT_NEAR(BinAmplitude(y, n, n, k), A + 3.0 * a3 * A * A * A / 4.0, tolerance);
   if (2 * k < n / 2)
   {
      EXPECT_NEAR(BinAmplitude(y, n, n, 2 * k), a2 * A * A / 2.0, tolerance);
   }
   for (size_t folded : GetParam().foldedBins)
      EXPECT_NEAR(BinAmplitude(y, n, n, folded), 0.0, tolerance) << "bin " << folded;
}

INSTANTIATE_TEST_SUITE_P(NearTheTopOfTheBand, SimulatePolynomial,
                         ::testing::Values(FoldCase{900, {1396, 1396}},     // 3k = 2700
                                           FoldCase{1800, {496, 1304}}),    // 2k = 3600, 3k = 5400
                         [](const ::testing::TestParamInfo<FoldCase> &info) {
                            return "Bin" + std::to_string(info.param.k);
                         });

TEST(Simulate, DcOffsetAndRumbleAreAddedToTheMicrophones)
{
   const size_t n = 48000;
   System system = Identity(1, 2);
   system.microphones[0].dcOffset = 0.01;
   system.microphones[0].rumbleHz = 2.75;   // 2.75 cycles in 48000 samples: DFT bin 11 of 4 s
   system.microphones[0].rumbleDbfs = -20.0;
   system.microphones[1].dcOffset = -0.25;
   system.loopbackChannel = 2;
   std::vector<float> silence(4 * n - 1, 0.0f);
   const Recording r = Simulate(OneChannel(silence, silence), system);
   ASSERT_EQ(r.channels.size(), 3u);
   ASSERT_EQ(r.channels[0].size(), 4 * n);
   EXPECT_NEAR(BinAmplitude(r.channels[0], 0, 4 * n, 0), 0.01, 1e-6);
   EXPECT_NEAR(BinAmplitude(r.channels[0], 0, 4 * n, 11), 0.1, 1e-6);
   EXPECT_NEAR(r.channels[0][0], 0.01, 1e-7);   // the sine starts at phase 0
   for (float v : r.channels[2])
      ASSERT_FLOAT_EQ(v, -0.25f);
   for (float v : r.channels[1])
      ASSERT_EQ(v, 0.0f) << "the loopback gets nothing of the microphones' chain";
}

TEST(Simulate, ResponsesAreConvolvedAndSummedPerMicrophone)
{
   // Two loudspeakers playing one after the other, as sweep channels do, across the
   // convolution's block boundaries; responses of a few hundred samples.
   const size_t samples = 30000;
   std::vector<float> x1(samples, 0.0f), x2(samples, 0.0f);
   uint32_t state = 12345;
   const auto next = [&state]() {
      state = state * 1664525u + 1013904223u;
      return static_cast<double>(state >> 8) / 16777216.0 - 0.5;
   };
   for (size_t i = 3000; i < 12000; ++i)
      x1[i] = static_cast<float>(next());
   for (size_t i = 16000; i < 29000; ++i)
      x2[i] = static_cast<float>(next());
   std::vector<std::vector<std::vector<double>>> h(2, std::vector<std::vector<double>>(2));
   for (auto &row : h)
      for (auto &path : row)
      {
         path.resize(300 + static_cast<size_t>(200 * (next() + 0.5)));
         for (double &v : path)
            v = next();
      }
   PlayedSet set;
   set.rateHz = kRateHz;
   set.sweeps = {x1, x2};
   System system = Identity(2, 2);
   system.responses = h;
   system.latencySamples = 17.0;
   const Recording r = Simulate(set, system);
   ASSERT_EQ(r.channels.size(), 2u);
   for (size_t m = 0; m < 2; ++m)
   {
      std::vector<double> expected(r.channels[m].size(), 0.0);
      for (size_t s = 0; s < 2; ++s)
      {
         const auto &x = set.sweeps[s];
         for (size_t i = 0; i < samples; ++i)
            if (x[i] != 0.0f)
               for (size_t j = 0; j < h[s][m].size(); ++j)
                  expected[i + j + 17] += x[i] * h[s][m][j];
      }
      for (size_t i = 0; i < expected.size(); ++i)
         ASSERT_NEAR(r.channels[m][i], expected[i], 2e-5) << "microphone " << m << ", sample " << i;
   }
}

TEST(Simulate, LoopbackTakesItsPositionAndMicrophonesTheRest)
{
   std::vector<float> sweep(100, 0.0f), pulses(100, 0.0f);
   sweep[10] = 1.0f;
   pulses[20] = 1.0f;
   for (int position = 0; position <= 3; ++position)
   {
      SCOPED_TRACE(position);
      System system = Identity(1, 2);
      system.responses = {{{0.5}, {0.25}}};
      system.loopbackChannel = position;
      const Recording r = Simulate(OneChannel(sweep, pulses), system);
      ASSERT_EQ(r.channels.size(), position == 0 ? 2u : 3u);
      std::vector<float> expectedAt10;
      for (size_t c = 0; c < r.channels.size(); ++c)
      {
         if (static_cast<int>(c) + 1 == position)
         {
            EXPECT_EQ(r.channels[c][20], 1.0f);
            EXPECT_EQ(r.channels[c][10], 0.0f);
         }
         else
         {
            expectedAt10.push_back(r.channels[c][10]);
            EXPECT_EQ(r.channels[c][20], 0.0f);
         }
      }
      EXPECT_EQ(expectedAt10, (std::vector<float>{0.5f, 0.25f}));
   }
}

TEST(MakeRoomResponse, DirectSoundAndDecayingReflectionsFromTheSeed)
{
   lsg::SyntheticRoom room;
   room.seed = 7;
   room.directDelaySamples = 300.4;
   room.directGain = 0.8;
   room.reflectionCount = 12;
   room.reflectionGain = 0.5;
   room.rt60Seconds = 0.2;
   room.lengthSeconds = 0.1;
   const std::vector<double> h = lsg::MakeRoomResponse(room, kRateHz);
   ASSERT_EQ(static_cast<double>(h.size()), std::ceil(300.4 + 0.1 * kRateHz));
   // The direct sound: the gain times the sinc at its delay (no reflection within 1 ms).
   for (int n = 298; n <= 303; ++n)
      EXPECT_NEAR(h[static_cast<size_t>(n)], 0.8 * Sinc(n - 300.4), 2e-3) << n;
   // Past the direct sound nothing exceeds the decay envelope (20 % for neighbouring
   // reflections' ringing), and the reflections are there.
   double loudest = 0.0;
   for (size_t n = 300 + 48 + 10; n < h.size(); ++n)
   {
      const double t = (static_cast<double>(n) - 300.4) / kRateHz;
      const double envelope = 0.5 * std::pow(10.0, -3.0 * t / 0.2);
      ASSERT_LE(std::fabs(h[n]), 1.2 * envelope + 1e-4) << n;
      loudest = std::max(loudest, std::fabs(h[n]));
   }
   EXPECT_GT(loudest, 0.05);

   EXPECT_EQ(lsg::MakeRoomResponse(room, kRateHz), h);
   room.seed = 8;
   EXPECT_NE(lsg::MakeRoomResponse(room, kRateHz), h);
}

// A million reflections (what the description allows) carry the energy the model
// gives them: with gains g = G·u·10^(−3t/T), u uniform in [0.3, 1) and t uniform in
// [t0, L], E[g²] = G²·E[u²]·E[10^(−6t/T)], E[u²] = (1 − 0.3³) / (3·0.7) and
// E[10^(−6t/T)] = T / (6·ln 10·(L − t0)) · (10^(−6·t0/T) − 10^(−6·L/T)). Their random
// signs leave the cross terms at zero on average: with about 40 reflections a sample,
// each overlaps some 40 others' worth of energy, so the sum of N strong ones strays by
// about sqrt(40 / N) (1.5 % for the 200 000 of the first 0.1 s).
TEST(MakeRoomResponse, AMillionReflectionsCarryTheModelsEnergy)
{
   lsg::SyntheticRoom room;
   room.seed = 3;
   room.directDelaySamples = 0.0;
   room.directGain = 0.0;
   room.reflectionCount = 1000000;
   room.reflectionGain = 0.5;
   room.rt60Seconds = 0.5;
   room.lengthSeconds = 0.5;
   const std::vector<double> h = lsg::MakeRoomResponse(room, kRateHz);
   const double t0 = 0.001, L = 0.5, T = 0.5, G = 0.5;
   const double u2 = (1.0 - 0.027) / 2.1;
   const double decay2 = T / (6.0 * std::log(10.0) * (L - t0)) * (std::pow(10.0, -6.0 * t0 / T) - std::pow(10.0, -6.0 * L / T));
   // Each reflection's interpolator keeps Σ taps² within 0.5 % of the sinc's 1 (a reflection
   // near the response's end loses its taps past it: a few in a thousand at most).
   const double expected = 1e6 * G * G * u2 * decay2;
   const double energy = std::inner_product(h.begin(), h.end(), h.begin(), 0.0);
   EXPECT_NEAR(energy / expected, 1.0, 0.05);
   // The decay: the energy after 0.25 s against that before, the ratio of the two
   // integrals of 10^(−6t/T) (each sum strays by about 2 %).
   const auto band = [&h](double from, double to) {
      double e = 0.0;
      for (size_t n = static_cast<size_t>(from * kRateHz); n < static_cast<size_t>(to * kRateHz); ++n)
         e += h[n] * h[n];
      return e;
   };
   const auto integral = [T](double a, double b) { return std::pow(10.0, -6.0 * a / T) - std::pow(10.0, -6.0 * b / T); };
   const double ratio = integral(0.25, 0.5) / integral(0.001, 0.25);
   EXPECT_NEAR(band(0.25, 0.5) / band(0.001, 0.25), ratio, 0.1 * ratio);
}

// A room that would take hours to make, or whose gains would overflow the recording.
TEST(MakeRoomResponse, RefusesRoomsNoRealSystemHas)
{
   const struct
   {
      lsg::SyntheticRoom room;
      const char *reason;
   } cases[] = {
      {{1, 1e9, 1.0, 0, 0.5, 0.3, 0.1}, "(a direct sound delayed by 1000000000 samples and 0.1 s after it) lasts 20833.43333 s"},
      {{1, 0.0, 1.0, 0, 0.5, 0.3, 90.0}, "lasts 90 s (4320000 samples), more than the 60 s a response may last"},
      {{1, 0.0, 1e300, 0, 0.5, 0.3, 0.1}, "the direct sound's gain must lie between -1000 and 1000, not 1e+300"},
      {{1, 0.0, 1.0, 3, -2e3, 0.3, 0.1}, "the reflections' gain must lie between -1000 and 1000, not -2000"},
   };
   for (const auto &c : cases)
   {
      try
      {
         lsg::MakeRoomResponse(c.room, kRateHz);
         ADD_FAILURE() << "accepted: " << c.reason;
      }
      catch (const lsg::SimulationError &e)
      {
         EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
      }
   }
}

struct BadSystem
{
   const char *name;
   void (*spoil)(PlayedSet &, System &);
   const char *reason;
};

class SimulateRefuses : public ::testing::TestWithParam<BadSystem>
{
};

TEST_P(SimulateRefuses, WithOneSentence)
{
   PlayedSet set = OneChannel(std::vector<float>(100, 0.0f), std::vector<float>(100, 0.0f));
   System system = Identity(1, 1);
   GetParam().spoil(set, system);
   try
   {
      Simulate(set, system);
      FAIL() << "accepted";
   }
   catch (const lsg::SimulationError &e)
   {
      EXPECT_NE(std::string(e.what()).find(GetParam().reason), std::string::npos) << e.what();
   }
}

const BadSystem kBadSystems[] = {
   {"NoRate", [](PlayedSet &s, System &) { s.rateHz = 0.0; }, "rate must be a positive number of hertz, not 0"},
   {"NoSweep", [](PlayedSet &s, System &y) { s.sweeps.clear(); y.loudspeakers.clear(); }, "at least one sweep channel"},
   {"SpeakerCount", [](PlayedSet &, System &y) { y.loudspeakers.resize(2); }, "1 sweep channels, 2 loudspeakers"},
   {"NoMicrophone", [](PlayedSet &, System &y) { y.microphones.clear(); }, "at least one microphone"},
   {"NanSample", [](PlayedSet &s, System &) { s.sweeps[0][5] = NAN; }, "sweep channel 1 has a sample that is not a finite number"},
   {"InfPulse", [](PlayedSet &s, System &) { s.pulses[7] = INFINITY; }, "pulses channel has a sample that is not a finite number (inf at sample 7)"},
   {"NanA2", [](PlayedSet &, System &y) { y.loudspeakers[0].a2 = NAN; }, "loudspeaker 1's a2 must be a finite number"},
   {"NoiseUp", [](PlayedSet &, System &y) { y.microphones[0].noiseDbfs = INFINITY; }, "microphone 1's noise must be a finite level"},
   {"NegativeRumble", [](PlayedSet &, System &y) { y.microphones[0].rumbleHz = -1.0; }, "rumble frequency must not be negative, not -1"},
   {"Rows", [](PlayedSet &, System &y) { y.responses = {{{1.0}}, {{1.0}}}; }, "one row per loudspeaker: 1 loudspeakers, 2 rows"},
   {"Columns", [](PlayedSet &, System &y) { y.responses = {{{1.0}, {1.0}}}; }, "one per microphone: 1 microphones, 2 responses"},
   {"EmptyResponse", [](PlayedSet &, System &y) { y.responses = {{{}}}; }, "to microphone 1 must have at least one sample"},
   {"NanResponse", [](PlayedSet &, System &y) { y.responses = {{{1.0, NAN}}}; }, "not a finite number (nan at sample 1)"},
   {"NegativeLatency", [](PlayedSet &, System &y) { y.latencySamples = -0.5; }, "latency must not be negative, not -0.5 samples"},
   {"InfLatency", [](PlayedSet &, System &y) { y.latencySamples = INFINITY; }, "latency must be a finite number"},
   {"Drift", [](PlayedSet &, System &y) { y.driftPpm = 1e5; }, "between -100000 and 100000 ppm, not 100000 ppm"},
   {"LoopbackPosition", [](PlayedSet &, System &y) { y.loopbackChannel = 3; }, "position from 1 to 2, not 3"},
   {"LoopbackNoPulses", [](PlayedSet &s, System &y) { s.pulses.clear(); y.loopbackChannel = 1; }, "needs a signal set with a pulses channel"},
   // Levels no real system has: each would overflow the recording or bury it.
   {"NoiseAboveFullScale", [](PlayedSet &, System &y) { y.microphones[0].noiseDbfs = 80.0; }, "microphone 1's noise must be at most 0 dBFS (full scale), not 80 dBFS"},
   {"RumbleAboveFullScale", [](PlayedSet &, System &y) { y.microphones[0].rumbleDbfs = 6.0; }, "microphone 1's rumble must be at most 0 dBFS (full scale), not 6 dBFS"},
   {"HugeA3", [](PlayedSet &, System &y) { y.loudspeakers[0].a3 = -1e300; }, "loudspeaker 1's a3 must lie between -100 and 100, not -1e+300"},
   {"HugeDcOffset", [](PlayedSet &, System &y) { y.microphones[0].dcOffset = 1e300; }, "microphone 1's DC offset must lie between -1 and 1, not 1e+300"},
   {"HugeResponse", [](PlayedSet &, System &y) { y.responses = {{{0.5, 1e300}}}; }, "to microphone 1 has a sample beyond ±1000 (1e+300 at sample 1)"},
   {"LongResponse", [](PlayedSet &, System &y) { y.responses = {{std::vector<double>(48000 * 61, 0.0)}}; }, "to microphone 1 lasts 61 s (2928000 samples), more than the 60 s a response may last"},
   // Recordings that would run for hours or not fit in memory are refused before
   // anything is allocated (a latency of 10^9 samples once grew to 17.8 GB).
   // ceil(10^9 + 100 + 1) samples at 48000 Hz.
   {"HoursOfLatency", [](PlayedSet &, System &y) { y.latencySamples = 1e9; }, "would last 20833.33544 s (a latency of 1000000000 samples, 100 played samples"},
   // 3000 s at 10^9 Hz: 3 × 10^12 samples of 8 bytes at least.
   {"BeyondTheMemory", [](PlayedSet &s, System &y) { s.rateHz = 1e9; y.latencySamples = 3e12; }, "GB of memory, more than the machine's"},
   {"OverflowingRecording", [](PlayedSet &s, System &y) { s.sweeps[0][3] = 3e38f; y.responses = {{{1000.0}}}; }, "the recording's channel 1 has a sample that is not a finite number (inf at sample 3)"},
};

INSTANTIATE_TEST_SUITE_P(BadInput, SimulateRefuses, ::testing::ValuesIn(kBadSystems),
                         [](const ::testing::TestParamInfo<BadSystem> &info) { return std::string(info.param.name); });

}

// A description's refusal is one short line however long or strange the text it
// quotes: a syntax error after a long token, long keys, keys and file names with
// newlines or bytes that are not UTF-8. (The JSON parser's own message once quoted the
// whole token: 614 bytes and more, as long as the file; then its excerpt of 240
// characters, each control byte written as 4: 620 bytes.)
struct QuotingCase
{
   const char *name;
   std::string text;
   const char *expected;   // part of the sentence
};

class ParseSystemQuotes : public ::testing::TestWithParam<QuotingCase>
{
};

TEST_P(ParseSystemQuotes, AShortExcerptOnOneLine)
{
   const QuotingCase &c = GetParam();
   try
   {
      lsg::ParseSystem(c.text, "SYSTEM.json", "/nonexistent", 1, kRateHz);
      FAIL() << "accepted";
   }
   catch (const lsg::SimulationError &e)
   {
      const std::string what = e.what();
      EXPECT_EQ(what.find('\n'), std::string::npos) << what;
      EXPECT_EQ(what.find('\r'), std::string::npos) << what;
      EXPECT_LT(what.size(), 400u) << what;
      EXPECT_NE(what.find(c.expected), std::string::npos) << what;
   }
}

INSTANTIATE_TEST_SUITE_P(
   LongAndStrangeTexts, ParseSystemQuotes,
   ::testing::Values(
      QuotingCase{"SyntaxErrorAfterALongToken", "{\"loudspeakers\": [" + std::string(5000, '\r') + "x]}",
                  "is not valid JSON: [json.exception.parse_error.101] parse error at line 1, column"},
      QuotingCase{"SyntaxErrorAfterControlBytes", "\"" + std::string(300, '\x7f'), "last read: '\"\\x7f\\x7f"},
      QuotingCase{"SyntaxErrorInALongString", "{\"" + std::string(100000, 'k') + "\" 1}", "column 100005"},
      QuotingCase{"LongUnknownKey", "{\"" + std::string(5000, 'k') + "\": 1}", "has an unknown key \"kkkk"},
      QuotingCase{"UnknownKeyWithANewline", "{\"a\\nb\": 1}", "unknown key \"a\\x0ab\""},
      QuotingCase{"KeyNotUtf8", "{\"a\xff\": 1}", "ill-formed UTF-8 byte; last read: '\"a\\xff'"},
      QuotingCase{"UnknownKeyInUtf8", "{\"R\xc3\xa4ume\": 1}", "unknown key \"R\xc3\xa4ume\""},
      QuotingCase{"LongWavName", "{\"responses\": [[{\"wav\": \"" + std::string(3000, 'w') + "\\n.wav\"}]]}",
                  "cannot read the impulse response '/nonexistent/www"}),
   [](const ::testing::TestParamInfo<QuotingCase> &info) { return std::string(info.param.name); });
