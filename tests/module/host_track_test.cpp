// The host stand-in's tracks on their own: appending across the track's storage blocks,
// in memory and in a block file on disk, reading back bit for bit, handing samples from
// track to track, the appends it refuses, and what the host's generator run does when a
// track cannot take a block (no memory, a block file that cannot grow). Allocations can
// be made to fail through the replaced operator new below, writes through the file size
// limit; no display is needed.
#include "blockstore.h"
#include "effect.h"
#include "project.h"
#include "resource_limit.h"
#include "track.h"
#include "work_folder.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <set>
#include <string>
#include <tuple>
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

// The bit pattern of sample i of a track: sign, exponent and mantissa bits all vary from
// sample to sample (a sample shifted, dropped or rounded on the way shows), but none is
// a NaN or an infinity, which a copy through an x87 register might change.
uint32_t SampleBits(long long i)
{
   uint32_t bits = static_cast<uint32_t>(i) * 2654435761u;
   if ((bits & 0x7F800000u) == 0x7F800000u)
      bits &= ~0x00800000u;
   return bits;
}

float SampleValue(long long i)
{
   const uint32_t bits = SampleBits(i);
   float value;
   std::memcpy(&value, &bits, sizeof value);
   return value;
}

bool IsSample(float value, long long i)
{
   uint32_t bits;
   std::memcpy(&bits, &value, sizeof bits);
   return bits == SampleBits(i);
}

// Appends `count` samples, numbered from `first`, laid out every `stride` floats.
bool AppendNumbered(WaveTrack &track, long long first, long long count, unsigned int stride)
{
   std::vector<float> buffer(static_cast<std::size_t>(count * stride + 1), -1.0f);
   for (long long i = 0; i < count; ++i)
      buffer[static_cast<std::size_t>(i * stride)] = SampleValue(first + i);
   return track.Append(reinterpret_cast<char *>(buffer.data()), floatSample, count, stride);
}

// Empty when the track holds exactly the samples numbered from `first`, read back as
// one vector, as runs and as copies of ranges around the storage blocks' edges;
// otherwise where it differs.
std::string DiffersFromNumbered(const WaveTrack &track, long long first, long long total)
{
   if (track.GetNumSamples() != total)
      return "holds " + std::to_string(track.GetNumSamples()) + " samples, not " + std::to_string(total);
   const std::vector<float> all = track.GetSamples();
   for (long long i = 0; i < total; ++i)
      if (!IsSample(all[static_cast<std::size_t>(i)], first + i))
         return "sample " + std::to_string(i) + " differs";

   // The runs cover the samples in order, none longer than a storage block.
   long long visited = 0;
   std::string differs;
   track.ForEachRun([&](const float *run, std::size_t n) {
      if (static_cast<long long>(n) > kBlock)
         differs = "a run of " + std::to_string(n) + " samples";
      for (std::size_t i = 0; i < n && differs.empty(); ++i)
         if (!IsSample(run[i], first + visited + static_cast<long long>(i)))
            differs = "run sample " + std::to_string(visited + static_cast<long long>(i)) + " differs";
      visited += static_cast<long long>(n);
      return differs.empty();
   });
   if (!differs.empty())
      return differs;
   if (visited != total)
      return "the runs hold " + std::to_string(visited) + " samples";

   // Ranges that start and end on either side of a storage block's edge, and ranges
   // over three blocks.
   for (long long start : {0LL, 1LL, kBlock - 3, kBlock, kBlock + 1, 2 * kBlock - 1, total / 2, total - 1})
      for (long long wanted : {1LL, kBlock + 7, 2 * kBlock + 9})
      {
         if (start < 0 || start >= total)
            continue;
         const long long len = std::min(total - start, wanted);
         std::vector<float> out(static_cast<std::size_t>(len));
         track.CopySamples(start, len, out.data());
         for (long long i = 0; i < len; ++i)
            if (!IsSample(out[static_cast<std::size_t>(i)], first + start + i))
               return "copy of " + std::to_string(len) + " from " + std::to_string(start) + ": sample " +
                      std::to_string(start + i) + " differs";
      }
   return "";
}

