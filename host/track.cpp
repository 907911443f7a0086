// Track classes of the host stand-in; see track.h.
#include "track.h"

#include <algorithm>
#include <cerrno>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

// Keeps audio samples in fixed-size blocks and lists the tracks that own them. With a block store,
// a track's full blocks lie in the store and its partly filled last block in memory; without one,
// every block is in memory. Appends go through AppendSamples, which picks the storage path and
// advances the sample count only on success. CopySamples and ForEachRun read stored blocks first,
// then memory blocks, and TakeSamplesFrom hands one track's samples to another. The factory gives
// its tracks one shared store, and the list owns the tracks that the iterator walks by index.
XMLWriter::~XMLWriter() = default;

Track::~Track() = default;

namespace
{
constexpr long long kBlock = static_cast<long long>(WaveTrack::kStoreBlockSamples);
// Samples gathered at a time from a strided buffer before they go to the block file.
constexpr std::size_t kGatherSamples = 16384;
}

// A block size of zero or less becomes the default, so the modulo in GetBestBlockSize has a
// positive divisor; a negative offset becomes 0.
WaveTrack::WaveTrack(sampleFormat format, double rate, long long maxBlockSamples,
                     long long offsetSamples, std::shared_ptr<BlockStore> blockStore)
   : mFormat(format),
     mRate(rate),
     mMaxBlockSamples(maxBlockSamples > 0 ? maxBlockSamples : kDefaultMaxBlockSamples),
     mOffsetSamples(offsetSamples > 0 ? offsetSamples : 0),
     mBlockStore(std::move(blockStore))
{
}

WaveTrack::~WaveTrack()
{
   ReleaseStoredBlocks();
}

// Samples from `start` to the next multiple of the block size, counted on the timeline that
// includes the track's offset. With blocks of 100, offset 30 and start 250 the position is 280, so
// the answer is 20; exactly on a boundary it is a whole block, never 0.
long long WaveTrack::GetBestBlockSize(long long start) const
{
   const long long timeline = mOffsetSamples + (start > 0 ? start : 0);
   return mMaxBlockSamples - timeline % mMaxBlockSamples;
}

bool WaveTrack::Append(char *buffer, sampleFormat format, long long len, unsigned int stride,
                       XMLWriter * /*blockFileLog*/)
{
   // Arguments refused here leave mAppendFailed alone, so a later valid append can still succeed.
   if (format != floatSample || len < 0 || stride == 0 || (len > 0 && buffer == nullptr))
      return false;
   return AppendSamples(reinterpret_cast<const float *>(buffer), len, stride);
}

bool WaveTrack::AppendSamples(const float *samples, long long len, std::size_t stride)
{
   // A failure is permanent: once one append is lost, later ones are refused, because their
   // samples would close up over the gap. The subtraction tests for overflow of the sample count
   // without overflowing itself.
   if (mAppendFailed || len > std::numeric_limits<long long>::max() - mNumSamples ||
       !(mBlockStore ? AppendToStore(samples, len, stride) : AppendInMemory(samples, len, stride)))
   {
      mAppendFailed = true;
      return false;
   }
   // Counted only now, since AppendInMemory finds its first block from the old count.
   mNumSamples += len;
   return true;
}

bool WaveTrack::AppendInMemory(const float *samples, long long len, std::size_t stride)
{
   if (!Grow(len))
      return false;
   // Grow made the room: from here on nothing allocates or fails.
   // Every block but the last is full, so the next sample goes to the block that
   // mNumSamples / kStoreBlockSamples names.
   long long done = 0;
   // With blocks of 10 and 25 samples held, b starts at 2, the block that holds 5. With 20 held it
   // is also 2, the empty block that Grow has just added.
   for (auto b = static_cast<std::size_t>(mNumSamples / kBlock); done < len; ++b)
   {
      std::vector<float> &block = mMemoryBlocks[b];
      const auto n = static_cast<std::size_t>(
         std::min<long long>(len - done, static_cast<long long>(kStoreBlockSamples - block.size())));
      if (stride == 1)
         block.insert(block.end(), samples + done, samples + done + static_cast<long long>(n));
      else
         for (std::size_t i = 0; i < n; ++i)
            block.push_back(samples[(done + static_cast<long long>(i)) * static_cast<long long>(stride)]);
      done += static_cast<long long>(n);
   }
   return true;
}

