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

// The reflections' interpolator: Kaiser-windowed sinc of kReflectionHalfTaps either
// side, β = 8.6 (a stopband of A = β / 0.1102 + 8.7 ≈ 87 dB), tabulated at
// kReflectionPhases fractions of a sample. Linear interpolation between two phases
// 1/512 apart errs by at most (1/512)² / 8 × max|k''| ≈ 1.6e-6 (|k''| ≤ π²/3).
const int kReflectionPhases = 512;
const int kReflectionTaps = 2 * kReflectionHalfTaps;
const double kReflectionKaiserBeta = 8.6;

double ReflectionKernel(double x)
{
   const double t = x / kReflectionHalfTaps;
   if (t <= -1.0 || t >= 1.0)
      return 0.0;
   return Sinc(x) * std::cyl_bessel_i(0.0, kReflectionKaiserBeta * std::sqrt(1.0 - t * t)) /
          std::cyl_bessel_i(0.0, kReflectionKaiserBeta);
}

// Row p holds the taps for a fraction f = p / kReflectionPhases: tap k at
// n = k − kReflectionHalfTaps + 1 after the whole sample, x = n − f. Row
// kReflectionPhases (f = 1) closes the last interval.
const std::vector<double> &ReflectionTable()
{
   static const std::vector<double> table = [] {
      std::vector<double> t(static_cast<size_t>((kReflectionPhases + 1) * kReflectionTaps));
      for (int p = 0; p <= kReflectionPhases; ++p)
         for (int k = 0; k < kReflectionTaps; ++k)
            t[static_cast<size_t>(p * kReflectionTaps + k)] =
               ReflectionKernel(static_cast<double>(k - kReflectionHalfTaps + 1) -
                                static_cast<double>(p) / kReflectionPhases);
      return t;
   }();
   return table;
}

