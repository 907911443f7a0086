// The measurement analysis on simulated recordings with fixed seeds, every figure
// against what the simulated system is known to be: identity, a room with noise,
// latency and drift, DC and rumble, a polynomial's harmonics at three levels, and eight
// loudspeakers at two microphones.
#include "analysis_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <functional>
#include <tuple>

using namespace lsg;

using namespace analysis_test;

namespace
{
double Largest(const std::vector<double> &v)
{
   return *std::max_element(v.begin(), v.end());
}
double Smallest(const std::vector<double> &v)
{
   return *std::min_element(v.begin(), v.end());
}

// Largest |a − b| of two equally long level curves.
double LargestDifference(const std::vector<double> &a, const std::vector<double> &b)
{
   double worst = 0;
   for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
      worst = std::max(worst, std::fabs(a[i] - b[i]));
   return worst;
}
}

TEST(AnalysisIdentity, UnitImpulseFlatAndQuietForEverySweepType)
{
   for (int type : {kLinearSweep, kLogSweep, kPinkSweep})
   {
      SCOPED_TRACE(type);
      SetParams p;
      p.sweepType = type;
      const Set set = MakeSet(p);
      const AnalysisResult r = Measured(set, IdentitySystem(1, 1));
      ASSERT_EQ(r.irs.size(), 1u);
      const std::vector<double> h = Doubles(r.irs[0].ir);
      ASSERT_EQ(static_cast<int64_t>(h.size()), set.excitation.silenceSamples);
      // A unit impulse as seen through the result's gentle causal low edge two octaves
      // below the band (its own response starts at 1 − 0.1 %, then a slow tail).
      EXPECT_NEAR(h[0], 1.0, 5e-3);
      double rest = 0;
      for (std::size_t i = 1; i < h.size(); ++i)
         rest = std::max(rest, std::fabs(h[i]));
      EXPECT_LT(rest, 1e-2);
      const std::vector<double> db = MagnitudeDb(h, p.rateHz, 2 * p.f1Hz, p.f2Hz / 2);
      EXPECT_LT(Largest(db), 0.01);
      EXPECT_GT(Smallest(db), -0.01);
      EXPECT_GE(r.irs[0].peakToNoiseDb, 100.0);
      EXPECT_FALSE(r.irs[0].inverted);
   }
}

// A synthetic room at 1 m or so (direct sound 143.3 samples late, reflections for 0.2 s)
// with −80 dBFS of noise.
lsg::SyntheticRoom TestRoom()
{
   lsg::SyntheticRoom room;
   room.seed = 7;
   room.directDelaySamples = 143.3;
   room.directGain = 0.8;
   room.reflectionCount = 60;
   room.reflectionGain = 0.4;
   room.rt60Seconds = 0.15;
   room.lengthSeconds = 0.2;
   return room;
}

TEST(AnalysisRoom, MagnitudeAndDirectSoundOfAKnownRoomWithNoise)
{
   SetParams p;
   const Set set = MakeSet(p);
   const lsg::SyntheticRoom room = TestRoom();
   lsg::System system = IdentitySystem(1, 1);
   system.responses = {{lsg::MakeRoomResponse(room, p.rateHz)}};
   system.microphones[0].noiseDbfs = -80;
   system.seed = 11;
   const AnalysisResult r = Measured(set, system);
   const std::vector<double> h = Doubles(r.irs[0].ir);
   const std::size_t n = h.size();
   const std::vector<double> measured = SmoothedDb(h, n, p.rateHz, 2 * p.f1Hz, p.f2Hz / 2);
   const std::vector<double> truth = SmoothedDb(system.responses[0][0], n, p.rateHz, 2 * p.f1Hz, p.f2Hz / 2);
   EXPECT_LT(LargestDifference(measured, truth), 0.1);
   EXPECT_NEAR(PeakPosition(h), room.directDelaySamples, 0.1);
}

