// The harmonic responses and the noise the analysis reports, against simulated systems
// with known answers: a polynomial loudspeaker's harmonic files through a pure delay
// (their band, their peak and their level from the file itself), which harmonics the
// noise hides, the noise a response file holds read from its own late part, and a
// burst of noise in one cycle's silence, which changes that cycle alone and is flagged.
#include "analysis_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <string>
#include <vector>

using namespace analysis_test;

namespace
{
// The polynomial y = x + a2 x² + a3 x³ driven at A (a sine): harmonic 2 at a2 A²/2,
// harmonic 3 at a3 A³/4; the deconvolution divides by the sweep's A, so its harmonic
// responses are band-limited impulses of a2 A/2 and a3 A²/4.
double HarmonicAmplitude(int order, double a2, double a3, double A)
{
   return order == 2 ? a2 * A / 2 : a3 * A * A / 4;
}

// The highest frequency at which the sweep still plays at full level: where its
// fade-out begins, f1 · 2^(t/P) at t = Ns − fade-out.
double FullLevelTopHz(const SetParams &p, const Excitation &e)
{
   const double fadeStart = static_cast<double>(e.sweepSamples) - p.fadeOutS * p.rateHz;
   return p.f1Hz * std::exp2(fadeStart / e.samplesPerOctave);
}

// The largest magnitude of the analytic signal of x (the envelope: whatever the
// harmonic's phase, a band-limited impulse of amplitude a over [lo, hi] reaches
// a · 2 (hi − lo) / fs there).
double EnvelopePeak(const std::vector<double> &x)
{
   const std::size_t n = 4 * x.size();
   const auto half = Dft(x, n);
   // The analytic signal: positive frequencies doubled, negative ones dropped.
   std::vector<std::complex<double>> spectrum(n, 0.0);
   spectrum[0] = half[0];
   for (std::size_t k = 1; k < half.size(); ++k)
      spectrum[k] = 2.0 * half[k];
   std::vector<std::complex<double>> analytic(n);
   fftw_plan plan = fftw_plan_dft_1d(static_cast<int>(n), reinterpret_cast<fftw_complex *>(spectrum.data()),
                                     reinterpret_cast<fftw_complex *>(analytic.data()), FFTW_BACKWARD, FFTW_ESTIMATE);
   fftw_execute(plan);
   fftw_destroy_plan(plan);
   double peak = 0;
   for (const auto &v : analytic)
      peak = std::max(peak, std::abs(v) / static_cast<double>(n));
   return peak;
}

double MeanSquareOf(const std::vector<float> &x, std::size_t from, std::size_t to)
{
   double sum = 0;
   for (std::size_t i = from; i < to; ++i)
      sum += static_cast<double>(x[i]) * x[i];
   return sum / static_cast<double>(to - from);
}

bool HasFlagFor(const AnalysisResult &r, const std::string &flag, int channel, int cycle, int mic, int order)
{
   for (const AnalysisFlag &f : r.flags)
      if (f.flag == flag && f.channel == channel && f.cycle == cycle && f.mic == mic && f.order == order)
         return true;
   return false;
}
}

