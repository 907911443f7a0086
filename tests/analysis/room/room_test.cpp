// Room-acoustic figures against closed forms: the band-pass magnitude, exponential and
// two-slope decays whose Schroeder curves are known exactly, a noise floor, a delayed
// response, modal responses with a known decay time per band, and the average.
#include "bands.h"
#include "decay.h"
#include "roomfigures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace lsg;

namespace
{
const double kPi = 3.14159265358979323846;
const double kRate = 48000.0;

// A response whose square is exactly `envelope` at every sample (random signs make it
// broadband), so that its Schroeder curve is the envelope's own sum.
template <typename Envelope>
std::vector<double> SignedRoot(std::size_t n, Envelope envelope, unsigned seed = 1)
{
   std::mt19937 random(seed);
   std::vector<double> h(n);
   for (std::size_t i = 0; i < n; ++i)
      h[i] = ((random() & 1) ? 1.0 : -1.0) * std::sqrt(envelope(static_cast<double>(i) / kRate));
   return h;
}

// Energy falling 60 dB in t60 seconds: e(t) = e^{−kt}, k = 6 ln 10 / t60.
double DecayRate(double t60)
{
   return 6.0 * std::log(10.0) / t60;
}

// Least squares slope of 10 log10 E(t)/E(0) between two levels, E written out in closed form.
template <typename Edc>
double ClosedFormDecayTime(Edc edc, double fromDb, double toDb)
{
   double st = 0, sl = 0, stt = 0, stl = 0, n = 0;
   for (std::size_t i = 0;; ++i)
   {
      const double t = static_cast<double>(i) / kRate, level = 10.0 * std::log10(edc(t) / edc(0.0));
      if (level < toDb)
         break;
      if (level > fromDb)
         continue;
      st += t, sl += level, stt += t * t, stl += t * level, n += 1;
   }
   const double slope = (n * stl - st * sl) / (n * stt - st * st);
   return -60.0 / slope;
}
}

TEST(RoomBands, ExactCentresEdgesAndWhatTheRateHolds)
{
   const std::vector<Band> octaves = StandardBands(BandSet::Octave, kRate);
   ASSERT_EQ(octaves.size(), 8u);
   EXPECT_EQ(octaves.front().label, "63");
   EXPECT_NEAR(octaves.front().centerHz, 1000.0 * std::pow(10.0, -1.2), 1e-9);
   EXPECT_NEAR(octaves.back().centerHz, 1000.0 * std::pow(10.0, 0.9), 1e-9);
   EXPECT_NEAR(octaves[4].lowerHz * octaves[4].upperHz, 1e6, 1e-6);
   EXPECT_NEAR(octaves[4].upperHz / octaves[4].lowerHz, std::pow(10.0, 0.3), 1e-12);
   const std::vector<Band> thirds = StandardBands(BandSet::Third, kRate);
   ASSERT_EQ(thirds.size(), 24u);
   EXPECT_EQ(thirds.front().label, "50");
   EXPECT_EQ(thirds.back().label, "10k");
   EXPECT_NEAR(thirds[15].centerHz, 1000.0 * std::pow(10.0, 0.2), 1e-9);   // "1.6k"
   EXPECT_EQ(thirds[15].label, "1.6k");
   // At 16 kHz the 8 kHz octave (upper edge 11.2 kHz) is beyond 0.45 × the rate.
   EXPECT_EQ(StandardBands(BandSet::Octave, 16000.0).size(), 7u);
   EXPECT_EQ(StandardBands(BandSet::Octave, 16000.0).back().label, "4k");
}

