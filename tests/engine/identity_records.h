// Parameter records whose signals must be the same bits in the 32-bit and the 64-bit
// build (and with two- or four-lane vector loops): the benchmark's cases and the
// parameter sets of the engine tests. Used by identity_dump.
#ifndef IDENTITY_RECORDS_H
#define IDENTITY_RECORDS_H

#include "../../bench/bench_cases.h"
#include "logswgen.h"

#include <functional>
#include <string>
#include <vector>

namespace identity
{
// A record is a change to an engine and not a full set of parameters. Fields that its function
// leaves alone keep the values the engine already has, so it should be applied to a new
// LogSweepGenerator.
struct Record
{
   std::string name;
   std::function<void(LogSweepGenerator &)> set;
};

// A sweep of `type` from f1 to f2 at fs, with durations in seconds.
inline std::function<void(LogSweepGenerator &)> Sweep(int type, double fs, double f1, double f2, double D,
                                                      double S)
{
   // The parameters are captured by value because the returned function is called after Sweep has
   // returned. Fades, repetitions, level step and amplitude are not touched.
   return [=](LogSweepGenerator &g) {
      g.mSweepType = type; g.mSampleRate = fs; g.mStartFrequency = f1; g.mEndFrequency = f2;
      g.mSweepDuration = D; g.mSilenceDuration = S;
   };
}

inline std::vector<Record> Records()
{
   std::vector<Record> r;
   for (const BenchCase &c : BenchCases())
      r.push_back({std::string("bench: ") + c.name, c.set});

   // Every type and direction at 8 kHz, 2 s.
   const struct { int type; double f1, f2; } directions[] = {
      {0, 100, 3000}, {0, 3500, 20}, {0, 0, 4000}, {1, 20, 3900}, {1, 3900, 20}, {2, 30, 3000}, {2, 3000, 30},
   };
   // Only type 0 is given a start of 0 Hz, since the engine tests expect logarithmic and pink
   // sweeps from 0 Hz to be refused. The casts to int keep the names short and lose nothing, as
   // these frequencies are whole numbers.
   for (const auto &d : directions)
      r.push_back({"type " + std::to_string(d.type) + " " + std::to_string((int)d.f1) + " to " +
                       std::to_string((int)d.f2) + " Hz",
                   Sweep(d.type, 8000, d.f1, d.f2, 2, 0.5)});
   // Envelopes without fades, 1 kHz.
   for (int type = 0; type <= 2; ++type)
      r.push_back({"envelope, type " + std::to_string(type), [=](LogSweepGenerator &g) {
                      // Sweep returns a function, which is called on g at once. The fades are then
                      // set to 0, because Sweep leaves them at their defaults.
                      Sweep(type, 1000, 10, 160, 4, 8)(g);
                      g.mFadeInDuration = g.mFadeOutDuration = 0;
                   }});
   // Every window on both ends.
   for (int in = 0; in <= 9; ++in)
      r.push_back({"fade-in window " + std::to_string(in), [=](LogSweepGenerator &g) {
                      g.mSampleRate = 8000; g.mSweepDuration = 0.5; g.mSilenceDuration = 0.1;
                      // At 8000 Hz these are fades of 400 and 700 samples in a sweep of 4000, so
                      // the two ends differ in length as well as in window.
                      g.mFadeInDuration = 0.05; g.mFadeOutDuration = 0.0875;
                      // The fade-out codes run against the fade-in codes: 0 goes with 8, 3 with 5,
                      // and 4 with itself. For a fade-in code of 9 the difference is −1, and code
                      // 12 is used in its place.
                      g.mFadeInWindow = in; g.mFadeOutWindow = 8 - in < 0 ? 12 : 8 - in;
                   }});
   r.push_back({"truncated fade lengths", [](LogSweepGenerator &g) {
                   g.mSweepDuration = 1; g.mSilenceDuration = 0; g.mFadeInDuration = 0.10001;
                   g.mFadeOutDuration = 0.5; g.mFadeInWindow = 4; g.mFadeOutWindow = 4;
                }});
   for (double dL : {-6.0, 6.0, -3.5})
      r.push_back({"level steps " + std::to_string(dL), [=](LogSweepGenerator &g) {
                      g.mSampleRate = 4000; g.mSweepDuration = 1; g.mSilenceDuration = 0.5;
                      g.mRepetitions = 3; g.mDeltaL = dL;
                   }});
   r.push_back({"3 channels, pulses, 2 cycles", [](LogSweepGenerator &g) {
                   g.mSampleRate = 4000; g.mSweepDuration = 0.5; g.mSilenceDuration = 0.25;
                   // The channel count goes through the setters, which also update the total
                   // number of channels and the indices of the inverse filter and the pulses.
                   // Writing mSweepChnlsNumber directly would leave these out of step.
                   g.mRepetitions = 2; g.mDeltaL = -3; g.SetSweepChnlsNumber(3); g.SetControlPulses(true);
                }});
   for (double fs : {48000.0, 44100.0})
      for (double silence : {8.0, 0.0, 419 / 48000.0, 418 / 48000.0})
         r.push_back({"pulses at " + std::to_string((int)fs) + " Hz, silence " + std::to_string(silence),
                      [=](LogSweepGenerator &g) {
                         // The two short silences are 419 and 418 samples at 48000 Hz. At 44100 Hz
                         // the same times are about 384.96 and 384.04 samples, so the rounding of
                         // lengths is exercised too.
                         g.mSampleRate = fs; g.mSilenceDuration = silence; g.mRepetitions = 2;
                         g.SetControlPulses(true);
                      }});
   r.push_back({"negative silence", [](LogSweepGenerator &g) {
                   g.mSampleRate = 1000; g.mSweepDuration = 1; g.mSilenceDuration = -0.5;
                   g.mRepetitions = 2; g.mDeltaL = -6; g.mFadeInDuration = g.mFadeOutDuration = 0;
                }});
   r.push_back({"amplitude 150", [](LogSweepGenerator &g) { g.mSampleRate = 1000; g.mAmplitude = 150; }});
   // This amplitude is just under the largest float, about 3.4 × 10^38, so the samples remain
   // finite.
   r.push_back({"amplitude 3e38", [](LogSweepGenerator &g) { g.mSampleRate = 1000; g.mAmplitude = 3e38; }});
   r.push_back({"no sweep channel, pulses", [](LogSweepGenerator &g) {
                   g.SetSweepChnlsNumber(0); g.SetControlPulses(true);
                }});
   r.push_back({"unknown sweep type, pulses", [](LogSweepGenerator &g) {
                   g.mSweepType = 5; g.mStartFrequency = 0; g.SetControlPulses(true);
                }});
   r.push_back({"linear 44.1 kHz, Hamming/Log fades", [](LogSweepGenerator &g) {
                   g.mSampleRate = 44100; g.mSweepType = 0; g.mSweepDuration = 2; g.mSilenceDuration = 0.5;
                   g.mFadeInWindow = 1; g.mFadeOutWindow = 8; g.mFadeOutDuration = 0.3;
                }});
   r.push_back({"log 96 kHz 10 Hz to 40 kHz, +3 dB", [](LogSweepGenerator &g) {
                   g.mSampleRate = 96000; g.mSweepDuration = 3; g.mSilenceDuration = 1; g.mRepetitions = 3;
                   // With +3 dB a step, the third repetition reaches 0.5 × 10^(6/20) ≈ 0.998,
                   // which is still just below full scale.
                   g.mDeltaL = 3; g.mFadeInWindow = 6; g.mFadeOutWindow = 3; g.mAmplitude = 0.5;
                   g.mStartFrequency = 10; g.mEndFrequency = 40000;
                }});
   return r;
}
} // namespace identity

#endif
