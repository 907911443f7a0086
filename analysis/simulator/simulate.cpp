// The measurement simulator; see simulate.h.
#include "simulate.h"

#include "fft.h"
#include "resample.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <random>
#include <sstream>
#include <unistd.h>

namespace lsg
{
namespace
{
const double kPi = 3.14159265358979323846;
// Kaiser window shape: β = 0.1102 × (A − 8.7) for a stopband of A = 140 dB.
const double kKaiserBeta = 0.1102 * (140.0 - 8.7);
const double kMaxDriftPpm = 100000.0;
const double kFirstReflectionSeconds = 0.001;   // no reflection before 1 ms after the direct sound
const int64_t kMinFftSize = 8192;
// Beyond this many samples a recording cannot be indexed exactly in double arithmetic.
const double kMaxRecordingSamples = 9.0e15;
// What a simulation takes on: a recording of at most an hour, responses of at most a
// minute (a cathedral's decay lasts some seconds), and levels a real system can have.
// Past these a description is a mistake (a delay or latency in the wrong unit, a gain
// in dB given as a factor), and it would take hours or more memory than there is, or
// overflow the recording's floats.
const double kMaxRecordingSeconds = 3600.0;
const double kMaxResponseSeconds = 60.0;
const double kMaxGain = 1000.0;          // +60 dB, for path gains and response samples
const double kMaxCoefficient = 100.0;    // a2, a3: 100 % harmonics at a tenth of full scale
const double kMaxDcOffset = 1.0;         // full scale
const double kMaxLevelDbfs = 0.0;        // noise and rumble: at most full scale

std::string Str(double value)
{
   std::ostringstream out;
   out.precision(10);
   out << value;
   return out.str();
}

[[noreturn]] void Refuse(const std::string &sentence)
{
   throw SimulationError(sentence);
}

double Sinc(double x)
{
   if (x == 0.0)
      return 1.0;
   return std::sin(kPi * x) / (kPi * x);
}

double KaiserWindow(double x, double halfWidth)
{
   const double t = x / halfWidth;
   if (t <= -1.0 || t >= 1.0)
      return 0.0;
   return std::cyl_bessel_i(0.0, kKaiserBeta * std::sqrt(1.0 - t * t)) /
          std::cyl_bessel_i(0.0, kKaiserBeta);
}

// Uniform doubles in (0, 1) and standard normal deviates from a 64-bit Mersenne
// Twister, whose output the C++ standard fixes, so a seed means the same numbers with
// every library (the standard's distributions may differ between libraries).
class Random
{
public:
   explicit Random(uint64_t seed) : mEngine(seed) {}
   double Uniform() { return (static_cast<double>(mEngine() >> 11) + 0.5) * 0x1.0p-53; }
   double Normal()
   {
      if (mHaveSpare)
      {
         mHaveSpare = false;
         return mSpare;
      }
      // Box-Muller: two uniforms give two independent deviates.
      const double radius = std::sqrt(-2.0 * std::log(Uniform()));
      const double angle = 2.0 * kPi * Uniform();
      mSpare = radius * std::sin(angle);
      mHaveSpare = true;
      return radius * std::cos(angle);
   }

private:
   std::mt19937_64 mEngine;
   double mSpare = 0.0;
   bool mHaveSpare = false;
};

// splitmix64: independent seeds for every microphone from the one system seed.
uint64_t DeriveSeed(uint64_t seed, uint64_t index)
{
   uint64_t z = seed + 0x9E3779B97F4A7C15ull * (index + 1);
   z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
   z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
   return z ^ (z >> 31);
}

int64_t FftSizeFor(int64_t responseSamples)
{
   int64_t n = kMinFftSize;
   while (n < 2 * responseSamples)
      n *= 2;
   return n;
}

// Linear convolution by overlap-add: adds (x * response) to out, the response's first
// tap landing at out index `offset` (possibly negative: whatever falls before out[0] or
// past its end is not recorded). Blocks of input that are all zero are skipped, so a
// sweep channel that plays in one stretch of the set costs only that stretch.
class Convolver
{
public:
   explicit Convolver(const std::vector<double> &response)
      : mTaps(static_cast<int64_t>(response.size())), mSize(FftSizeFor(mTaps)),
        mBlock(mSize - mTaps + 1), mTime(static_cast<size_t>(mSize), 0.0),
        mSpectrum(static_cast<size_t>(mSize / 2 + 1)), mResponse(static_cast<size_t>(mSize / 2 + 1)),
        mForward(ForwardPlan(static_cast<size_t>(mSize), mTime.data(), mSpectrum.data())),
        mInverse(BackwardPlan(static_cast<size_t>(mSize), mSpectrum.data(), mTime.data()))
   {
      std::copy(response.begin(), response.end(), mTime.begin());
      fftw_execute(mForward.get());
      // The inverse transform is unnormalised: 1/size folded into the response once.
      const double scale = 1.0 / static_cast<double>(mSize);
      for (size_t k = 0; k < mResponse.size(); ++k)
         mResponse[k] = mSpectrum[k] * scale;
   }