// Where a track keeps its full blocks.
enum class Storage
{
   Memory,
   Disk
};

std::string StorageName(Storage storage)
{
   return storage == Storage::Memory ? "in_memory" : "on_disk";
}

// A fresh folder for each test, and the block store the tests on disk keep there.
class TrackFolderTest : public WorkFolderTest
{
protected:
   std::shared_ptr<BlockStore> Store(BlockStore::FileKind kind = BlockStore::FileKind::Unnamed)
   {
      std::string error;
      auto store = BlockStore::Create(dir.string(), error, kind);
      EXPECT_TRUE(store) << error;
      return store;
   }
   std::shared_ptr<BlockStore> StoreFor(Storage storage)
   {
      return storage == Storage::Disk ? Store() : nullptr;
   }
};

struct AppendCase
{
   const char *what;
   std::vector<long long> blocks;   // lengths appended one after another
   unsigned int stride;
};

void PrintTo(const AppendCase &c, std::ostream *os)
{
   *os << c.what;
}

void PrintTo(Storage storage, std::ostream *os)
{
   *os << StorageName(storage);
}

class AppendTest : public TrackFolderTest,
                   public ::testing::WithParamInterface<std::tuple<AppendCase, Storage>>
{
};

TEST_P(AppendTest, KeepsEverySampleInOrderAcrossStorageBlocks)
{
   const AppendCase &c = std::get<0>(GetParam());
   const Storage storage = std::get<1>(GetParam());
   const auto store = StoreFor(storage);
   WaveTrack track(floatSample, 48000.0, WaveTrack::kDefaultMaxBlockSamples, 0, store);
   long long total = 0;
   for (long long len : c.blocks)
   {
      ASSERT_TRUE(AppendNumbered(track, total, len, c.stride));
      total += len;
      ASSERT_EQ(track.GetNumSamples(), total);
   }
   EXPECT_FALSE(track.HasFailedAppend());
   EXPECT_EQ(DiffersFromNumbered(track, 0, total), "");
   // On disk every full block is in the file, and only the partly filled last one in
   // memory.
   if (store)
   {
      EXPECT_EQ(store->BlocksInUse(), total / kBlock);
   }
}

INSTANTIATE_TEST_SUITE_P(
   Layouts, AppendTest,
   ::testing::Combine(
      ::testing::Values(AppendCase{"one_small_block", {1000}, 1},
                        AppendCase{"exactly_one_storage_block", {kBlock}, 1},
                        AppendCase{"exactly_two_storage_blocks_one_by_one", {kBlock, kBlock}, 1},
                        AppendCase{"many_small_blocks_over_an_edge", std::vector<long long>(70, 16384), 1},
                        AppendCase{"one_append_over_three_blocks", {2 * kBlock + 5}, 1},
                        AppendCase{"half_then_whole_blocks_across_edges", {kBlock / 2, kBlock, kBlock / 2 + 1}, 1},
                        AppendCase{"odd_lengths_with_zero", {kBlock - 1, 0, 2, 3, kBlock}, 1},
                        AppendCase{"stride_three", {5000, kBlock}, 3},
                        AppendCase{"stride_two_over_three_blocks", {7, 2 * kBlock + 3}, 2}),
      ::testing::Values(Storage::Memory, Storage::Disk)),
   [](const ::testing::TestParamInfo<std::tuple<AppendCase, Storage>> &info) {
      return std::string(std::get<0>(info.param).what) + "_" + StorageName(std::get<1>(info.param));
   });

struct HandOverCase
{
   const char *what;
   Storage from, to;
   bool sameStore;   // both on disk in one store
};

void PrintTo(const HandOverCase &c, std::ostream *os)
{
   *os << c.what;
}

class HandOverTest : public TrackFolderTest, public ::testing::WithParamInterface<HandOverCase>
{
};