// The pulses through a loopback give latency and drift; the impulse response after
// compensation is that of the identity again, and without compensation it is not.
TEST(AnalysisTiming, LatencyAndDriftFromTheLoopbackPulses)
{
   SetParams p;
   p.repetitions = 3;
   p.pulses = true;
   const Set set = MakeSet(p);
   for (double ppm : {0.0, 50.0, -50.0, 200.0, -200.0})
   {
      SCOPED_TRACE(ppm);
      lsg::System system = IdentitySystem(1, 1);
      system.latencySamples = 1234.37;
      system.driftPpm = ppm;
      system.loopbackChannel = 2;
      AnalysisOptions options;
      options.loopback = 2;
      const AnalysisResult r = Measured(set, system, options);
      ASSERT_TRUE(r.latencySamples && r.driftPpm);
      EXPECT_NEAR(*r.latencySamples, 1234.37, 0.01);
      EXPECT_NEAR(*r.driftPpm, ppm, 0.01);
      ASSERT_EQ(r.pulses.size(), 3u);
      ASSERT_EQ(r.irs.size(), 3u);
      for (const IrResult &ir : r.irs)
      {
         SCOPED_TRACE(ir.cycle);
         const std::vector<double> h = Doubles(ir.ir);
         const std::vector<double> db = MagnitudeDb(h, p.rateHz, 2 * p.f1Hz, p.f2Hz / 2);
         EXPECT_LT(std::max(Largest(db), -Smallest(db)), 0.01);
         EXPECT_NEAR(PeakPosition(h), 0.0, 0.01);
      }
      if (ppm == 200.0)
      {
         // The same recording, deconvolved on the recording's own clock: the last cycle
         // lands samples off and its magnitude is no longer flat.
         options.compensateDrift = false;
         const AnalysisResult raw = Measured(set, system, options);
         const std::vector<double> h = Doubles(raw.irs.back().ir);
         const std::vector<double> db = MagnitudeDb(h, p.rateHz, 2 * p.f1Hz, p.f2Hz / 2);
         EXPECT_GT(std::max(Largest(db), -Smallest(db)), 0.1);
         EXPECT_GT(std::fabs(PeakPosition(h)), 0.2);
      }
   }
}

// The recording starts half a second before the signal, as a real one does (a DC offset
// or rumble there from the first recorded sample on).
bool HasFlag(const AnalysisResult &r, const std::string &flag)
{
   return std::any_of(r.flags.begin(), r.flags.end(), [&](const AnalysisFlag &f) { return f.flag == flag; });
}

// The noise a response reports is the noise it holds: with noise of −40 dBFS (far above
// the low edge's tail), the mean square of the response's own second half, where the
// identity's impulse is long gone, within 1.5 dB of the reported figure, for every sweep
// type (the stretch measured is short: about 0.3 dB of chance, and for the log sweep up
// to 0.6 dB low for the top of the sweep it misses). The stretch beyond the response's
// window reads 8 to 14 dB low there. The harmonics of a system without distortion are
// then below the noise.
TEST(AnalysisNoise, ReportedNoiseIsWhatTheResponseHolds)
{
   for (int type : {kLinearSweep, kLogSweep, kPinkSweep})
   {
      SCOPED_TRACE(type);
      SetParams p;
      p.sweepType = type;
      const Set set = MakeSet(p);
      lsg::System system = IdentitySystem(1, 1);
      system.microphones[0].noiseDbfs = -40;
      const AnalysisResult r = Measured(set, system);
      ASSERT_EQ(r.irs.size(), 1u);
      const IrResult &ir = r.irs[0];
      double held = 0;
      const std::size_t from = ir.ir.size() / 2;
      for (std::size_t i = from; i < ir.ir.size(); ++i)
         held += static_cast<double>(ir.ir[i]) * ir.ir[i];
      held /= static_cast<double>(ir.ir.size() - from);
      EXPECT_NEAR(10 * std::log10(ir.noiseMeanSquare), 10 * std::log10(held), 1.5);
      for (const HarmonicResult &h : ir.harmonics)
         EXPECT_TRUE(h.belowNoise) << "harmonic " << h.order;
   }
}