// Reserves room for `len` more samples without adding any: first the rest of the last block, then
// new empty blocks. On failure the added blocks are dropped again, so the samples and the block
// count are as before.
bool WaveTrack::Grow(long long len)
{
   const std::size_t blocksBefore = mMemoryBlocks.size();
   long long remaining = len;
   try
   {
      if (!mMemoryBlocks.empty() && remaining > 0)
      {
         std::vector<float> &last = mMemoryBlocks.back();
         const std::size_t fits =
            static_cast<std::size_t>(std::min<long long>(remaining, static_cast<long long>(kStoreBlockSamples - last.size())));
         // Geometric growth inside a block keeps many small appends linear.
         if (last.capacity() < last.size() + fits)
            last.reserve(std::min(kStoreBlockSamples, std::max(last.size() + fits, 2 * last.capacity())));
         remaining -= static_cast<long long>(fits);
      }
      while (remaining > 0)
      {
         const std::size_t n = static_cast<std::size_t>(
            std::min<long long>(remaining, static_cast<long long>(kStoreBlockSamples)));
         mMemoryBlocks.emplace_back();
         mMemoryBlocks.back().reserve(n);
         remaining -= static_cast<long long>(n);
      }
   }
   catch (const std::bad_alloc &)
   {
      mMemoryBlocks.resize(blocksBefore);
      return false;
   }
   catch (const std::length_error &)
   {
      mMemoryBlocks.resize(blocksBefore);
      return false;
   }
   return true;
}

// The partly filled last block stays in memory; every block this append fills goes to
// the block file, written from that block and from `samples` before anything of the
// track changes, so that a failed write (a full disk) leaves the track as it was.
bool WaveTrack::AppendToStore(const float *samples, long long len, std::size_t stride)
{
   // With blocks of 10, 7 samples held and 18 appended, total is 25: two blocks are filled and 5
   // samples rest. The first block takes the 7 held and 3 new ones, the second takes 10, and the
   // last 5 stay in memory.
   const std::size_t held = mMemoryBlocks.empty() ? 0 : mMemoryBlocks.back().size();
   const long long total = static_cast<long long>(held) + len;
   const long long filled = total / kBlock;   // blocks this append completes
   const auto rest = static_cast<std::size_t>(total % kBlock);   // in memory afterwards
   std::vector<float> gathered;
   try
   {
      // Reserved before any block is acquired, so that recording a block number cannot throw and
      // leave the block acquired with no owner.
      const std::size_t blocksAfter = mStoredBlocks.size() + static_cast<std::size_t>(filled);
      if (mStoredBlocks.capacity() < blocksAfter)
         mStoredBlocks.reserve(std::max(blocksAfter, 2 * mStoredBlocks.capacity()));
      if (mMemoryBlocks.empty())
         mMemoryBlocks.emplace_back();
      // The last block holds `rest` samples afterwards, whether or not it is written out
      // on the way; it is reused for the next block, so it grows only once.
      std::vector<float> &last = mMemoryBlocks.back();
      if (last.capacity() < rest)
         last.reserve(std::min(kStoreBlockSamples, std::max(rest, 2 * last.capacity())));
      if (stride != 1 && filled > 0)
         gathered.resize(kGatherSamples);
   }
   catch (const std::bad_alloc &)
   {
      // mStoreError is not set here: Generator::Process reports a failed append without a store
      // error as lack of memory.
      return false;
   }
   catch (const std::length_error &)
   {
      return false;
   }
   std::vector<float> &last = mMemoryBlocks.back();

   // Writes samples [from, from + count) of the append to `block` at `at`.
   auto writeAppended = [&](long long block, std::size_t at, long long from, std::size_t count) {
      if (stride == 1)
         return mBlockStore->Write(block, at, samples + from, count);
      for (std::size_t done = 0; done < count;)
      {
         const std::size_t n = std::min(kGatherSamples, count - done);
         for (std::size_t i = 0; i < n; ++i)
            gathered[i] = samples[(from + static_cast<long long>(done + i)) * static_cast<long long>(stride)];
         // The first error ends the writing; the caller then gives back every block of this
         // append.
         if (const int error = mBlockStore->Write(block, at + done, gathered.data(), n))
            return error;
         done += n;
      }
      return 0;
   };

   const std::size_t storedBefore = mStoredBlocks.size();
   long long from = 0;   // samples of this append written so far
   int error = 0;
   for (long long k = 0; k < filled && error == 0; ++k)
   {
      const long long block = mBlockStore->Acquire();
      if (block < 0)
      {
         error = EFBIG;
         break;
      }
      mStoredBlocks.push_back(block);   // room reserved above
      // Only the first block filled begins with samples held from earlier appends.
      const std::size_t head = k == 0 ? held : 0;
      if (head > 0)
         error = mBlockStore->Write(block, 0, last.data(), head);
      if (error == 0)
         error = writeAppended(block, head, from, kStoreBlockSamples - head);
      from += static_cast<long long>(kStoreBlockSamples - head);
   }
   if (error != 0)
   {
      // Only this append's blocks go back. The held samples are still in memory, because `last` is
      // cleared only after every write has succeeded.
      for (std::size_t b = storedBefore; b < mStoredBlocks.size(); ++b)
         mBlockStore->Release(mStoredBlocks[b]);
      mStoredBlocks.resize(storedBefore);
      mStoreError = error;
      return false;
   }
   if (filled > 0)
      last.clear();
   // What is left fits the room reserved above.
   if (stride == 1)
      last.insert(last.end(), samples + from, samples + len);
   else
      for (long long i = from; i < len; ++i)
         last.push_back(samples[i * static_cast<long long>(stride)]);
   return true;
}

