// The host stand-in's tracks on their own: appending across the track's storage blocks,
// reading back, the appends it refuses, and what the host's generator run does when a
// track cannot take a block. Allocations can be made to fail through the replaced
// operator new below; no display is needed.
#include "effect.h"
#include "track.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <new>
#include <vector>

namespace
{
// Allocations of at least this many bytes throw std::bad_alloc; 0 lets all through.
std::size_t gFailFromBytes = 0;

class FailLargeAllocations
{
public:
   explicit FailLargeAllocations(std::size_t bytes) { gFailFromBytes = bytes; }
   ~FailLargeAllocations() { gFailFromBytes = 0; }
};
}

void *operator new(std::size_t size)
{
   if (gFailFromBytes != 0 && size >= gFailFromBytes)
      throw std::bad_alloc();
   if (void *p = std::malloc(size ? size : 1))
      return p;
   throw std::bad_alloc();
}

// The default operator delete frees what malloc gave; these say so to the compiler too.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void *p) noexcept
{
   std::free(p);
}

void operator delete(void *p, std::size_t) noexcept
{
   std::free(p);
}
#pragma GCC diagnostic pop

namespace
{
const long long kBlock = static_cast<long long>(WaveTrack::kStoreBlockSamples);

// The value appended as sample i of a track: exact in float for the counts used here.
float SampleValue(long long i)
{
   return static_cast<float>(i % 65536) - 32768.0f;
}

// Appends `count` samples, numbered from `first`, laid out every `stride` floats.
bool AppendNumbered(WaveTrack &track, long long first, long long count, unsigned int stride)
{
   std::vector<float> buffer(static_cast<std::size_t>(count * stride + 1), -1.0f);
   for (long long i = 0; i < count; ++i)
      buffer[static_cast<std::size_t>(i * stride)] = SampleValue(first + i);
   return track.Append(reinterpret_cast<char *>(buffer.data()), floatSample, count, stride);
}

struct AppendCase
{
   const char *what;
   std::vector<long long> blocks;   // lengths appended one after another
   unsigned int stride;
};

class AppendTest : public ::testing::TestWithParam<AppendCase>
{
};

TEST_P(AppendTest, KeepsEverySampleInOrderAcrossStorageBlocks)
{
   const AppendCase &c = GetParam();
   WaveTrack track(floatSample, 48000.0);
   long long total = 0;
   for (long long len : c.blocks)
   {
      ASSERT_TRUE(AppendNumbered(track, total, len, c.stride));
      total += len;
      ASSERT_EQ(track.GetNumSamples(), total);
   }
   EXPECT_FALSE(track.HasFailedAppend());

   const std::vector<float> all = track.GetSamples();
   ASSERT_EQ(static_cast<long long>(all.size()), total);
   for (long long i = 0; i < total; ++i)
      if (all[static_cast<std::size_t>(i)] != SampleValue(i))
         FAIL() << "sample " << i << " is " << all[static_cast<std::size_t>(i)];

   // The runs cover the samples in order, none longer than a storage block.
   long long visited = 0;
   EXPECT_TRUE(track.ForEachRun([&](const float *run, std::size_t n) {
      EXPECT_LE(static_cast<long long>(n), kBlock);
      for (std::size_t i = 0; i < n; ++i)
         if (run[i] != SampleValue(visited + static_cast<long long>(i)))
         {
            ADD_FAILURE() << "run sample " << visited + static_cast<long long>(i);
            return false;
         }
      visited += static_cast<long long>(n);
      return true;
   }));
   EXPECT_EQ(visited, total);

   // Ranges that start and end on either side of a storage block's edge.
   for (long long start : {0LL, kBlock - 3, kBlock, total / 2, total - 1})
   {
      if (start < 0 || start >= total)
         continue;
      const long long len = std::min(total - start, kBlock + 7);
      std::vector<float> out(static_cast<std::size_t>(len));
      track.CopySamples(start, len, out.data());
      for (long long i = 0; i < len; ++i)
         if (out[static_cast<std::size_t>(i)] != SampleValue(start + i))
            FAIL() << "copy from " << start << ": sample " << start + i;
   }
}

INSTANTIATE_TEST_SUITE_P(
   Layouts, AppendTest,
   ::testing::Values(AppendCase{"one_small_block", {1000}, 1},
                     AppendCase{"exactly_one_storage_block", {kBlock}, 1},
                     AppendCase{"many_small_blocks_over_an_edge", std::vector<long long>(70, 16384), 1},
                     AppendCase{"one_append_over_three_blocks", {2 * kBlock + 5}, 1},
                     AppendCase{"odd_lengths_with_zero", {kBlock - 1, 0, 2, 3, kBlock}, 1},
                     AppendCase{"stride_three", {5000, kBlock}, 3}),
   [](const ::testing::TestParamInfo<AppendCase> &info) { return std::string(info.param.what); });

TEST(Append, RefusesBadArgumentsAndStoresNothing)
{
   float sample = 1.0f;
   char *buffer = reinterpret_cast<char *>(&sample);
   struct Case
   {
      const char *what;
      char *buffer;
      sampleFormat format;
      long long len;
      unsigned int stride;
   };
   for (const Case &c : {Case{"other format", buffer, static_cast<sampleFormat>(0x20001), 1, 1},
                         Case{"negative length", buffer, floatSample, -1, 1},
                         Case{"stride 0", buffer, floatSample, 1, 0},
                         Case{"null buffer", nullptr, floatSample, 1, 1}})
   {
      SCOPED_TRACE(c.what);
      WaveTrack track(floatSample, 48000.0);
      EXPECT_FALSE(track.Append(c.buffer, c.format, c.len, c.stride));
      EXPECT_EQ(track.GetNumSamples(), 0);
      // A refused call is the caller's mistake, not a track out of room.
      EXPECT_FALSE(track.HasFailedAppend());
      EXPECT_TRUE(track.Append(buffer, floatSample, 1, 1));
   }
}

// A block the track cannot make room for fails as a whole, and the track takes nothing
// after it: a later, smaller block would leave a gap in the channel.
TEST(Append, BlockWithoutRoomFailsAndTheTrackTakesNoMore)
{
   struct Case
   {
      const char *what;
      long long len;
      std::size_t failFromBytes;
   };
   for (const Case &c : {Case{"no memory for a new storage block", kBlock + 10, 1024 * 1024},
                         Case{"more samples than a track can count", LLONG_MAX - 5, 0}})
   {
      SCOPED_TRACE(c.what);
      WaveTrack track(floatSample, 48000.0);
      ASSERT_TRUE(AppendNumbered(track, 0, 100, 1));
      std::vector<float> block(2 * WaveTrack::kStoreBlockSamples);
      {
         FailLargeAllocations fail(c.failFromBytes);
         EXPECT_FALSE(track.Append(reinterpret_cast<char *>(block.data()), floatSample, c.len, 1));
      }
      EXPECT_TRUE(track.HasFailedAppend());
      EXPECT_EQ(track.GetNumSamples(), 100);
      EXPECT_FALSE(AppendNumbered(track, 100, 10, 1));
      EXPECT_EQ(track.GetNumSamples(), 100);
      const std::vector<float> kept = track.GetSamples();
      for (long long i = 0; i < 100; ++i)
         EXPECT_EQ(kept[static_cast<std::size_t>(i)], SampleValue(i));
   }
}

// A generator that, like the module, ignores what Append returns.
class BlindGenerator : public Generator
{
public:
   wxString GetEffectName() override { return wxT("Blind"); }
   wxString GetEffectIdentifier() override { return wxT("Blind"); }
   wxString GetEffectAction() override { return wxT("Blind"); }
   int GetEffectFlags() override { return kEffectFlagGenerator; }
   bool GenerateTrack(WaveTrack *tmp, const WaveTrack &, int) override
   {
      std::vector<float> block(static_cast<std::size_t>(tmp->GetMaxBlockSize()), 0.25f);
      for (int i = 0; i < blocks; ++i)
      {
         FailLargeAllocations fail(i == failAtBlock ? 1 : 0);
         tmp->Append(reinterpret_cast<char *>(block.data()), floatSample, tmp->GetMaxBlockSize());
      }
      return true;
   }
   void Success() override { ++successes; }
   void Failure() override { ++failures; }

