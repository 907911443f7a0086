// The analysis's flags and the timing it finds in the recording itself, on simulated
// recordings whose levels, delays and channels are known: samples beyond full scale and
// clipping per microphone and cycle, the loopback found among the channels, the first
// cycle's arrival as the timing reference, and a downward sweep's missing harmonics.
#include "analysis_support.h"
#include "error.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <limits>
#include <string>

using namespace lsg;
using namespace analysis_test;

namespace
{
std::vector<AnalysisFlag> FlagsNamed(const AnalysisResult &r, const std::string &flag)
{
   std::vector<AnalysisFlag> found;
   std::copy_if(r.flags.begin(), r.flags.end(), std::back_inserter(found),
                [&](const AnalysisFlag &f) { return f.flag == flag; });
   return found;
}

// A recording of the set through `system`, then analysed with `options`.
AnalysisResult AnalyseChanged(const Set &set, const lsg::System &system, const AnalysisOptions &options,
                              const std::function<void(Recording &)> &change = nullptr)
{
   Recording rec = lsg::Simulate(set.played, system);
   if (change)
      change(rec);
   return Analyze(set.excitation, rec, options);
}
}  // namespace

// Two sweep channels of two cycles 12 dB apart (0.5 and 0.125 of full scale). Loudspeaker 2
// reaches microphone 1 with a gain of 3: its first cycle peaks at 1.5, beyond full scale,
// which a float recording keeps and a real interface would have clipped. Every other path
// stays below. A flat top put into microphone 2 during channel 1's second cycle is
// clipping there.
TEST(AnalysisLevels, BeyondFullScaleAndClippingNameTheMicrophoneAndTheCycle)
{
   SetParams p;
   p.sweepChannels = 2;
   p.repetitions = 2;
   p.deltaLdB = -12;
   const Set set = MakeSet(p);
   lsg::System system = IdentitySystem(2, 2);
   system.responses = {{{1.0}, {0.5}}, {{3.0}, {0.5}}};
   Recording rec = lsg::Simulate(set.played, system);
   // The samples beyond full scale, counted here from what the analysis is given.
   const int64_t beyond = std::count_if(rec.channels[0].begin(), rec.channels[0].end(),
                                        [](float v) { return std::fabs(v) > 1.0f; });
   ASSERT_GT(beyond, 0);
   // Channel 2's first cycle: the third of the recording's cycles.
   const int64_t cycle = set.excitation.cycleSamples;
   EXPECT_EQ(std::count_if(rec.channels[0].begin(), rec.channels[0].begin() + 2 * cycle,
                           [](float v) { return std::fabs(v) > 1.0f; }),
             0);
   // A flat top of four samples in the middle of channel 1's second sweep at microphone 2:
   // two of them follow two equal ones.
   std::fill_n(rec.channels[1].begin() + cycle + set.excitation.sweepSamples / 2, 4, -1.0f);
   const AnalysisResult r = Analyze(set.excitation, rec, AnalysisOptions());

   const std::vector<AnalysisFlag> over = FlagsNamed(r, "beyond_full_scale");
   ASSERT_EQ(over.size(), 1u);
   EXPECT_EQ(over[0].mic, 1);
   EXPECT_EQ(over[0].channel, 2);
   EXPECT_EQ(over[0].cycle, 1);
   EXPECT_NE(over[0].message.find(std::to_string(beyond) + " samples beyond full scale in channel 2, cycle 1"),
             std::string::npos)
      << over[0].message;
   // 20 log10(1.5) = +3.5 dBFS, the sweep's peak through the gain of 3.
   EXPECT_NE(over[0].message.find("up to 3.5 dBFS"), std::string::npos) << over[0].message;

   const std::vector<AnalysisFlag> clipped = FlagsNamed(r, "clipping");
   ASSERT_EQ(clipped.size(), 1u);
   EXPECT_EQ(clipped[0].mic, 2);
   EXPECT_EQ(clipped[0].channel, 1);
   EXPECT_EQ(clipped[0].cycle, 2);
   EXPECT_NE(clipped[0].message.find("2 samples flat at full scale in channel 1, cycle 2"), std::string::npos)
      << clipped[0].message;

   // The same recording at a gain of 0.6 instead of 3 stays below full scale: no flag.
   system.responses = {{{1.0}, {0.5}}, {{0.6}, {0.5}}};
   const AnalysisResult quiet = AnalyseChanged(set, system, AnalysisOptions());
   EXPECT_TRUE(FlagsNamed(quiet, "beyond_full_scale").empty());
   EXPECT_TRUE(FlagsNamed(quiet, "clipping").empty());
}