// Block numbers run through the stored blocks and on into the memory blocks. A number past the end
// has length 0, which ends the loop in CopySamples.
std::size_t WaveTrack::BlockLength(std::size_t b) const
{
   if (b < mStoredBlocks.size())
      return kStoreBlockSamples;
   b -= mStoredBlocks.size();
   return b < mMemoryBlocks.size() ? mMemoryBlocks[b].size() : 0;
}

// A failed read yields silence instead of stale data, and the first error code is kept, as this
// method returns nothing to its caller.
void WaveTrack::ReadFromStore(long long block, std::size_t at, float *out, std::size_t count) const
{
   if (const int error = mBlockStore->Read(block, at, out, count))
   {
      std::fill_n(out, count, 0.0f);
      if (mReadError == 0)
         mReadError = error;
   }
}

// A track without a store has no stored blocks, so the null store is never used. Clearing the list
// keeps a second call, such as the destructor's, from releasing a block twice.
void WaveTrack::ReleaseStoredBlocks()
{
   for (long long block : mStoredBlocks)
      mBlockStore->Release(block);
   mStoredBlocks.clear();
}

// Copies across block borders; after the first block each starts at sample 0. If the track ends
// before `len` samples, the rest of `out` is left untouched.
void WaveTrack::CopySamples(long long start, long long len, float *out) const
{
   auto b = static_cast<std::size_t>(start / kBlock);
   auto at = static_cast<std::size_t>(start % kBlock);
   for (; len > 0; ++b, at = 0)
   {
      const std::size_t length = BlockLength(b);
      if (length <= at)
         break;
      const auto n = static_cast<std::size_t>(std::min<long long>(len, static_cast<long long>(length - at)));
      if (b < mStoredBlocks.size())
         ReadFromStore(mStoredBlocks[b], at, out, n);
      else
         std::copy_n(mMemoryBlocks[b - mStoredBlocks.size()].data() + at, n, out);
      out += n;
      len -= static_cast<long long>(n);
   }
}

// Visits the samples in order, one block at a time, until `visit` returns false. Stored blocks
// share one buffer, so a pointer passed to `visit` holds good only during that call.
bool WaveTrack::ForEachRun(const std::function<bool(const float *, std::size_t)> &visit) const
{
   std::vector<float> run;
   for (long long block : mStoredBlocks)
   {
      run.resize(kStoreBlockSamples);
      ReadFromStore(block, 0, run.data(), run.size());
      if (!visit(run.data(), run.size()))
         return false;
   }
   for (const std::vector<float> &block : mMemoryBlocks)
      if (!block.empty() && !visit(block.data(), block.size()))
         return false;
   return true;
}