   int blocks = 6;
   int failAtBlock = -1;
   int successes = 0, failures = 0;
};

TEST(GeneratorRun, AnAppendWithoutRoomFailsTheRunAndKeepsNoPartOfTheChannel)
{
   const long long maxBlock = kBlock / 2;   // every second block needs a new storage block
   TrackFactory factory(48000.0, maxBlock);
   for (int failAt : {-1, 2})
   {
      SCOPED_TRACE(failAt);
      TrackList tracks;
      auto track = factory.MakeWaveTrack();
      track->SetSelected(true);
      tracks.Add(std::move(track));
      EffectHost host;
      host.projectRate = 48000.0;
      host.factory = &factory;
      host.tracks = &tracks;
      BlindGenerator generator;
      generator.failAtBlock = failAt;
      const bool done = generator.DoEffect(host);
      auto *wave = static_cast<WaveTrack *>(tracks.Get(0));
      if (failAt < 0)
      {
         EXPECT_TRUE(done);
         EXPECT_EQ(generator.successes, 1);
         EXPECT_EQ(generator.failures, 0);
         EXPECT_EQ(wave->GetNumSamples(), generator.blocks * maxBlock);
         EXPECT_TRUE(generator.GetHostError().empty());
      }
      else
      {
         EXPECT_FALSE(done);
         EXPECT_EQ(generator.successes, 0);
         EXPECT_EQ(generator.failures, 1);
         EXPECT_EQ(wave->GetNumSamples(), 0);
         EXPECT_NE(generator.GetHostError().Find(wxT("out of memory")), wxNOT_FOUND)
            << generator.GetHostError();
      }
   }
}
}
