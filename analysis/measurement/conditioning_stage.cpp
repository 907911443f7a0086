// The conditioning stage: each microphone's level and clipping before anything changes
// it, the drift ratio, the high-pass and the noise of the late silences; see stages.h.
#include "stages.h"

#include "highpass.h"
#include "parallel.h"

#include <algorithm>
#include <cmath>

namespace lsg
{
namespace
{
// Clipping: three or more equal samples in a row at or above this magnitude (full
// scale less 1 LSB of 16 bits), the flat top a converter gives; a sweep that only
// reaches full scale has no two equal neighbours there.
const double kClipLevel = 0.99997;

// Where a microphone hears only noise: the last quarter of every cycle's silence, where
// the room has gone quiet; in recording samples, the first cycle at `firstCycle` and the
// recording's clock `ratio` times the playback's.
std::vector<std::pair<int64_t, int64_t>> LateSilences(const Excitation &e, double firstCycle, double ratio)
{
   std::vector<std::pair<int64_t, int64_t>> stretches;
   const int64_t cycles = static_cast<int64_t>(e.sweepChannels) * e.repetitions;
   const int64_t quiet = e.sweepSamples + 3 * e.silenceSamples / 4;
   for (int64_t c = 0; c < cycles; ++c)
   {
      const int64_t start = static_cast<int64_t>(std::floor(firstCycle + static_cast<double>(c * e.cycleSamples) * ratio));
      stretches.emplace_back(start + std::llround(static_cast<double>(quiet) * ratio),
                             start + std::llround(static_cast<double>(e.cycleSamples) * ratio));
   }
   return stretches;
}

// The rounding noise of the samples, mean square a sample: a step of q gives q²/12; a
// float rounds to half a unit in the last place, 2^-24 |x|, so 2^-48 x² / 3 (floats are
// how the analysis holds every recording, so that is the least).
double QuantisationNoise(const std::vector<float> &x, int integerBits)
{
   double power = 0;
   for (float v : x)
      power += static_cast<double>(v) * v;
   power /= static_cast<double>(std::max<std::size_t>(1, x.size()));
   double noise = power * std::ldexp(1.0, -48) / 3.0;
   // An integer step is 2^−(bits − 1) of full scale.
   if (integerBits)
      noise = std::max(noise, std::ldexp(1.0, -2 * (integerBits - 1)) / 12.0);
   return noise;
}

// A microphone's largest |sample| and its samples flat at full scale.
struct MicLevel
{
   double peak = 0;
   int64_t clipped = 0;
};

MicLevel ScanLevel(const std::vector<float> &x)
{
   MicLevel level;
   for (float v : x)
      level.peak = std::max(level.peak, static_cast<double>(std::fabs(v)));
   for (std::size_t i = 2; i < x.size(); ++i)
      level.clipped += std::fabs(x[i]) >= kClipLevel && x[i] == x[i - 1] && x[i] == x[i - 2];
   return level;
}

std::vector<AnalysisFlag> ClippingFlags(const std::vector<MicLevel> &levels)
{
   std::vector<AnalysisFlag> flags;
   for (std::size_t m = 0; m < levels.size(); ++m)
      if (levels[m].clipped > 0)
      {
         FlagPlace where;
         where.mic = static_cast<int>(m) + 1;
         flags.push_back(MakeFlag("clipping",
                                  "microphone " + std::to_string(m + 1) + " holds " + std::to_string(levels[m].clipped) +
                                     " samples flat at full scale: the recording clipped",
                                  where));
      }
   return flags;
}
}  // namespace

Conditioned ConditionStage(const ConditionInput &in)
{
   const Excitation &e = in.e;
   Recording &rec = in.rec;
   const std::vector<int> &mics = in.roles.mics;
   if (in.roles.loopback > 0)
   {
      rec.channels[static_cast<std::size_t>(in.roles.loopback - 1)].clear();
      rec.channels[static_cast<std::size_t>(in.roles.loopback - 1)].shrink_to_fit();
   }
   // Clipping, before anything changes the samples; then drift compensation, back onto
   // the playback clock, where cycles are Nc samples apart. Each microphone on its own.
   Conditioned c;
   const std::optional<double> &drift = in.timing.driftPpm;
   const bool compensate = drift && in.options.compensateDrift && *drift != 0.0;
   c.ratio = compensate ? 1.0 + *drift * 1e-6 : 1.0;
   c.firstCycle = in.timing.latency / c.ratio;
   // Then the high-pass two octaves below the band (it takes DC and rumble out), and the
   // rounding floor of each microphone's noise: a microphone goes on as soon as it is back
   // on the playback clock, on its share of the threads. Each cycle's noise spectrum comes
   // from its own late silence when it is deconvolved (CyclesStage).
   const double fs = e.rateHz;
   const double highPassHz = std::min(e.startHz, e.endHz) * std::exp2(-kHighPassOctavesBelowBand);
   const int threadsPerMic = std::max<int>(1, in.threads / static_cast<int>(mics.size()));
   std::vector<MicLevel> levels(mics.size());
   c.noiseFloor.resize(mics.size());
   c.lateSilences = LateSilences(e, in.timing.latency, c.ratio);
   ParallelFor(mics.size(), in.threads, [&](int, std::size_t m) {
      std::vector<float> &x = rec.channels[static_cast<std::size_t>(mics[m])];
      levels[m] = ScanLevel(x);
      HighPass(x, fs, highPassHz, threadsPerMic);
      c.noiseFloor[m] = QuantisationNoise(x, rec.integerBits);
   });
   for (const MicLevel &level : levels)
      c.recordingPeak = std::max(c.recordingPeak, level.peak);
   c.flags = ClippingFlags(levels);
   return c;
}

}  // namespace lsg