// Through a pure delay a polynomial's H2 and H3 files hold their band and nothing else:
// under 1 % of their energy outside n·f1 … min(n·f2, fs/2); their envelope peaks at the
// amplitude times the band's share of the spectrum, 2 (top − n·f1) / fs, top where the
// sweep's full level ends; and their spectrum, read from the file, is the closed-form
// amplitude and agrees with level_db (relative to the fundamental 1 + 3 a3 A² / 4).
TEST(HarmonicResponses, HoldOnlyTheBandTheSweepExcitedAtTheirLevel)
{
   struct Case
   {
      double f1Hz, f2Hz;
   };
   for (const Case &c : {Case{50, 6000}, Case{40, 20000}})
   {
      SCOPED_TRACE(std::to_string(c.f1Hz) + "-" + std::to_string(c.f2Hz) + " Hz");
      SetParams p;
      p.f1Hz = c.f1Hz;
      p.f2Hz = c.f2Hz;
      const Set set = MakeSet(p);
      lsg::System system = IdentitySystem(1, 1);
      const double a2 = 0.02, a3 = 0.01, A = p.amplitude;
      system.loudspeakers[0].a2 = a2;
      system.loudspeakers[0].a3 = a3;
      system.latencySamples = 37.3;
      AnalysisOptions options;
      options.latencySamples = system.latencySamples;
      const AnalysisResult r = Measured(set, system, options);
      ASSERT_EQ(r.irs.size(), 1u);
      const IrResult &ir = r.irs[0];
      ASSERT_GE(ir.harmonics.size(), 2u);
      const double fundamental = 1 + 3 * a3 * A * A / 4;
      const double top = std::min(FullLevelTopHz(p, set.excitation), 0.5 * p.rateHz);
      for (int n = 2; n <= 3; ++n)
      {
         SCOPED_TRACE("H" + std::to_string(n));
         const HarmonicResult &h = ir.harmonics[static_cast<std::size_t>(n - 2)];
         ASSERT_EQ(h.order, n);
         const std::vector<double> file = Doubles(h.ir);
         const std::size_t size = 4 * file.size();
         const auto H = Dft(file, size);
         const double binHz = p.rateHz / static_cast<double>(size);
         double inside = 0, outside = 0;
         for (std::size_t k = 0; k < H.size(); ++k)
         {
            const double f = static_cast<double>(k) * binHz;
            (f < n * p.f1Hz || f > std::min(n * p.f2Hz, 0.5 * p.rateHz) ? outside : inside) += std::norm(H[k]);
         }
         EXPECT_LT(outside / (inside + outside), 0.01);

         const double amplitude = HarmonicAmplitude(n, a2, a3, A);
         const double expectedPeak = amplitude * 2 * (top - n * p.f1Hz) / p.rateHz;
         EXPECT_NEAR(20 * std::log10(EnvelopePeak(file) / expectedPeak), 0.0, 1.5);

         // The file's level at output frequency n·f, where both f and n·f are at full level.
         int checked = 0;
         for (std::size_t i = 0; i < h.freqHz.size(); ++i)
         {
            const double F = n * h.freqHz[i];
            if (h.freqHz[i] < 2 * p.f1Hz || F > top / std::exp2(1.0 / 3))
               continue;
            const std::vector<double> level = SmoothedDb(file, size, p.rateHz, F, F);
            ASSERT_EQ(level.size(), 1u);
            EXPECT_NEAR(level[0], 20 * std::log10(amplitude), 1.0) << "at " << F << " Hz";
            EXPECT_NEAR(level[0], h.levelDb[i] + 20 * std::log10(fundamental), 1.0) << "at " << F << " Hz";
            ++checked;
         }
         EXPECT_GT(checked, 12);
      }
   }
}

// With noise at the microphone: a loudspeaker without distortion gets every harmonic
// flagged below the noise, a polynomial of the 3rd degree its H4 and H5 (it makes none)
// but not its H2 and H3, each flag naming its harmonic.
TEST(HarmonicNoise, BelowTheNoiseWhereTheNoiseHidesThem)
{
   struct Case
   {
      const char *what;
      double a2, a3;
      std::vector<bool> below;   // H2 … H5
   };
   for (const Case &c : {Case{"no distortion", 0, 0, {true, true, true, true}},
                         Case{"a cubic", 0.02, 0.01, {false, false, true, true}}})
   {
      SCOPED_TRACE(c.what);
      SetParams p;
      const Set set = MakeSet(p);
      lsg::System system = IdentitySystem(1, 1);
      system.loudspeakers[0].a2 = c.a2;
      system.loudspeakers[0].a3 = c.a3;
      system.microphones[0].noiseDbfs = -70;
      const AnalysisResult r = Measured(set, system);
      ASSERT_EQ(r.irs.size(), 1u);
      const IrResult &ir = r.irs[0];
      ASSERT_EQ(ir.harmonics.size(), 4u);
      for (std::size_t k = 0; k < 4; ++k)
      {
         const HarmonicResult &h = ir.harmonics[k];
         SCOPED_TRACE("H" + std::to_string(h.order));
         EXPECT_EQ(h.belowNoise, c.below[k]);
         EXPECT_EQ(HasFlagFor(r, "harmonic_below_noise", 1, 1, 1, h.order), c.below[k]);
      }
   }
}

// The noise curve of a harmonic that is noise alone: its level curve lies on it (the
// median difference within 1.5 dB: a sixth of an octave of noise spreads by a few dB at
// the lowest points), for every order.
TEST(HarmonicNoise, TheLevelOfNoiseAloneLiesOnTheNoiseCurve)
{
   SetParams p;
   const Set set = MakeSet(p);
   lsg::System system = IdentitySystem(1, 1);
   system.microphones[0].noiseDbfs = -70;
   const AnalysisResult r = Measured(set, system);
   for (const HarmonicResult &h : r.irs.at(0).harmonics)
   {
      SCOPED_TRACE("H" + std::to_string(h.order));
      ASSERT_EQ(h.noiseDb.size(), h.levelDb.size());
      std::vector<double> difference;
      for (std::size_t i = 0; i < h.levelDb.size(); ++i)
         difference.push_back(h.levelDb[i] - h.noiseDb[i]);
      std::nth_element(difference.begin(), difference.begin() + difference.size() / 2, difference.end());
      EXPECT_NEAR(difference[difference.size() / 2], 0.0, 1.5);
      // And the file holds what the noise gives: its mean square near the noise's.
      EXPECT_NEAR(10 * std::log10(h.meanSquare / h.noiseMeanSquare), 0.0, 1.0);
   }
}