// The flags a recording asks for, each from one change to an otherwise clean recording
// of three cycles with pulses through a loopback, and none without the change.
TEST(AnalysisFlags, EachRaisedByWhatItNamesAndNoneOtherwise)
{
   SetParams p;
   p.repetitions = 3;
   p.pulses = true;
   const Set set = MakeSet(p);
   lsg::System system = IdentitySystem(1, 1);
   system.latencySamples = 300;
   system.loopbackChannel = 2;
   const Recording clean = lsg::Simulate(set.played, system);
   const int64_t cycle = set.excitation.cycleSamples, pulse = set.excitation.pulseSamples;
   const int64_t secondPulse = 300 + cycle + set.excitation.pulseOffset;
   ASSERT_LT(secondPulse + pulse + 2, static_cast<int64_t>(clean.channels[1].size()));
   struct Case
   {
      const char *flag;   // nullptr: none
      std::function<void(Recording &, AnalysisOptions &)> change;
   };
   const std::vector<Case> cases = {
      {nullptr, [](Recording &, AnalysisOptions &) {}},
      {"clipping", [](Recording &rec, AnalysisOptions &) { std::fill_n(rec.channels[0].begin() + 1000, 3, 1.0f); }},
      {"ir_longer_than_silence", [&](Recording &, AnalysisOptions &o) { o.irLengthS = p.silenceS + 0.1; }},
      // The middle pulse two samples late: off the line through the others.
      {"pulse_misplaced",
       [&](Recording &rec, AnalysisOptions &) {
          std::vector<float> &loop = rec.channels[1];
          std::copy_backward(loop.begin() + secondPulse - 8, loop.begin() + secondPulse + pulse + 8,
                             loop.begin() + secondPulse + pulse + 10);
          std::fill_n(loop.begin() + secondPulse - 8, 2, 0.0f);
       }},
      {"pulse_missing",
       [&](Recording &rec, AnalysisOptions &) {
          std::fill_n(rec.channels[1].begin() + secondPulse - 8, pulse + 16, 0.0f);
       }},
   };
   for (const Case &c : cases)
   {
      SCOPED_TRACE(c.flag ? c.flag : "none");
      Recording rec = clean;
      AnalysisOptions options;
      options.loopback = 2;
      c.change(rec, options);
      const AnalysisResult r = Analyze(set.excitation, rec, options);
      for (const char *flag : {"clipping", "ir_longer_than_silence", "pulse_misplaced", "pulse_missing"})
         EXPECT_EQ(HasFlag(r, flag), c.flag && std::string(c.flag) == flag) << flag;
      for (const AnalysisFlag &f : r.flags)
         EXPECT_EQ(f.message.find('\n'), std::string::npos) << f.message;
   }
}

// With one pulse the drift comes from the repetitions' responses; with one repetition as
// well it is 0 and flagged.
TEST(AnalysisTiming, OnePulseGivesTheDriftFromTheRepetitions)
{
   SetParams p;
   p.repetitions = 3;
   p.pulses = true;
   Set set = MakeSet(p);
   // The loopback returns the first cycle's pulse only.
   std::fill(set.played.pulses.begin() + set.excitation.cycleSamples, set.played.pulses.end(), 0.0f);
   lsg::System system = IdentitySystem(1, 1);
   system.latencySamples = 1234.37;
   system.driftPpm = 50;
   system.loopbackChannel = 2;
   AnalysisOptions options;
   options.loopback = 2;
   const AnalysisResult r = Measured(set, system, options);
   ASSERT_TRUE(r.latencySamples && r.driftPpm);
   EXPECT_NEAR(*r.driftPpm, 50.0, 0.05);
   EXPECT_NEAR(*r.latencySamples, 1234.37, 0.01);
   EXPECT_TRUE(HasFlag(r, "drift_from_responses"));
   EXPECT_EQ(std::count_if(r.flags.begin(), r.flags.end(), [](const AnalysisFlag &f) { return f.flag == "pulse_missing"; }), 2);
   for (const IrResult &ir : r.irs)
      EXPECT_NEAR(PeakPosition(Doubles(ir.ir)), 0.0, 0.02);

   p.repetitions = 1;
   const Set single = MakeSet(p);
   system.driftPpm = 0;
   const AnalysisResult one = Measured(single, system, options);
   ASSERT_TRUE(one.driftPpm);
   EXPECT_EQ(*one.driftPpm, 0.0);
   EXPECT_TRUE(HasFlag(one, "drift_not_measured"));
   EXPECT_NEAR(*one.latencySamples, 1234.37, 0.01);
}

