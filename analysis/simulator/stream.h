// The simulated system sample by sample, for a client that stands in for loudspeakers,
// room, microphones and loopback cable while a measurement plays live (the tests'
// JACK stand-in). Built on the simulator's own description (System) and delay filter
// (FractionalDelay), so the polynomial, polarity, paths, noise, latency and drift are
// those Simulate() applies; the stand-in makes one and feeds it every process cycle.
#ifndef LSG_ANALYSIS_STREAM_H
#define LSG_ANALYSIS_STREAM_H

#include "simulate.h"

#include <cstdint>
#include <random>
#include <vector>

namespace lsg
{
// Causal, so it needs the latency to cover the interpolator: with a drift or a
// fractional latency, latencySamples must be at least kFractionalDelayHalfTaps + 2 plus
// the recording's lead over the playback during the run (−driftPpm × 1e-6 × samples for a
// negative drift). Responses are applied tap by tap (only their non-zero taps), so a
// long dense response costs its length per sample.
class StreamingSystem
{
public:
   // Throws SimulationError for a description that does not fit (as Simulate would) or
   // a latency too short for the interpolator.
   StreamingSystem(const System &system, double rateHz, bool pulses);

   int Inputs() const { return mSpeakers + (mPulses ? 1 : 0); }   // loudspeakers, then the pulses
   int Outputs() const { return static_cast<int>(mOutputs.size()); }   // recording channels, in order

   // `frames` samples in (in[s] per input; null for silence) and out (out[o] per output).
   // Nothing is allocated.
   void Process(const float *const *in, float *const *out, int frames) noexcept;

   // Time passing without samples (frames a stalled client never saw): silence in,
   // the outputs dropped.
   void Skip(int64_t frames) noexcept;

private:
   struct Tap
   {
      int mic;
      int64_t delay;
      double gain;
   };
   void Input(const float *const *in, int i) noexcept;
   double Output(int o) noexcept;
   void Advance() noexcept;

   int mSpeakers = 0, mMics = 0;
   bool mPulses = false;
   std::vector<Loudspeaker> mLoudspeakers;
   std::vector<std::vector<Tap>> mTaps;   // per loudspeaker
   std::vector<int> mOutputs;             // per recording channel: its line (mic m, or mMics: loopback)
   std::vector<Microphone> mMicrophones;
   double mRateHz = 0, mLatency = 0, mRatio = 1;
   bool mInteger = true;                  // whole latency and no drift: no interpolation
   int64_t mLatencyWhole = 0;
   // Per line (mics, then the loopback), the signal at playback sample k before the
   // latency and the drift, in a ring of mMask + 1 samples.
   std::vector<std::vector<double>> mLines;
   int64_t mMask = 0;
   int64_t mIn = 0, mOut = 0, mCleared = 0;   // next input sample, next output sample
   // Interpolation: kPhases + 1 windowed sincs for fractions 0 to 1 over kWindow taps.
   std::vector<double> mTable, mBlend;
   std::vector<std::mt19937_64> mNoise;
   std::normal_distribution<double> mNormal{0.0, 1.0};
};

}  // namespace lsg

#endif