// The noise a response reports is what its file holds: the mean square of the file's
// own second half (the identity's impulse is long gone there) within 1 dB for white noise
// on bands of several widths, for each of three identical cycles.
TEST(ResponseNoise, ReportedNoiseIsWhatTheFileHoldsInItsLatePart)
{
   struct Case
   {
      const char *what;
      double f1Hz, f2Hz, noiseDbfs;
   };
   for (const Case &c : {Case{"white, 40 Hz-20 kHz", 40, 20000, -60}, Case{"white, 50 Hz-6 kHz", 50, 6000, -60},
                         Case{"white, 20 Hz-20 kHz", 20, 20000, -75}})
   {
      SCOPED_TRACE(c.what);
      SetParams p;
      p.f1Hz = c.f1Hz;
      p.f2Hz = c.f2Hz;
      p.repetitions = 3;
      const Set set = MakeSet(p);
      lsg::System system = IdentitySystem(1, 1);
      system.microphones[0].noiseDbfs = c.noiseDbfs;
      const AnalysisResult r = Measured(set, system);
      ASSERT_EQ(r.irs.size(), 3u);
      for (const IrResult &ir : r.irs)
      {
         SCOPED_TRACE(ir.cycle);
         const double held = MeanSquareOf(ir.ir, ir.ir.size() / 2, ir.ir.size());
         EXPECT_NEAR(10 * std::log10(ir.noiseMeanSquare / held), 0.0, 1.0);
         double peak = 0;
         for (float v : ir.ir)
            peak = std::max(peak, static_cast<double>(std::fabs(v)));
         EXPECT_NEAR(ir.peakToNoiseDb, 10 * std::log10(peak * peak / held), 1.0);
      }
   }
}

// A burst of noise in the late silence of cycle 1 of three: cycles 2 and 3 come out as
// without it, to far below their noise, with the same peak-to-noise; cycle 1 alone is
// flagged, by a sentence naming its channel, cycle and microphone.
TEST(ResponseNoise, ABurstInOneCycleChangesNoOtherAndIsFlaggedInItsOwn)
{
   SetParams p;
   p.repetitions = 3;
   p.silenceS = 1.0;
   const Set set = MakeSet(p);
   lsg::System system = IdentitySystem(1, 1);
   system.microphones[0].noiseDbfs = -80;
   const Recording clean = lsg::Simulate(set.played, system);
   Recording burst = clean;
   // 20 ms of a 1 kHz tone up to −20 dBFS under a Hann window (so that its switching
   // puts nothing far below 1 kHz through the recording's high-pass into the next
   // cycle), 0.8 of the way into cycle 1's silence.
   const int64_t at = set.excitation.sweepSamples + static_cast<int64_t>(0.8 * static_cast<double>(set.excitation.silenceSamples));
   const int64_t length = static_cast<int64_t>(0.02 * p.rateHz);
   for (int64_t i = 0; i < length; ++i)
   {
      const double t = static_cast<double>(i);
      burst.channels[0][static_cast<std::size_t>(at + i)] += static_cast<float>(
         0.1 * (0.5 - 0.5 * std::cos(2 * kPi * t / static_cast<double>(length))) * std::sin(2 * kPi * 1000 * t / p.rateHz));
   }
   Recording a = clean, b = burst;
   const AnalysisResult without = Analyze(set.excitation, a, AnalysisOptions());
   const AnalysisResult with = Analyze(set.excitation, b, AnalysisOptions());
   ASSERT_EQ(with.irs.size(), 3u);
   for (std::size_t j = 1; j < 3; ++j)
   {
      SCOPED_TRACE(j + 1);
      const std::vector<float> &x = without.irs[j].ir, &y = with.irs[j].ir;
      double peak = 0, change = 0;
      for (std::size_t i = 0; i < x.size(); ++i)
      {
         peak = std::max(peak, static_cast<double>(std::fabs(x[i])));
         change = std::max(change, static_cast<double>(std::fabs(x[i] - y[i])));
      }
      EXPECT_LT(20 * std::log10(std::max(change, 1e-30) / peak), -120.0);
      EXPECT_NEAR(with.irs[j].peakToNoiseDb, without.irs[j].peakToNoiseDb, 0.01);
   }
   int bursts = 0;
   for (const AnalysisFlag &f : with.flags)
      if (f.flag == "noise_burst")
      {
         ++bursts;
         EXPECT_EQ(f.channel, 1);
         EXPECT_EQ(f.cycle, 1);
         EXPECT_EQ(f.mic, 1);
         for (const char *part : {"channel 1", "cycle 1", "microphone 1"})
            EXPECT_NE(f.message.find(part), std::string::npos) << f.message;
      }
   EXPECT_EQ(bursts, 1);
   for (const AnalysisFlag &f : without.flags)
      EXPECT_NE(f.flag, "noise_burst");
}
