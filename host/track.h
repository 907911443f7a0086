// Tracks of the host stand-in: Track, WaveTrack (32-bit float samples, in memory or in
// the block file of a BlockStore), TrackList, TrackListIterator and TrackFactory. The
// host program and the tests build a project from them; a generator module adds,
// selects, names and fills them during a run.
#ifndef LSG_TRACK_H
#define LSG_TRACK_H

#include "blockstore.h"
#include "hostapi.h"

#include <wx/string.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

// Sample-format codes. Only 32-bit float samples are stored by this host.
enum sampleFormat : unsigned int
{
   floatSample = 0x4000F
};

// Block-file log of the host's project format; this host writes no project files, so
// a writer is accepted and ignored.
class LSG_HOST_API XMLWriter
{
public:
   virtual ~XMLWriter();
};

class LSG_HOST_API Track
{
public:
   Track() = default;
   Track(const Track &) = delete;
   Track &operator=(const Track &) = delete;
   virtual ~Track();

   bool GetSelected() const { return mSelected; }
   void SetSelected(bool selected) { mSelected = selected; }
   wxString GetName() const { return mName; }
   void SetName(const wxString &name) { mName = name; }

private:
   bool mSelected = false;
   wxString mName;
};

class LSG_HOST_API WaveTrack : public Track
{
public:
   // 262144 samples = 1 MiB of floats per block.
   static constexpr long long kDefaultMaxBlockSamples = 262144;

   // offsetSamples: where the track starts on the project timeline. The track aligns
   // its append blocks to multiples of the maximum block size on that timeline, so a
   // track that does not start on a block boundary begins with a shorter block.
   // blockStore: where the track keeps its full storage blocks; null keeps them in memory.
   WaveTrack(sampleFormat format, double rate,
             long long maxBlockSamples = kDefaultMaxBlockSamples,
             long long offsetSamples = 0, std::shared_ptr<BlockStore> blockStore = nullptr);
   ~WaveTrack() override;

   sampleFormat GetSampleFormat() const { return mFormat; }
   double GetRate() const { return mRate; }
   long long GetOffsetSamples() const { return mOffsetSamples; }
   const std::shared_ptr<BlockStore> &GetBlockStore() const { return mBlockStore; }

   // Largest number of samples that one Append takes.
   long long GetMaxBlockSize() const { return mMaxBlockSamples; }
   // Preferred length of an append that starts at sample `start` of this track: the
   // room left in the block that holds it, between 1 and GetMaxBlockSize().
   long long GetBestBlockSize(long long start) const;

   // Appends `len` samples read from `buffer` every `stride` samples. Only floatSample
   // data is accepted; false (nothing appended) for any other format, a negative length,
   // a stride of 0 or a null buffer with a positive length. False too, with nothing of
   // the block stored, when the track cannot grow by `len` samples (no memory, more
   // samples than a track can count, or a block file that cannot be written: a full
   // disk); from then on the track takes no more samples, so that it never holds a
   // channel with a gap in it (see HasFailedAppend).
   bool Append(char *buffer, sampleFormat format, long long len, unsigned int stride = 1,
               XMLWriter *blockFileLog = nullptr);
   // True once an Append failed for want of room; the host then treats the run as failed.
   bool HasFailedAppend() const { return mAppendFailed; }
   // The system's error code when that Append failed writing the block file (ENOSPC,
   // EFBIG); 0 when it failed for want of memory or has not failed.
   int GetStoreError() const { return mStoreError; }

   long long GetNumSamples() const { return mNumSamples; }
   // Copies samples [start, start + len) into `out`; the range must lie in the track.
   void CopySamples(long long start, long long len, float *out) const;
   // Calls `visit` with the stored samples in order, as runs of contiguous memory (each
   // at most kStoreBlockSamples long): blocks in memory without copying them, blocks in
   // the block file read into one buffer; stops when it returns false. False when
   // `visit` stopped the walk.
   bool ForEachRun(const std::function<bool(const float *, std::size_t)> &visit) const;
   // Every sample in one vector: a copy, for small tracks and tests.
   std::vector<float> GetSamples() const;
   // The system's error code of the first read of the block file that failed (its
   // samples were given as 0); 0 when every read succeeded. Whoever writes the samples
   // out asks it before the result counts.
   int GetReadError() const { return mReadError; }
   // Takes over the samples of `source` (the host's temporary track of a generator run):
   // its blocks themselves when both keep them in the same place, a copy otherwise.
   void TakeSamplesFrom(WaveTrack &source);

