// The measurement simulator: plays a signal set through a described system of
// loudspeakers, room and microphones and returns what the recording interface captured.
// The analysis tests call Simulate() once per recording; lsg-simulate calls
// SimulateInBlocks(), which hands the same recording on block by block.
#ifndef LSG_ANALYSIS_SIMULATE_H
#define LSG_ANALYSIS_SIMULATE_H

#include "recorded.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace lsg
{

// A description that cannot be simulated; what() is one sentence naming the rule and
// the value.
class SimulationError : public std::runtime_error
{
public:
   using std::runtime_error::runtime_error;
};

// What was played, at one rate: the sweep channels in channel order (one per
// loudspeaker) and the pulses channel (empty when the set has none). The channels of a
// set have equal lengths; a shorter channel is taken as silent after its end.
struct PlayedSet
{
   double rateHz = 0.0;
   std::vector<std::vector<float>> sweeps;
   std::vector<float> pulses;
};

// One loudspeaker's own behaviour, applied to its sweep channel x before the room:
// the memoryless polynomial y = x + a2·x² + a3·x³, then the polarity (inverted: −y).
// Driven by a sine of amplitude A the polynomial gives a DC of a2·A²/2, the fundamental
// at A + 3·a3·A³/4, the 2nd harmonic at a2·A²/2 and the 3rd at a3·A³/4 (amplitudes).
struct Loudspeaker
{
   double a2 = 0.0;
   double a3 = 0.0;
   bool inverted = false;
};

// What is added to one microphone's channel after the room, the latency and the clock
// drift, in recording samples (levels relative to a full scale of 1.0):
// - noise: white Gaussian noise of RMS 10^(noiseDbfs/20); −∞ (the default) for none.
//   Each microphone has its own noise sequence, fixed by System::seed. At most 0 dBFS.
// - dcOffset: a constant added to every sample.
// - rumble: 10^(rumbleDbfs/20) × sin(2π·rumbleHz·m/rate) at recording sample m, a sine
//   of that peak amplitude; −∞ (the default) for none.
struct Microphone
{
   double noiseDbfs = -std::numeric_limits<double>::infinity();
   double dcOffset = 0.0;
   double rumbleHz = 0.0;
   double rumbleDbfs = -std::numeric_limits<double>::infinity();
};

// A synthetic room response, made by MakeRoomResponse from a seed:
// - the direct sound: directGain × a unit impulse delayed by directDelaySamples
//   (fractional, ≥ 0), band-limited as by FractionalDelay;
// - reflectionCount reflections at times drawn uniformly between 1 ms after the direct
//   sound and the end of the response, each with a random sign and a gain of
//   reflectionGain × u × 10^(−3·t/rt60Seconds), t its time after the direct sound in
//   seconds and u uniform in [0.3, 1): a decay of 60 dB in rt60Seconds. Each is placed
//   by ReflectionDelay, a short interpolator, so that a reflection costs about 64
//   multiply-adds and a million of them a fraction of a second: its time is exact to
//   1e-4 samples and its response within 1e-3 of e^(−jωd) up to 0.85 of the Nyquist
//   frequency (the direct sound keeps FractionalDelay's accuracy);
// - lengthSeconds: the response's length after the direct sound: it has
//   ceil(directDelaySamples + lengthSeconds × rate) samples. The delay filter's ringing
//   that falls before sample 0 or after the end is cut off, so a direct sound less than
//   kFractionalDelayHalfTaps samples from either end is slightly less exact.
// The same seed gives the same response on every machine.
struct SyntheticRoom
{
   uint64_t seed = 1;
   double directDelaySamples = 0.0;
   double directGain = 1.0;
   int reflectionCount = 0;
   double reflectionGain = 0.5;
   double rt60Seconds = 0.3;
   double lengthSeconds = 0.1;
};

// The measured system. responses[s][m] is the impulse response from loudspeaker s to
// microphone m (samples at the set's rate, h[0] first); an empty table means a unit
// impulse on every path.
// - latencySamples: the interface's latency in recording samples (fractional, ≥ 0):
//   playback sample 0 reaches the converters at recording sample latencySamples.
// - driftPpm: how much faster the recording clock runs than the playback clock. A sound
//   played at playback sample t is recorded at sample latencySamples + t × r, with the
//   exact ratio r = 1 + driftPpm × 1e-6 (the recording is resampled by r with libsoxr at
//   high quality; |driftPpm| below 100000).
// - loopbackChannel: 0 for no loopback; otherwise the 1-based position, among the
//   recording's channels, of the pulses channel as a loopback cable returns it (latency
//   and drift only: no room, no noise). The microphones fill the other positions in
//   order.
// - seed: fixes every microphone's noise.
struct System
{
   std::vector<Loudspeaker> loudspeakers;   // one per sweep channel
   std::vector<Microphone> microphones;     // at least one
   std::vector<std::vector<std::vector<double>>> responses;
   double latencySamples = 0.0;
   double driftPpm = 0.0;
   int loopbackChannel = 0;
   uint64_t seed = 1;
};


// Called with the fraction done, 0 to 1, as the simulation goes on.
using SimulationProgress = std::function<void(double fraction)>;

// Plays `set` through `system`. Its FFTW plans are made under the FFT layer's planner
// lock, so simulations may run side by side. Throws SimulationError for a description
// that does not fit the set (loudspeaker count other than the sweep count, no
// microphone, a loopback without pulses or at a position outside 1 to channels,
// non-finite parameters or samples, a latency below 0 or an empty response), for levels
// past what a real system has (|a2|, |a3| above 100, a DC offset beyond full scale,
// noise or rumble above 0 dBFS, response samples or room gains beyond ±1000), for a
// response longer than 60 s, a recording longer than an hour or larger than the
// machine's memory, and for a recording that would hold a sample that is not finite.
// The recording has channels at the set's rate (microphones and loopback in position
// order), each of RecordingLength(...) samples, as floats.
Recording Simulate(const PlayedSet &set, const System &system, const SimulationProgress &progress = nullptr);

// Samples in the recording: until the end of the played signal and the longest
// response (latest sample of any path) have arrived,
// ceil(latencySamples + r × (playedSamples + longestResponseSamples)).
int64_t RecordingLength(int64_t playedSamples, int64_t longestResponseSamples,
                        double latencySamples, double driftPpm);

// The impulse response of a delay by d = delaySamples (any finite value, fractional):
// taps[i] is h[first + i], h[n] = sinc(n − d) × w(n − d) with a Kaiser window reaching
// kFractionalDelayHalfTaps samples either side of d. Symmetric about d, it delays by
// exactly d; its response is within 1e-6 of e^(−jωd) up to 0.97 of the Nyquist
// frequency. A whole number d gives a unit impulse at n = d and nothing else.
struct DelayFilter
{
   int64_t first = 0;
   std::vector<double> taps;
};
DelayFilter FractionalDelay(double delaySamples);
constexpr int kFractionalDelayHalfTaps = 256;

// The interpolator that places a synthetic room's reflections at d = delaySamples
// (finite, ≥ 0): 2 × kReflectionHalfTaps taps of a Kaiser-windowed sinc (β = 8.6, a
// stopband near 87 dB) tabulated at 1/512 sample and interpolated linearly between
// phases, so that the taps are within 2e-6 of sinc(n − d) × w(n − d). Symmetric about d
// (its group delay at DC is d to 1e-4 samples); within 1e-3 of e^(−jωd) up to 0.85 of the Nyquist
// frequency. A whole number d gives a unit impulse at n = d (and taps below 1e-15).
DelayFilter ReflectionDelay(double delaySamples);
constexpr int kReflectionHalfTaps = 32;

// A synthetic room response at `rateHz` (see SyntheticRoom).
std::vector<double> MakeRoomResponse(const SyntheticRoom &room, double rateHz);

// The recording a simulation makes, known before it starts: what PlanRecording returns
// after checking the set and the system as Simulate does.
struct RecordingShape
{
   int rateHz = 0;
   std::size_t channels = 0;
   int64_t samples = 0;
};
RecordingShape PlanRecording(const PlayedSet &set, const System &system);

// Receives the recording block after block: block[c] holds the next samples of channel
// c (position order), every channel the same count; the blocks follow each other
// without gap and add up to RecordingShape::samples.
using RecordingSink = std::function<void(const std::vector<std::vector<float>> &block)>;

// The same recording as Simulate, handed to `sink` in blocks as they are made (a block
// is about the FFT size less the longest response: 8192 samples and more), so that the
// memory it takes is that of the responses' spectra (16 bytes a bin of the FFT size, at
// least twice the longest response, per path) and a few blocks, not that of the
// recording. The same refusals as Simulate, except the recording's own size; a fault
// found only in the recording's samples (one that is not finite) comes when its block
// is made, after the blocks before it were handed on. The same set and system give the
// same samples, however the set is read.
void SimulateInBlocks(const PlayedSet &set, const System &system, const RecordingSink &sink,
                      const SimulationProgress &progress = nullptr);

// The played channels as SimulateInBlocks reads them, each from its start to its end in
// pieces, so that a set need not be held whole (lsg-simulate reads its files so).
// Channels 0 to SweepChannels() − 1 are the sweeps, channel SweepChannels() the pulses
// (of 0 samples when the set has none).
class PlayedSource
{
public:
   virtual ~PlayedSource() = default;
   virtual double RateHz() const = 0;
   virtual std::size_t SweepChannels() const = 0;
   virtual int64_t Samples(std::size_t channel) const = 0;
   // Samples [start, start + count) of `channel`, within its length; each channel is
   // read in order, start after start. Throws SimulationError for a sample that is not
   // finite or a file that ends early.
   virtual void Read(std::size_t channel, int64_t start, int64_t count, float *out) = 0;
};
RecordingShape PlanRecording(const PlayedSource &source, const System &system);
void SimulateInBlocks(PlayedSource &source, const System &system, const RecordingSink &sink,
                      const SimulationProgress &progress = nullptr);

}

#endif