std::vector<float> WaveTrack::GetSamples() const
{
   std::vector<float> all(static_cast<std::size_t>(mNumSamples));
   CopySamples(0, mNumSamples, all.data());
   return all;
}

void WaveTrack::TakeSamplesFrom(WaveTrack &source)
{
   if (&source == this)
      return;
   // The track's old blocks go back first, so the store can reuse them if the samples have to be
   // copied in.
   ReleaseStoredBlocks();
   mMemoryBlocks.clear();
   mStoreError = source.mStoreError;
   // Two tracks without a store also compare equal here, so their memory blocks are moved as well.
   if (source.mBlockStore == mBlockStore)
   {
      mStoredBlocks = std::move(source.mStoredBlocks);
      mMemoryBlocks = std::move(source.mMemoryBlocks);
      mNumSamples = source.mNumSamples;
      mAppendFailed = source.mAppendFailed;
      mReadError = source.mReadError;
      // The last block's spare room is the generator's working space: a finished track
      // on disk keeps only its samples in memory.
      if (mBlockStore && !mMemoryBlocks.empty())
         mMemoryBlocks.back().shrink_to_fit();
   }
   else
   {
      // Blocks of another store (or of memory) cannot change hands: they are copied.
      mNumSamples = 0;
      // AppendSamples would refuse every run if an earlier failure were still set.
      mAppendFailed = false;
      source.ForEachRun([this](const float *run, std::size_t n) {
         return AppendSamples(run, static_cast<long long>(n), 1);
      });
      mAppendFailed = mAppendFailed || source.mAppendFailed;
      // Read after ForEachRun, which may itself have met a read error in the source.
      mReadError = source.mReadError;
      source.ReleaseStoredBlocks();
   }
   // The source must not keep block numbers that now belong to this track, or its destructor would
   // release them.
   source.mStoredBlocks.clear();
   source.mMemoryBlocks.clear();
   source.mNumSamples = 0;
}

TrackList::~TrackList() = default;

void TrackList::Add(Track *track)
{
   Add(std::unique_ptr<Track>(track));
}

// Takes ownership; a null track is ignored, so the list holds no null entries and a null from Get
// means the end.
void TrackList::Add(std::unique_ptr<Track> track)
{
   if (track)
      mTracks.push_back(std::move(track));
}

Track *TrackList::Get(std::size_t index) const
{
   return index < mTracks.size() ? mTracks[index].get() : nullptr;
}

TrackListIterator::TrackListIterator(TrackList *list) : mList(list) {}

TrackListIterator::~TrackListIterator() = default;

// A null `list` keeps the one given earlier and restarts it from the first track.
Track *TrackListIterator::First(TrackList *list)
{
   if (list)
      mList = list;
   mNext = 0;
   return Next();
}

Track *TrackListIterator::Next(bool /*skipLinked*/)
{
   if (!mList)
      return nullptr;
   // The position is an index, so tracks added during a walk are still reached. At the end it
   // stays put, and further calls return null until a track is added.
   Track *track = mList->Get(mNext);
   if (track)
      ++mNext;
   return track;
}

TrackFactory::TrackFactory(double projectRate, long long maxBlockSamples,
                           std::shared_ptr<BlockStore> blockStore)
   : mProjectRate(projectRate), mMaxBlockSamples(maxBlockSamples), mBlockStore(std::move(blockStore))
{
}

// The caller owns the returned track, for example until TrackList::Add takes it.
WaveTrack *TrackFactory::NewWaveTrack(sampleFormat format, double rate)
{
   return MakeWaveTrack(format, rate).release();
}

std::unique_ptr<WaveTrack> TrackFactory::MakeWaveTrack(sampleFormat format, double rate)
{
   // A rate that is not positive falls back to the project's. Each track shares ownership of the
   // store, which therefore outlives the factory while a track still uses it.
   return std::make_unique<WaveTrack>(format, rate > 0 ? rate : mProjectRate, mMaxBlockSamples, 0, mBlockStore);
}