TEST(AnalysisRobustness, DcOffsetAndRumbleHardlyChangeTheMagnitude)
{
   SetParams p;
   const Set set = MakeSet(p);
   lsg::System system = IdentitySystem(1, 1);
   system.responses = {{lsg::MakeRoomResponse(TestRoom(), p.rateHz)}};
   system.latencySamples = 0.5 * p.rateHz;
   AnalysisOptions options;
   options.latencySamples = system.latencySamples;
   const std::vector<double> clean =
      MagnitudeDb(Doubles(Measured(set, system, options).irs[0].ir), p.rateHz, 2 * p.f1Hz, p.f2Hz / 2);
   struct Case
   {
      const char *what;
      double dc, rumbleDbfs, limitDb;
   };
   for (const Case &c : {Case{"DC offset 0.01", 0.01, -INFINITY, 0.05}, Case{"rumble -20 dBFS at f1/8", 0.0, -20.0, 0.3}})
   {
      SCOPED_TRACE(c.what);
      lsg::System disturbed = system;
      disturbed.microphones[0].dcOffset = c.dc;
      disturbed.microphones[0].rumbleDbfs = c.rumbleDbfs;
      disturbed.microphones[0].rumbleHz = p.f1Hz / 8;
      const std::vector<double> db =
         MagnitudeDb(Doubles(Measured(set, disturbed, options).irs[0].ir), p.rateHz, 2 * p.f1Hz, p.f2Hz / 2);
      EXPECT_LT(LargestDifference(db, clean), c.limitDb);
   }
}

// A recording that starts at the signal's first sample, with a rumble of −20 dBFS there
// from its first sample on (no lead-in in which the high-pass could settle), at f1/8 and
// at f1/2: |H| of the known room over [2 f1, f2/2] is that of the same recording without
// the rumble within 0.3 dB, and that of the same recording with the rumble's past in
// front of it as a half-second lead-in within 0.01 dB; the rumble taken out is said.
TEST(AnalysisRobustness, RumbleFromTheFirstRecordedSampleHardlyChangesTheMagnitude)
{
   SetParams p;
   const Set set = MakeSet(p);
   lsg::System system = IdentitySystem(1, 1);
   system.responses = {{lsg::MakeRoomResponse(TestRoom(), p.rateHz)}};
   const auto analysed = [&](Recording rec, double latency) {
      AnalysisOptions options;
      options.latencySamples = latency;
      return Analyze(set.excitation, rec, options);
   };
   const auto magnitude = [&](const AnalysisResult &r) {
      return MagnitudeDb(Doubles(r.irs[0].ir), p.rateHz, 2 * p.f1Hz, p.f2Hz / 2);
   };
   const AnalysisResult cleanResult = analysed(lsg::Simulate(set.played, system), 0.0);
   EXPECT_FALSE(HasFlag(cleanResult, "rumble_removed"));
   const std::vector<double> clean = magnitude(cleanResult);
   for (double rumbleHz : {p.f1Hz / 8, p.f1Hz / 2})
   {
      SCOPED_TRACE(testing::Message() << "rumble at " << rumbleHz << " Hz");
      lsg::System disturbed = system;
      const double amplitude = 0.1;   // −20 dBFS peak
      disturbed.microphones[0].rumbleHz = rumbleHz;
      disturbed.microphones[0].rumbleDbfs = 20 * std::log10(amplitude);
      const Recording fromFirstSample = lsg::Simulate(set.played, disturbed);
      const AnalysisResult r = analysed(fromFirstSample, 0.0);
      EXPECT_TRUE(HasFlag(r, "rumble_removed"));
      const std::vector<double> db = magnitude(r);
      EXPECT_LT(LargestDifference(db, clean), 0.3);

      // The same rumble as it was before the recording began, written out, in front.
      Recording withPast = fromFirstSample;
      const std::size_t lead = static_cast<std::size_t>(0.5 * p.rateHz);
      std::vector<float> past(lead);
      for (std::size_t i = 0; i < lead; ++i)
         past[i] = static_cast<float>(
            amplitude * std::sin(2 * kPi * rumbleHz * (static_cast<double>(i) - static_cast<double>(lead)) / p.rateHz));
      withPast.channels[0].insert(withPast.channels[0].begin(), past.begin(), past.end());
      EXPECT_LT(LargestDifference(db, magnitude(analysed(withPast, static_cast<double>(lead)))), 0.01);
   }
}