TEST(RoomBands, BandPassIsTheButterworthMagnitudeOnPrewarpedEdges)
{
   for (const BandSet set : {BandSet::Octave, BandSet::Third})
      for (const double rate : {44100.0, 48000.0, 96000.0})
         for (const Band &band : StandardBands(set, rate))
         {
            const std::vector<Section> sections = BandPassSections(band, rate, 3);
            ASSERT_EQ(sections.size(), 3u);
            const auto warp = [rate](double f) { return 2.0 * rate * std::tan(kPi * f / rate); };
            const double lo = warp(band.lowerHz), hi = warp(band.upperHz), w0sq = lo * hi, bw = hi - lo;
            for (double r = -3.0; r <= 3.0; r += 0.25)
            {
               const double f = band.centerHz * std::pow(2.0, r);
               if (f >= 0.5 * rate)
                  continue;
               const double w = warp(f), x = (w * w - w0sq) / (w * bw);
               const double expected = 1.0 / (1.0 + std::pow(x, 6));
               const double got = std::norm(SectionsResponse(sections, f, rate));
               EXPECT_NEAR(got, expected, 1e-9 + 1e-7 * expected) << band.label << " at " << f << " Hz, rate " << rate;
            }
            // −3.01 dB at both edges.
            EXPECT_NEAR(std::norm(SectionsResponse(sections, band.lowerHz, rate)), 0.5, 1e-9);
            EXPECT_NEAR(std::norm(SectionsResponse(sections, band.upperHz, rate)), 0.5, 1e-9);
         }
}

TEST(RoomBands, FilteringForwardIsCausal)
{
   std::vector<double> impulse(4800, 0.0);
   impulse[1000] = 1.0;
   const std::vector<double> y = FilterForward(impulse, BandPassSections(StandardBands(BandSet::Octave, kRate)[4], kRate, 3));
   for (std::size_t n = 0; n < 1000; ++n)
      ASSERT_EQ(y[n], 0.0) << n;
   EXPECT_NE(y[1000], 0.0);
}

TEST(RoomDecay, ExponentialDecayGivesItsDecayTimeAndEnergyRatios)
{
   for (const double t60 : {0.4, 1.0, 2.5})
   {
      const double k = DecayRate(t60);
      const std::vector<double> h = SignedRoot(static_cast<std::size_t>(4.0 * t60 * kRate), [k](double t) { return std::exp(-k * t); });
      const RoomFigures f = FiguresOfBand(h, 0, kRate, 0.0);
      ASSERT_TRUE(f.flags.empty()) << f.flags.front().message;
      for (const RoomParameter p : {kEdt, kT20, kT30})
      {
         ASSERT_TRUE(f.values[p]) << kRoomParameters[p].key;
         EXPECT_NEAR(*f.values[p], t60, 0.002 * t60) << kRoomParameters[p].key << " of " << t60;
      }
      // E(t)/E(0) = e^{−kt}.
      const auto clarity = [k](double t) { return 10.0 * std::log10((1.0 - std::exp(-k * t)) / std::exp(-k * t)); };
      EXPECT_NEAR(*f.values[kC50], clarity(0.050), 0.01);
      EXPECT_NEAR(*f.values[kC80], clarity(0.080), 0.01);
      EXPECT_NEAR(*f.values[kD50], 1.0 - std::exp(-k * 0.050), 0.001);
      EXPECT_NEAR(*f.values[kTs], 1.0 / k, 0.001 * t60);
      EXPECT_NEAR(*f.values[kCurvature], 0.0, 0.5);
   }
}

TEST(RoomDecay, TwoSlopeDecayGivesTheDecayTimesOfItsClosedFormCurve)
{
   // e(t) = e^{−k1 t} + a e^{−k2 t}: a fast early decay and a slow late one;
   // E(t) = e^{−k1 t}/k1 + a e^{−k2 t}/k2.
   const double k1 = DecayRate(0.5), k2 = DecayRate(2.0), a = 0.01;
   const auto envelope = [=](double t) { return std::exp(-k1 * t) + a * std::exp(-k2 * t); };
   const auto edc = [=](double t) { return std::exp(-k1 * t) / k1 + a * std::exp(-k2 * t) / k2; };
   const RoomFigures f = FiguresOfBand(SignedRoot(static_cast<std::size_t>(8.0 * kRate), envelope), 0, kRate, 0.0);
   ASSERT_TRUE(f.values[kEdt] && f.values[kT20] && f.values[kT30]);
   EXPECT_NEAR(*f.values[kEdt], ClosedFormDecayTime(edc, 0.0, -10.0), 0.01 * *f.values[kEdt]);
   EXPECT_NEAR(*f.values[kT20], ClosedFormDecayTime(edc, -5.0, -25.0), 0.01 * *f.values[kT20]);
   EXPECT_NEAR(*f.values[kT30], ClosedFormDecayTime(edc, -5.0, -35.0), 0.01 * *f.values[kT30]);
   EXPECT_GT(*f.values[kCurvature], 10.0);   // the decay bends: T30 well above T20
}