// Without --loopback, the channel that carries the pulses is the loopback, wherever it
// is among the channels, and the timing comes from it as with --loopback: the latency
// and drift the simulated interface has. --no-loopback, or a channel whose pulses do not
// fit the signal, leaves every channel a microphone; the latter is named.
TEST(AnalysisLoopback, AChannelCarryingThePulsesIsFoundAndSaidSo)
{
   SetParams p;
   p.repetitions = 3;
   p.pulses = true;
   const Set set = MakeSet(p);
   for (int position : {1, 3})
   {
      SCOPED_TRACE(position);
      lsg::System system = IdentitySystem(1, 2);
      system.latencySamples = 1234.37;
      system.driftPpm = 50;
      system.loopbackChannel = position;
      const AnalysisResult found = AnalyseChanged(set, system, lsg::TimingFromRecording());
      EXPECT_EQ(found.loopbackChannel, position);
      EXPECT_EQ(found.timingReference, "loopback");
      ASSERT_TRUE(found.latencySamples && found.driftPpm);
      EXPECT_NEAR(*found.latencySamples, 1234.37, 0.01);
      EXPECT_NEAR(*found.driftPpm, 50.0, 0.01);
      EXPECT_EQ(found.irs.size(), 6u);   // 3 cycles at 2 microphones
      const std::vector<AnalysisFlag> said = FlagsNamed(found, "loopback_found");
      ASSERT_EQ(said.size(), 1u);
      EXPECT_NE(said[0].message.find("recording channel " + std::to_string(position)), std::string::npos)
         << said[0].message;
      for (const IrResult &ir : found.irs)
         EXPECT_NEAR(PeakPosition(Doubles(ir.ir)), 0.0, 0.02);

      // --no-loopback: three microphones, the pulses channel one of them.
      AnalysisOptions none = lsg::TimingFromRecording();
      none.findLoopback = false;
      const AnalysisResult all = AnalyseChanged(set, system, none);
      EXPECT_EQ(all.loopbackChannel, 0);
      EXPECT_FALSE(all.latencySamples);
      EXPECT_EQ(all.irs.size(), 9u);
      EXPECT_TRUE(FlagsNamed(all, "loopback_found").empty());

      // --loopback K given: used without a word.
      AnalysisOptions given;
      given.loopback = position;
      const AnalysisResult told = AnalyseChanged(set, system, given);
      EXPECT_EQ(told.loopbackChannel, position);
      EXPECT_TRUE(FlagsNamed(told, "loopback_found").empty());

      // A latency given instead: the pulses channel is named and stays a microphone.
      AnalysisOptions latency = lsg::TimingFromRecording();
      latency.latencySamples = 1234.37;
      const AnalysisResult named = AnalyseChanged(set, system, latency);
      EXPECT_EQ(named.loopbackChannel, 0);
      EXPECT_EQ(named.timingReference, "latency");
      EXPECT_EQ(named.irs.size(), 9u);
      ASSERT_EQ(FlagsNamed(named, "loopback_unclear").size(), 1u);
      EXPECT_NE(FlagsNamed(named, "loopback_unclear")[0].message.find("--latency was given"), std::string::npos);

      // The second pulse gone: the channel looks like the pulses but does not fit the
      // signal's three cycles, so it is named and analysed as a microphone.
      const int64_t second = static_cast<int64_t>(std::floor(1234.37)) + set.excitation.cycleSamples +
                             set.excitation.pulseOffset;
      const AnalysisResult unclear = AnalyseChanged(set, system, lsg::TimingFromRecording(), [&](Recording &rec) {
         std::vector<float> &loop = rec.channels[static_cast<std::size_t>(position - 1)];
         std::fill_n(loop.begin() + second - 64, set.excitation.pulseSamples + 128, 0.0f);
      });
      EXPECT_EQ(unclear.loopbackChannel, 0);
      EXPECT_EQ(unclear.irs.size(), 9u);
      const std::vector<AnalysisFlag> looks = FlagsNamed(unclear, "loopback_unclear");
      ASSERT_EQ(looks.size(), 1u);
      EXPECT_NE(looks[0].message.find("recording channel " + std::to_string(position) + " looks like the control pulses"),
                std::string::npos)
         << looks[0].message;
      EXPECT_NE(looks[0].message.find("--loopback K"), std::string::npos) << looks[0].message;
   }
}

