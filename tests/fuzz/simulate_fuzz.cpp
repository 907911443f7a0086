// Fuzz target of lsg-simulate's system description: any bytes as the text of a
// SYSTEM.json, read as lsg-simulate reads it for a tiny signal set, then, when
// accepted, that set simulated through it. Each input must be refused with a reason
// (SimulationError, one short line) or give a recording of the planned shape with
// finite samples only. Any other exception, a crash or a hang is a fault. Run by
// libFuzzer (scripts/fuzz, with tests/fuzz/simulate.dict) and replayed over the corpus
// by CTest.
#include "simulate.h"
#include "simulate_io.h"

#include "fuzz_budget.h"
#include "fuzz_bytes.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

using namespace lsg;
using nlohmann::json;

namespace
{
// The tiny set: a low rate keeps the longest response a description may ask for (60 s)
// at 480 000 samples, and a few thousand played samples keep each simulation short.
const double kRateHz = 8000.0;
const int64_t kPlayedSamples = 2000;
const size_t kMaxSweepChannels = 4;
// Under the sanitizers a reflection costs about 64 multiply-adds, each a few ns.
const double kTapsPerReflection = 64.0;

void CheckReason(const SimulationError &error)
{
   const char *text = error.what();
   FUZZ_CHECK(text != nullptr && text[0] != '\0', "a refusal without a reason");
   FUZZ_CHECK(std::strchr(text, '\n') == nullptr, "a refusal of more than one line: %s", text);
   FUZZ_CHECK(std::strlen(text) < 600, "a refusal of %zu bytes: %.200s...", std::strlen(text), text);
}

// The number at `key` of an object, `fallback` when there is none.
double NumberAt(const json &object, const char *key, double fallback)
{
   if (!object.is_object() || !object.contains(key) || !object.at(key).is_number())
      return fallback;
   const double v = object.at(key).get<double>();
   return std::isfinite(v) ? v : fallback;
}

// What reading and simulating the description would cost, from a lenient look at the
// same text: every synthetic room's samples and reflections, every response's samples
// and, for the recording, its length times its channels and the FFT work of its paths.
// False when that passes the budget (the input is then not tried at all: a room of
// a million reflections is a fraction of a second natively but seconds under the
// sanitizers). The sweep count the set should have is taken from the description.
bool WithinBudget(const json &d, size_t &sweepChannels)
{
   static const json kNone = json::array();   // a reference, not a copy of the row
   sweepChannels = 1;
   if (!d.is_object())
      return true;   // refused at once
   for (const char *key : {"loudspeakers", "responses"})
      if (d.contains(key) && d.at(key).is_array() && !d.at(key).empty() && d.at(key).size() <= kMaxSweepChannels)
      {
         sweepChannels = d.at(key).size();
         break;
      }
   double work = 0.0, memory = 0.0, longest = 1.0, paths = 1.0;
   if (d.contains("responses") && d.at("responses").is_array())
      for (const json &row : d.at("responses"))
         for (const json &r : row.is_array() ? row : kNone)
         {
            paths += 1.0;
            double samples = 1.0;
            if (r.is_object() && r.contains("room") && r.at("room").is_object())
            {
               const json &room = r.at("room");
               const double length = std::min(std::fabs(NumberAt(room, "length_s", 0.1)), 61.0);
               samples = std::fabs(NumberAt(room, "direct_delay_samples", 0.0)) + length * kRateHz + 1.0;
               if (samples > 61.0 * kRateHz)
                  continue;   // refused before it is made
               work += std::fabs(NumberAt(room, "reflections", 0.0)) * kTapsPerReflection + 513.0;
            }
            else if (r.is_object() && r.contains("samples") && r.at("samples").is_array())
               samples = static_cast<double>(r.at("samples").size());
            else if (r.is_object() && r.contains("wav") && r.at("wav").is_string() &&
                     r.at("wav").get<std::string>().rfind('/', 0) == 0)
               return false;   // a file of this machine (a device, a FIFO): not the fuzzer's to open
            work += samples;
            memory += 8.0 * samples;
            longest = std::max(longest, samples);
         }
   const double mics =
      d.contains("microphones") && d.at("microphones").is_array() ? static_cast<double>(d.at("microphones").size()) : 1.0;
   const double latency = std::fabs(NumberAt(d, "latency_samples", 0.0));
   const double recorded = latency + 1.1 * (static_cast<double>(kPlayedSamples) + longest);
   if (recorded > 3601.0 * kRateHz)
      return work <= kWorkBudgetSamples && memory <= kMemoryBudgetBytes;   // refused before simulating
   double fft = 8192.0;
   while (fft < 2.0 * (longest + 512.0))
      fft *= 2.0;
   // Per block of fft/2 samples: a transform per loudspeaker and channel, a product per path.
   const double blocks = std::ceil(static_cast<double>(kPlayedSamples) / (fft / 2.0));
   work += recorded * (mics + 1.0) * 4.0 + blocks * (static_cast<double>(sweepChannels) + mics + 1.0 + paths) * fft;
   memory += 8.0 * fft * (paths + static_cast<double>(sweepChannels) + 4.0) + 4.0 * recorded * (mics + 1.0);
   return work <= kWorkBudgetSamples && memory <= kMemoryBudgetBytes;
}

PlayedSet TinySet(size_t sweepChannels)
{
   PlayedSet set;
   set.rateHz = kRateHz;
   // A short rising chirp in each sweep channel, one after the other, and a click a
   // channel in the pulses.
   const double pi = 3.14159265358979323846;
   for (size_t s = 0; s < sweepChannels; ++s)
   {
      std::vector<float> x(static_cast<size_t>(kPlayedSamples), 0.0f);
      for (int64_t n = 0; n < 400; ++n)
      {
         const double t = static_cast<double>(n) / kRateHz;
         x[static_cast<size_t>(100 + 450 * static_cast<int64_t>(s) + n)] =
            static_cast<float>(0.5 * std::sin(2.0 * pi * (50.0 * t + 4000.0 * t * t)));
      }
      set.sweeps.push_back(std::move(x));
      if (set.pulses.empty())
         set.pulses.assign(static_cast<size_t>(kPlayedSamples), 0.0f);
      set.pulses[static_cast<size_t>(90 + 450 * s)] = 0.5f;
   }
   return set;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
   // LSG_FUZZ_VERBOSE=1 prints what became of each input.
   static const bool verbose = std::getenv("LSG_FUZZ_VERBOSE") != nullptr;
   const std::string text(reinterpret_cast<const char *>(data), size);
   size_t sweepChannels = 1;
   if (!WithinBudget(json::parse(text, nullptr, false), sweepChannels))
   {
      if (verbose)
         std::fprintf(stderr, "not read (over budget)\n");
      return 0;
   }
   const PlayedSet set = TinySet(sweepChannels);
   System system;
   try
   {
      // No folder of responses: a "wav" response names a file that is not there.
      system = ParseSystem(text, "SYSTEM.json", "/nonexistent-lsg-fuzz", sweepChannels, kRateHz);
   }
   catch (const SimulationError &error)
   {
      if (verbose)
         std::fprintf(stderr, "refused when read: %s\n", error.what());
      CheckReason(error);
      return 0;
   }
   FUZZ_CHECK(system.loudspeakers.size() == sweepChannels && !system.microphones.empty(),
              "%zu loudspeakers for %zu sweep channels, %zu microphones accepted", system.loudspeakers.size(),
              sweepChannels, system.microphones.size());
   try
   {
      const RecordingShape shape = PlanRecording(set, system);
      FUZZ_CHECK(shape.rateHz == static_cast<int>(kRateHz) &&
                    shape.channels == system.microphones.size() + (system.loopbackChannel > 0 ? 1 : 0),
                 "a recording of %zu channels at %d Hz planned", shape.channels, shape.rateHz);
      // Until the played signal and the longest response are in, on the recording's clock:
      // ceil(latency + r × (played + longest response)), r = 1 + ppm × 1e-6 (a slow
      // recording clock makes it shorter than what was played).
      size_t longest = 1;
      for (const auto &row : system.responses)
         for (const auto &h : row)
            longest = std::max(longest, h.size());
      const double expected = std::ceil(system.latencySamples + (1.0 + system.driftPpm * 1e-6) *
                                                                   (static_cast<double>(kPlayedSamples) + static_cast<double>(longest)));
      FUZZ_CHECK(static_cast<double>(shape.samples) == expected, "a recording of %lld samples, not %.17g",
                 static_cast<long long>(shape.samples), expected);
      const Recording r = Simulate(set, system);
      FUZZ_CHECK(r.rateHz == shape.rateHz && r.channels.size() == shape.channels, "%zu channels, %zu planned",
                 r.channels.size(), shape.channels);
      for (size_t c = 0; c < r.channels.size(); ++c)
      {
         FUZZ_CHECK(static_cast<int64_t>(r.channels[c].size()) == shape.samples, "channel %zu of %zu samples, %lld planned",
                    c + 1, r.channels[c].size(), static_cast<long long>(shape.samples));
         for (size_t i = 0; i < r.channels[c].size(); ++i)
            FUZZ_CHECK(std::isfinite(r.channels[c][i]), "channel %zu has %g at sample %zu", c + 1,
                       static_cast<double>(r.channels[c][i]), i);
      }
      if (verbose)
         std::fprintf(stderr, "simulated: %zu channels of %lld samples\n", shape.channels,
                      static_cast<long long>(shape.samples));
   }
   catch (const SimulationError &error)
   {
      if (verbose)
         std::fprintf(stderr, "refused when simulated: %s\n", error.what());
      CheckReason(error);
   }
   return 0;
}
