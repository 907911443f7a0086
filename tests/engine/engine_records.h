// The parameter records of the engine tests, as the tables those tests go through. The
// engine tests check each record's samples against the signal model; identity_dump
// takes every record from here (All()), so that the 32-bit and the 64-bit build are
// compared on exactly what the engine tests check.
#ifndef LSG_TESTS_ENGINE_RECORDS_H
#define LSG_TESTS_ENGINE_RECORDS_H

#include "logswgen.h"

#include <functional>
#include <string>
#include <vector>

namespace records
{
using Setter = std::function<void(LogSweepGenerator &)>;

struct Named
{
   std::string name;
   Setter set;
};

// The sweep types at the defaults (48000 Hz, 22 Hz to 22 kHz in 10 s, 8 s of silence).
inline std::vector<Named> AtTheDefaults()
{
   return {
      {"defaults (log)", [](LogSweepGenerator &) {}},
      {"pink at the defaults", [](LogSweepGenerator &g) { g.mSweepType = kPinkSweep; }},
      {"linear at the defaults", [](LogSweepGenerator &g) { g.mSweepType = kLinearSweep; }},
   };
}

// Every type and direction at 8000 Hz: a 2 s sweep (16000 samples), 0.5 s of silence.
struct Direction
{
   const char *name;
   int type;
   double f1Hz, f2Hz;
};
inline std::vector<Direction> Directions()
{
   return {
      {"linear up", kLinearSweep, 100, 3000}, {"linear down", kLinearSweep, 3500, 20},
      {"linear from 0 Hz", kLinearSweep, 0, 4000}, {"log up", kLogSweep, 20, 3900},
      {"log down", kLogSweep, 3900, 20},      {"pink up", kPinkSweep, 30, 3000},
      {"pink down", kPinkSweep, 3000, 30},
   };
}
inline Setter Set(const Direction &d)
{
   return [d](LogSweepGenerator &g) {
      g.mSampleRate = 8000; g.mSweepType = d.type; g.mStartFrequency = d.f1Hz;
      g.mEndFrequency = d.f2Hz; g.mSweepDuration = 2; g.mSilenceDuration = 0.5;
   };
}

// Unfaded sweeps of each type at 1000 Hz, 10 Hz to 160 Hz in 4 s (4000 samples).
inline Setter Unfaded(int type)
{
   return [type](LogSweepGenerator &g) {
      g.mSampleRate = 1000; g.mSweepType = type; g.mStartFrequency = 10; g.mEndFrequency = 160;
      g.mSweepDuration = 4; g.mFadeInDuration = g.mFadeOutDuration = 0;
   };
}
inline const std::vector<int> &SweepTypes()
{
   static const std::vector<int> types = {kLinearSweep, kLogSweep, kPinkSweep};
   return types;
}

// Every window code on both ends and two unknown codes (which are no fade): fade-in
// window `in` (0 to 9) of 400 samples, fade-out 8 − in (12 for in = 9) of 700 samples,
// on a 4000-sample sweep at 8000 Hz.
inline int FadeOutWindowFor(int in)
{
   return 8 - in < 0 ? 12 : 8 - in;
}
inline Setter Windows(int in)
{
   return [in](LogSweepGenerator &g) {
      g.mSampleRate = 8000; g.mSweepDuration = 0.5; g.mSilenceDuration = 0.1;
      g.mFadeInDuration = 0.05; g.mFadeOutDuration = 0.0875;
      g.mFadeInWindow = in; g.mFadeOutWindow = FadeOutWindowFor(in);
   };
}
const int kLastWindowRow = 9;

// 0.10001 s × 48000 Hz = 4800.48 samples of linear fade-in, truncated to 4800; a
// fade-out of 24000 samples; a 1 s sweep without silence.
inline Setter TruncatedFades()
{
   return [](LogSweepGenerator &g) {
      g.mSweepDuration = 1; g.mSilenceDuration = 0; g.mFadeInDuration = 0.10001;
      g.mFadeOutDuration = 0.5; g.mFadeInWindow = kLinearWindow; g.mFadeOutWindow = kLinearWindow;
   };
}

// Three repetitions of a 4000-sample sweep in 6000-sample cycles at 4000 Hz, with a
// level step of dB per repetition.
inline const std::vector<double> &LevelStepsDb()
{
   static const std::vector<double> steps = {-6.0, 6.0, -3.5};
   return steps;
}
inline Setter LevelSteps(double dB)
{
   return [dB](LogSweepGenerator &g) {
      g.mSampleRate = 4000; g.mSweepDuration = 1; g.mSilenceDuration = 0.5;
      g.mRepetitions = 3; g.mDeltaL = dB;
   };
}

// Three sweep channels of two 3000-sample cycles (2000 of sweep) at 4000 Hz, −3 dB a
// repetition, with pulses.
inline Setter ThreeChannelsWithPulses()
{
   return [](LogSweepGenerator &g) {
      g.mSampleRate = 4000; g.mSweepDuration = 0.5; g.mSilenceDuration = 0.25;
      g.mRepetitions = 2; g.mDeltaL = -3; g.SetSweepChnlsNumber(3); g.SetControlPulses(true);
   };
}

// Where the pulses go: two cycles with pulses at the default sweep; the expected cycle
// length, span start within the cycle and pulse length, samples.
struct PulseCase
{
   const char *name;
   double rateHz, silenceS;
   int64_t Nc, start, Lp;
};
inline std::vector<PulseCase> PulsePlacements()
{
   return {
      {"pulses at the defaults", 48000, 8, 864000, 556800, 336},
      {"pulses at 44.1 kHz", 44100, 8, 793800, 441000 + 352800 / 5, 309},
      {"pulses after 419 samples of silence", 48000, 419 / 48000.0, 480419, 480000 + 83, 336},
      {"pulses after 418 samples of silence", 48000, 418 / 48000.0, 480418, 480418 - 336, 336},
      {"pulses without silence", 48000, 0, 480000, 480000 - 336, 336},
      {"pulses without silence at 44.1 kHz", 44100, 0, 441000, 441000 - 309, 309},
      // 384.94 and 384.03 samples of silence at 44.1 kHz: 385 and 384, both too short
      // for the nominal start (77 and 76 samples in), so the pulse ends with the cycle.
      {"pulses after 419/48000 s of silence at 44.1 kHz", 44100, 419 / 48000.0, 441385, 441385 - 309, 309},
      {"pulses after 418/48000 s of silence at 44.1 kHz", 44100, 418 / 48000.0, 441384, 441384 - 309, 309},
   };
}
inline Setter Set(const PulseCase &c)
{
   return [c](LogSweepGenerator &g) {
      g.mSampleRate = c.rateHz; g.mSilenceDuration = c.silenceS; g.mRepetitions = 2;
      g.SetControlPulses(true);
   };
}

// A 1000-sample sweep in 500-sample cycles (negative silence), two repetitions at −6 dB.
inline Setter NegativeSilence()
{
   return [](LogSweepGenerator &g) {
      g.mSampleRate = 1000; g.mSweepDuration = 1; g.mSilenceDuration = -0.5;
      g.mRepetitions = 2; g.mDeltaL = -6; g.mFadeInDuration = g.mFadeOutDuration = 0;
   };
}

// Records that are odd but give a defined signal.
inline Setter AmplitudeAboveFullScale()
{
   return [](LogSweepGenerator &g) { g.mSampleRate = 1000; g.mAmplitude = 150; };
}
inline Setter LargestFiniteAmplitude()   // 3e38, below the largest float
{
   return [](LogSweepGenerator &g) { g.mSampleRate = 1000; g.mAmplitude = 3e38; };
}
inline Setter PulsesWithoutSweepChannel()
{
   return [](LogSweepGenerator &g) { g.SetSweepChnlsNumber(0); g.SetControlPulses(true); };
}
const int kUnknownSweepType = kPinkSweep + 3;
inline Setter UnknownSweepTypeWithPulses()   // f1 = 0 is not looked at for an unknown type
{
   return [](LogSweepGenerator &g) {
      g.mSweepType = kUnknownSweepType; g.mStartFrequency = 0; g.SetControlPulses(true);
   };
}

// Larger records: other rates, several channels and cycles, level steps up and down.
inline std::vector<Named> Larger()
{
   return {
      {"linear 44.1 kHz, Hamming/Log fades",
       [](LogSweepGenerator &g) {
          g.mSampleRate = 44100; g.mSweepType = kLinearSweep; g.mSweepDuration = 2; g.mSilenceDuration = 0.5;
          g.mFadeInWindow = kHammingWindow; g.mFadeOutWindow = kLogWindow; g.mFadeOutDuration = 0.3;
       }},
      {"pink downward, 3 channels, pulses, 2 cycles, -6 dB",
       [](LogSweepGenerator &g) {
          g.mSampleRate = 8000; g.mSweepType = kPinkSweep; g.mStartFrequency = 3000; g.mEndFrequency = 40;
          g.mSweepDuration = 1.5; g.mSilenceDuration = 0.25; g.mRepetitions = 2; g.mDeltaL = -6;
          g.SetSweepChnlsNumber(3); g.SetControlPulses(true);
          g.mFadeInWindow = kGaussianWindow; g.mFadeOutWindow = kBlackmanHarrisWindow;
       }},
      {"log 96 kHz 10 Hz to 40 kHz, +3 dB, Blackman/quarter sine",
       [](LogSweepGenerator &g) {
          g.mSampleRate = 96000; g.mSweepDuration = 3; g.mSilenceDuration = 1; g.mRepetitions = 3;
          g.mDeltaL = 3; g.mFadeInWindow = kBlackmanWindow; g.mFadeOutWindow = kQuarterSineWindow;
          g.mAmplitude = 0.5; g.mStartFrequency = 10; g.mEndFrequency = 40000;
       }},
      {"8 channels, pulses, 3 cycles, 96 kHz",
       [](LogSweepGenerator &g) {
          g.mSampleRate = 96000; g.mRepetitions = 3; g.SetSweepChnlsNumber(8); g.SetControlPulses(true);
       }},
   };
}

// Every record above, once, named.
inline std::vector<Named> All()
{
   std::vector<Named> all = AtTheDefaults();
   for (const Direction &d : Directions())
      all.push_back({std::string("type and direction: ") + d.name, Set(d)});
   for (int type : SweepTypes())
      all.push_back({"unfaded, type " + std::to_string(type), Unfaded(type)});
   for (int in = 0; in <= kLastWindowRow; ++in)
      all.push_back({"fade-in window " + std::to_string(in), Windows(in)});
   all.push_back({"truncated fade lengths", TruncatedFades()});
   for (double dB : LevelStepsDb())
      all.push_back({"level steps " + std::to_string(dB) + " dB", LevelSteps(dB)});
   all.push_back({"3 channels, pulses, 2 cycles", ThreeChannelsWithPulses()});
   for (const PulseCase &c : PulsePlacements())
      all.push_back({c.name, Set(c)});
   all.push_back({"negative silence", NegativeSilence()});
   all.push_back({"amplitude 150", AmplitudeAboveFullScale()});
   all.push_back({"amplitude 3e38", LargestFiniteAmplitude()});
   all.push_back({"no sweep channel, pulses", PulsesWithoutSweepChannel()});
   all.push_back({"unknown sweep type, pulses", UnknownSweepTypeWithPulses()});
   for (const Named &r : Larger())
      all.push_back(r);
   return all;
}
} // namespace records

#endif
