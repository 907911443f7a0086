// The conditioning stage: each microphone's level and clipping before anything changes
// it, the drift ratio, the high-pass and the noise of the late silences; see stages.h.
#include "stages.h"

#include "rumble.h"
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
// recording's clock `ratio` times the playback's, up to the recording's end at `samples`
// (the noise is measured on recorded samples only; PlaceStage refuses a recording that
// holds too little of the last one).
std::vector<std::pair<int64_t, int64_t>> LateSilences(const Excitation &e, double firstCycle, double ratio,
                                                      int64_t samples)
{
   std::vector<std::pair<int64_t, int64_t>> stretches;
   const int64_t cycles = static_cast<int64_t>(e.sweepChannels) * e.repetitions;
   for (int64_t c = 0; c < cycles; ++c)
   {
      const LateSilence s = LateSilenceOf(e, firstCycle, ratio, c);
      stretches.emplace_back(std::min(s.from, samples), std::min(s.to, samples));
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

// A microphone's largest |sample|, and per cycle of the recording (every sweep channel's
// cycles in order) its samples flat at full scale and beyond it.
struct MicLevel
{
   double peak = 0;
   std::vector<int64_t> clipped, over;   // per cycle
   std::vector<double> cyclePeak;        // per cycle
};

// Where the recording's cycles begin, samples: cycle k from start k (the first from 0, so
// that a lead-in belongs to the first cycle) to start k + 1 (the last to the end).
std::vector<std::size_t> CycleStarts(const Excitation &e, double latency, double ratio, std::size_t samples)
{
   const int64_t cycles = static_cast<int64_t>(e.sweepChannels) * e.repetitions;
   std::vector<std::size_t> starts(static_cast<std::size_t>(cycles) + 1, samples);
   starts[0] = 0;
   for (int64_t k = 1; k < cycles; ++k)
   {
      const double at = std::ceil(latency + static_cast<double>(k * e.cycleSamples) * ratio);
      starts[static_cast<std::size_t>(k)] =
         std::max(starts[static_cast<std::size_t>(k - 1)], static_cast<std::size_t>(std::clamp(at, 0.0, static_cast<double>(samples))));
   }
   return starts;
}

// Clipping: a flat top of kClipLevel or more, three equal samples in a row. Beyond full
// scale: |x| > 1, which only a float recording holds and a real converter cannot give.
MicLevel ScanLevel(const std::vector<float> &x, const std::vector<std::size_t> &starts)
{
   MicLevel level;
   const std::size_t cycles = starts.size() - 1;
   level.clipped.assign(cycles, 0);
   level.over.assign(cycles, 0);
   level.cyclePeak.assign(cycles, 0.0);
   for (std::size_t k = 0; k < cycles; ++k)
   {
      double peak = 0;
      int64_t clipped = 0, over = 0;
      for (std::size_t i = starts[k]; i < starts[k + 1]; ++i)
      {
         const double a = std::fabs(x[i]);
         peak = std::max(peak, a);
         over += a > 1.0;
         clipped += i >= 2 && a >= kClipLevel && x[i] == x[i - 1] && x[i] == x[i - 2];
      }
      level.cyclePeak[k] = peak;
      level.clipped[k] = clipped;
      level.over[k] = over;
      level.peak = std::max(level.peak, peak);
   }
   return level;
}

// The clipping and beyond-full-scale flags of every microphone and cycle.
std::vector<AnalysisFlag> LevelFlags(const Excitation &e, const std::vector<MicLevel> &levels)
{
   std::vector<AnalysisFlag> flags;
   for (std::size_t m = 0; m < levels.size(); ++m)
      for (std::size_t k = 0; k < levels[m].clipped.size(); ++k)
      {
         FlagPlace where;
         where.mic = static_cast<int>(m) + 1;
         where.channel = static_cast<int>(k) / e.repetitions + 1;
         where.cycle = static_cast<int>(k) % e.repetitions + 1;
         const std::string place = "microphone " + std::to_string(where.mic) + " holds ";
         const std::string in = " in channel " + std::to_string(where.channel) + ", cycle " + std::to_string(where.cycle);
         if (levels[m].clipped[k] > 0)
            flags.push_back(MakeFlag("clipping",
                                     place + std::to_string(levels[m].clipped[k]) + " samples flat at full scale" + in +
                                        ": the recording clipped",
                                     where));
         if (levels[m].over[k] > 0)
            flags.push_back(MakeFlag("beyond_full_scale",
                                     place + std::to_string(levels[m].over[k]) + " samples beyond full scale" + in +
                                        " (up to " + Num(20.0 * std::log10(levels[m].cyclePeak[k]), 1) +
                                        " dBFS): a real interface would have clipped them",
                                     where));
      }
   return flags;
}

// A flag per microphone whose steady rumble was taken out, naming its lines (peak levels).
std::vector<AnalysisFlag> RumbleFlags(const std::vector<std::vector<Sinusoid>> &rumble)
{
   std::vector<AnalysisFlag> flags;
   for (std::size_t m = 0; m < rumble.size(); ++m)
   {
      if (rumble[m].empty())
         continue;
      std::string lines;
      for (const Sinusoid &line : rumble[m])
         lines += (lines.empty() ? "" : ", ") + Num(line.hz, 2) + " Hz at " +
                  Num(20.0 * std::log10(std::hypot(line.cosine, line.sine)), 1) + " dBFS peak";
      FlagPlace where;
      where.mic = static_cast<int>(m) + 1;
      flags.push_back(MakeFlag("rumble_removed",
                               "microphone " + std::to_string(where.mic) + " holds a steady rumble from its first sample (" +
                                  lines + "): it was taken out before the analysis",
                               where));
   }
   return flags;
}
}  // namespace

LateSilence LateSilenceOf(const Excitation &e, double firstCycle, double ratio, int64_t cycle)
{
   const int64_t quiet = e.sweepSamples + 3 * e.silenceSamples / 4;
   const int64_t start = static_cast<int64_t>(std::floor(firstCycle + static_cast<double>(cycle * e.cycleSamples) * ratio));
   return {start + std::llround(static_cast<double>(quiet) * ratio),
           start + std::llround(static_cast<double>(e.cycleSamples) * ratio)};
}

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
   // Then the high-pass two octaves below the band (it takes DC and rumble out; the
   // steady lines of a rumble already there at the first recorded sample are taken out
   // before it, so that their switch-on there rings nowhere and no late silence holds
   // them), and the rounding floor of each microphone's noise: a microphone goes on as
   // soon as it is back on the playback clock, on its share of the threads. Each cycle's noise spectrum comes
   // from its own late silence when it is deconvolved (CyclesStage).
   const double fs = e.rateHz;
   const double highPassHz = std::min(e.startHz, e.endHz) * std::exp2(-kHighPassOctavesBelowBand);
   const int threadsPerMic = std::max<int>(1, in.threads / static_cast<int>(mics.size()));
   std::vector<MicLevel> levels(mics.size());
   c.noiseFloor.resize(mics.size());
   std::vector<std::vector<Sinusoid>> rumble(mics.size());
   c.lateSilences = LateSilences(e, in.timing.latency, c.ratio, mics.empty() ? 0 : static_cast<int64_t>(
                                    rec.channels[static_cast<std::size_t>(mics.front())].size()));
   ParallelFor(mics.size(), in.threads, [&](int, std::size_t m) {
      std::vector<float> &x = rec.channels[static_cast<std::size_t>(mics[m])];
      levels[m] = ScanLevel(x, CycleStarts(e, in.timing.latency, c.ratio, x.size()));
      rumble[m] = HighPassRecording(x, fs, highPassHz, threadsPerMic);
      c.noiseFloor[m] = QuantisationNoise(x, rec.integerBits);
   });
   for (const MicLevel &level : levels)
      c.recordingPeak = std::max(c.recordingPeak, level.peak);
   c.flags = LevelFlags(e, levels);
   const std::vector<AnalysisFlag> removed = RumbleFlags(rumble);
   c.flags.insert(c.flags.end(), removed.begin(), removed.end());
   return c;
}

}  // namespace lsg