TEST(RoomDecay, NoiseFloorMakesT30NullWhileT20StaysRight)
{
   // Decay 60 dB in 0.8 s onto a noise floor 40 dB below its start: T30 needs 45 dB.
   const double t60 = 0.8, k = DecayRate(t60);
   std::vector<double> h = SignedRoot(static_cast<std::size_t>(3.0 * kRate), [k](double t) { return std::exp(-k * t); });
   std::mt19937 random(7);
   std::normal_distribution<double> noise(0.0, std::pow(10.0, -40.0 / 20.0));
   for (double &v : h)
      v += noise(random);
   const RoomFigures f = FiguresOfBand(h, 0, kRate, 0.0);
   EXPECT_FALSE(f.values[kT30]);
   ASSERT_FALSE(f.flags.empty());
   EXPECT_EQ(f.flags.front().code, "t30_range");
   ASSERT_TRUE(f.values[kT20] && f.values[kEdt] && f.values[kInr]);
   EXPECT_EQ(f.flags.front().message,
             "T30 needs 45 dB of decay range, this band has " + std::to_string(std::lround(*f.values[kInr])) + " dB");
   EXPECT_NEAR(*f.values[kT20], t60, 0.05 * t60);
   EXPECT_NEAR(*f.values[kEdt], t60, 0.05 * t60);
   EXPECT_NEAR(*f.values[kInr], 40.0, 1.5);
   EXPECT_NEAR(*f.values[kNoise], -40.0, 0.5);
   // The line meets the noise where e^{−kt} = 10^{-4}.
   EXPECT_NEAR(*f.values[kCrossing], 4.0 * std::log(10.0) / k, 0.05);
}

TEST(RoomDecay, WhatCannotBeMeasuredIsNullWithAFlag)
{
   std::mt19937 random(3);
   std::normal_distribution<double> noise(0.0, 0.01);
   std::vector<double> onlyNoise(48000);
   for (double &v : onlyNoise)
      v = noise(random);
   const RoomFigures f = FiguresOfBand(onlyNoise, 0, kRate, 0.0);
   for (const std::optional<double> &v : f.values)
      EXPECT_FALSE(v);
   ASSERT_EQ(f.flags.size(), 1u);
   EXPECT_EQ(f.flags[0].code, "no_decay");

   // A decay of 30 dB range: EDT only.
   const double k = DecayRate(0.5);
   std::vector<double> h = SignedRoot(static_cast<std::size_t>(2.0 * kRate), [k](double t) { return std::exp(-k * t) + 1e-3; });
   const RoomFigures g = FiguresOfBand(h, 0, kRate, 0.0);
   EXPECT_TRUE(g.values[kEdt]);
   EXPECT_FALSE(g.values[kT20]);
   EXPECT_FALSE(g.values[kT30]);
   EXPECT_FALSE(g.values[kCurvature]);
   std::vector<std::string> codes;
   for (const RoomFlag &flag : g.flags)
      codes.push_back(flag.code);
   EXPECT_EQ(codes, (std::vector<std::string>{"t20_range", "t30_range"}));

   // A short decay in a narrow band: B·T below 16.
   const RoomFigures narrow = FiguresOfBand(SignedRoot(48000, [](double t) { return std::exp(-DecayRate(0.3) * t); }), 0, kRate, 35.0);
   bool warned = false;
   for (const RoomFlag &flag : narrow.flags)
      warned = warned || flag.code == "bt_product";
   EXPECT_TRUE(warned);
   EXPECT_TRUE(narrow.values[kT30]);   // a warning, the value stays
}