// The host's generator run hands the temporary track's samples to the project's track:
// they replace what the track held, bit for bit, and the temporary track is left empty.
TEST_P(HandOverTest, TakeSamplesFromReplacesTheTracksSamplesBitForBit)
{
   const HandOverCase &c = GetParam();
   const auto shared = Store();
   const auto other = Store();
   auto storeFor = [&](Storage s, bool target) {
      return s == Storage::Memory ? nullptr : (c.sameStore || !target ? shared : other);
   };
   const long long samples = 2 * kBlock + 1234;
   WaveTrack source(floatSample, 48000.0, WaveTrack::kDefaultMaxBlockSamples, 0, storeFor(c.from, false));
   WaveTrack target(floatSample, 48000.0, WaveTrack::kDefaultMaxBlockSamples, 0, storeFor(c.to, true));
   // What the target held before: 1.5 blocks numbered from a million on.
   ASSERT_TRUE(AppendNumbered(target, 1000000, kBlock + kBlock / 2, 1));
   ASSERT_TRUE(AppendNumbered(source, 0, samples, 1));

   target.TakeSamplesFrom(source);

   EXPECT_EQ(DiffersFromNumbered(target, 0, samples), "");
   EXPECT_FALSE(target.HasFailedAppend());
   EXPECT_EQ(source.GetNumSamples(), 0);
   EXPECT_TRUE(source.GetSamples().empty());
   // The target's earlier blocks went back to their store; in one store the blocks
   // changed hands without a copy.
   const long long blocksOnDiskNow = samples / kBlock;
   if (c.to == Storage::Disk)
   {
      EXPECT_EQ((c.sameStore ? shared : other)->BlocksInUse(), blocksOnDiskNow);
   }
   if (c.from == Storage::Disk && !c.sameStore)
   {
      EXPECT_EQ(shared->BlocksInUse(), 0);
   }
   // The target goes on growing after the samples it took.
   ASSERT_TRUE(AppendNumbered(target, samples, kBlock, 1));
   EXPECT_EQ(DiffersFromNumbered(target, 0, samples + kBlock), "");
}

INSTANTIATE_TEST_SUITE_P(
   Tracks, HandOverTest,
   ::testing::Values(HandOverCase{"memory_to_memory", Storage::Memory, Storage::Memory, false},
                     HandOverCase{"disk_to_disk_in_one_store", Storage::Disk, Storage::Disk, true},
                     HandOverCase{"disk_to_another_store", Storage::Disk, Storage::Disk, false},
                     HandOverCase{"memory_to_disk", Storage::Memory, Storage::Disk, false},
                     HandOverCase{"disk_to_memory", Storage::Disk, Storage::Memory, false}),
   [](const ::testing::TestParamInfo<HandOverCase> &info) { return std::string(info.param.what); });

// The block file has no name from first to last: nothing of it is ever seen in the
// folder, nothing is left after the store goes, nor after the process is killed.
TEST_F(TrackFolderTest, BlockFileIsNeverSeenInTheFolder)
{
   for (const auto kind : {BlockStore::FileKind::Unnamed, BlockStore::FileKind::NamedThenRemoved})
   {
      SCOPED_TRACE(kind == BlockStore::FileKind::Unnamed ? "unnamed" : "named, then removed");
      {
         const auto store = Store(kind);
         ASSERT_TRUE(store);
         WaveTrack track(floatSample, 48000.0, WaveTrack::kDefaultMaxBlockSamples, 0, store);
         ASSERT_TRUE(AppendNumbered(track, 0, 3 * kBlock + 1, 1));
         EXPECT_EQ(store->BlocksInUse(), 3);
         EXPECT_TRUE(Files().empty());
         EXPECT_EQ(DiffersFromNumbered(track, 0, 3 * kBlock + 1), "");
      }
      EXPECT_TRUE(Files().empty());

      const pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0)
      {
         std::string error;
         auto store = BlockStore::Create(dir.string(), error, kind);
         WaveTrack track(floatSample, 48000.0, WaveTrack::kDefaultMaxBlockSamples, 0, store);
         if (store && AppendNumbered(track, 0, 2 * kBlock, 1))
            raise(SIGKILL);
         _exit(1);
      }
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the child could not fill its store";
      EXPECT_TRUE(Files().empty());
   }
}