// Without a loopback or a latency, the first cycle's arrival is found as well with a
// rumble of −20 dBFS at f1/8 from the first recorded sample: 37 samples of path delay.
TEST(AnalysisRobustness, OnsetFoundWithARumbleFromTheFirstRecordedSample)
{
   SetParams p;
   const Set set = MakeSet(p);
   lsg::System system = IdentitySystem(1, 1);
   std::vector<double> path(38, 0.0);
   path[37] = 0.7;
   system.responses = {{path}};
   system.microphones[0].rumbleHz = p.f1Hz / 8;
   system.microphones[0].rumbleDbfs = -20;
   const AnalysisResult r = Measured(set, system, lsg::TimingFromRecording());
   EXPECT_EQ(r.timingReference, "onset");
   ASSERT_TRUE(r.onsetSamples);
   EXPECT_NEAR(*r.onsetSamples, 37.0, 0.01);
}

// With a rumble of −20 dBFS at f1/2 from the first recorded sample over −90 dBFS of
// noise, the peak-to-noise reported is what the response file holds: its peak over the
// mean square of its own second half, where the identity's impulse is long gone, within
// 1.5 dB (as for noise alone, AnalysisNoise.ReportedNoiseIsWhatTheResponseHolds).
TEST(AnalysisRobustness, PeakToNoiseWithARumbleIsWhatTheResponseHolds)
{
   SetParams p;
   const Set set = MakeSet(p);
   lsg::System system = IdentitySystem(1, 1);
   system.microphones[0].noiseDbfs = -90;
   system.microphones[0].rumbleHz = p.f1Hz / 2;
   system.microphones[0].rumbleDbfs = -20;
   system.seed = 3;
   const AnalysisResult r = Measured(set, system);
   ASSERT_EQ(r.irs.size(), 1u);
   const std::vector<float> &h = r.irs[0].ir;
   double peak = 0, late = 0;
   for (float v : h)
      peak = std::max(peak, static_cast<double>(v) * v);
   for (std::size_t i = h.size() / 2; i < h.size(); ++i)
      late += static_cast<double>(h[i]) * h[i];
   late /= static_cast<double>(h.size() - h.size() / 2);
   EXPECT_NEAR(r.irs[0].peakToNoiseDb, 10 * std::log10(peak / late), 1.5);
}

namespace
{
// The arrival of the direct sound as the band sees it: the delay d (samples) that
// maximises C(d) = Σ Re(H_k e^{iω_k d}) over the bins in [fromHz, toHz] of the DFT of h,
// on grids of 1/10, 1/100 and 1/1000 sample around the largest sample.
double BandArrival(const std::vector<double> &h, double rateHz, double fromHz, double toHz)
{
   const std::size_t n = h.size();
   const auto H = Dft(h, n);
   std::size_t at = 0;
   for (std::size_t i = 0; i < n; ++i)
      if (std::fabs(h[i]) > std::fabs(h[at]))
         at = i;
   auto correlation = [&](double d) {
      double c = 0;
      for (std::size_t k = 1; k < H.size(); ++k)
      {
         const double f = static_cast<double>(k) * rateHz / static_cast<double>(n);
         if (f >= fromHz && f <= toHz)
            c += (H[k] * std::polar(1.0, 2 * kPi * static_cast<double>(k) * d / static_cast<double>(n))).real() / f;
      }
      return c;
   };
   double best = static_cast<double>(at), bestValue = -INFINITY;
   for (double step : {0.1, 0.01, 0.001})
   {
      const double centre = best;
      for (int i = -20; i <= 20; ++i)
      {
         const double v = correlation(centre + i * step);
         if (v > bestValue)
         {
            bestValue = v;
            best = centre + i * step;
         }
      }
   }
   return best;
}
}

