// Fuzz target of the measurement analysis: a short recording of one of a few small signal
// sets, written as a 32-bit float WAV file and analysed as lsg-analyze does (read, then
// Analyze). The input picks the signal, the channels and the loopback choice and the
// options, and makes the samples: the signal as played (delayed, scaled), silence, raw
// floats, then single samples and runs set to NaN, infinities, huge values or full scale,
// and a length that may be too short. The analysis must refuse with a reason
// (AnalysisError) or give finite impulse responses and a report whose numbers are all
// finite. Run by libFuzzer (scripts/fuzz) and replayed over the corpus by CTest.
#include "analyze.h"
#include "error.h"
#include "logswgen.h"
#include "recording.h"
#include "report.h"
#include "signalset.h"

#include "fuzz_bytes.h"

#include <sndfile.h>

#include <unistd.h>

#include <algorithm>
#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace lsg;

namespace
{
// The signal sets the recordings are made of: short, at low rates, so that an analysis
// takes milliseconds; every sweep type, up and down, with and without pulses, one and
// two sweep channels, cycles at one level (averaged) and at steps.
struct SignalSet
{
   double rateHz, startHz, endHz, sweepS, silenceS, amplitude, levelStepDb, fadeS;
   int32_t repetitions, sweepChannels, sweepType;
   bool pulses;
};
const SignalSet kSignalSets[] = {
    {8000, 100, 3000, 0.25, 0.1, 0.5, -6, 0.01, 2, 1, kLogSweep, true},
    {8000, 100, 3000, 0.25, 0.1, 0.5, -6, 0.01, 1, 2, kLogSweep, false},
    {4000, 50, 1500, 0.2, 0.1, 1.0, 0, 0.005, 3, 1, kLinearSweep, true},
    {8000, 200, 3500, 0.15, 0.08, 0.7, -3, 0.01, 2, 2, kPinkSweep, true},
    {8000, 3000, 100, 0.25, 0.1, 0.5, -6, 0.01, 2, 1, kLogSweep, true},
    {1000, 20, 400, 0.5, 0.3, 0.9, 0, 0.02, 3, 1, kLogSweep, true},
    {8000, 100, 3000, 0.1, 0.05, 0.25, 0, 0, 3, 2, kLogSweep, true},
    {8000, 100, 3999, 0.2, 0.1, 1.0, -10, 0.01, 2, 1, kLogSweep, true},
};
const size_t kSignalSetCount = sizeof(kSignalSets) / sizeof(kSignalSets[0]);

// A signal set made once per process: its description as signal.json gives it, the
// excitation the analysis regenerates, and what a microphone next to the loudspeakers
// and the loopback cable would carry (the sweep channels summed: one sounds at a time).
struct Prepared
{
   SignalDescription description;
   Excitation excitation;
   std::vector<float> played, pulses;
};

Prepared Prepare(const SignalSet &set)
{
   LogSweepGenerator g;
   g.mSampleRate = set.rateHz;
   g.mStartFrequency = set.startHz;
   g.mEndFrequency = set.endHz;
   g.mSweepDuration = set.sweepS;
   g.mSilenceDuration = set.silenceS;
   g.mAmplitude = set.amplitude;
   g.mDeltaL = set.levelStepDb;
   g.mFadeInDuration = g.mFadeOutDuration = set.fadeS;
   g.mFadeInWindow = g.mFadeOutWindow = kHannWindow;
   g.mRepetitions = set.repetitions;
   g.mSweepType = set.sweepType;
   g.SetSweepChnlsNumber(set.sweepChannels);
   g.SetControlPulses(set.pulses);
   FUZZ_CHECK(g.Generate(), "the engine refuses the signal set at %g Hz", set.rateHz);

   Prepared p;
   SignalDescription &s = p.description;
   s.rateHz = (long)set.rateHz;
   s.record.size = sizeof s.record;
#define LSG_COPY_FIELD(type, name) s.record.name = g.name;
   LSG_SIGNAL_RECORD_FIELDS(LSG_COPY_FIELD)
#undef LSG_COPY_FIELD
   const int64_t cycles = (int64_t)set.sweepChannels * set.repetitions;
   s.derived.sweepSamples = s.derived.inverseFilterSamples = g.mInverseFilterLength;
   s.derived.cycleSamples = g.mBuffersLength / cycles;
   s.derived.silenceSamples = s.derived.cycleSamples - s.derived.sweepSamples;
   s.derived.samplesPerOctave =
       sweepmath::SweepConstantsFor(set.sweepType == kLogSweep, set.rateHz, set.startHz, set.endHz,
                                    set.sweepS * set.rateHz)
           .P;
   for (int32_t j = 0; j < set.repetitions; ++j)
      s.derived.cycleLevelsDb.push_back(20.0 * std::log10(std::fabs(set.amplitude))
                                        + j * set.levelStepDb);
   p.excitation = Regenerate(s);

   p.played.assign((size_t)g.mBuffersLength, 0.0f);
   for (int c = 0; c < set.sweepChannels; ++c)
      for (size_t i = 0; i < p.played.size(); ++i)
         p.played[i] += g.mDataBuffers[c][i];
   if (set.pulses)
      p.pulses.assign(g.mDataBuffers[g.mPulsesIndex],
                      g.mDataBuffers[g.mPulsesIndex] + g.mBuffersLength);
   else
      p.pulses.assign(p.played.size(), 0.0f);
   return p;
}

const Prepared &PreparedSet(size_t index)
{
   static std::vector<std::unique_ptr<Prepared>> sets(kSignalSetCount);
   if (!sets[index])
      sets[index] = std::make_unique<Prepared>(Prepare(kSignalSets[index]));
   return *sets[index];
}

// Sample values a recording must survive or be refused for.
float SpecialFloat(unsigned index)
{
   const float table[] = {
       std::numeric_limits<float>::quiet_NaN(),
       -std::numeric_limits<float>::quiet_NaN(),
       std::numeric_limits<float>::infinity(),
       -std::numeric_limits<float>::infinity(),
       FLT_MAX,
       -FLT_MAX,
       1.0f,
       -1.0f,
       0.0f,
       FLT_MIN,
       std::numeric_limits<float>::denorm_min(),
       1e30f,
       -1e30f,
       0.99997f,
       1e6f,
       -0.5f,
   };
   return table[index % (sizeof(table) / sizeof(table[0]))];
}
const float kGains[] = {1.0f, 0.5f, -1.0f, 1e-3f, 1e-30f, 1e30f, 3.4e38f, 0.0f, 4.0f, 1e6f};
// Options within what lsg-analyze accepts (it refuses anything else before analysing).
const double kLatencies[] = {0, 0.5, 17.25, 400, 1e7, 3};
const double kIrLengthsS[] = {0.05, 1e-4, 0.01, 0.1, 1, 1000, 0.2, 1e-9};
// Recording lengths as a fraction of the signal's.
const double kLengthFractions[] = {1.0, 1.25, 0.5, 0.99, 2.0, 1.1, 0.0, 1.5};

// A folder of this process for the recording file.
std::string gFolder;
std::string gRecordingPath;

void RemoveFolder()
{
   std::remove(gRecordingPath.c_str());
   rmdir(gFolder.c_str());
}

// Writes the channels as one 32-bit float WAV file, the format lsg-host writes.
void WriteRecording(const std::vector<std::vector<float>> &channels, int rateHz)
{
   SF_INFO info{};
   info.samplerate = rateHz;
   info.channels = (int)channels.size();
   info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
   SNDFILE *file = sf_open(gRecordingPath.c_str(), SFM_WRITE, &info);
   FUZZ_CHECK(file != nullptr, "cannot write %s: %s", gRecordingPath.c_str(), sf_strerror(nullptr));
   const size_t frames = channels[0].size();
   std::vector<float> interleaved(frames * channels.size());
   for (size_t f = 0; f < frames; ++f)
      for (size_t c = 0; c < channels.size(); ++c)
         interleaved[f * channels.size() + c] = channels[c][f];
   FUZZ_CHECK(sf_writef_float(file, interleaved.data(), (sf_count_t)frames) == (sf_count_t)frames,
              "short write of %s", gRecordingPath.c_str());
   sf_close(file);
}

void CheckReason(const AnalysisError &error)
{
   const char *text = error.what();
   FUZZ_CHECK(text != nullptr && text[0] != '\0', "a refusal without a reason");
   FUZZ_CHECK(std::strchr(text, '\n') == nullptr, "a refusal of more than one line: %s", text);
}

void CheckFinite(double v, const char *what, int channel, int cycle, int mic)
{
   FUZZ_CHECK(std::isfinite(v), "%s of channel %d, cycle %d, microphone %d is %g", what, channel,
              cycle, mic, v);
}

void CheckSamples(const std::vector<float> &ir, const char *what, int channel, int cycle, int mic)
{
   for (size_t i = 0; i < ir.size(); ++i)
      FUZZ_CHECK(std::isfinite(ir[i]),
                 "%s of channel %d, cycle %d, microphone %d: sample %zu is %g", what, channel,
                 cycle, mic, i, (double)ir[i]);
}

// Every number of report.json is finite; null only where the result has no value.
void CheckReport(const nlohmann::json &j, const AnalysisResult &result, const std::string &key)
{
   if (j.is_null())
      FUZZ_CHECK((key == "latency_samples" && !result.latencySamples)
                     || (key == "drift_ppm" && !result.driftPpm)
                     || (key == "onset_samples" && !result.onsetSamples)
                     || (key == "loopback_channel" && result.loopbackChannel == 0)
                     || (key == "gate" && !result.speaker.gate)
                     || (key == "reflection_s" && result.speaker.gate && !result.speaker.gate->lengthS)
                     || (key == "thd" && std::any_of(result.irs.begin(), result.irs.end(),
                                                     [](const IrResult &ir) { return !ir.thd; })),
                 "report.json has null for '%s'", key.c_str());
   else if (j.is_number_float())
      FUZZ_CHECK(std::isfinite(j.get<double>()), "report.json has %g for '%s'", j.get<double>(),
                 key.c_str());
   else if (j.is_object())
      for (auto it = j.begin(); it != j.end(); ++it)
         CheckReport(it.value(), result, it.key());
   else if (j.is_array())
      for (const nlohmann::json &element : j)
         CheckReport(element, result, key);
}

void CheckResult(const Prepared &p, const AnalysisResult &r, int mics, bool loopback)
{
   const Excitation &e = p.excitation;
   FUZZ_CHECK(r.rateHz == (int)e.rateHz, "result at %d Hz of a signal at %g Hz", r.rateHz,
              e.rateHz);
   FUZZ_CHECK(r.startHz == e.startHz && r.endHz == e.endHz,
              "band %g to %g Hz of a sweep from %g to %g Hz", r.startHz, r.endHz, e.startHz,
              e.endHz);
   FUZZ_CHECK(loopback == r.latencySamples.has_value(), "a latency %s a loopback",
              loopback ? "missing with" : "without");
   if (r.latencySamples)
      FUZZ_CHECK(std::isfinite(*r.latencySamples), "latency %g", *r.latencySamples);
   if (r.driftPpm)
      FUZZ_CHECK(std::isfinite(*r.driftPpm), "drift %g ppm", *r.driftPpm);
   for (const PulseTiming &t : r.pulses)
      FUZZ_CHECK(std::isfinite(t.start) && std::isfinite(t.residual),
                 "pulse of cycle %d at %g, residual %g", t.cycle, t.start, t.residual);
   FUZZ_CHECK(r.irSamples >= 1 && r.irSamples <= e.cycleSamples,
              "impulse responses of %" PRId64 " samples", r.irSamples);
   const size_t expected = (size_t)e.sweepChannels * (size_t)e.repetitions * (size_t)mics;
   FUZZ_CHECK(r.irs.size() == expected, "%zu impulse responses, expected %zu", r.irs.size(),
              expected);
   for (const IrResult &ir : r.irs)
   {
      FUZZ_CHECK(ir.channel >= 1 && ir.channel <= e.sweepChannels && ir.cycle >= 1
                     && ir.cycle <= e.repetitions && ir.mic >= 1 && ir.mic <= mics,
                 "impulse response of channel %d, cycle %d, microphone %d", ir.channel, ir.cycle,
                 ir.mic);
      FUZZ_CHECK(ir.ir.size() == (size_t)r.irSamples,
                 "impulse response of %zu samples, not %" PRId64, ir.ir.size(), r.irSamples);
      CheckSamples(ir.ir, "impulse response", ir.channel, ir.cycle, ir.mic);
      CheckFinite(ir.levelDb, "level", ir.channel, ir.cycle, ir.mic);
      CheckFinite(ir.peakToNoiseDb, "peak to noise", ir.channel, ir.cycle, ir.mic);
      CheckFinite(ir.noiseMeanSquare, "noise", ir.channel, ir.cycle, ir.mic);
      // The energy-time curve the pictures draw.
      FUZZ_CHECK(ir.energyTime.timeS.size() == ir.energyTime.levelDb.size(),
                 "energy-time curve of %zu times and %zu levels", ir.energyTime.timeS.size(),
                 ir.energyTime.levelDb.size());
      for (size_t i = 0; i < ir.energyTime.timeS.size(); ++i)
      {
         CheckFinite(ir.energyTime.timeS[i], "energy-time", ir.channel, ir.cycle, ir.mic);
         CheckFinite(ir.energyTime.levelDb[i], "energy-time level", ir.channel, ir.cycle, ir.mic);
      }
      for (const EnergyTime::Window &w : ir.energyTime.windows)
      {
         CheckFinite(w.startS, "energy-time window start", ir.channel, ir.cycle, ir.mic);
         CheckFinite(w.endS, "energy-time window end", ir.channel, ir.cycle, ir.mic);
      }
      for (const HarmonicResult &h : ir.harmonics)
      {
         CheckSamples(h.ir, "harmonic", ir.channel, ir.cycle, ir.mic);
         CheckFinite(h.meanSquare, "harmonic power", ir.channel, ir.cycle, ir.mic);
         FUZZ_CHECK(h.freqHz.size() == h.levelDb.size(), "harmonic %d: %zu frequencies, %zu levels",
                    h.order, h.freqHz.size(), h.levelDb.size());
         for (size_t i = 0; i < h.freqHz.size(); ++i)
         {
            CheckFinite(h.freqHz[i], "harmonic frequency", ir.channel, ir.cycle, ir.mic);
            CheckFinite(h.levelDb[i], "harmonic level", ir.channel, ir.cycle, ir.mic);
         }
      }
   }
   for (const AverageResult &a : r.averages)
   {
      CheckSamples(a.ir, "average", a.channel, 0, a.mic);
      CheckFinite(a.spreadDb, "average spread", a.channel, 0, a.mic);
      CheckFinite(a.levelDb, "average level", a.channel, 0, a.mic);
   }
   CheckReport(ReportJson(r, {}), r, "");
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
   const char *tmp = std::getenv("TMPDIR");
   std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/lsg-analysis-fuzz-XXXXXX";
   FUZZ_CHECK(mkdtemp(&pattern[0]) != nullptr, "cannot make a folder from %s", pattern.c_str());
   gFolder = pattern;
   gRecordingPath = gFolder + "/recording.wav";
   std::atexit(RemoveFolder);
   return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   ByteReader in(data, size);
   const Prepared &p = PreparedSet(in.Byte() % kSignalSetCount);
   const Excitation &e = p.excitation;

   // Channels and which of them is the loopback: none, one of them, or one past the last.
   const uint8_t layout = in.Byte();
   const int channels = 1 + (layout & 3);
   const int loopbackChoice = (layout >> 2) % (channels + 2);
   AnalysisOptions options;
   options.loopback = loopbackChoice <= channels ? loopbackChoice : channels + 1;
   const uint8_t choices = in.Byte();
   options.harmonics = 1 + (choices & 63);
   options.compensateDrift = (choices & 64) == 0;
   options.energyTime = (choices & 128) != 0; // as for --plots
   options.threads = 1;
   const uint8_t lengths = in.Byte();
   if (lengths & 8)
      options.irLengthS = kIrLengthsS[lengths % (sizeof kIrLengthsS / sizeof kIrLengthsS[0])];
   if (options.loopback == 0 && (lengths & 4))
      options = [&options] {
         // As lsg-analyze without --loopback or --latency: the timing found in the recording.
         AnalysisOptions found = lsg::TimingFromRecording();
         found.harmonics = options.harmonics;
         found.compensateDrift = options.compensateDrift;
         found.energyTime = options.energyTime;
         found.threads = options.threads;
         found.irLengthS = options.irLengthS;
         return found;
      }();
   else if (options.loopback == 0)
      options.latencySamples =
          kLatencies[(lengths >> 4) % (sizeof kLatencies / sizeof kLatencies[0])];

   // The recording's length and where in it the signal starts, samples.
   const double fraction =
       kLengthFractions[in.Byte() % (sizeof kLengthFractions / sizeof kLengthFractions[0])];
   const int64_t delay = in.Byte() * 8;
   const int64_t frames = std::max<int64_t>(1, (int64_t)(fraction * (double)p.played.size()) + delay
                                                   + in.Byte() - 128);

   std::vector<std::vector<float>> recording((size_t)channels,
                                             std::vector<float>((size_t)frames, 0.0f));
   for (int c = 0; c < channels; ++c)
   {
      std::vector<float> &x = recording[(size_t)c];
      const uint8_t source = in.Byte();
      const float gain = kGains[(source >> 2) % (sizeof kGains / sizeof kGains[0])];
      switch (source & 3)
      {
      case 0: // the signal as played, delayed and scaled; the pulses on the loopback
      {
         const std::vector<float> &from = c + 1 == options.loopback ? p.pulses : p.played;
         for (int64_t i = delay; i < frames && i - delay < (int64_t)from.size(); ++i)
            x[(size_t)i] = gain * from[(size_t)(i - delay)];
         break;
      }
      case 1: // silence
         break;
      case 2: // raw floats of the input, over and over
      {
         std::vector<float> raw(1 + in.Byte() % 16);
         for (float &v : raw)
         {
            const uint32_t bits = in.U32();
            std::memcpy(&v, &bits, sizeof v);
         }
         for (int64_t i = 0; i < frames; ++i)
            x[(size_t)i] = raw[(size_t)i % raw.size()];
         break;
      }
      default: // one value throughout
         std::fill(x.begin(), x.end(), SpecialFloat(source >> 2));
         break;
      }
   }
   // Edits: a sample or a run of samples of one channel set to a special value.
   while (in.Remaining() >= 4)
   {
      const uint8_t op = in.Byte();
      std::vector<float> &x = recording[(size_t)(op & 3) % (size_t)channels];
      const int64_t at = (int64_t)((uint32_t)in.Byte() << 8 | in.Byte()) * frames / 65536;
      const int64_t run = (op & 4) ? 1 + (int64_t)in.Byte() * 16 : 1;
      const float value = SpecialFloat(op >> 3);
      for (int64_t i = at; i < at + run && i < frames; ++i)
         x[(size_t)i] = value;
   }

   static const bool verbose = std::getenv("LSG_FUZZ_VERBOSE") != nullptr;
   if (verbose)
      std::fprintf(stderr,
                   "signal at %g Hz, %d x %d cycles of %" PRId64
                   "; recording of %d channels, %" PRId64
                   " frames, loopback %d, latency %g, harmonics %d, ir length %g s\n",
                   e.rateHz, e.sweepChannels, e.repetitions, e.cycleSamples, channels, frames,
                   options.loopback, options.latencySamples.value_or(0.0), options.harmonics,
                   options.irLengthS.value_or(-1.0));

   WriteRecording(recording, (int)e.rateHz);
   double lastFraction = 0.0;
   const AnalysisProgress progress = [&lastFraction](double fraction)
   {
      FUZZ_CHECK(fraction >= lastFraction && fraction <= 1.0, "progress %g after %g", fraction,
                 lastFraction);
      lastFraction = fraction;
      return true;
   };
   try
   {
      Recording rec = ReadRecording(gRecordingPath);
      const AnalysisResult result = Analyze(e, rec, options, progress);
      const int loopback = options.loopback > 0 ? options.loopback : result.loopbackChannel;
      FUZZ_CHECK(loopback == result.loopbackChannel, "loopback %d given, %d used", options.loopback,
                 result.loopbackChannel);
      const int mics = channels - (loopback > 0 ? 1 : 0);
      CheckResult(p, result, mics, loopback > 0);
      if (verbose)
         std::fprintf(stderr,
                      "analysed: %zu impulse responses of %" PRId64
                      " samples, latency %g, drift %g ppm, %zu flags\n",
                      result.irs.size(), result.irSamples, result.latencySamples.value_or(NAN),
                      result.driftPpm.value_or(NAN), result.flags.size());
   }
   catch (const AnalysisError &error)
   {
      if (verbose)
         std::fprintf(stderr, "refused: %s\n", error.what());
      CheckReason(error);
   }
   return 0;
}