// Writes the kReflectionTaps taps of a delay by `at` (≥ 0) into taps; returns the
// sample index of the first.
int64_t ReflectionTaps(double at, double *taps)
{
   const std::vector<double> &table = ReflectionTable();
   const double whole = std::floor(at);
   const double phase = (at - whole) * kReflectionPhases;
   const int p = std::min(static_cast<int>(phase), kReflectionPhases - 1);
   const double w = phase - p;
   const double *a = table.data() + static_cast<size_t>(p * kReflectionTaps);
   const double *b = a + kReflectionTaps;
   for (int k = 0; k < kReflectionTaps; ++k)
      taps[k] = a[k] + w * (b[k] - a[k]);
   return static_cast<int64_t>(whole) - kReflectionHalfTaps + 1;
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

// Every path of the recording by overlap-add on one FFT size: a block of each input is
// transformed once, multiplied by the spectrum of every path it feeds, the products
// summed per output and each output transformed back once; so S loudspeakers and M
// microphones cost S + M transforms a block, not 2·S·M. Output sample j of a block
// that starts at input sample p belongs at p + j.
class BlockConvolution
{
public:
   BlockConvolution(size_t inputs, size_t outputs, int64_t longestTaps)
      : mSize(FftSizeFor(longestTaps)), mBlock(mSize - longestTaps + 1), mBins(static_cast<size_t>(mSize / 2 + 1)),
        mTime(static_cast<size_t>(mSize), 0.0), mSpectrum(mBins), mSum(mBins),
        mForward(ForwardPlan(static_cast<size_t>(mSize), mTime.data(), mSpectrum.data())),
        mInverse(BackwardPlan(static_cast<size_t>(mSize), mSum.data(), mTime.data())),
        mInputs(inputs, SpectrumBuffer(mBins)), mSilent(inputs, true), mPaths(outputs)
   {
   }

   int64_t BlockSamples() const { return mBlock; }
   int64_t OutputSamples() const { return mSize; }

   void AddPath(size_t input, size_t output, const std::vector<double> &response)
   {
      std::fill(mTime.begin(), mTime.end(), 0.0);
      std::copy(response.begin(), response.end(), mTime.begin());
      fftw_execute(mForward.get());
      // The inverse transform is unnormalised: 1/size folded into each path once.
      const double scale = 1.0 / static_cast<double>(mSize);
      Path path{input, SpectrumBuffer(mBins)};
      for (size_t k = 0; k < mBins; ++k)
         path.spectrum[k] = mSpectrum[k] * scale;
      mPaths[output].push_back(std::move(path));
   }

   // Input i's next block: at most BlockSamples() samples (empty for silence).
   void SetInput(size_t input, const std::vector<double> &block)
   {
      mSilent[input] = std::all_of(block.begin(), block.end(), [](double v) { return v == 0.0; });
      if (mSilent[input])
         return;
      std::copy(block.begin(), block.end(), mTime.begin());
      std::fill(mTime.begin() + static_cast<long>(block.size()), mTime.end(), 0.0);
      fftw_execute(mForward.get());
      std::copy(mSpectrum.begin(), mSpectrum.end(), mInputs[input].begin());
   }

   // Output o of the inputs set: OutputSamples() samples, or false (and nothing) when
   // every input it hears is silent.
   bool Output(size_t output, const double *&samples)
   {
      bool any = false;
      std::fill(mSum.begin(), mSum.end(), std::complex<double>(0.0, 0.0));
      for (const Path &path : mPaths[output])
      {
         if (mSilent[path.input])
            continue;
         any = true;
         const SpectrumBuffer &x = mInputs[path.input];
         for (size_t k = 0; k < mBins; ++k)
            mSum[k] += x[k] * path.spectrum[k];
      }
      if (!any)
         return false;
      fftw_execute(mInverse.get());
      samples = mTime.data();
      return true;
   }

private:
   struct Path
   {
      size_t input;
      SpectrumBuffer spectrum;
   };
   int64_t mSize, mBlock;
   size_t mBins;
   RealBuffer mTime;
   SpectrumBuffer mSpectrum, mSum;
   FftwPlan mForward, mInverse;
   std::vector<SpectrumBuffer> mInputs;
   std::vector<bool> mSilent;
   std::vector<std::vector<Path>> mPaths;
};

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

void ValidateResponses(const PlayedSource &set, const System &system)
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
         CheckResponseLength(static_cast<double>(h.size()), set.RateHz(), name);
      }
   }
}

