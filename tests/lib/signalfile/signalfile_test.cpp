// signal.json written and read back: the lengths, levels and pulse of a few signal sets
// against the closed forms written out here, and every refusal of a description as one
// table (each must be one short line naming the field or the rule).
#include "signalfile.h"

#include "logswgen.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <new>
#include <vector>

// Allocations in this test program: with gAllocationsBeforeFailure at N >= 0, the N-th
// allocation from now on and every one after it fail (as when memory has run out).
namespace
{
long gAllocationsBeforeFailure = -1;
}

void *operator new(std::size_t bytes)
{
   if (gAllocationsBeforeFailure == 0)
      throw std::bad_alloc();
   if (gAllocationsBeforeFailure > 0)
      --gAllocationsBeforeFailure;
   if (void *p = std::malloc(bytes > 0 ? bytes : 1))
      return p;
   throw std::bad_alloc();
}
void operator delete(void *p) noexcept
{
   std::free(p);
}
void operator delete(void *p, std::size_t) noexcept
{
   std::free(p);
}

namespace
{
namespace fs = std::filesystem;
using nlohmann::json;
using namespace lsg;

struct Set
{
   const char *what;
   double rateHz, startHz, endHz, sweepS, silenceS, amplitude, levelStepDb;
   int repetitions, sweepChannels, sweepType;
   bool pulses;
};

const Set kSets[] = {
   {"log with pulses, two channels, two cycles at -6 dB", 48000, 20, 20000, 0.5, 0.3, 0.5, -6, 2, 2, kLogSweep, true},
   {"linear, one channel, one cycle", 44100, 100, 10000, 0.3, 777.0 / 44100, 0.7, 0, 1, 1, kLinearSweep, false},
   {"pink, three channels, three cycles at +3 dB", 22050, 50, 8000, 0.25, 0.1, 0.25, 3, 3, 3, kPinkSweep, false},
   {"log of amplitude 0 with pulses: levels of -inf", 8000, 100, 3000, 0.1, 0.05, 0.0, -3, 2, 1, kLogSweep, true},
};

// The record the module sends after generating `set`: the engine's fields and its plan.
LsgSignalRecord Record(const Set &set)
{
   LogSweepGenerator g;
   g.mSampleRate = set.rateHz;
   g.mStartFrequency = set.startHz;
   g.mEndFrequency = set.endHz;
   g.mSweepDuration = set.sweepS;
   g.mSilenceDuration = set.silenceS;
   g.mAmplitude = set.amplitude;
   g.mDeltaL = set.levelStepDb;
   g.mRepetitions = set.repetitions;
   g.mSweepType = set.sweepType;
   g.SetSweepChnlsNumber(set.sweepChannels);
   g.SetControlPulses(set.pulses);
   EXPECT_TRUE(g.Generate()) << set.what;
   LsgSignalRecord r{};
   r.size = sizeof r;
#define LSG_COPY_FIELD(type, name) r.name = g.name;
   LSG_SIGNAL_RECORD_FIELDS(LSG_COPY_FIELD)
#undef LSG_COPY_FIELD
   const GenerationPlan plan = g.Plan();
   r.derived = {plan.sweepSamples, plan.cycleSamples, plan.sweep.P, plan.writesPulses, plan.pulseSamples,
                plan.pulseStart};
   return r;
}

std::vector<SignalTrackFile> Files(const LsgSignalRecord &r)
{
   std::vector<SignalTrackFile> files;
   for (int c = 0; c < r.mChannelsNumber; ++c)
      files.push_back({"Track " + std::to_string(c + 1), "track " + std::to_string(c + 1) + ".wav"});
   return files;
}

std::string Text(const Set &set)
{
   const LsgSignalRecord r = Record(set);
   return WriteSignalText(r, static_cast<long>(set.rateHz), Files(r), {});
}

// Lengths: Ns = D fs and Nc = (D + S) fs rounded half up; the pulse 7 ms rounded up,
// a fifth into the silence; P = D fs / log2(f2 / f1) samples per octave; the level of
// cycle j 20 log10 |A| + j ΔL dB.
TEST(SignalFile, ReadsBackWhatItWrote)
{
   for (const Set &set : kSets)
   {
      SCOPED_TRACE(set.what);
      const LsgSignalRecord r = Record(set);
      std::vector<SignalTrackFile> files = Files(r);
      const std::string text = WriteSignalText(r, static_cast<long>(set.rateHz), files, {"tracks.png"}, "play.wav");
      const json raw = json::parse(text);
      EXPECT_EQ(raw.at("format"), "lsg-signal");
      EXPECT_EQ(raw.at("version"), 1);

      const SignalDescription d = ParseSignalText(text, "signal.json");
      EXPECT_EQ(d.rateHz, static_cast<long>(set.rateHz));
#define LSG_EXPECT_FIELD(type, name) EXPECT_EQ(d.record.name, r.name) << #name;
      LSG_SIGNAL_RECORD_FIELDS(LSG_EXPECT_FIELD)
#undef LSG_EXPECT_FIELD

      const int64_t Ns = static_cast<int64_t>(std::floor(set.sweepS * set.rateHz + 0.5));
      const int64_t Nc = static_cast<int64_t>(std::floor((set.sweepS + set.silenceS) * set.rateHz + 0.5));
      EXPECT_EQ(d.derived.sweepSamples, Ns);
      EXPECT_EQ(d.derived.inverseFilterSamples, Ns);
      EXPECT_EQ(d.derived.cycleSamples, Nc);
      EXPECT_EQ(d.derived.silenceSamples, Nc - Ns);
      EXPECT_EQ(d.record.mBuffersLength, Nc * set.repetitions * set.sweepChannels);
      EXPECT_EQ(d.record.mInverseFilterLength, Ns);
      const double P = set.sweepS * set.rateHz / std::log2(set.endHz / set.startHz);
      EXPECT_NEAR(d.derived.samplesPerOctave, P, 1e-9 * P);
      if (set.pulses)
      {
         const int64_t Lp = static_cast<int64_t>(std::ceil(0.007 * set.rateHz));
         ASSERT_TRUE(d.derived.pulseSamples && d.derived.pulseOffsetSamples);
         EXPECT_EQ(*d.derived.pulseSamples, Lp);
         EXPECT_EQ(*d.derived.pulseOffsetSamples, Ns + (Nc - Ns) / 5);
      }
      else
         EXPECT_FALSE(d.derived.pulseSamples || d.derived.pulseOffsetSamples);
      ASSERT_EQ(d.derived.cycleLevelsDb.size(), static_cast<std::size_t>(set.repetitions));
      for (int j = 0; j < set.repetitions; ++j)
      {
         const double level = 20.0 * std::log10(set.amplitude) + j * set.levelStepDb;
         EXPECT_EQ(CycleLevelDb(set.amplitude, set.levelStepDb, j), level);
         if (set.amplitude == 0.0)
            EXPECT_FALSE(d.derived.cycleLevelsDb[j]) << "cycle " << j;
         else
         {
            ASSERT_TRUE(d.derived.cycleLevelsDb[j]) << "cycle " << j;
            EXPECT_NEAR(*d.derived.cycleLevelsDb[j], level, 1e-12) << "cycle " << j;
         }
      }

      // Channel order: the sweep channels, the inverse filter, then the pulses.
      ASSERT_EQ(d.tracks.size(), static_cast<std::size_t>(set.sweepChannels + 1 + (set.pulses ? 1 : 0)));
      for (std::size_t c = 0; c < d.tracks.size(); ++c)
      {
         const int channel = static_cast<int>(c);
         EXPECT_EQ(d.tracks[c].channel, channel + 1);
         EXPECT_EQ(d.tracks[c].name, files[c].name);
         EXPECT_EQ(d.tracks[c].file, files[c].file);
         EXPECT_EQ(d.tracks[c].kind, channel < set.sweepChannels    ? "sweep"
                                     : channel == set.sweepChannels ? "inverse"
                                                                    : "pulses");
      }
      EXPECT_EQ(d.pictures, std::vector<std::string>{"tracks.png"});
      EXPECT_EQ(d.playback, "play.wav");
      const json bare = json::parse(WriteSignalText(r, static_cast<long>(set.rateHz), files, {}));
      EXPECT_FALSE(bare.contains("pictures") || bare.contains("playback"));

      // The player's view of the same file: the rate and the tracks.
      const SignalTrackList list = ParseSignalTrackList(text, "signal.json");
      EXPECT_EQ(list.rateHz, std::optional<long>(static_cast<long>(set.rateHz)));
      ASSERT_EQ(list.tracks.size(), d.tracks.size());
      for (std::size_t c = 0; c < d.tracks.size(); ++c)
         EXPECT_EQ(list.tracks[c].file, d.tracks[c].file);
   }
}

TEST(SignalFile, ReadsAFileAndRefusesOneLargerThanADescriptionUnread)
{
   const fs::path dir = fs::path(LSG_TEST_WORK_DIR) / "read";
   fs::remove_all(dir);
   fs::create_directories(dir);
   const std::string text = Text(kSets[0]);
   std::ofstream(dir / "signal.json", std::ios::binary) << text;
   EXPECT_EQ(ReadSignalFile((dir / "signal.json").string()).derived.cycleSamples, 38400);   // 0.8 s at 48 kHz
   EXPECT_EQ(ReadSignalTrackList((dir / "signal.json").string()).tracks.size(), 4u);

   {
      std::ofstream big(dir / "big.json", std::ios::binary);
      big << "{\"x\": [" << std::string(kMaxSignalFileBytes, '0') << "]}";
   }
   for (const auto &read : std::vector<std::function<void()>>{
           [&] { ReadSignalFile((dir / "big.json").string()); },
           [&] { ReadSignalTrackList((dir / "big.json").string()); }})
   {
      try
      {
         read();
         ADD_FAILURE() << "a file larger than a description was read";
      }
      catch (const SignalFileError &e)
      {
         EXPECT_NE(std::string(e.what()).find("big.json' is longer than the 1048576 bytes a signal description may have"), std::string::npos)
            << e.what();
      }
   }
   try
   {
      ReadSignalFile((dir / "none.json").string());
      ADD_FAILURE() << "a missing file was read";
   }
   catch (const SignalFileError &e)
   {
      EXPECT_NE(std::string(e.what()).find("cannot read the signal description '"), std::string::npos) << e.what();
   }
}

// Every way a description is refused, each as a text made from a good one.
TEST(SignalFile, RefusesWithOneShortSentence)
{
   const std::string good = Text(kSets[0]);
   const json goodJson = json::parse(good);
   const json &d = goodJson.at("derived");
   auto edited = [&goodJson](const std::function<void(json &)> &edit) {
      json j = goodJson;
      edit(j);
      return j.dump(2);
   };
   auto nested = [](int levels) {
      return "{\"format\":" + std::string(static_cast<std::size_t>(levels), '[') +
             std::string(static_cast<std::size_t>(levels), ']') + "}";
   };
   // Ns = 24000, Nc = 38400 at 48 kHz; the pulse of 336 samples at 24000 + 14400 / 5.
   const int64_t pulseOffset = 24000 + 14400 / 5;
   struct Case
   {
      const char *what;
      std::string text;
      std::string message;
   };
   const std::vector<Case> cases = {
      {"missing record field", edited([](json &j) { j["record"].erase("mSweepDuration"); }),
       "signal.json has no field 'record.mSweepDuration'"},
      {"missing derived field", edited([](json &j) { j["derived"].erase("cycle_levels_db"); }),
       "signal.json has no field 'derived.cycle_levels_db'"},
      {"missing track field", edited([](json &j) { j["tracks"][1].erase("file"); }),
       "signal.json has no field 'tracks[1].file'"},
      {"wrong type", edited([](json &j) { j["record"]["mRepetitions"] = "2"; }),
       "signal.json: field 'record.mRepetitions' must be a whole number, not \"2\""},
      {"wrong type of a large value", edited([](json &j) { j["record"]["mAmplitude"] = json::array(); j["record"]["mAmplitude"].get_ref<json::array_t &>().resize(100000, 1); }),
       "signal.json: field 'record.mAmplitude' must be a number, not a list of 100000 values"},
      {"record not an object", edited([](json &j) { j["record"] = 3; }), "signal.json: 'record' must be an object, not 3"},
      {"other version", edited([](json &j) { j["version"] = 2; }), "signal.json is of version 2; this program reads version 1"},
      {"other format", edited([](json &j) { j["format"] = "other"; }), "signal.json is of the format \"other\", not \"lsg-signal\""},
      {"format of a long text", edited([](json &j) { j["format"] = std::string(100000, 'x') + "\n"; }),
       "signal.json is of the format \"" + std::string(40, 'x') + "...\", not \"lsg-signal\""},
      {"unknown track kind", edited([](json &j) { j["tracks"][0]["kind"] = "sweep\n"; }),
       "signal.json: track kind \"sweep\\n\" is none of sweep, inverse, pulses"},
      {"non-integer rate", edited([](json &j) { j["rate_hz"] = 48000.5; }),
       "signal.json: field 'rate_hz' must be a whole number, not 48000.5"},
      {"rate not the record's", edited([](json &j) { j["rate_hz"] = 44100; }),
       "signal.json: the record's sample rate 48000.0 Hz is not the signal's rate 44100 Hz"},
      {"the engine refuses the record", edited([](json &j) { j["record"]["mSweepDuration"] = 0.0; }),
       "signal.json: the engine refuses the record in signal.json (sweep 0.0 s, 20.0 Hz to 20000.0 Hz)"},
      {"channel layout not the engine's", edited([](json &j) { j["record"]["mInverseFilterIndex"] = 0; }),
       "the channel layout in signal.json (4 channels, inverse filter 0, pulses 3) is not the one of 2 sweep channels"},
      {"a length other than the record's", edited([](json &j) { j["record"]["mSilenceDuration"] = 0.5; }),
       "signal.json: field 'derived.cycle_samples' is 38400, but its record gives 48000"},
      {"buffers other than the record's", edited([](json &j) { j["record"]["mBuffersLength"] = 38400 * 4 + 1; }),
       "signal.json: field 'record.mBuffersLength' is 153601, but its record gives 153600"},
      {"samples per octave", edited([&d](json &j) { j["derived"]["samples_per_octave"] = d.at("samples_per_octave").get<double>() + 1.0; }),
       "signal.json: field 'derived.samples_per_octave' is " + json(d.at("samples_per_octave").get<double>() + 1.0).dump() +
          ", but its record gives " + d.at("samples_per_octave").dump()},
      {"samples per octave null", edited([](json &j) { j["derived"]["samples_per_octave"] = nullptr; }),
       "signal.json: field 'derived.samples_per_octave' is null, but its record gives "},
      {"pulse offset", edited([pulseOffset](json &j) { j["derived"]["pulse_offset_samples"] = pulseOffset + 1; }),
       "signal.json: field 'derived.pulse_offset_samples' is " + std::to_string(pulseOffset + 1) +
          ", but its record gives " + std::to_string(pulseOffset)},
      {"pulse length missing", edited([](json &j) { j["derived"]["pulse_samples"] = nullptr; }),
       "signal.json: field 'derived.pulse_samples' is null, but its record gives 336"},
      {"a cycle level", edited([](json &j) { j["derived"]["cycle_levels_db"][1] = -11.0; }),
       "signal.json: field 'derived.cycle_levels_db[1]' is -11.0, but its record gives " +
          json(20.0 * std::log10(0.5) - 6.0).dump()},
      {"a cycle level missing", edited([](json &j) { j["derived"]["cycle_levels_db"].erase(1); }),
       "signal.json: field 'derived.cycle_levels_db' has 1 levels, but its record gives 2 cycles"},
      {"playback not a name", edited([](json &j) { j["playback"] = 1; }),
       "signal.json: field 'playback' must be a text, not 1"},
      {"not an object", "[1, 2]", "signal.json is not a JSON object but a list of 2 values"},
      {"empty", "", "signal.json is not a JSON object: a syntax error at line 1, column 1"},
      {"syntax error", "{\n  \"format\": \"lsg-signal\",\n  \"version\": 1,,\n}",
       "signal.json is not a JSON object: a syntax error at line 3, column 16"},
      {"number beyond a double", edited([](json &j) { j["x"] = 0; }).replace(1, 0, "\"y\": 1e999, "),
       "signal.json is not a JSON object: a number beyond the range of a double at line 1, column 11"},
      {"60000 levels deep", nested(60000), "signal.json nests its values more than 16 levels deep (at line 1, column 26)"},
      {"40000 levels deep", nested(40000), "signal.json nests its values more than 16 levels deep (at line 1, column 26)"},
      {"brackets inside texts do not nest", edited([](json &j) { j["x"] = std::string(100, '[') + "\\\"" + std::string(100, '{'); j["version"] = 3; }),
       "signal.json is of version 3"},
      {"too large", good + std::string(kMaxSignalFileBytes, ' '),
       "signal.json is " + std::to_string(good.size() + kMaxSignalFileBytes) +
          " bytes long, more than the 1048576 bytes a signal description may have"},
   };
   for (const Case &c : cases)
   {
      SCOPED_TRACE(c.what);
      try
      {
         ParseSignalText(c.text, "signal.json");
         ADD_FAILURE() << "accepted";
      }
      catch (const SignalFileError &e)
      {
         const std::string message = e.what();
         EXPECT_EQ(message.find('\n'), std::string::npos) << message;
         EXPECT_LT(message.size(), 200u) << message;
         EXPECT_EQ(message.substr(0, c.message.size()), c.message) << message;
      }
   }
   EXPECT_NO_THROW(ParseSignalText(good, "signal.json"));
}

// Running out of memory at any allocation while reading, a long list under an unknown
// key included, throws std::bad_alloc (which the programs turn into their sentence):
// nothing, not even the teardown of the value read so far, ends the program.
TEST(SignalFile, RunningOutOfMemoryAnywhereThrowsBadAlloc)
{
   json withList = json::parse(Text(kSets[0]));
   withList["unknown"] = json::array({json::array({1, 2, 3}), json::object({{"a", json::array({4, 5})}}), "text"});
   withList["unknown"].get_ref<json::array_t &>().resize(2000, 7);
   json refused = withList;
   refused["derived"]["cycle_samples"] = 1;
   const std::vector<std::pair<std::string, std::string>> cases = {{withList.dump(), "read"},
                                                                    {refused.dump(), "refused"}};
   for (const auto &[text, expected] : cases)
   {
      SCOPED_TRACE(expected);
      std::string outcome = "out of memory";
      long failures = 0;
      for (long n = 0; outcome == "out of memory" && n < 1000000; ++n)
      {
         gAllocationsBeforeFailure = n;
         try
         {
            ParseSignalText(text, "signal.json");
            outcome = "read";
         }
         catch (const std::bad_alloc &)
         {
            ++failures;
         }
         catch (const SignalFileError &)
         {
            outcome = "refused";
         }
         gAllocationsBeforeFailure = -1;
      }
      EXPECT_EQ(outcome, expected);
      // Texts, containers and the growing list allocate: many places were failed.
      EXPECT_GT(failures, 100);
   }
}

// The player's reader takes the rate and the tracks alone, with the same bounds.
TEST(SignalFile, TrackListRefusals)
{
   struct Case
   {
      const char *what;
      std::string text;
      std::string message;
   };
   const std::vector<Case> cases = {
      {"non-integer rate", R"({"rate_hz": 48000.5, "tracks": []})",
       "signal.json: field 'rate_hz' must be a whole number of Hz, not 48000.5"},
      {"rate of 0 Hz", R"({"rate_hz": 0, "tracks": []})", "signal.json: the rate must be above 0 Hz, not 0 Hz"},
      {"no tracks", R"({"rate_hz": 8000})", "signal.json has no field 'tracks'"},
      {"tracks not a list", R"({"tracks": {"a": 1}})", "signal.json: field 'tracks' must be a list, not an object of 1 fields"},
      {"track without a kind", R"({"tracks": [{"file": "a.wav"}]})", "signal.json has no field 'tracks[0].kind'"},
      {"syntax error", "{\"tracks\": [}", "signal.json is not a JSON object: a syntax error at line 1, column 13"},
      {"deep", "{\"tracks\": [" + std::string(100, '[') + "]}", "signal.json nests its values more than 16 levels deep"},
   };
   for (const Case &c : cases)
   {
      SCOPED_TRACE(c.what);
      try
      {
         ParseSignalTrackList(c.text, "signal.json");
         ADD_FAILURE() << "accepted";
      }
      catch (const SignalFileError &e)
      {
         EXPECT_EQ(std::string(e.what()).substr(0, c.message.size()), c.message) << e.what();
      }
   }
   const SignalTrackList list = ParseSignalTrackList(R"({"tracks": [{"file": "a.wav", "kind": "sweep"}]})", "x");
   EXPECT_FALSE(list.rateHz);
   ASSERT_EQ(list.tracks.size(), 1u);
   EXPECT_EQ(list.tracks[0].file, "a.wav");
}

}  // namespace
