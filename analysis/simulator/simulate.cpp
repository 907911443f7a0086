// The measurement simulator; see simulate.h.
#include "simulate.h"

#include <fftw3.h>
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <random>
#include <sstream>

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

struct FftwFree
{
   void operator()(void *p) const { fftw_free(p); }
};
struct PlanDestroy
{
   void operator()(fftw_plan p) const { fftw_destroy_plan(p); }
};
using RealBuffer = std::unique_ptr<double[], FftwFree>;
using ComplexBuffer = std::unique_ptr<fftw_complex[], FftwFree>;
using Plan = std::unique_ptr<std::remove_pointer_t<fftw_plan>, PlanDestroy>;

RealBuffer AllocReal(int64_t n)
{
   auto *p = static_cast<double *>(fftw_malloc(sizeof(double) * static_cast<size_t>(n)));
   if (!p)
      throw std::bad_alloc();
   return RealBuffer(p);
}

ComplexBuffer AllocComplex(int64_t n)
{
   auto *p = static_cast<fftw_complex *>(fftw_malloc(sizeof(fftw_complex) * static_cast<size_t>(n)));
   if (!p)
      throw std::bad_alloc();
   return ComplexBuffer(p);
}

int64_t FftSizeFor(int64_t responseSamples)
{
   int64_t n = kMinFftSize;
   while (n < 2 * responseSamples)
      n *= 2;
   return n;
}

// Linear convolution by overlap-add: adds (f(x) * response) to out, the response's
// first tap landing at out index `offset` (possibly negative: whatever falls before
// out[0] or past its end is not recorded). f maps one input sample to the value that
// drives the response; blocks of input that are all zero are skipped, so a sweep
// channel that plays in one stretch of the set costs only that stretch.
class Convolver
{
public:
   explicit Convolver(const std::vector<double> &response)
      : mTaps(static_cast<int64_t>(response.size())), mSize(FftSizeFor(mTaps)),
        mBlock(mSize - mTaps + 1), mTime(AllocReal(mSize)), mSpectrum(AllocComplex(mSize / 2 + 1)),
        mResponse(AllocComplex(mSize / 2 + 1))
   {
      mForward.reset(fftw_plan_dft_r2c_1d(static_cast<int>(mSize), mTime.get(), mSpectrum.get(), FFTW_ESTIMATE));
      mInverse.reset(fftw_plan_dft_c2r_1d(static_cast<int>(mSize), mSpectrum.get(), mTime.get(), FFTW_ESTIMATE));
      std::fill(mTime.get(), mTime.get() + mSize, 0.0);
      std::copy(response.begin(), response.end(), mTime.get());
      fftw_execute(mForward.get());
      // The inverse transform is unnormalised: 1/size folded into the response once.
      const double scale = 1.0 / static_cast<double>(mSize);
      for (int64_t k = 0; k <= mSize / 2; ++k)
      {
         mResponse[k][0] = mSpectrum[k][0] * scale;
         mResponse[k][1] = mSpectrum[k][1] * scale;
      }
   }

   int64_t BlockSamples() const { return mBlock; }