// Without a loopback or a latency, sample 0 of every response is where the first cycle's
// sweep arrived at the first microphone: the interface's latency plus the path's delay,
// both known here. Where no arrival stands out of the noise, the responses are flagged
// as not aligned.
TEST(AnalysisOnset, TheFirstArrivalIsTheTimingReferenceWithoutALoopback)
{
   SetParams p;
   p.repetitions = 2;
   const Set set = MakeSet(p);
   const double latency = 2345.25;
   const int delay = 37;
   lsg::System system = IdentitySystem(1, 2);
   system.latencySamples = latency;
   std::vector<double> path(delay + 1, 0.0);
   path[delay] = 0.7;
   std::vector<double> later(delay + 101, 0.0);
   later[delay + 100] = 0.5;
   system.responses = {{path, later}};
   const AnalysisResult r = AnalyseChanged(set, system, lsg::TimingFromRecording());
   EXPECT_EQ(r.timingReference, "onset");
   ASSERT_TRUE(r.onsetSamples);
   EXPECT_NEAR(*r.onsetSamples, latency + delay, 0.01);
   EXPECT_FALSE(r.latencySamples);
   EXPECT_TRUE(FlagsNamed(r, "responses_not_aligned").empty());
   ASSERT_EQ(r.irs.size(), 4u);
   for (const IrResult &ir : r.irs)
   {
      SCOPED_TRACE(ir.mic);
      // Microphone 2 hears the sweep 100 samples after microphone 1.
      EXPECT_NEAR(PeakPosition(Doubles(ir.ir)), ir.mic == 1 ? 0.0 : 100.0, 0.02);
   }

   // A loudspeaker with harmonics, a room, a DC offset and noise: the arrival is still
   // the direct sound's, not a swell where the sweep is faint.
   {
      lsg::System room = IdentitySystem(1, 1);
      room.latencySamples = latency;
      room.loudspeakers[0].a2 = 0.02;
      room.loudspeakers[0].a3 = 0.01;
      room.microphones[0].dcOffset = 0.001;
      room.microphones[0].noiseDbfs = -85;
      lsg::SyntheticRoom synthetic;
      synthetic.seed = 3;
      synthetic.directDelaySamples = 143.3;
      synthetic.directGain = 0.4;
      synthetic.reflectionCount = 60;
      synthetic.reflectionGain = 0.2;
      synthetic.rt60Seconds = 0.15;
      synthetic.lengthSeconds = 0.2;
      room.responses = {{lsg::MakeRoomResponse(synthetic, p.rateHz)}};
      const AnalysisResult heard = AnalyseChanged(set, room, lsg::TimingFromRecording());
      ASSERT_TRUE(heard.onsetSamples);
      EXPECT_NEAR(*heard.onsetSamples, latency + 143.3, 0.05);
   }

   // A latency given is used as it is.
   AnalysisOptions given;
   given.latencySamples = latency;
   const AnalysisResult told = AnalyseChanged(set, system, given);
   EXPECT_EQ(told.timingReference, "latency");
   EXPECT_FALSE(told.onsetSamples);
   EXPECT_NEAR(PeakPosition(Doubles(told.irs[0].ir)), delay, 0.02);

   // The first microphone hears only its noise.
   system.responses = {{{0.0}, later}};
   system.microphones[0].noiseDbfs = -60;
   const AnalysisResult deaf = AnalyseChanged(set, system, lsg::TimingFromRecording());
   EXPECT_EQ(deaf.timingReference, "recording");
   EXPECT_FALSE(deaf.onsetSamples);
   EXPECT_EQ(FlagsNamed(deaf, "responses_not_aligned").size(), 1u);
}

