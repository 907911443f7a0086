// The timing stage: which channel is the loopback, and the latency and clock drift from
// its pulses; see stages.h.
#include "stages.h"

#include "error.h"
#include "highpass.h"
#include "rumble.h"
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

// How much a recording channel looks like the loopback: pulses that reach the level and
// stand above the channel's noise as MeasurePulses requires (a microphone's sweeps are
// their own noise there), and that fit the signal: one a cycle of the first sweep
// channel, a cycle apart to within the largest drift.
struct PulseLook
{
   bool looks = false, fits = false;
   std::size_t found = 0;
};

PulseLook LookForPulses(const Excitation &e, const std::vector<float> &x, int threads)
{
   PulseLook look;
   const PulseSearch p = FindPulses(x.data(), static_cast<int64_t>(x.size()), e.pulseSamples, e.cycleSamples / 2, threads);
   look.found = p.starts.size();
   look.looks = !p.starts.empty() && p.amplitude >= kMinPulseLevel && p.amplitude >= kMinPulseToNoise * p.noiseRms;
   look.fits = look.looks && look.found == static_cast<std::size_t>(e.repetitions);
   const double cycle = static_cast<double>(e.cycleSamples);
   for (std::size_t i = 1; look.fits && i < p.starts.size(); ++i)
      look.fits = std::fabs(static_cast<double>(p.starts[i] - p.starts[i - 1]) - cycle) <= cycle * kMaxDriftPpm * 1e-6;
   return look;
}

// With no loopback given: the one channel whose pulses fit the signal is the loopback,
// and says so; a channel that only looks like one is named, and stays a microphone, as
// does the one that fits when a latency was given.
void FindLoopback(const ChannelsInput &in, ChannelRoles &roles)
{
   const int channels = static_cast<int>(in.rec.channels.size());
   std::vector<int> fitting, looking;
   std::vector<PulseLook> looks;
   for (int c = 0; c < channels; ++c)
   {
      looks.push_back(LookForPulses(in.e, in.rec.channels[static_cast<std::size_t>(c)], 1));
      if (looks.back().fits)
         fitting.push_back(c + 1);
      else if (looks.back().looks)
         looking.push_back(c + 1);
   }
   const std::string hint = ": it is analysed as a microphone; --loopback K takes channel K as the loopback, "
                            "--no-loopback takes every channel as a microphone";
   if (fitting.size() == 1 && in.options.latencySamples)
      roles.flags.push_back(MakeFlag("loopback_unclear", "recording channel " + std::to_string(fitting.front()) +
                                                            " carries the signal's control pulses, but --latency was "
                                                            "given" + hint));
   else if (fitting.size() == 1)
   {
      roles.loopback = fitting.front();
      roles.flags.push_back(MakeFlag("loopback_found", "recording channel " + std::to_string(roles.loopback) +
                                                          " carries the signal's control pulses, so it is taken as "
                                                          "the loopback (--no-loopback takes it as a microphone)"));
   }
   else if (fitting.size() > 1)
      for (int c : fitting)
         roles.flags.push_back(MakeFlag("loopback_unclear", "recording channel " + std::to_string(c) +
                                                               " looks like the control pulses, and so does another" +
                                                               hint));
   else
      for (int c : looking)
         roles.flags.push_back(MakeFlag(
            "loopback_unclear", "recording channel " + std::to_string(c) + " looks like the control pulses, but its " +
                                   std::to_string(looks[static_cast<std::size_t>(c - 1)].found) +
                                   " pulses do not fall one a cycle as the signal's " +
                                   std::to_string(in.e.repetitions) + " do" + hint));
}

// The first cycle's arrival at a microphone. Its first two cycles' samples go through
// the conditioning's high-pass first: a DC offset deconvolved unfiltered swells at the
// lowest frequencies, before sample 0, far above the direct sound. Then the largest
// sample of the deconvolution from the recording's start within the silence (a lead-in
// up to the silence), and the direct sound to a fraction of a sample from a window that
// starts there, twice. Accepted where the response stands out of its mean.
const double kMinOnsetPeakToMeanDb = 30.0;
const int kOnsetRefinements = 2;
// The direct sound a refinement finds is this close to where the window starts, samples;
// further, and it is not the arrival the largest sample showed.
const double kMaxOnsetStepSamples = 2.0;
// The onset's band lies this factor inside the sweep's at each end (two octaves).
const double kOnsetBandInside = 4.0;