TEST_F(TrackFolderTest, StoreReusesTheBlocksOfATrackThatWent)
{
   const auto store = Store();
   ASSERT_TRUE(store);
   {
      WaveTrack gone(floatSample, 48000.0, WaveTrack::kDefaultMaxBlockSamples, 0, store);
      ASSERT_TRUE(AppendNumbered(gone, 0, 3 * kBlock, 1));
      EXPECT_EQ(store->BlocksInUse(), 3);
   }
   EXPECT_EQ(store->BlocksInUse(), 0);
   // The blocks given back are the ones used next: the file does not grow.
   const long long first = store->Acquire();
   const long long second = store->Acquire();
   const long long third = store->Acquire();
   EXPECT_EQ(std::set<long long>({first, second, third}), std::set<long long>({0, 1, 2}));
   EXPECT_EQ(store->Acquire(), 3);
}

TEST_F(TrackFolderTest, StoreInAFolderThatCannotHoldItSaysWhy)
{
   std::string error;
   EXPECT_FALSE(BlockStore::Create((dir / "missing").string(), error));
   EXPECT_NE(error.find("'" + (dir / "missing").string() + "'"), std::string::npos) << error;
   EXPECT_NE(error.find(std::strerror(ENOENT)), std::string::npos) << error;
}

// While it lives, files of this process may grow to `bytes` and no further: a write
// past it fails with EFBIG, as one on a full disk fails with ENOSPC, and raises no
// SIGXFSZ.
struct FileSizeLimit : lsg_test::ScopedResourceLimit
{
   explicit FileSizeLimit(rlim_t bytes) : ScopedResourceLimit(RLIMIT_FSIZE, bytes, true) {}
};

const rlim_t kBlockBytes = static_cast<rlim_t>(kBlock) * sizeof(float);

struct FullDiskCase
{
   const char *what;
   rlim_t limitBytes;                 // the block file may grow this far
   std::vector<long long> appended;   // appended before the one that fails
   long long failing;                 // samples of the append that fails
   unsigned int stride;
};

void PrintTo(const FullDiskCase &c, std::ostream *os)
{
   *os << c.what;
}

class FullDiskTest : public TrackFolderTest, public ::testing::WithParamInterface<FullDiskCase>
{
};

// A block that cannot be written fails its Append as a block without memory does: the
// track keeps what it had, gives back the blocks of the failed append, and takes no more.
TEST_P(FullDiskTest, AppendThatCannotWriteItsBlocksFailsAndTheTrackTakesNoMore)
{
   const FullDiskCase &c = GetParam();
   const auto store = Store();
   ASSERT_TRUE(store);
   WaveTrack track(floatSample, 48000.0, WaveTrack::kDefaultMaxBlockSamples, 0, store);
   long long total = 0;
   {
      FileSizeLimit limit(c.limitBytes);
      ASSERT_TRUE(limit.Set());
      for (long long len : c.appended)
      {
         ASSERT_TRUE(AppendNumbered(track, total, len, 1));
         total += len;
      }
      const long long blocksBefore = store->BlocksInUse();
      EXPECT_FALSE(AppendNumbered(track, total, c.failing, c.stride));
      EXPECT_TRUE(track.HasFailedAppend());
      EXPECT_EQ(track.GetStoreError(), EFBIG);
      EXPECT_EQ(store->BlocksInUse(), blocksBefore);
      EXPECT_FALSE(AppendNumbered(track, total, 10, 1));
   }
   EXPECT_EQ(DiffersFromNumbered(track, 0, total), "");
}