   // Samples are kept in blocks of at most this many (4 MiB of floats), so that a
   // growing track never moves what it already holds: appending costs time in
   // proportion to the samples appended, and a track needs at most one partly
   // filled block more than its samples. With a block store only that partly filled
   // last block stays in memory.
   static constexpr std::size_t kStoreBlockSamples = BlockStore::kBlockSamples;

private:
   bool AppendSamples(const float *samples, long long len, std::size_t stride);
   bool AppendInMemory(const float *samples, long long len, std::size_t stride);
   bool AppendToStore(const float *samples, long long len, std::size_t stride);
   bool Grow(long long len);
   // Samples held by block `b` (counting the blocks in the store first).
   std::size_t BlockLength(std::size_t b) const;
   // Reads from the block file; a failure gives zeros and is kept in mReadError.
   void ReadFromStore(long long block, std::size_t at, float *out, std::size_t count) const;
   void ReleaseStoredBlocks();

   sampleFormat mFormat;
   double mRate;
   long long mMaxBlockSamples;
   long long mOffsetSamples;
   std::shared_ptr<BlockStore> mBlockStore;
   // The full blocks in the block file, in order; then the blocks in memory: all of
   // them without a store, only the partly filled last one with a store.
   std::vector<long long> mStoredBlocks;
   std::vector<std::vector<float>> mMemoryBlocks;
   long long mNumSamples = 0;
   bool mAppendFailed = false;
   int mStoreError = 0;
   mutable int mReadError = 0;
};

class LSG_HOST_API TrackList
{
public:
   TrackList() = default;
   TrackList(const TrackList &) = delete;
   TrackList &operator=(const TrackList &) = delete;
   ~TrackList();

   // Takes ownership of `track` and places it after the tracks already in the list.
   void Add(Track *track);
   void Add(std::unique_ptr<Track> track);

   std::size_t Size() const { return mTracks.size(); }
   bool IsEmpty() const { return mTracks.empty(); }
   // Track at `index` in list order, or null past the end.
   Track *Get(std::size_t index) const;

private:
   std::vector<std::unique_ptr<Track>> mTracks;
};

// Walks a TrackList in list order. Tracks added during the walk are visited too.
class LSG_HOST_API TrackListIterator
{
public:
   explicit TrackListIterator(TrackList *list = nullptr);
   virtual ~TrackListIterator();

   // First track of `list`, or of the list given before when `list` is null; null for
   // an empty list.
   Track *First(TrackList *list = nullptr);
   // The track after the one returned last, or null after the last track. This host has
   // no linked (stereo) tracks, so `skipLinked` changes nothing.
   Track *Next(bool skipLinked = false);

private:
   TrackList *mList;
   std::size_t mNext = 0;
};

class LSG_HOST_API TrackFactory
{
public:
   // blockStore: given to every track made here (null: the tracks keep their samples
   // in memory).
   explicit TrackFactory(double projectRate,
                         long long maxBlockSamples = WaveTrack::kDefaultMaxBlockSamples,
                         std::shared_ptr<BlockStore> blockStore = nullptr);

   // A new, empty track that belongs to no list yet; the caller owns it. A rate of 0 or
   // below means the project rate.
   WaveTrack *NewWaveTrack(sampleFormat format = floatSample, double rate = 0);
   std::unique_ptr<WaveTrack> MakeWaveTrack(sampleFormat format = floatSample, double rate = 0);

   double GetProjectRate() const { return mProjectRate; }
   long long GetMaxBlockSamples() const { return mMaxBlockSamples; }

private:
   double mProjectRate;
   long long mMaxBlockSamples;
   std::shared_ptr<BlockStore> mBlockStore;
};

#endif