// A downward log sweep's harmonics arrive after the linear response, inside it: none is
// separated, and a flag says why; the same sweep upward separates them and says nothing.
TEST(AnalysisHarmonics, ADownwardLogSweepSaysWhyItHasNoHarmonics)
{
   for (bool down : {false, true})
   {
      SCOPED_TRACE(down ? "down" : "up");
      SetParams p;
      if (down)
         std::swap(p.f1Hz, p.f2Hz);
      const Set set = MakeSet(p);
      const AnalysisResult r = Measured(set, IdentitySystem(1, 1));
      ASSERT_EQ(r.irs.size(), 1u);
      EXPECT_EQ(r.irs[0].harmonics.empty(), down);
      const std::vector<AnalysisFlag> said = FlagsNamed(r, "harmonics_not_separated");
      ASSERT_EQ(said.size(), down ? 1u : 0u);
      if (down)
      {
         EXPECT_NE(said[0].message.find("runs downward"), std::string::npos) << said[0].message;
      }
   }
   // No harmonics asked for: nothing to say.
   SetParams p;
   std::swap(p.f1Hz, p.f2Hz);
   AnalysisOptions options;
   options.harmonics = 1;
   EXPECT_TRUE(FlagsNamed(Measured(MakeSet(p), IdentitySystem(1, 1), options), "harmonics_not_separated").empty());
}

// A recording that ends inside the last cycle's silence. Its last quarter (the late
// silence) is where that cycle's noise is measured: with at least half of it recorded the
// analysis goes on, measures the noise on what is there and flags the early end; with
// less it refuses. Both cycles play at the same level into the same noise, so the cut
// cycle's peak-to-noise is the whole one's (it was 20 dB above it, the noise measured on
// zeros). A whole recording raises no flag.
TEST(AnalysisRecordingEnd, EndingInsideTheLastSilenceIsFlaggedOrRefused)
{
   SetParams p;
   p.repetitions = 2;
   const Set set = MakeSet(p);
   const Excitation &e = set.excitation;
   lsg::System system = IdentitySystem(1, 1);
   system.microphones[0].noiseDbfs = -70;
   const int64_t signalEnd = 2 * e.cycleSamples, late = e.silenceSamples / 4, lateFrom = signalEnd - late;
   struct Case
   {
      int64_t keep;   // samples of the recording kept
      bool refused, flagged;
   };
   const std::vector<Case> cases = {
      {signalEnd + 1, false, false},              // the whole recording (the identity's one sample more)
      {signalEnd, false, false},                  // up to the signal's end
      {signalEnd - late / 4, false, true},        // three quarters of the late silence
      {lateFrom + late / 2, false, true},         // half of it
      {lateFrom + late / 2 - 1, true, false},     // a sample less
      {lateFrom - 1000, true, false},             // none of it
   };
   for (const Case &c : cases)
   {
      SCOPED_TRACE(c.keep);
      Recording rec = lsg::Simulate(set.played, system);
      ASSERT_GE(static_cast<int64_t>(rec.channels[0].size()), c.keep);
      rec.channels[0].resize(static_cast<std::size_t>(c.keep));
      if (c.refused)
      {
         try
         {
            Analyze(e, rec, AnalysisOptions());
            ADD_FAILURE() << "a recording of " << c.keep << " samples was analysed";
         }
         catch (const AnalysisError &error)
         {
            EXPECT_NE(std::string(error.what()).find("the recording ends at sample " + std::to_string(c.keep) +
                                                      ", before half of the late silence of its last cycle (channel 1, "
                                                      "cycle 2, samples " + std::to_string(lateFrom) + " to " +
                                                      std::to_string(signalEnd) + ")"),
                      std::string::npos)
               << error.what();
         }
         continue;
      }
      const AnalysisResult r = Analyze(e, rec, AnalysisOptions());
      const std::vector<AnalysisFlag> early = FlagsNamed(r, "recording_ends_early");
      ASSERT_EQ(early.size(), c.flagged ? 1u : 0u);
      if (c.flagged)
      {
         EXPECT_EQ(early[0].channel, 1);
         EXPECT_EQ(early[0].cycle, 2);
         EXPECT_NE(early[0].message.find("ends at sample " + std::to_string(c.keep) + ", " +
                                         std::to_string(signalEnd - c.keep) + " samples"),
                   std::string::npos)
            << early[0].message;
         EXPECT_NE(early[0].message.find("measured on the " + std::to_string(c.keep - lateFrom) + " samples"),
                   std::string::npos)
            << early[0].message;
      }
      ASSERT_EQ(r.irs.size(), 2u);
      EXPECT_NEAR(r.irs[1].peakToNoiseDb, r.irs[0].peakToNoiseDb, 1.0);
   }
}