   int64_t BlockSamples() const { return mBlock; }

   template <class Input>
   void AddBlock(const Input &x, int64_t start, int64_t offset, std::vector<double> &out)
   {
      const int64_t n = std::min<int64_t>(mBlock, static_cast<int64_t>(x.size()) - start);
      bool silent = true;
      for (int64_t i = 0; i < n; ++i)
      {
         const double v = static_cast<double>(x[static_cast<size_t>(start + i)]);
         mTime[i] = v;
         silent = silent && v == 0.0;
      }
      if (silent)
         return;
      std::fill(mTime.begin() + n, mTime.end(), 0.0);
      fftw_execute(mForward.get());
      for (size_t k = 0; k < mSpectrum.size(); ++k)
         mSpectrum[k] *= mResponse[k];
      fftw_execute(mInverse.get());
      const int64_t used = n + mTaps - 1;
      const int64_t base = start + offset;
      const int64_t from = std::max<int64_t>(0, -base);
      const int64_t to = std::min<int64_t>(used, static_cast<int64_t>(out.size()) - base);
      for (int64_t j = from; j < to; ++j)
         out[static_cast<size_t>(base + j)] += mTime[j];
   }

private:
   int64_t mTaps, mSize, mBlock;
   RealBuffer mTime;
   SpectrumBuffer mSpectrum, mResponse;
   FftwPlan mForward, mInverse;
};

std::vector<double> Convolve(const std::vector<double> &a, const std::vector<double> &b)
{
   std::vector<double> out(a.size() + b.size() - 1, 0.0);
   Convolver conv(b);
   for (int64_t start = 0; start < static_cast<int64_t>(a.size()); start += conv.BlockSamples())
      conv.AddBlock(a, start, 0, out);
   return out;
}

// The loudspeaker's channel as it drives the room: polarity × (x + a2·x² + a3·x³).
// The powers of x hold harmonics up to `order` times x's band; on the set's own grid
// those above the Nyquist frequency would fold back into the band, where a loudspeaker
// radiates them and the interface's anti-alias filter takes them out. So the nonlinear
// part is formed on a grid `order` times as fine, where the order-th harmonic of a tone
// below the Nyquist frequency still fits, and band-limited back onto the set's grid; the
// linear part x is taken as it is.
std::vector<double> Drive(const std::vector<float> &x, const Loudspeaker &speaker)
{
   const double polarity = speaker.inverted ? -1.0 : 1.0;
   std::vector<double> y(x.size());
   for (size_t i = 0; i < x.size(); ++i)
      y[i] = polarity * static_cast<double>(x[i]);
   if (speaker.a2 == 0.0 && speaker.a3 == 0.0)
      return y;
   const double order = speaker.a3 != 0.0 ? 3.0 : 2.0;
   Resampler<double> up(1.0 / order), down(order);
   const auto nonlinear = [&speaker](std::vector<double> &fine) {
      for (double &v : fine)
         v = speaker.a2 * v * v + speaker.a3 * v * v * v;
   };
   const size_t kPieceSamples = 65536;
   std::vector<double> piece, fine, coarse;
   coarse.reserve(x.size() + 4096);
   for (size_t start = 0;; start += kPieceSamples)
   {
      fine.clear();
      const bool end = start >= x.size();
      if (end)
         up.Finish(fine);
      else
      {
         piece.assign(x.begin() + static_cast<long>(start),
                      x.begin() + static_cast<long>(std::min(x.size(), start + kPieceSamples)));
         up.Feed(piece.data(), piece.size(), fine);
      }
      nonlinear(fine);
      down.Feed(fine.data(), fine.size(), coarse);
      if (end)
         break;
   }
   down.Finish(coarse);
   coarse.resize(x.size(), 0.0);
   for (size_t i = 0; i < x.size(); ++i)
      y[i] += polarity * coarse[i];
   return y;
}

void CheckFinite(double value, const std::string &what)
{
   if (!std::isfinite(value))
      Refuse(what + " must be a finite number, not " + Str(value));
}

void CheckLevel(double dbfs, const std::string &what)
{
   if (std::isnan(dbfs) || dbfs == std::numeric_limits<double>::infinity())
      Refuse(what + " must be a finite level in dBFS or -inf for none, not " + Str(dbfs));
   if (dbfs > kMaxLevelDbfs)
      Refuse(what + " must be at most 0 dBFS (full scale), not " + Str(dbfs) + " dBFS");
}

void CheckBound(double value, double bound, const std::string &what)
{
   CheckFinite(value, what);
   if (std::fabs(value) > bound)
      Refuse(what + " must lie between -" + Str(bound) + " and " + Str(bound) + ", not " + Str(value));
}

void CheckResponseLength(double samples, double rateHz, const std::string &what)
{
   if (samples > kMaxResponseSeconds * rateHz)
      Refuse(what + " lasts " + Str(samples / rateHz) + " s (" + Str(samples) + " samples), more than the " +
             Str(kMaxResponseSeconds) + " s a response may last");
}

void CheckSamples(const std::vector<float> &samples, const std::string &what)
{
   for (size_t i = 0; i < samples.size(); ++i)
      if (!std::isfinite(samples[i]))
         Refuse(what + " has a sample that is not a finite number (" + Str(samples[i]) +
                " at sample " + std::to_string(i) + ")");
}

// The last guard of the recording: every sample a finite float (levels within the
// bounds above can still overflow one, e.g. from a played sample near the float limit).
void CheckRecorded(const std::vector<float> &channel, size_t position)
{
   for (size_t i = 0; i < channel.size(); ++i)
      if (!std::isfinite(channel[i]))
         Refuse("the recording's channel " + std::to_string(position + 1) + " has a sample that is not a finite number (" +
                Str(channel[i]) + " at sample " + std::to_string(i) + "): the system's levels overflow its 32-bit floats");
}

void ValidateResponses(const PlayedSet &set, const System &system)
{
   if (system.responses.empty())
      return;
   if (system.responses.size() != system.loudspeakers.size())
      Refuse("the responses must have one row per loudspeaker: " +
             std::to_string(system.loudspeakers.size()) + " loudspeakers, " +
             std::to_string(system.responses.size()) + " rows");
   for (size_t s = 0; s < system.responses.size(); ++s)
   {
      if (system.responses[s].size() != system.microphones.size())
         Refuse("the responses of loudspeaker " + std::to_string(s + 1) +
                " must have one per microphone: " + std::to_string(system.microphones.size()) +
                " microphones, " + std::to_string(system.responses[s].size()) + " responses");
      for (size_t m = 0; m < system.responses[s].size(); ++m)
      {
         const std::string name = "the response from loudspeaker " + std::to_string(s + 1) +
                                  " to microphone " + std::to_string(m + 1);
         const std::vector<double> &h = system.responses[s][m];
         if (h.empty())
            Refuse(name + " must have at least one sample");
         for (size_t i = 0; i < h.size(); ++i)
            if (!std::isfinite(h[i]))
               Refuse(name + " has a sample that is not a finite number (" + Str(h[i]) +
                      " at sample " + std::to_string(i) + ")");
            else if (std::fabs(h[i]) > kMaxGain)
               Refuse(name + " has a sample beyond ±" + Str(kMaxGain) + " (" + Str(h[i]) + " at sample " +
                      std::to_string(i) + ")");
         CheckResponseLength(static_cast<double>(h.size()), set.rateHz, name);
      }
   }
}

void Validate(const PlayedSet &set, const System &system)
{
   if (!(set.rateHz > 0.0) || !std::isfinite(set.rateHz))
      Refuse("the signal set's rate must be a positive number of hertz, not " + Str(set.rateHz));
   if (set.sweeps.empty())
      Refuse("the signal set must have at least one sweep channel");
   for (size_t s = 0; s < set.sweeps.size(); ++s)
      CheckSamples(set.sweeps[s], "sweep channel " + std::to_string(s + 1));
   CheckSamples(set.pulses, "the pulses channel");
   if (system.loudspeakers.size() != set.sweeps.size())
      Refuse("the system must have one loudspeaker per sweep channel: " +
             std::to_string(set.sweeps.size()) + " sweep channels, " +
             std::to_string(system.loudspeakers.size()) + " loudspeakers");
   if (system.microphones.empty())
      Refuse("the system must have at least one microphone");
   for (size_t s = 0; s < system.loudspeakers.size(); ++s)
   {
      const std::string name = "loudspeaker " + std::to_string(s + 1);
      CheckBound(system.loudspeakers[s].a2, kMaxCoefficient, name + "'s a2");
      CheckBound(system.loudspeakers[s].a3, kMaxCoefficient, name + "'s a3");
   }
   for (size_t m = 0; m < system.microphones.size(); ++m)
   {
      const Microphone &mic = system.microphones[m];
      const std::string name = "microphone " + std::to_string(m + 1);
      CheckLevel(mic.noiseDbfs, name + "'s noise");
      CheckLevel(mic.rumbleDbfs, name + "'s rumble");
      CheckBound(mic.dcOffset, kMaxDcOffset, name + "'s DC offset");
      CheckFinite(mic.rumbleHz, name + "'s rumble frequency");
      if (mic.rumbleHz < 0.0)
         Refuse(name + "'s rumble frequency must not be negative, not " + Str(mic.rumbleHz));
   }
   ValidateResponses(set, system);
   CheckFinite(system.latencySamples, "the latency");
   if (system.latencySamples < 0.0)
      Refuse("the latency must not be negative, not " + Str(system.latencySamples) + " samples");
   CheckFinite(system.driftPpm, "the clock drift");
   if (std::fabs(system.driftPpm) >= kMaxDriftPpm)
      Refuse("the clock drift must lie strictly between -100000 and 100000 ppm, not " +
             Str(system.driftPpm) + " ppm");
   const int channels = static_cast<int>(system.microphones.size()) + 1;
   if (system.loopbackChannel < 0 || system.loopbackChannel > channels)
      Refuse("the loopback channel must be 0 (none) or a position from 1 to " +
             std::to_string(channels) + ", not " + std::to_string(system.loopbackChannel));
   if (system.loopbackChannel > 0 && set.pulses.empty())
      Refuse("a loopback channel needs a signal set with a pulses channel");
}

// Refuses, before anything is allocated, a recording that would last more than an hour
// or need more memory than the machine has: per recording sample a float per channel,
// the double it is summed in and, with drift, the double it is resampled into; per
// played sample the two doubles of a loudspeaker's drive.
void CheckRecordingFits(int64_t recorded, int64_t played, size_t channels, double rateHz, const System &system)
{
   const double seconds = static_cast<double>(recorded) / rateHz;
   const std::string what = " (a latency of " + Str(system.latencySamples) + " samples, " +
                            std::to_string(played) + " played samples and the responses at " + Str(rateHz) + " Hz)";
   if (seconds > kMaxRecordingSeconds)
      Refuse("the recording would last " + Str(seconds) + " s" + what + ", more than the " +
             Str(kMaxRecordingSeconds) + " s a simulated recording may last");
   const double bytes = static_cast<double>(recorded) * (4.0 * static_cast<double>(channels) + 16.0) +
                        static_cast<double>(played) * 16.0;
   const double physical = static_cast<double>(sysconf(_SC_PHYS_PAGES)) * static_cast<double>(sysconf(_SC_PAGE_SIZE));
   if (physical > 0.0 && bytes > physical)
      Refuse("the recording of " + std::to_string(channels) + " channels of " + std::to_string(recorded) +
             " samples" + what + " needs " + Str(bytes / 1e9) + " GB of memory, more than the machine's " +
             Str(physical / 1e9) + " GB");
}
}


int64_t RecordingLength(int64_t playedSamples, int64_t longestResponseSamples, double latencySamples,
                        double driftPpm)
{
   const double ratio = 1.0 + driftPpm * 1e-6;
   const double length = std::ceil(latencySamples + ratio * static_cast<double>(playedSamples + longestResponseSamples));
   if (!(length <= kMaxRecordingSamples))
      Refuse("the recording would have " + Str(length) + " samples, more than can be held");
   return static_cast<int64_t>(length);
}

DelayFilter FractionalDelay(double delaySamples)
{
   CheckFinite(delaySamples, "a delay");
   DelayFilter filter;
   const double whole = std::floor(delaySamples);
   if (whole == delaySamples)
   {
      filter.first = static_cast<int64_t>(whole);
      filter.taps = {1.0};
      return filter;
   }
   const double half = kFractionalDelayHalfTaps;
   filter.first = static_cast<int64_t>(std::ceil(delaySamples - half));
   const int64_t last = static_cast<int64_t>(std::floor(delaySamples + half));
   for (int64_t n = filter.first; n <= last; ++n)
   {
      const double x = static_cast<double>(n) - delaySamples;
      filter.taps.push_back(Sinc(x) * KaiserWindow(x, half));
   }
   return filter;
}

std::vector<double> MakeRoomResponse(const SyntheticRoom &room, double rateHz)
{
   CheckFinite(rateHz, "the rate");
   CheckFinite(room.directDelaySamples, "the direct sound's delay");
   CheckBound(room.directGain, kMaxGain, "the direct sound's gain");
   CheckBound(room.reflectionGain, kMaxGain, "the reflections' gain");
   CheckFinite(room.rt60Seconds, "the reverberation time");
   CheckFinite(room.lengthSeconds, "the room response's length");
   if (!(rateHz > 0.0))
      Refuse("the rate must be a positive number of hertz, not " + Str(rateHz));
   if (room.directDelaySamples < 0.0)
      Refuse("the direct sound's delay must not be negative, not " + Str(room.directDelaySamples) + " samples");
   if (!(room.rt60Seconds > 0.0))
      Refuse("the reverberation time must be above 0 s, not " + Str(room.rt60Seconds) + " s");
   if (!(room.lengthSeconds > 0.0))
      Refuse("the room response's length must be above 0 s, not " + Str(room.lengthSeconds) + " s");
   if (room.reflectionCount < 0)
      Refuse("the number of reflections must not be negative, not " + std::to_string(room.reflectionCount));
   const double samples = std::ceil(room.directDelaySamples + room.lengthSeconds * rateHz);
   CheckResponseLength(samples, rateHz,
                       "the room response (a direct sound delayed by " + Str(room.directDelaySamples) +
                          " samples and " + Str(room.lengthSeconds) + " s after it)");
   std::vector<double> h(static_cast<size_t>(samples), 0.0);

   const auto addImpulse = [&h](double at, double gain) {
      const DelayFilter d = FractionalDelay(at);
      for (size_t i = 0; i < d.taps.size(); ++i)
      {
         const int64_t n = d.first + static_cast<int64_t>(i);
         if (n >= 0 && n < static_cast<int64_t>(h.size()))
            h[static_cast<size_t>(n)] += gain * d.taps[i];
      }
   };
   addImpulse(room.directDelaySamples, room.directGain);
   Random random(room.seed);
   const double earliest = kFirstReflectionSeconds * rateHz;
   const double span = room.lengthSeconds * rateHz - earliest;
   for (int i = 0; i < room.reflectionCount && span > 0.0; ++i)
   {
      const double after = earliest + span * random.Uniform();   // samples after the direct sound
      const double u = 0.3 + 0.7 * random.Uniform();
      const double sign = random.Uniform() < 0.5 ? -1.0 : 1.0;
      const double decay = std::pow(10.0, -3.0 * (after / rateHz) / room.rt60Seconds);
      addImpulse(room.directDelaySamples + after, sign * room.reflectionGain * u * decay);
   }
   return h;
}

Recording Simulate(const PlayedSet &set, const System &system, const SimulationProgress &progress)
{
   Validate(set, system);
   const size_t speakers = system.loudspeakers.size();
   const size_t mics = system.microphones.size();
   const double ratio = 1.0 + system.driftPpm * 1e-6;

   int64_t played = static_cast<int64_t>(set.pulses.size());
   for (const auto &x : set.sweeps)
      played = std::max<int64_t>(played, static_cast<int64_t>(x.size()));
   int64_t longest = 1;
   for (const auto &row : system.responses)
      for (const auto &h : row)
         longest = std::max<int64_t>(longest, static_cast<int64_t>(h.size()));
   const int64_t recorded = RecordingLength(played, longest, system.latencySamples, system.driftPpm);
   const size_t channels = mics + (system.loopbackChannel > 0 ? 1 : 0);
   CheckRecordingFits(recorded, played, channels, set.rateHz, system);

   // The latency goes into every path before the drift: a delay of latency / r playback
   // samples becomes latency recording samples once the clock runs r times as fast.
   const DelayFilter latency = FractionalDelay(system.latencySamples / ratio);
   // Before the drift, the signal is needed until the recording's end in playback time
   // plus what the resampler's filter looks ahead.
   const int64_t resamplerMarginSamples = 4096;
   const int64_t before = ratio == 1.0 ? recorded
                                       : static_cast<int64_t>(std::ceil(static_cast<double>(recorded) / ratio)) +
                                            resamplerMarginSamples;

   const std::vector<double> unit{1.0};
   const auto responseOf = [&](size_t s, size_t m) -> const std::vector<double> & {
      return system.responses.empty() ? unit : system.responses[s][m];
   };

   // Progress: one step per loudspeaker-microphone path and one per finished channel.
   const double steps = static_cast<double>(speakers * mics + mics + (system.loopbackChannel > 0 ? 1 : 0));
   double done = 0.0;
   const auto step = [&]() {
      done += 1.0;
      if (progress)
         progress(std::min(1.0, done / steps));
   };

   const auto finish = [&](std::vector<double> &&signal) {
      if (ratio != 1.0)
         signal = ResampleTo(signal, 1.0 / ratio, static_cast<size_t>(recorded));
      signal.resize(static_cast<size_t>(recorded), 0.0);
      step();
      return std::move(signal);
   };

   Recording recording;
   recording.rateHz = static_cast<int>(set.rateHz);
   recording.channels.resize(channels);
   size_t position = 0;
   for (size_t m = 0; m < mics; ++m, ++position)
   {
      if (system.loopbackChannel > 0 && position == static_cast<size_t>(system.loopbackChannel - 1))
         ++position;
      std::vector<double> mic(static_cast<size_t>(before), 0.0);
      for (size_t s = 0; s < speakers; ++s)
      {
         const std::vector<double> x = Drive(set.sweeps[s], system.loudspeakers[s]);
         Convolver conv(Convolve(responseOf(s, m), latency.taps));
         for (int64_t start = 0; start < static_cast<int64_t>(x.size()); start += conv.BlockSamples())
            conv.AddBlock(x, start, latency.first, mic);
         step();
      }
      mic = finish(std::move(mic));

      // What the microphone's own chain adds, in recording samples.
      const Microphone &chain = system.microphones[m];
      Random random(DeriveSeed(system.seed, m));
      const double noiseRms = std::pow(10.0, chain.noiseDbfs / 20.0);
      const double rumble = std::pow(10.0, chain.rumbleDbfs / 20.0);
      const double rumbleStep = 2.0 * kPi * chain.rumbleHz / set.rateHz;
      std::vector<float> &out = recording.channels[position];
      out.resize(mic.size());
      for (size_t i = 0; i < mic.size(); ++i)
      {
         double v = mic[i] + chain.dcOffset;
         if (noiseRms > 0.0)
            v += noiseRms * random.Normal();
         if (rumble > 0.0)
            v += rumble * std::sin(rumbleStep * static_cast<double>(i));
         out[i] = static_cast<float>(v);
      }
      CheckRecorded(out, position);
   }
   if (system.loopbackChannel > 0)
   {
      std::vector<double> loop(static_cast<size_t>(before), 0.0);
      Convolver conv(latency.taps);
      for (int64_t start = 0; start < static_cast<int64_t>(set.pulses.size()); start += conv.BlockSamples())
         conv.AddBlock(set.pulses, start, latency.first, loop);
      loop = finish(std::move(loop));
      std::vector<float> &out = recording.channels[static_cast<size_t>(system.loopbackChannel - 1)];
      out.assign(loop.begin(), loop.end());
      CheckRecorded(out, static_cast<size_t>(system.loopbackChannel - 1));
   }
   return recording;
}

}
