// The simulated system sample by sample: each loudspeaker's polynomial and polarity,
// scattered through the non-zero taps of its paths into one line per microphone (and the
// pulses into the loopback's), then read at the recording clock through the latency and
// the drift with the simulator's band-limited delay filter.
#include "stream.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace lsg
{
namespace
{
constexpr int kHalfWindow = kFractionalDelayHalfTaps + 1;   // taps either side of the read point
// Offsets −kHalfWindow to +kHalfWindow with the centre; also the length of one row of mTable, so a
// table index is row × kWindow + column.
constexpr int kWindow = 2 * kHalfWindow + 1;
constexpr int kPhases = 1024;                             // fractions 0, 1/1024, ..., 1
constexpr int64_t kMaxBlockFrames = 8192;
constexpr int64_t kRingSlackSamples = 1 << 17;            // the drift's lag over a long run, and more
constexpr double kPi = 3.14159265358979323846;

// The smallest power of two not below n: 1000 gives 1024, and 1024 stays 1024. Only such a ring
// size lets `& mMask` stand for the modulo.
int64_t PowerOfTwoAbove(int64_t n)
{
   int64_t p = 1;
   while (p < n)
      p <<= 1;
   return p;
}
}  // namespace

StreamingSystem::StreamingSystem(const System &system, double rateHz, bool pulses)
   : mSpeakers(static_cast<int>(system.loudspeakers.size())),
     mMics(static_cast<int>(system.microphones.size())), mPulses(pulses), mLoudspeakers(system.loudspeakers),
     mMicrophones(system.microphones), mRateHz(rateHz), mLatency(system.latencySamples),
     mRatio(1.0 + system.driftPpm * 1e-6)
{
   if (mSpeakers < 1 || mMics < 1)
      throw SimulationError("the stand-in needs a loudspeaker and a microphone at least");
   // 0 means no loopback; with two microphones, positions 1 to 3 fit.
   if (system.loopbackChannel < 0 || system.loopbackChannel > mMics + 1 || (system.loopbackChannel && !pulses))
      throw SimulationError("loopback_channel " + std::to_string(system.loopbackChannel) +
                            " does not fit: a loopback needs the pulses and a position from 1 to the channels");
   mInteger = system.driftPpm == 0.0 && std::floor(mLatency) == mLatency;
   mLatencyWhole = static_cast<int64_t>(mLatency);
   // Without drift, output n reads line samples up to floor(n − latency) + kHalfWindow. This bound
   // keeps that at n − 1 or below, which Process has already fed in.
   if (!mInteger && mLatency < kHalfWindow + 1)
      throw SimulationError("the stand-in needs a latency of at least " + std::to_string(kHalfWindow + 1) +
                            " samples with a drift or a fractional latency, not " + std::to_string(mLatency));
   int64_t longest = 1;
   mTaps.resize(static_cast<std::size_t>(mSpeakers));
   for (int s = 0; s < mSpeakers; ++s)
      for (int m = 0; m < mMics; ++m)
      {
         // Without responses each loudspeaker reaches every microphone undelayed at unit gain.
         if (system.responses.empty())
         {
            mTaps[s].push_back({m, 0, 1.0});
            continue;
         }
         const std::vector<double> &h = system.responses.at(static_cast<std::size_t>(s)).at(static_cast<std::size_t>(m));
         for (std::size_t k = 0; k < h.size(); ++k)
            if (h[k] != 0.0)
               mTaps[s].push_back({m, static_cast<int64_t>(k), h[k]});
         longest = std::max<int64_t>(longest, static_cast<int64_t>(h.size()));
      }
   int line = 0;
   for (int o = 1; o <= mMics + (system.loopbackChannel ? 1 : 0); ++o)
      mOutputs.push_back(o == system.loopbackChannel ? mMics : line++);
   // The ring spans the furthest tap written ahead and the oldest sample still to be read. Were it
   // shorter, the mask would fold the two onto one slot and mix them.
   mMask = PowerOfTwoAbove(longest + mLatencyWhole + 4 * kWindow + 2 * kMaxBlockFrames + kRingSlackSamples) - 1;
   mLines.assign(static_cast<std::size_t>(mMics + 1), std::vector<double>(static_cast<std::size_t>(mMask + 1), 0.0));
   if (!mInteger)
   {
      mTable.assign(static_cast<std::size_t>(kPhases + 1) * kWindow, 0.0);
      // Row kPhases (fraction 1) exists so that the last phase also has a following row to blend
      // towards.
      for (int p = 0; p <= kPhases; ++p)
      {
         const DelayFilter f = FractionalDelay(static_cast<double>(p) / kPhases);
         for (std::size_t i = 0; i < f.taps.size(); ++i)
         {
            const int64_t m = f.first + static_cast<int64_t>(i);
            // A tap outside the window would land in a neighbouring row.
            if (m >= -kHalfWindow && m <= kHalfWindow)
               mTable[static_cast<std::size_t>(p) * kWindow + static_cast<std::size_t>(m + kHalfWindow)] = f.taps[i];
         }
      }
      mBlend.assign(kWindow, 0.0);
   }
   for (int m = 0; m < mMics; ++m)
      mNoise.emplace_back(system.seed * 1000003u + static_cast<uint64_t>(m));
}

// Adds into the lines, since delayed taps of earlier inputs share the slots. Line sample j is
// complete once input j has been through here.
void StreamingSystem::Input(const float *const *in, int i) noexcept
{
   const int64_t k = mIn;
   for (int s = 0; s < mSpeakers; ++s)
   {
      const double x = in && in[s] ? in[s][i] : 0.0;
      const Loudspeaker &l = mLoudspeakers[static_cast<std::size_t>(s)];
      double y = x + l.a2 * x * x + l.a3 * x * x * x;
      // The polarity flips after the polynomial, so the square term flips too: x = 0.5 with a2 =
      // 0.1 and a3 = 0 gives 0.525, inverted −0.525.
      if (l.inverted)
         y = -y;
      if (y != 0.0)
         for (const Tap &t : mTaps[static_cast<std::size_t>(s)])
            mLines[static_cast<std::size_t>(t.mic)][static_cast<std::size_t>((k + t.delay) & mMask)] += t.gain * y;
   }
   if (mPulses && in && in[mSpeakers])
      mLines[static_cast<std::size_t>(mMics)][static_cast<std::size_t>(k & mMask)] += in[mSpeakers][i];
   ++mIn;
}

// Recording sample mOut of line o: the line at playback time t = (n − latency) / r.
double StreamingSystem::Output(int line) noexcept
{
   const std::vector<double> &x = mLines[static_cast<std::size_t>(line)];
   double v = 0.0;
   if (mInteger)
   {
      // Before the latency has passed j is negative, and the mask would turn it into the slot of a
      // later sample.
      const int64_t j = mOut - mLatencyWhole;
      v = j >= 0 ? x[static_cast<std::size_t>(j & mMask)] : 0.0;
   }
   else
   {
      // With 100 ppm and a latency of 200, output 1000200 reads at 1000000 / 1.0001, about
      // 999900.01: base 999900, fraction 0.01.
      const double t = (static_cast<double>(mOut) - mLatency) / mRatio;
      const int64_t base = static_cast<int64_t>(std::floor(t));
      for (int w = 0; w < kWindow; ++w)
      {
         const int64_t j = base + w - kHalfWindow;
         if (j >= 0)
            v += mBlend[static_cast<std::size_t>(w)] * x[static_cast<std::size_t>(j & mMask)];
      }
   }
   // The loopback line, index mMics, gets no noise, offset or rumble.
   if (line < mMics)
   {
      const Microphone &m = mMicrophones[static_cast<std::size_t>(line)];
      // The level sets the standard deviation: −60 dB gives 0.001. A level of minus infinity adds
      // nothing and draws no random number.
      if (std::isfinite(m.noiseDbfs))
         v += std::pow(10.0, m.noiseDbfs / 20.0) * mNormal(mNoise[static_cast<std::size_t>(line)]);
      v += m.dcOffset;
      // The sine runs on the recording clock, so latency and drift do not shift it; its level is
      // the peak amplitude.
      if (std::isfinite(m.rumbleDbfs))
         v += std::pow(10.0, m.rumbleDbfs / 20.0) * std::sin(2.0 * kPi * m.rumbleHz * static_cast<double>(mOut) / mRateHz);
   }
   return v;
}

// Blends the two table phases around the fraction of the next read point, then moves on
// and clears the line samples no later read needs.
void StreamingSystem::Advance() noexcept
{
   ++mOut;
   const double t = (static_cast<double>(mOut) - mLatency) / mRatio;
   // The read point only moves forward, so nothing below its first tap is read again; one sample
   // is kept to spare. Input adds to slots, so they must be zero before the ring reuses them.
   const int64_t lowest = static_cast<int64_t>(std::floor(t)) - kHalfWindow - 1;
   for (; mCleared < lowest; ++mCleared)
      for (std::vector<double> &x : mLines)
         x[static_cast<std::size_t>(mCleared & mMask)] = 0.0;
}

void StreamingSystem::Process(const float *const *in, float *const *out, int frames) noexcept
{
   // The whole block goes in before any output is made, so the ring must also have room for its
   // frames.
   for (int i = 0; i < frames; ++i)
      Input(in, i);
   for (int i = 0; i < frames; ++i)
   {
      if (!mInteger)
      {
         const double t = (static_cast<double>(mOut) - mLatency) / mRatio;
         // A fraction of 0.3 gives phase 307.2: row 307 and a fifth of the way to row 308.
         const double phase = (t - std::floor(t)) * kPhases;
         // Rounding can make the fraction exactly 1; the cap then gives row 1023 with f = 1, which
         // is the last row.
         const int p = std::min(kPhases - 1, static_cast<int>(phase));
         const double f = phase - p;
         const double *a = &mTable[static_cast<std::size_t>(p) * kWindow], *b = a + kWindow;
         for (int w = 0; w < kWindow; ++w)
            mBlend[static_cast<std::size_t>(w)] = a[w] + f * (b[w] - a[w]);
      }
      for (std::size_t o = 0; o < mOutputs.size(); ++o)
      {
         const double v = Output(mOutputs[o]);
         if (out && out[o])
            out[o][i] = static_cast<float>(v);
      }
      Advance();
   }
}

// Runs through Process so that clocks, response tails and noise go on as in played time. It goes
// in pieces because the ring allows for limited blocks: 20000 frames run as 8192, 8192 and 3616.
void StreamingSystem::Skip(int64_t frames) noexcept
{
   while (frames > 0)
   {
      const int n = static_cast<int>(std::min<int64_t>(frames, kMaxBlockFrames));
      Process(nullptr, nullptr, n);
      frames -= n;
   }
}

}  // namespace lsg
