// The timing stage: which channel is the loopback, and the latency and clock drift from
// its pulses; see stages.h.
#include "stages.h"

#include "error.h"
#include "timing.h"

#include <algorithm>
#include <cmath>

namespace lsg
{
namespace
{
// A loopback pulse must reach −60 dBFS and stand 20 dB above the channel's noise.
const double kMinPulseLevel = 1e-3;
const double kMinPulseToNoise = 10.0;
// A pulse further than this from the fitted line is misplaced, samples.
const double kMisplacedPulseSamples = 0.5;
// The clocks of one measurement differ by parts per million (±200 ppm is a poor
// interface already): a drift of a percent or more comes from misplaced pulses, and
// resampling by it would make the recording up to a million times longer.
const double kMaxDriftPpm = 10000.0;

// The clock drift from the repetitions' impulse responses, when the loopback gave one
// pulse only: the direct sound of every cycle of the first sweep channel at the first
// microphone, placed on the nominal grid from `latency`, moves by drift × j × Nc
// samples from cycle to cycle. None with fewer than two cycles.
std::optional<double> DriftFromResponses(const Excitation &e, const std::vector<float> &mic, double latency)
{
   if (e.repetitions < 2)
      return std::nullopt;
   Deconvolver deconvolver(DeconvolutionSize(e), e.rateHz, e.startHz, e.endHz, std::vector<std::complex<double>>());
   NoiseSpectrum none;
   std::vector<double> nominal, direct;
   for (int j = 0; j < e.repetitions; ++j)
   {
      const double start = latency + static_cast<double>(j) * static_cast<double>(e.cycleSamples);
      const int64_t first = static_cast<int64_t>(std::floor(start));
      if (first < 0 || first + e.sweepSamples > static_cast<int64_t>(mic.size()))
         return std::nullopt;
      const int64_t available = std::min<int64_t>(e.cycleSamples, static_cast<int64_t>(mic.size()) - first);
      deconvolver.Run(mic.data() + first, available, deconvolver.Inverse(e.cycles[static_cast<std::size_t>(j)], none, e.cycleSamples),
                      start - static_cast<double>(first));
      nominal.push_back(static_cast<double>(j) * static_cast<double>(e.cycleSamples));
      direct.push_back(deconvolver.LastDirectSound());
   }
   return FitLine(nominal, direct).slope * 1e6;
}

// The pulses found in the loopback channel, each with the cycle it belongs to.
struct FoundPulses
{
   std::vector<double> nominal, measured;   // pulse centres, playback and recording samples
   std::vector<int> cycles;                 // 0-based
};

// The first pulse found starts cycle 1; the others belong to the cycle nearest to their
// nominal distance from it. A second pulse in a cycle, or one past the last, is flagged.
FoundPulses AssignPulses(const Excitation &e, const std::vector<float> &loop, const PulseSearch &found,
                         std::vector<AnalysisFlag> &flags)
{
   FoundPulses p;
   const double centre = 0.5 * static_cast<double>(e.pulseSamples - 1);
   const int64_t first = found.starts.front();
   for (int64_t s : found.starts)
   {
      const int j = static_cast<int>(std::llround(static_cast<double>(s - first) / static_cast<double>(e.cycleSamples)));
      if (j >= e.repetitions || (!p.cycles.empty() && p.cycles.back() == j))
      {
         flags.push_back(MakeFlag("pulse_misplaced", "the loopback channel has a pulse at sample " + std::to_string(s) +
                                                        " where the signal has none"));
         continue;
      }
      // The line goes through the pulses' centres: a drifting clock stretches each pulse
      // about its centre, which the fit to the ideal shape finds.
      p.cycles.push_back(j);
      p.nominal.push_back(static_cast<double>(j) * static_cast<double>(e.cycleSamples) +
                          static_cast<double>(e.pulseOffset) + centre);
      p.measured.push_back(PulseStart(loop.data(), static_cast<int64_t>(loop.size()), s, e.pulseSamples) + centre);
   }
   for (int j = 0, k = 0; j < e.repetitions; ++j)
   {
      if (k < static_cast<int>(p.cycles.size()) && p.cycles[static_cast<std::size_t>(k)] == j)
      {
         ++k;
         continue;
      }
      FlagPlace where;
      where.cycle = j + 1;
      flags.push_back(MakeFlag("pulse_missing",
                               "the pulse of cycle " + std::to_string(j + 1) + " is missing from the loopback channel",
                               where));
   }
   return p;
}

// Latency and drift from the line through the pulses; with one pulse, the latency from
// it and `onePulseAt` its nominal centre.
TimingResult MeasurePulses(const TimingInput &in, std::optional<double> &onePulseAt)
{
   const Excitation &e = in.e;
   const int channel = in.roles.loopback;
   const std::vector<float> &loop = in.rec.channels[static_cast<std::size_t>(channel - 1)];
   TimingResult t;
   t.fromLoopback = true;
   const PulseSearch found =
      FindPulses(loop.data(), static_cast<int64_t>(loop.size()), e.pulseSamples, e.cycleSamples / 2, in.threads);
   if (found.starts.empty() || found.amplitude < kMinPulseLevel || found.amplitude < kMinPulseToNoise * found.noiseRms)
      throw AnalysisError("the loopback channel " + std::to_string(channel) + " holds no pulse: its strongest " +
                          std::to_string(e.pulseSamples) + "-sample stretch is at " +
                          Num(20 * std::log10(std::max(found.amplitude, 1e-30)), 1) + " dBFS");
   const FoundPulses p = AssignPulses(e, loop, found, t.flags);
   const LineFit fit = FitLine(p.nominal, p.measured);
   if (p.measured.size() >= 2)
   {
      t.latency = fit.intercept;
      t.driftPpm = (fit.slope - 1.0) * 1e6;
   }
   else
   {
      t.latency = p.measured.front() - p.nominal.front();
      onePulseAt = p.nominal.front();
   }
   const double centre = 0.5 * static_cast<double>(e.pulseSamples - 1);
   for (std::size_t i = 0; i < p.measured.size(); ++i)
   {
      PulseTiming pulse;
      pulse.cycle = p.cycles[i] + 1;
      pulse.start = p.measured[i] - centre;
      pulse.residual = p.measured.size() >= 2 ? fit.residuals[i] : 0.0;
      t.pulses.push_back(pulse);
      if (std::fabs(pulse.residual) > kMisplacedPulseSamples)
      {
         FlagPlace where;
         where.cycle = pulse.cycle;
         t.flags.push_back(MakeFlag("pulse_misplaced", "the pulse of cycle " + std::to_string(pulse.cycle) + " is " +
                                                          Num(pulse.residual, 3) + " samples off the line through the others",
                                    where));
      }
   }
   return t;
}
}  // namespace

void CheckLoopback(int loopback, int channels)
{
   if (loopback < 0 || loopback > channels)
      throw AnalysisError("--loopback " + std::to_string(loopback) + " names no channel of the recording, which has " +
                          std::to_string(channels));
   if (loopback > 0 && channels < 2)
      throw AnalysisError("the recording has one channel, so with --loopback no microphone is left");
}

ChannelRoles AssignChannels(const ChannelsInput &in)
{
   const int channels = static_cast<int>(in.rec.channels.size());
   CheckLoopback(in.options.loopback, channels);
   if (in.options.loopback > 0 && !in.e.pulses)
      throw AnalysisError("--loopback " + std::to_string(in.options.loopback) +
                          " needs a signal with control pulses; this one has none");
   ChannelRoles roles;
   roles.loopback = in.options.loopback;
   for (int c = 0; c < channels; ++c)
      if (c + 1 != roles.loopback)
         roles.mics.push_back(c);
   return roles;
}

TimingResult TimingStage(const TimingInput &in)
{
   const Excitation &e = in.e;
   if (in.roles.loopback == 0)
   {
      TimingResult t;
      t.latency = in.options.latencySamples;
      return t;
   }
   std::optional<double> onePulseAt;
   TimingResult t = MeasurePulses(in, onePulseAt);
   if (onePulseAt)
   {
      // One pulse: the drift from the responses of the repetitions, if there are some,
      // and the latency from the pulse and that drift.
      const std::vector<float> &mic = in.rec.channels[static_cast<std::size_t>(in.roles.mics.front())];
      t.driftPpm = DriftFromResponses(e, mic, t.latency);
      if (t.driftPpm)
      {
         t.latency -= *t.driftPpm * 1e-6 * *onePulseAt;
         t.flags.push_back(MakeFlag("drift_from_responses", "one pulse only: the clock drift is measured from the " +
                                                               std::to_string(e.repetitions) +
                                                               " repetitions' impulse responses"));
      }
      else
      {
         t.driftPpm = 0.0;
         t.flags.push_back(
            MakeFlag("drift_not_measured", "one pulse and one repetition give no clock drift; it is taken as 0 ppm"));
      }
   }
   if (t.driftPpm && !(std::fabs(*t.driftPpm) < kMaxDriftPpm))
      throw AnalysisError("the loopback pulses give a clock drift of " + Num(*t.driftPpm, 1) +
                          " ppm; clocks differ by less than " + Num(kMaxDriftPpm, 0) + " ppm, so the pulses are misplaced");
   return t;
}

}  // namespace lsg