TEST(RoomFigures, ModalResponseGivesEachBandItsDecayTime)
{
   // Three damped modes in each octave band, amplitude falling 60 dB in T_b seconds:
   // x(t) = e^{−δt} sin(2π f t + φ), δ = 3 ln 10 / T_b.
   const std::vector<Band> bands = StandardBands(BandSet::Octave, kRate);
   std::vector<double> t60(bands.size());
   for (std::size_t b = 0; b < bands.size(); ++b)
      t60[b] = 1.8 * std::pow(0.85, static_cast<double>(b));
   std::vector<double> h(static_cast<std::size_t>(4.0 * kRate), 0.0);
   std::mt19937 random(11);
   std::uniform_real_distribution<double> phase(0.0, 2.0 * kPi);
   for (std::size_t b = 0; b < bands.size(); ++b)
      for (const double r : {-0.2, 0.0, 0.2})
      {
         const double f = bands[b].centerHz * std::pow(10.0, 0.3 * r), delta = 3.0 * std::log(10.0) / t60[b], phi = phase(random);
         for (std::size_t n = 0; n < h.size(); ++n)
         {
            const double t = static_cast<double>(n) / kRate;
            h[n] += std::exp(-delta * t) * std::sin(2.0 * kPi * f * t + phi);
         }
      }
   const RoomResponse r = RoomFiguresOf(h, kRate, BandSet::Octave);
   ASSERT_EQ(r.bands.size(), bands.size());
   for (std::size_t b = 0; b < bands.size(); ++b)
      for (const RoomParameter p : {kEdt, kT20, kT30})
      {
         ASSERT_TRUE(r.bands[b].figures.values[p]) << bands[b].label << " " << kRoomParameters[p].key;
         EXPECT_NEAR(*r.bands[b].figures.values[p], t60[b], 0.05 * t60[b]) << bands[b].label << " " << kRoomParameters[p].key;
      }
}

TEST(RoomFigures, SilenceBeforeTheResponseChangesNothing)
{
   const double k = DecayRate(0.7);
   std::vector<double> h = SignedRoot(static_cast<std::size_t>(2.5 * kRate), [k](double t) { return std::exp(-k * t) + 1e-6; });
   std::vector<double> delayed(static_cast<std::size_t>(0.3 * kRate), 0.0);
   delayed.insert(delayed.end(), h.begin(), h.end());
   const RoomResponse a = RoomFiguresOf(h, kRate, BandSet::Octave), b = RoomFiguresOf(delayed, kRate, BandSet::Octave);
   EXPECT_NEAR(b.originS - a.originS, 0.3, 1e-9);
   ASSERT_EQ(a.bands.size(), b.bands.size());
   for (std::size_t i = 0; i <= a.bands.size(); ++i)
   {
      const RoomFigures &fa = i < a.bands.size() ? a.bands[i].figures : a.broadband;
      const RoomFigures &fb = i < b.bands.size() ? b.bands[i].figures : b.broadband;
      for (int p = 0; p < kRoomParameterCount; ++p)
      {
         ASSERT_EQ(fa.values[p].has_value(), fb.values[p].has_value()) << i << " " << kRoomParameters[p].key;
         if (fa.values[p])
         {
            EXPECT_NEAR(*fa.values[p], *fb.values[p], 1e-9 * std::max(1.0, std::abs(*fa.values[p])))
               << i << " " << kRoomParameters[p].key;
         }
      }
   }
}

TEST(RoomAverage, MeansSpreadsAndSingleNumbers)
{
   const auto response = [](double t30) {
      const double k = DecayRate(t30);
      return RoomFiguresOf(SignedRoot(static_cast<std::size_t>(4.0 * t30 * kRate), [k](double t) { return std::exp(-k * t); }), kRate,
                           BandSet::Octave);
   };
   const RoomResponse a = response(1.0), b = response(1.2);
   const RoomAverage avg = AverageRooms({a, b});
   ASSERT_EQ(avg.bands.size(), a.bands.size());
   for (std::size_t i = 0; i < avg.bands.size(); ++i)
   {
      const Spread &s = avg.bands[i].values[kT30];
      ASSERT_EQ(s.count, 2);
      const double x = *a.bands[i].figures.values[kT30], y = *b.bands[i].figures.values[kT30];
      EXPECT_NEAR(*s.mean, 0.5 * (x + y), 1e-12);
      EXPECT_NEAR(*s.deviation, std::abs(x - y) / std::sqrt(2.0), 1e-12);
   }
   // 500 Hz and 1 kHz are the octaves at indices 3 and 4.
   EXPECT_NEAR(*avg.t30MidS, 0.5 * (*avg.bands[3].values[kT30].mean + *avg.bands[4].values[kT30].mean), 1e-12);
   EXPECT_NEAR(*avg.c80MusicDb,
               (*avg.bands[3].values[kC80].mean + *avg.bands[4].values[kC80].mean + *avg.bands[5].values[kC80].mean) / 3.0, 1e-12);
   EXPECT_NEAR(*avg.broadband[kT30].mean, 1.1, 0.01);
}