// A pure delay of 100 samples measured by a narrow log sweep: the direct sound, as the
// sweep's band sees it, arrives where the delay puts it (to 5 µs at 48 kHz and 10 µs at
// 96 kHz, what loudspeaker and subwoofer alignment needs), and |H| is flat.
TEST(AnalysisDirectSound, ArrivesWhereThePureDelayPutsItInANarrowBand)
{
   struct Case
   {
      double rateHz, f1Hz, f2Hz, toleranceS;
   };
   for (const Case &c : {Case{48000, 50, 3000, 5e-6}, Case{96000, 100, 2000, 10e-6}})
   {
      SCOPED_TRACE(testing::Message() << c.f1Hz << "-" << c.f2Hz << " Hz at " << c.rateHz << " Hz");
      SetParams p;
      p.rateHz = c.rateHz;
      p.f1Hz = c.f1Hz;
      p.f2Hz = c.f2Hz;
      const Set set = MakeSet(p);
      lsg::System system = IdentitySystem(1, 1);
      system.latencySamples = 100;
      const AnalysisResult r = Measured(set, system);
      ASSERT_EQ(r.irs.size(), 1u);
      const std::vector<double> h = Doubles(r.irs[0].ir);
      EXPECT_NEAR(BandArrival(h, c.rateHz, c.f1Hz, c.f2Hz), 100.0, c.toleranceS * c.rateHz);
      const std::vector<double> db = MagnitudeDb(h, c.rateHz, 2 * c.f1Hz, c.f2Hz / 2);
      EXPECT_LT(std::max(Largest(db), -Smallest(db)), 0.01);
   }
}

// White noise in the recording: the response holds it only where the sweep excited the
// system. Above the sweep's highest frequency, where the sweep has next to no energy,
// lies next to none of the response's noise (the spectrum of its second half, where the
// identity's impulse is long gone); inside [f1, f2] it is at most what a plain inverse
// 1/S leaves there, σ² (1/N) Σ_k 1/|S_k|² over the band's bins of both halves of an
// N-point DFT of the sweep (a regularised inverse leaves less, never more; 2 dB for the
// chance of a stretch of a quarter second).
TEST(AnalysisNoise, ResponseHoldsNoiseOnlyWhereTheSweepExcitedTheSystem)
{
   for (int type : {kLinearSweep, kLogSweep, kPinkSweep})
      for (double noiseDbfs : {-70.0, -90.0})
      {
         SCOPED_TRACE(testing::Message() << "sweep type " << type << ", noise " << noiseDbfs << " dBFS");
         SetParams p;
         p.sweepType = type;
         const Set set = MakeSet(p);
         lsg::System system = IdentitySystem(1, 1);
         system.microphones[0].noiseDbfs = noiseDbfs;
         system.seed = 5;
         const AnalysisResult r = Measured(set, system);
         ASSERT_EQ(r.irs.size(), 1u);
         const std::vector<double> h = Doubles(r.irs[0].ir);
         const std::vector<double> tail(h.begin() + static_cast<std::ptrdiff_t>(h.size() / 2), h.end());
         const std::size_t m = tail.size();
         const auto T = Dft(tail, m);
         double all = 0, above = 0, inBand = 0;
         for (std::size_t k = 1; k < T.size(); ++k)
         {
            const double f = static_cast<double>(k) * p.rateHz / static_cast<double>(m);
            all += std::norm(T[k]);
            above += f > p.f2Hz ? std::norm(T[k]) : 0.0;
            inBand += f >= p.f1Hz && f <= p.f2Hz ? std::norm(T[k]) : 0.0;
         }
         EXPECT_LT(above / all, 0.02);
         double held = 0;
         for (double v : tail)
            held += v * v;
         held /= static_cast<double>(m);

         const std::vector<float> &sweep = set.excitation.cycles[0];
         const std::size_t n = 2 * sweep.size();
         const auto S = Dft(std::vector<double>(sweep.begin(), sweep.end()), n);
         double sum = 0;
         for (std::size_t k = 1; k < S.size(); ++k)
         {
            const double f = static_cast<double>(k) * p.rateHz / static_cast<double>(n);
            if (f >= p.f1Hz && f <= p.f2Hz)
               sum += 2.0 / std::norm(S[k]);
         }
         const double plain = std::pow(10.0, noiseDbfs / 10) * sum / static_cast<double>(n);
         EXPECT_LT(held * inBand / all, 1.58 * plain);
      }
}