void Validate(const PlayedSource &set, const System &system)
{
   if (!(set.RateHz() > 0.0) || !std::isfinite(set.RateHz()))
      Refuse("the signal set's rate must be a positive number of hertz, not " + Str(set.RateHz()));
   if (set.SweepChannels() == 0)
      Refuse("the signal set must have at least one sweep channel");
   if (system.loudspeakers.size() != set.SweepChannels())
      Refuse("the system must have one loudspeaker per sweep channel: " +
             std::to_string(set.SweepChannels()) + " sweep channels, " +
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
   if (system.loopbackChannel > 0 && set.Samples(set.SweepChannels()) == 0)
      Refuse("a loopback channel needs a signal set with a pulses channel");
}

// Refuses, before anything is allocated, a simulation that would need more memory than
// the machine has: per played sample the double of each loudspeaker's drive with a
// polynomial, per path its spectrum on the FFT size (16 bytes a bin), and, when the
// recording is kept whole (`channels` > 0), a float per recorded sample and channel.
void CheckSimulationFits(int64_t recorded, int64_t played, size_t channels, double rateHz, const System &system)
{
   size_t polynomials = 0, paths = system.microphones.size() * system.loudspeakers.size() + 1;
   for (const Loudspeaker &s : system.loudspeakers)
      polynomials += s.a2 != 0.0 || s.a3 != 0.0 ? 1 : 0;
   int64_t longest = 1;
   for (const auto &row : system.responses)
      for (const auto &h : row)
         longest = std::max<int64_t>(longest, static_cast<int64_t>(h.size()));
   const double fft = static_cast<double>(FftSizeFor(longest + 2 * kFractionalDelayHalfTaps));
   const double bytes = static_cast<double>(recorded) * 4.0 * static_cast<double>(channels) +
                        static_cast<double>(played) * 8.0 * static_cast<double>(polynomials) +
                        8.0 * fft * static_cast<double>(paths + system.loudspeakers.size() + 4);
   const double physical = static_cast<double>(sysconf(_SC_PHYS_PAGES)) * static_cast<double>(sysconf(_SC_PAGE_SIZE));
   if (physical > 0.0 && bytes > physical)
      Refuse("the simulation of " + std::to_string(system.microphones.size()) + " microphones and " +
             std::to_string(recorded) + " recorded samples (a latency of " + Str(system.latencySamples) +
             " samples, " + std::to_string(played) + " played samples and the responses at " + Str(rateHz) +
             " Hz) needs " + Str(bytes / 1e9) + " GB of memory, more than the machine's " + Str(physical / 1e9) + " GB");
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

DelayFilter ReflectionDelay(double delaySamples)
{
   CheckFinite(delaySamples, "a delay");
   if (delaySamples < 0.0)
      Refuse("a reflection's delay must not be negative, not " + Str(delaySamples) + " samples");
   DelayFilter filter;
   filter.taps.resize(kReflectionTaps);
   filter.first = ReflectionTaps(delaySamples, filter.taps.data());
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

   const auto addTaps = [&h](int64_t first, const double *taps, size_t count, double gain) {
      for (size_t i = 0; i < count; ++i)
      {
         const int64_t n = first + static_cast<int64_t>(i);
         if (n >= 0 && n < static_cast<int64_t>(h.size()))
            h[static_cast<size_t>(n)] += gain * taps[i];
      }
   };
   const DelayFilter direct = FractionalDelay(room.directDelaySamples);
   addTaps(direct.first, direct.taps.data(), direct.taps.size(), room.directGain);
   double taps[kReflectionTaps];
   Random random(room.seed);
   const double earliest = kFirstReflectionSeconds * rateHz;
   const double span = room.lengthSeconds * rateHz - earliest;
   for (int i = 0; i < room.reflectionCount && span > 0.0; ++i)
   {
      const double after = earliest + span * random.Uniform();   // samples after the direct sound
      const double u = 0.3 + 0.7 * random.Uniform();
      const double sign = random.Uniform() < 0.5 ? -1.0 : 1.0;
      const double decay = std::pow(10.0, -3.0 * (after / rateHz) / room.rt60Seconds);
      const int64_t first = ReflectionTaps(room.directDelaySamples + after, taps);
      addTaps(first, taps, kReflectionTaps, sign * room.reflectionGain * u * decay);
   }
   return h;
}

namespace
{
// What is known of a simulation before it runs.
struct Plan
{
   int64_t played = 0;     // samples of the longest played channel
   int64_t longest = 1;    // samples of the longest response
   int64_t recorded = 0;   // samples of the recording
   size_t channels = 0;
};

Plan MakePlan(const PlayedSource &set, const System &system)
{
   Validate(set, system);
   Plan plan;
   for (size_t c = 0; c <= set.SweepChannels(); ++c)
      plan.played = std::max<int64_t>(plan.played, set.Samples(c));
   for (const auto &row : system.responses)
      for (const auto &h : row)
         plan.longest = std::max<int64_t>(plan.longest, static_cast<int64_t>(h.size()));
   plan.recorded = RecordingLength(plan.played, plan.longest, system.latencySamples, system.driftPpm);
   plan.channels = system.microphones.size() + (system.loopbackChannel > 0 ? 1 : 0);
   const double seconds = static_cast<double>(plan.recorded) / set.RateHz();
   if (seconds > kMaxRecordingSeconds)
      Refuse("the recording would last " + Str(seconds) + " s (a latency of " + Str(system.latencySamples) +
             " samples, " + std::to_string(plan.played) + " played samples and the responses at " +
             Str(set.RateHz()) + " Hz), more than the " + Str(kMaxRecordingSeconds) + " s a simulated recording may last");
   return plan;
}

// A set held in memory as a source; its samples are checked whole beforehand.
class MemorySource : public PlayedSource
{
public:
   explicit MemorySource(const PlayedSet &set) : mSet(set) {}
   double RateHz() const override { return mSet.rateHz; }
   size_t SweepChannels() const override { return mSet.sweeps.size(); }
   int64_t Samples(size_t channel) const override { return static_cast<int64_t>(Channel(channel).size()); }
   void Read(size_t channel, int64_t start, int64_t count, float *out) override
   {
      const std::vector<float> &x = Channel(channel);
      std::copy(x.begin() + static_cast<long>(start), x.begin() + static_cast<long>(start + count), out);
   }

   // Refuses a set with a sample that is not finite, before anything is made.
   void Check() const
   {
      CheckSamples(mSet.pulses, "the pulses channel");
      for (size_t s = 0; s < mSet.sweeps.size(); ++s)
         CheckSamples(mSet.sweeps[s], "sweep channel " + std::to_string(s + 1));
   }

private:
   const std::vector<float> &Channel(size_t c) const { return c < mSet.sweeps.size() ? mSet.sweeps[c] : mSet.pulses; }
   const PlayedSet &mSet;
};

// One channel of the recording on its way out: the convolution's output summed on the
// playback clock, then resampled onto the recording clock, then (for a microphone) its
// noise, DC offset and rumble, in recording samples.
class ChannelStream
{
public:
   ChannelStream(double ratio, const Microphone *chain, uint64_t seed, double rateHz)
      : mChain(chain), mRandom(seed)
   {
      if (ratio != 1.0)
         mResampler = std::make_unique<Resampler<double>>(1.0 / ratio);
      if (chain)
      {
         mNoiseRms = std::pow(10.0, chain->noiseDbfs / 20.0);
         mRumble = std::pow(10.0, chain->rumbleDbfs / 20.0);
         mRumbleStep = 2.0 * kPi * chain->rumbleHz / rateHz;
      }
   }

   // Adds samples [0, count) of a block's output at playback sample `at` and later
   // (what falls before 0 or from `limit` on is not recorded).
   void Add(const double *samples, int64_t count, int64_t at, int64_t limit)
   {
      const int64_t from = std::max<int64_t>(at, std::max<int64_t>(mDone, 0));
      const int64_t to = std::min<int64_t>(at + count, limit);
      if (to <= from)
         return;
      if (static_cast<int64_t>(mSum.size()) < to - mDone)
         mSum.resize(static_cast<size_t>(to - mDone), 0.0);
      for (int64_t n = from; n < to; ++n)
         mSum[static_cast<size_t>(n - mDone)] += samples[n - at];
   }

   // The playback samples before `upTo` are complete: they go on to the recording.
   void Complete(int64_t upTo)
   {
      const int64_t n = upTo - mDone;
      if (n <= 0)
         return;
      if (static_cast<int64_t>(mSum.size()) < n)
         mSum.resize(static_cast<size_t>(n), 0.0);
      if (mResampler)
      {
         mResampled.clear();
         mResampler->Feed(mSum.data(), static_cast<size_t>(n), mResampled);
         Record(mResampled);
      }
      else
         Record(mSum.data(), static_cast<size_t>(n));
      mSum.erase(mSum.begin(), mSum.begin() + n);
      mDone = upTo;
   }

   // The end of the playback signal: what the resampler still holds.
   void Finish()
   {
      if (!mResampler)
         return;
      mResampled.clear();
      mResampler->Finish(mResampled);
      Record(mResampled);
   }

   // Silence after everything played has come out, at most `count` samples.
   void Pad(int64_t count)
   {
      const std::vector<double> silence(static_cast<size_t>(std::max<int64_t>(0, count)), 0.0);
      Record(silence.data(), silence.size());
   }

   // Recording samples made and not yet taken.
   std::vector<float> &Ready() { return mReady; }
   int64_t Made() const { return mMade; }
   void SetLength(int64_t recorded) { mRecorded = recorded; }

private:
   void Record(const std::vector<double> &v) { Record(v.data(), v.size()); }
   void Record(const double *v, size_t count)
   {
      count = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(count), mRecorded - mMade));
      for (size_t i = 0; i < count; ++i, ++mMade)
      {
         double x = v[i];
         if (mChain)
         {
            x += mChain->dcOffset;
            if (mNoiseRms > 0.0)
               x += mNoiseRms * mRandom.Normal();
            if (mRumble > 0.0)
               x += mRumble * std::sin(mRumbleStep * static_cast<double>(mMade));
         }
         mReady.push_back(static_cast<float>(x));
      }
   }

   const Microphone *mChain;
   Random mRandom;
   std::unique_ptr<Resampler<double>> mResampler;
   double mNoiseRms = 0.0, mRumble = 0.0, mRumbleStep = 0.0;
   std::vector<double> mSum, mResampled;   // mSum[0] is playback sample mDone
   int64_t mDone = 0, mMade = 0, mRecorded = 0;
   std::vector<float> mReady;
};

// The loudspeaker's channel as it drives the room: polarity × (x + a2·x² + a3·x³).
// The powers of x hold harmonics up to `order` times x's band; on the set's own grid
// those above the Nyquist frequency would fold back into the band, where a loudspeaker
// radiates them and the interface's anti-alias filter takes them out. So the nonlinear
// part is formed on a grid `order` times as fine, where the order-th harmonic of a tone
// below the Nyquist frequency still fits, and band-limited back onto the set's grid; the
// linear part x is taken as it is.
// One input of the convolution block by block, read from the source in order: a
// loudspeaker's drive, or the pulses as they are. With a polynomial the oversampling
// filters look ahead, so the channel is read ahead of the drive by what they hold.
class InputStream
{
public:
   InputStream(PlayedSource &source, size_t channel, const Loudspeaker *speaker)
      : mSource(source), mChannel(channel), mLength(source.Samples(channel)),
        mPolarity(speaker && speaker->inverted ? -1.0 : 1.0),
        mA2(speaker ? speaker->a2 : 0.0), mA3(speaker ? speaker->a3 : 0.0)
   {
      if (mA2 != 0.0 || mA3 != 0.0)
      {
         const double order = mA3 != 0.0 ? 3.0 : 2.0;
         mUp = std::make_unique<Resampler<double>>(1.0 / order);
         mDown = std::make_unique<Resampler<double>>(order);
      }
   }

   // The next n samples (silence past the channel's end).
   void Next(int64_t n, std::vector<double> &out)
   {
      out.assign(static_cast<size_t>(n), 0.0);
      const int64_t have = std::max<int64_t>(0, std::min<int64_t>(n, mLength - mDone));
      if (!mUp)
      {
         mPiece.resize(static_cast<size_t>(have));
         if (have > 0)
            mSource.Read(mChannel, mDone, have, mPiece.data());
         for (int64_t i = 0; i < have; ++i)
            out[static_cast<size_t>(i)] = mPolarity * static_cast<double>(mPiece[static_cast<size_t>(i)]);
      }
      else
      {
         while (static_cast<int64_t>(mCoarse.size()) < have && !mEnded)
            ReadAhead();
         for (int64_t i = 0; i < have; ++i)
         {
            const double coarse = i < static_cast<int64_t>(mCoarse.size()) ? mCoarse[static_cast<size_t>(i)] : 0.0;
            out[static_cast<size_t>(i)] = mPolarity * (mX[static_cast<size_t>(i)] + coarse);
         }
         mX.erase(mX.begin(), mX.begin() + have);
         mCoarse.erase(mCoarse.begin(), mCoarse.begin() + std::min<int64_t>(have, static_cast<int64_t>(mCoarse.size())));
      }
      mDone += n;
   }

private:
   // One more piece of the channel through the polynomial on the fine grid.
   void ReadAhead()
   {
      const int64_t kPieceSamples = 65536;
      const int64_t count = std::min(kPieceSamples, mLength - mRead);
      mFine.clear();
      if (count <= 0)
         mUp->Finish(mFine);
      else
      {
         mPiece.resize(static_cast<size_t>(count));
         mSource.Read(mChannel, mRead, count, mPiece.data());
         mRead += count;
         std::vector<double> piece(mPiece.begin(), mPiece.end());
         mX.insert(mX.end(), piece.begin(), piece.end());
         mUp->Feed(piece.data(), piece.size(), mFine);
      }
      for (double &v : mFine)
         v = mA2 * v * v + mA3 * v * v * v;
      mDown->Feed(mFine.data(), mFine.size(), mCoarse);
      if (count <= 0)
      {
         mDown->Finish(mCoarse);
         mEnded = true;
      }
   }

   PlayedSource &mSource;
   size_t mChannel;
   int64_t mLength, mDone = 0, mRead = 0;
   double mPolarity, mA2, mA3;
   std::unique_ptr<Resampler<double>> mUp, mDown;
   std::vector<float> mPiece;
   std::vector<double> mX, mFine, mCoarse;   // mX[0], mCoarse[0]: sample mDone
   bool mEnded = false;
};

// Hands the samples every channel has ready to the sink, the same count of each, after
// the last guard: every sample a finite float (levels within the bounds can still
// overflow one, e.g. from a played sample near the float limit).
void Deliver(std::vector<ChannelStream> &streams, int64_t &delivered, const RecordingSink &sink)
{
   size_t n = streams.front().Ready().size();
   for (ChannelStream &c : streams)
      n = std::min(n, c.Ready().size());
   if (n == 0)
      return;
   std::vector<std::vector<float>> block(streams.size());
   for (size_t c = 0; c < streams.size(); ++c)
   {
      std::vector<float> &ready = streams[c].Ready();
      block[c].assign(ready.begin(), ready.begin() + static_cast<long>(n));
      ready.erase(ready.begin(), ready.begin() + static_cast<long>(n));
      for (size_t i = 0; i < n; ++i)
         if (!std::isfinite(block[c][i]))
            Refuse("the recording's channel " + std::to_string(c + 1) + " has a sample that is not a finite number (" +
                   Str(block[c][i]) + " at sample " + std::to_string(delivered + static_cast<int64_t>(i)) +
                   "): the system's levels overflow its 32-bit floats");
   }
   delivered += static_cast<int64_t>(n);
   sink(block);
}
}