// The line a decay time is read from: on an exponential decay its slope is −60 dB / T60
// and it starts at 0 dB (E(t)/E(0) = e^{−kt} is that line exactly); DecayTime is −60 dB
// over its slope.
TEST(RoomDecay, FittedLineIsTheExponentialsOwnLine)
{
   for (const double t60 : {0.5, 1.5})
   {
      const double k = DecayRate(t60);
      const std::vector<double> h = SignedRoot(static_cast<std::size_t>(4.0 * t60 * kRate), [k](double t) { return std::exp(-k * t); });
      std::vector<double> e(h.size());
      for (std::size_t i = 0; i < h.size(); ++i)
         e[i] = h[i] * h[i];
      const Decay d = AnalyseDecay(e, kRate);
      ASSERT_TRUE(d.found);
      for (const auto &range : {std::pair<double, double>{0.0, -10.0}, {-5.0, -25.0}, {-5.0, -35.0}})
      {
         const std::optional<DecayLine> line = DecayFit(d, range.first, range.second);
         ASSERT_TRUE(line) << range.first << " to " << range.second;
         EXPECT_NEAR(line->slopeDbPerS, -60.0 / t60, 0.002 * 60.0 / t60);
         EXPECT_NEAR(line->interceptDb, 0.0, 0.05);
         EXPECT_DOUBLE_EQ(*DecayTime(d, range.first, range.second), -60.0 / line->slopeDbPerS);
      }
      EXPECT_FALSE(DecayFit(d, -5.0, -400.0));   // beyond the crossing
   }
}

// The decays for pictures are those of the figures: the same bands and time origin, a
// fitted line exactly where the figure has a value, and the figure −60 dB over its slope.
TEST(RoomFigures, BandDecaysHoldTheLinesOfTheFigures)
{
   std::vector<double> h(static_cast<std::size_t>(0.02 * kRate), 0.0);   // 20 ms before the response
   const double k = DecayRate(0.6);
   const std::vector<double> tail = SignedRoot(static_cast<std::size_t>(1.5 * kRate), [k](double t) {
      return std::exp(-k * t) + 1e-7;   // a noise floor 70 dB down: T30 measurable, not beyond
   });
   h.insert(h.end(), tail.begin(), tail.end());
   const RoomResponse r = RoomFiguresOf(h, kRate, BandSet::Octave);
   double originS = -1;
   const std::vector<BandDecay> decays = BandDecaysOf(h, kRate, BandSet::Octave, originS);
   EXPECT_DOUBLE_EQ(originS, r.originS);
   EXPECT_NEAR(originS, 0.02, 1.0 / kRate);
   ASSERT_EQ(decays.size(), r.bands.size());
   int lines = 0;
   for (std::size_t b = 0; b < decays.size(); ++b)
   {
      EXPECT_EQ(decays[b].band.label, r.bands[b].band.label);
      for (std::size_t p = 0; p < kDecayTimeParameters.size(); ++p)
      {
         const std::optional<double> &figure = r.bands[b].figures.values[kDecayTimeParameters[p]];
         ASSERT_EQ(static_cast<bool>(decays[b].fits[p]), static_cast<bool>(figure)) << decays[b].band.label << " " << p;
         if (figure)
         {
            EXPECT_NEAR(-60.0 / decays[b].fits[p]->slopeDbPerS, *figure, 1e-12 * *figure);
            ++lines;
         }
      }
   }
   EXPECT_GT(lines, 0);
}