   template <class Input, class Drive>
   void AddBlock(const Input &x, int64_t start, const Drive &f, int64_t offset, std::vector<double> &out)
   {
      const int64_t n = std::min<int64_t>(mBlock, static_cast<int64_t>(x.size()) - start);
      bool silent = true;
      for (int64_t i = 0; i < n; ++i)
      {
         const double v = f(static_cast<double>(x[static_cast<size_t>(start + i)]));
         mTime[i] = v;
         silent = silent && v == 0.0;
      }
      if (silent)
         return;
      std::fill(mTime.get() + n, mTime.get() + mSize, 0.0);
      fftw_execute(mForward.get());
      for (int64_t k = 0; k <= mSize / 2; ++k)
      {
         const std::complex<double> a(mSpectrum[k][0], mSpectrum[k][1]);
         const std::complex<double> b(mResponse[k][0], mResponse[k][1]);
         const std::complex<double> c = a * b;
         mSpectrum[k][0] = c.real();
         mSpectrum[k][1] = c.imag();
      }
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
   ComplexBuffer mSpectrum, mResponse;
   Plan mForward, mInverse;
};

std::vector<double> Convolve(const std::vector<double> &a, const std::vector<double> &b)
{
   std::vector<double> out(a.size() + b.size() - 1, 0.0);
   Convolver conv(b);
   const auto same = [](double v) { return v; };
   for (int64_t start = 0; start < static_cast<int64_t>(a.size()); start += conv.BlockSamples())
      conv.AddBlock(a, start, same, 0, out);
   return out;
}

// The recording clock runs r times as fast: y[m] = x(m / r), band-limited by libsoxr.
std::vector<double> Resample(const std::vector<double> &in, double rateHz, double ratio, int64_t outSamples)
{
   soxr_error_t error = nullptr;
   const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
   const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
   soxr_t resampler = soxr_create(rateHz, rateHz * ratio, 1, &error, &io, &quality, nullptr);
   if (error)
      Refuse(std::string("the resampler for the clock drift cannot start: ") + error);
   std::unique_ptr<struct soxr, decltype(&soxr_delete)> owner(resampler, soxr_delete);
   std::vector<double> out(static_cast<size_t>(outSamples), 0.0);
   size_t got = 0;
   size_t consumed = 0;
   const size_t chunk = 1 << 16;
   while (got < out.size())
   {
      size_t inDone = 0, outDone = 0;
      const bool flushing = consumed >= in.size();
      const size_t feed = flushing ? 0 : std::min(chunk, in.size() - consumed);
      error = soxr_process(resampler, flushing ? nullptr : in.data() + consumed, feed, &inDone,
                           out.data() + got, out.size() - got, &outDone);
      if (error)
         Refuse(std::string("the resampler for the clock drift failed: ") + error);
      consumed += inDone;
      got += outDone;
      if (flushing && outDone == 0)
         break;   // everything is out; the rest of the recording stays silent
   }
   return out;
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
}

void CheckSamples(const std::vector<float> &samples, const std::string &what)
{
   for (size_t i = 0; i < samples.size(); ++i)
      if (!std::isfinite(samples[i]))
         Refuse(what + " has a sample that is not a finite number (" + Str(samples[i]) +
                " at sample " + std::to_string(i) + ")");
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
      CheckFinite(system.loudspeakers[s].a2, name + "'s a2");
      CheckFinite(system.loudspeakers[s].a3, name + "'s a3");
   }
   for (size_t m = 0; m < system.microphones.size(); ++m)
   {
      const Microphone &mic = system.microphones[m];
      const std::string name = "microphone " + std::to_string(m + 1);
      CheckLevel(mic.noiseDbfs, name + "'s noise");
      CheckLevel(mic.rumbleDbfs, name + "'s rumble");
      CheckFinite(mic.dcOffset, name + "'s DC offset");
      CheckFinite(mic.rumbleHz, name + "'s rumble frequency");
      if (mic.rumbleHz < 0.0)
         Refuse(name + "'s rumble frequency must not be negative, not " + Str(mic.rumbleHz));
   }
   if (!system.responses.empty())
   {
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
         }
      }
   }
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
   CheckFinite(room.directGain, "the direct sound's gain");
   CheckFinite(room.reflectionGain, "the reflections' gain");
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
   if (samples > kMaxRecordingSamples)
      Refuse("the room response would have " + Str(samples) + " samples, more than can be held");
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
         signal = Resample(signal, set.rateHz, ratio, recorded);
      signal.resize(static_cast<size_t>(recorded), 0.0);
      step();
      return std::move(signal);
   };

   Recording recording;
   recording.rateHz = static_cast<int>(set.rateHz);
   const size_t channels = mics + (system.loopbackChannel > 0 ? 1 : 0);
   recording.channels.resize(channels);
   size_t position = 0;
   for (size_t m = 0; m < mics; ++m, ++position)
   {
      if (system.loopbackChannel > 0 && position == static_cast<size_t>(system.loopbackChannel - 1))
         ++position;
      std::vector<double> mic(static_cast<size_t>(before), 0.0);
      for (size_t s = 0; s < speakers; ++s)
      {
         const Loudspeaker &speaker = system.loudspeakers[s];
         const double polarity = speaker.inverted ? -1.0 : 1.0;
         const auto drive = [&speaker, polarity](double x) {
            return polarity * (x + speaker.a2 * x * x + speaker.a3 * x * x * x);
         };
         Convolver conv(Convolve(responseOf(s, m), latency.taps));
         const std::vector<float> &x = set.sweeps[s];
         for (int64_t start = 0; start < static_cast<int64_t>(x.size()); start += conv.BlockSamples())
            conv.AddBlock(x, start, drive, latency.first, mic);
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
   }
   if (system.loopbackChannel > 0)
   {
      std::vector<double> loop(static_cast<size_t>(before), 0.0);
      Convolver conv(latency.taps);
      const auto same = [](double v) { return v; };
      for (int64_t start = 0; start < static_cast<int64_t>(set.pulses.size()); start += conv.BlockSamples())
         conv.AddBlock(set.pulses, start, same, latency.first, loop);
      loop = finish(std::move(loop));
      std::vector<float> &out = recording.channels[static_cast<size_t>(system.loopbackChannel - 1)];
      out.assign(loop.begin(), loop.end());
   }
   return recording;
}

}