RecordingShape PlanRecording(const PlayedSource &set, const System &system)
{
   const Plan plan = MakePlan(set, system);
   return {static_cast<int>(set.RateHz()), plan.channels, plan.recorded};
}

RecordingShape PlanRecording(const PlayedSet &set, const System &system)
{
   const MemorySource source(set);
   const RecordingShape shape = PlanRecording(source, system);
   source.Check();
   return shape;
}

void SimulateInBlocks(const PlayedSet &set, const System &system, const RecordingSink &sink,
                      const SimulationProgress &progress)
{
   MemorySource source(set);
   Validate(source, system);
   source.Check();
   SimulateInBlocks(source, system, sink, progress);
}

void SimulateInBlocks(PlayedSource &set, const System &system, const RecordingSink &sink,
                      const SimulationProgress &progress)
{
   const Plan plan = MakePlan(set, system);
   CheckSimulationFits(plan.recorded, plan.played, 0, set.RateHz(), system);
   const size_t speakers = system.loudspeakers.size();
   const double ratio = 1.0 + system.driftPpm * 1e-6;

   // The latency goes into every path before the drift: a delay of latency / r playback
   // samples becomes latency recording samples once the clock runs r times as fast.
   const DelayFilter latency = FractionalDelay(system.latencySamples / ratio);
   // Before the drift, the signal is needed until the recording's end in playback time
   // plus what the resampler's filter looks ahead.
   const int64_t resamplerMarginSamples = 4096;
   const int64_t before = ratio == 1.0 ? plan.recorded
                                       : static_cast<int64_t>(std::ceil(static_cast<double>(plan.recorded) / ratio)) +
                                            resamplerMarginSamples;

   // The channels in position order: the microphones around the loopback.
   const size_t loop = system.loopbackChannel > 0 ? static_cast<size_t>(system.loopbackChannel - 1) : plan.channels;
   const int64_t taps = plan.longest + static_cast<int64_t>(latency.taps.size()) - 1;
   BlockConvolution convolution(speakers + 1, plan.channels, taps);
   std::vector<ChannelStream> streams;
   streams.reserve(plan.channels);
   const std::vector<double> unit{1.0};
   for (size_t position = 0, m = 0; position < plan.channels; ++position)
   {
      if (position == loop)
      {
         streams.emplace_back(ratio, nullptr, 0, set.RateHz());
         convolution.AddPath(speakers, position, latency.taps);
      }
      else
      {
         streams.emplace_back(ratio, &system.microphones[m], DeriveSeed(system.seed, m), set.RateHz());
         for (size_t s = 0; s < speakers; ++s)
            convolution.AddPath(s, position, Convolve(system.responses.empty() ? unit : system.responses[s][m],
                                                      latency.taps));
         ++m;
      }
      streams.back().SetLength(plan.recorded);
   }

   std::vector<InputStream> inputs;
   inputs.reserve(speakers + 1);
   for (size_t i = 0; i <= speakers; ++i)
      inputs.emplace_back(set, i, i < speakers ? &system.loudspeakers[i] : nullptr);
   std::vector<double> block;
   int64_t delivered = 0;
   const int64_t step = convolution.BlockSamples();
   for (int64_t p = 0; p < plan.played; p += step)
   {
      const int64_t n = std::min(step, plan.played - p);
      for (size_t i = 0; i <= speakers; ++i)
      {
         if (i < speakers || loop < plan.channels)
            inputs[i].Next(n, block);
         else
            block.clear();
         convolution.SetInput(i, block);
      }
      // Every later block lands from p + step + latency.first on.
      const int64_t complete = std::min(before, p + step + latency.first);
      for (size_t c = 0; c < plan.channels; ++c)
      {
         const double *out = nullptr;
         if (convolution.Output(c, out))
            streams[c].Add(out, n + taps - 1, p + latency.first, before);
         streams[c].Complete(complete);
      }
      Deliver(streams, delivered, sink);
      if (progress)
         progress(0.99 * static_cast<double>(delivered) / static_cast<double>(plan.recorded));
   }
   // The rest of the responses' tails, then silence, a block at a time.
   const int64_t kTailBlockSamples = 65536;
   for (int64_t upTo = std::max<int64_t>(0, plan.played + latency.first); upTo < before;)
   {
      upTo = std::min(before, upTo + kTailBlockSamples);
      for (ChannelStream &c : streams)
         c.Complete(upTo);
      Deliver(streams, delivered, sink);
   }
   for (ChannelStream &c : streams)
      c.Finish();
   Deliver(streams, delivered, sink);
   while (delivered < plan.recorded)
   {
      for (ChannelStream &c : streams)
         c.Pad(std::min(kTailBlockSamples, plan.recorded - c.Made()));
      Deliver(streams, delivered, sink);
   }
   if (progress)
      progress(1.0);
}

Recording Simulate(const PlayedSet &set, const System &system, const SimulationProgress &progress)
{
   const Plan plan = MakePlan(MemorySource(set), system);
   CheckSimulationFits(plan.recorded, plan.played, plan.channels, set.rateHz, system);
   Recording recording;
   recording.rateHz = static_cast<int>(set.rateHz);
   recording.channels.resize(plan.channels);
   for (std::vector<float> &c : recording.channels)
      c.reserve(static_cast<size_t>(plan.recorded));
   SimulateInBlocks(
      set, system,
      [&recording](const std::vector<std::vector<float>> &block) {
         for (size_t c = 0; c < block.size(); ++c)
            recording.channels[c].insert(recording.channels[c].end(), block[c].begin(), block[c].end());
      },
      progress);
   return recording;
}

}