INSTANTIATE_TEST_SUITE_P(
   Writes, FullDiskTest,
   ::testing::Values(FullDiskCase{"first_block", 0, {}, kBlock, 1},
                     FullDiskCase{"block_after_the_held_samples", 0, {1000}, kBlock, 1},
                     FullDiskCase{"third_of_three_blocks_in_one_append", 2 * kBlockBytes + kBlockBytes / 2,
                                  {100}, 3 * kBlock, 1},
                     FullDiskCase{"third_block_after_two", 2 * kBlockBytes + kBlockBytes / 2, {kBlock, kBlock},
                                  kBlock + 5, 1},
                     FullDiskCase{"strided_block_half_way", kBlockBytes + kBlockBytes / 3, {kBlock + 17}, kBlock, 3}),
   [](const ::testing::TestParamInfo<FullDiskCase> &info) { return std::string(info.param.what); });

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
         EXPECT_TRUE(IsSample(kept[static_cast<std::size_t>(i)], i)) << i;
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

struct GeneratorRunCase
{
   const char *what;
   Storage storage;
   int failAtBlock;        // the append that finds no memory; -1: none
   bool fullDisk;          // room on disk for one and a half storage blocks
   const char *hostError;  // empty: the run succeeds (a full disk adds the system's reason)
};

void PrintTo(const GeneratorRunCase &c, std::ostream *os)
{
   *os << c.what;
}

class GeneratorRunTest : public TrackFolderTest, public ::testing::WithParamInterface<GeneratorRunCase>
{
};

// The run hands the temporary track's blocks to the project's track; an append without
// room (no memory, or a block file that cannot grow) fails the run, leaves the track
// empty and says why.
TEST_P(GeneratorRunTest, AnAppendWithoutRoomFailsTheRunAndKeepsNoPartOfTheChannel)
{
   const GeneratorRunCase &c = GetParam();
   const long long maxBlock = kBlock / 2;   // every second block needs a new storage block
   const auto store = StoreFor(c.storage);
   HostProject project(48000.0, 1, maxBlock, HostProject::kDefaultTrackNameFormat, store);
   BlindGenerator generator;
   generator.failAtBlock = c.failAtBlock;
   bool done = false;
   {
      std::unique_ptr<FileSizeLimit> limit;
      if (c.fullDisk)
         limit = std::make_unique<FileSizeLimit>(kBlockBytes + kBlockBytes / 2);
      done = generator.DoEffect(project.host);
   }
   WaveTrack *wave = project.Wave(0);
   const std::string error(generator.GetHostError().utf8_str());
   if (std::string(c.hostError).empty())
   {
      EXPECT_TRUE(done);
      EXPECT_EQ(generator.successes, 1);
      EXPECT_EQ(generator.failures, 0);
      EXPECT_EQ(wave->GetNumSamples(), generator.blocks * maxBlock);
      const std::vector<float> samples = wave->GetSamples();
      EXPECT_EQ(std::count(samples.begin(), samples.end(), 0.25f), generator.blocks * maxBlock);
      EXPECT_EQ(error, "");
      if (store)
      {
         EXPECT_EQ(store->BlocksInUse(), generator.blocks * maxBlock / kBlock);
      }
   }
   else
   {
      EXPECT_FALSE(done);
      EXPECT_EQ(generator.successes, 0);
      EXPECT_EQ(generator.failures, 1);
      EXPECT_EQ(wave->GetNumSamples(), 0);
      EXPECT_EQ(error, c.hostError + std::string(c.fullDisk ? std::strerror(EFBIG) : ""));
      // What the failed run wrote went back with its temporary track.
      if (store)
      {
         EXPECT_EQ(store->BlocksInUse(), 0);
      }
   }
}

INSTANTIATE_TEST_SUITE_P(
   Runs, GeneratorRunTest,
   ::testing::Values(
      GeneratorRunCase{"in_memory", Storage::Memory, -1, false, ""},
      GeneratorRunCase{"no_memory_for_the_third_block", Storage::Memory, 2, false,
                       "track 1 ran out of memory after 1048576 samples"},
      GeneratorRunCase{"on_disk", Storage::Disk, -1, false, ""},
      // The append that would complete the second storage block (after three of 524288
      // samples) fails.
      GeneratorRunCase{"full_disk", Storage::Disk, -1, true,
                       "track 1 could not write its samples to disk after 1572864 samples: "}),
   [](const ::testing::TestParamInfo<GeneratorRunCase> &info) { return std::string(info.param.what); });
}