std::optional<double> FindOnset(const Excitation &e, const std::vector<float> &mic)
{
   const std::vector<float> &sweep = e.cycles.front();
   if (std::all_of(sweep.begin(), sweep.end(), [](float v) { return v == 0.0f; }))
      return std::nullopt;
   const double fs = e.rateHz;
   const double highPassHz = std::min(e.startHz, e.endHz) * std::exp2(-kHighPassOctavesBelowBand);
   std::vector<float> x(mic.begin(), mic.begin() + std::min<std::ptrdiff_t>(static_cast<std::ptrdiff_t>(mic.size()),
                                                                              static_cast<std::ptrdiff_t>(2 * e.cycleSamples)));
   HighPassRecording(x, fs, highPassHz);
   const int64_t fftSize = DeconvolutionSize(e), samples = static_cast<int64_t>(x.size());
   // The band two octaves inside the sweep's at each end: beyond it the sweep is faint or
   // gone, and an inverse without regularisation lifts what the recording holds there
   // (noise, a harmonic above the sweep's top) far above the direct sound. A sweep of
   // four octaves or less keeps its own band.
   const double lowHz = std::min(e.startHz, e.endHz), highHz = std::max(e.startHz, e.endHz);
   const bool wide = highHz > kOnsetBandInside * kOnsetBandInside * lowHz;
   const double fromHz = wide ? kOnsetBandInside * lowHz : lowHz, toHz = wide ? highHz / kOnsetBandInside : highHz;
   Deconvolver deconvolver(fftSize, fs, fromHz, toHz, HighPassResponse(fs, highPassHz, fftSize));
   const SweepInverse inverse = deconvolver.Inverse(sweep, NoiseSpectrum(), e.cycleSamples);
   const RealBuffer &from0 = deconvolver.Run(x.data(), std::min(e.cycleSamples, samples), inverse, 0.0);
   const std::size_t search = static_cast<std::size_t>(std::min<int64_t>(e.silenceSamples, fftSize));
   const auto largest = std::max_element(from0.begin(), from0.begin() + static_cast<std::ptrdiff_t>(search),
                                         [](double a, double b) { return std::fabs(a) < std::fabs(b); });
   double onset = static_cast<double>(largest - from0.begin()), peak = 0, power = 0;
   for (int pass = 0; pass < kOnsetRefinements; ++pass)
   {
      // An arrival a hair before the recording's start is as far as it is refined.
      const int64_t first = static_cast<int64_t>(std::floor(onset));
      if (first < 0 || first >= samples)
         break;
      const RealBuffer &h = deconvolver.Run(x.data() + first, std::min(e.cycleSamples, samples - first), inverse,
                                            onset - static_cast<double>(first));
      if (!(std::fabs(deconvolver.LastDirectSound()) <= kMaxOnsetStepSamples))
         return std::nullopt;
      onset += deconvolver.LastDirectSound();
      peak = power = 0;
      for (double v : h)
      {
         peak = std::max(peak, v * v);
         power += v * v;
      }
      power /= static_cast<double>(h.size());
   }
   if (PowerRatioDb(peak, power) < kMinOnsetPeakToMeanDb)
      return std::nullopt;
   return onset;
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
   if (roles.loopback == 0 && in.options.findLoopback && in.e.pulses && channels >= 2)
      FindLoopback(in, roles);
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
      t.reference = "latency";
      if (in.options.latencySamples)
      {
         t.latency = *in.options.latencySamples;
         return t;
      }
      const std::optional<double> onset = FindOnset(e, in.rec.channels[static_cast<std::size_t>(in.roles.mics.front())]);
      t.latency = onset.value_or(0.0);
      t.reference = onset ? "onset" : "recording";
      if (!onset)
         t.flags.push_back(MakeFlag("responses_not_aligned",
                                    "without a loopback or --latency the first cycle's arrival at microphone 1 was not "
                                    "found, so the responses are not aligned: each begins where the recording does, "
                                    "as late as its lead-in"));
      return t;
   }
   std::optional<double> onePulseAt;
   TimingResult t = MeasurePulses(in, onePulseAt);
   t.reference = "loopback";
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