// Microphones that heard nothing of the sweep, beside ones that did: silent (all zero),
// constant (DC only: the high-pass leaves zeros), and noise only, are flagged by number;
// one hearing the sweep at 0.5 and one hearing it faintly (at 0.01, 40 dB down, into
// the same -60 dBFS noise: its response stands about 30 dB out of its noise) are not.
TEST(AnalysisMicrophones, AMicrophoneWithNothingInTheBandIsFlagged)
{
   SetParams p;
   p.repetitions = 2;
   const Set set = MakeSet(p);
   struct Mic
   {
      const char *what;
      double gain, noiseDbfs, dcOffset;
      bool flagged;
   };
   const double none = -std::numeric_limits<double>::infinity();
   const std::vector<Mic> mics = {
      {"silent", 0.0, none, 0.0, true},
      {"DC only", 0.0, none, 0.2, true},
      {"noise only", 0.0, -60, 0.0, true},
      {"hearing the sweep", 0.5, -60, 0.0, false},
      {"hearing it faintly", 0.01, -60, 0.01, false},
   };
   lsg::System system = IdentitySystem(1, static_cast<int>(mics.size()));
   system.responses.resize(1);
   for (std::size_t m = 0; m < mics.size(); ++m)
   {
      system.responses[0].push_back({mics[m].gain});
      system.microphones[m].noiseDbfs = mics[m].noiseDbfs;
      system.microphones[m].dcOffset = mics[m].dcOffset;
   }
   const AnalysisResult r = AnalyseChanged(set, system, AnalysisOptions());
   const std::vector<AnalysisFlag> flags = FlagsNamed(r, "nothing_in_band");
   for (std::size_t m = 0; m < mics.size(); ++m)
   {
      SCOPED_TRACE(mics[m].what);
      const int mic = static_cast<int>(m) + 1;
      const auto it = std::find_if(flags.begin(), flags.end(), [&](const AnalysisFlag &f) { return f.mic == mic; });
      ASSERT_EQ(it != flags.end(), mics[m].flagged);
      if (it != flags.end())
      {
         EXPECT_EQ(it->channel, 0);
         EXPECT_EQ(it->cycle, 0);
         EXPECT_NE(it->message.find("microphone " + std::to_string(mic) + " holds nothing of the sweep in the band"),
                   std::string::npos)
            << it->message;
      }
   }
   // The whole recording silent: its one microphone is flagged, its responses are zeros.
   const AnalysisResult silent = AnalyseChanged(set, IdentitySystem(1, 1), AnalysisOptions(), [](Recording &rec) {
      std::fill(rec.channels[0].begin(), rec.channels[0].end(), 0.0f);
   });
   ASSERT_EQ(FlagsNamed(silent, "nothing_in_band").size(), 1u);
   for (const IrResult &ir : silent.irs)
      EXPECT_TRUE(std::all_of(ir.ir.begin(), ir.ir.end(), [](float v) { return v == 0.0f; }));
}