// y = x + a2·x² + a3·x³ driven at A: harmonic 2 at a2·A/2 and harmonic 3 at a3·A²/4,
// both relative to the fundamental 1 + 3·a3·A²/4, at every excitation frequency.
TEST(AnalysisHarmonics, PolynomialLevelsAtThreeLevelSteps)
{
   SetParams p;
   p.sweepS = 4.0;
   p.silenceS = 0.5;
   p.amplitude = 0.8;
   p.repetitions = 3;
   p.deltaLdB = -6;
   // Short fades: the harmonics' levels follow the sweep's level, so a long fade-in would
   // lower them over its first octaves (50 ms of a 4 s sweep are 0.1 octave).
   p.fadeInS = p.fadeOutS = 0.05;
   const Set set = MakeSet(p);
   lsg::System system = IdentitySystem(1, 1);
   const double a2 = 0.1, a3 = 0.02;
   system.loudspeakers[0].a2 = a2;
   system.loudspeakers[0].a3 = a3;
   const AnalysisResult r = Measured(set, system);
   ASSERT_EQ(r.irs.size(), 3u);
   std::vector<double> median2, median3;
   for (const IrResult &ir : r.irs)
   {
      SCOPED_TRACE(ir.cycle);
      const double A = p.amplitude * std::pow(10.0, (ir.cycle - 1) * p.deltaLdB / 20);
      const double fundamental = 1 + 3 * a3 * A * A / 4;
      const double expected[] = {20 * std::log10(a2 * A / 2 / fundamental), 20 * std::log10(a3 * A * A / 4 / fundamental)};
      ASSERT_GE(ir.harmonics.size(), 2u);
      for (int n = 2; n <= 3; ++n)
      {
         SCOPED_TRACE(n);
         const HarmonicResult &h = ir.harmonics[static_cast<std::size_t>(n - 2)];
         ASSERT_EQ(h.order, n);
         ASSERT_FALSE(h.levelDb.empty());
         for (std::size_t i = 0; i < h.levelDb.size(); ++i)
         {
            // Every point whose harmonic lies inside the band of a sweep that reaches it.
            if (h.freqHz[i] < 2 * p.f1Hz || h.freqHz[i] * n > p.f2Hz / 2)
               continue;
            EXPECT_NEAR(h.levelDb[i], expected[n - 2], 0.1) << "at " << h.freqHz[i] << " Hz";
         }
         std::vector<double> levels = h.levelDb;
         std::nth_element(levels.begin(), levels.begin() + levels.size() / 2, levels.end());
         (n == 2 ? median2 : median3).push_back(levels[levels.size() / 2]);
      }
   }
   // The 2nd harmonic falls by 6 dB a step, the 3rd by 12 (the fundamental's own change,
   // 3·a3·A²/4, is below 0.06 dB here).
   for (std::size_t j = 1; j < 3; ++j)
   {
      EXPECT_NEAR(median2[j - 1] - median2[j], 6.0, 0.1);
      EXPECT_NEAR(median3[j - 1] - median3[j], 12.0, 0.1);
   }
}

// Eight loudspeakers, each with its own delay and gain to each of two microphones, the
// fifth inverted: every response lands in its own file with its own path.
TEST(AnalysisChannels, EightLoudspeakersTwoMicrophonesThreeCycles)
{
   SetParams p;
   p.sweepS = 0.5;
   p.silenceS = 0.25;
   p.repetitions = 3;
   p.sweepChannels = 8;
   p.f1Hz = 100;
   const Set set = MakeSet(p);
   lsg::System system = IdentitySystem(8, 2);
   system.loudspeakers[4].inverted = true;
   auto delay = [](int s, int m) { return 20.0 + 10.0 * s + 3.0 * m; };
   auto gain = [](int s, int m) { return 0.9 - 0.08 * s - 0.1 * m; };
   system.responses.assign(8, std::vector<std::vector<double>>(2));
   for (int s = 0; s < 8; ++s)
      for (int m = 0; m < 2; ++m)
      {
         std::vector<double> h(static_cast<std::size_t>(delay(s, m)) + 1, 0.0);
         h.back() = gain(s, m);
         system.responses[static_cast<std::size_t>(s)][static_cast<std::size_t>(m)] = h;
      }
   AnalysisOptions options;
   options.threads = 3;
   const AnalysisResult r = Measured(set, system, options);
   ASSERT_EQ(r.irs.size(), 8u * 3u * 2u);
   for (const IrResult &ir : r.irs)
   {
      SCOPED_TRACE(testing::Message() << "channel " << ir.channel << " cycle " << ir.cycle << " mic " << ir.mic);
      const int s = ir.channel - 1, m = ir.mic - 1;
      const std::vector<double> h = Doubles(ir.ir);
      const auto peak = std::max_element(h.begin(), h.end(), [](double a, double b) { return std::fabs(a) < std::fabs(b); });
      EXPECT_EQ(peak - h.begin(), static_cast<long>(delay(s, m)));
      // Gains 0.08 apart; the result's low edge at 25 Hz takes 0.2 % off a peak.
      EXPECT_NEAR(std::fabs(*peak), gain(s, m), 0.015 * gain(s, m));
      EXPECT_EQ(ir.inverted, s == 4);
   }
   // Three cycles at one level: one average per loudspeaker and microphone, and they agree.
   ASSERT_EQ(r.averages.size(), 16u);
   for (const AverageResult &a : r.averages)
   {
      EXPECT_EQ(a.cycles, (std::vector<int>{1, 2, 3}));
      EXPECT_LT(a.spreadDb, -60.0);
   }

   // One thread gives the same results in the same order, to the last bit.
   options.threads = 1;
   const AnalysisResult serial = Measured(set, system, options);
   ASSERT_EQ(serial.irs.size(), r.irs.size());
   for (std::size_t i = 0; i < r.irs.size(); ++i)
   {
      const IrResult &a = r.irs[i], &b = serial.irs[i];
      EXPECT_EQ(std::tie(a.channel, a.cycle, a.mic), std::tie(b.channel, b.cycle, b.mic));
      EXPECT_EQ(a.ir, b.ir) << "response " << i;
      EXPECT_EQ(a.peakToNoiseDb, b.peakToNoiseDb);
      ASSERT_EQ(a.harmonics.size(), b.harmonics.size());
      for (std::size_t k = 0; k < a.harmonics.size(); ++k)
      {
         EXPECT_EQ(a.harmonics[k].ir, b.harmonics[k].ir);
         EXPECT_EQ(a.harmonics[k].levelDb, b.harmonics[k].levelDb);
      }
   }
   ASSERT_EQ(serial.flags.size(), r.flags.size());
   for (std::size_t i = 0; i < r.flags.size(); ++i)
      EXPECT_EQ(serial.flags[i].message, r.flags[i].message);
   ASSERT_EQ(serial.averages.size(), r.averages.size());
   for (std::size_t i = 0; i < r.averages.size(); ++i)
      EXPECT_EQ(serial.averages[i].ir, r.averages[i].ir);
}
