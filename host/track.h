// Tracks of the host stand-in: Track, WaveTrack (in-memory 32-bit float samples),
// TrackList, TrackListIterator and TrackFactory. The host program and the tests build a
// project from them; a generator module adds, selects, names and fills them during a run.
#ifndef LSG_TRACK_H
#define LSG_TRACK_H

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

   // offsetSamples: where the track starts on the project timeline. The block store
   // aligns its blocks to multiples of the maximum block size on that timeline, so a
   // track that does not start on a block boundary begins with a shorter block.
   WaveTrack(sampleFormat format, double rate,
             long long maxBlockSamples = kDefaultMaxBlockSamples,
             long long offsetSamples = 0);

   sampleFormat GetSampleFormat() const { return mFormat; }
   double GetRate() const { return mRate; }
   long long GetOffsetSamples() const { return mOffsetSamples; }

   // Largest number of samples that one Append takes.
   long long GetMaxBlockSize() const { return mMaxBlockSamples; }
   // Preferred length of an append that starts at sample `start` of this track: the
   // room left in the block that holds it, between 1 and GetMaxBlockSize().
   long long GetBestBlockSize(long long start) const;

   // Appends `len` samples read from `buffer` every `stride` samples. Only floatSample
   // data is accepted; false (nothing appended) for any other format, a negative length,
   // a stride of 0 or a null buffer with a positive length. False too, with nothing of
   // the block stored, when the track cannot grow by `len` samples (no memory, or more
   // samples than a track can count); from then on the track takes no more samples, so
   // that it never holds a channel with a gap in it (see HasFailedAppend).
   bool Append(char *buffer, sampleFormat format, long long len, unsigned int stride = 1,
               XMLWriter *blockFileLog = nullptr);
   // True once an Append failed for want of room; the host then treats the run as failed.
   bool HasFailedAppend() const { return mAppendFailed; }

   long long GetNumSamples() const { return mNumSamples; }
   // Copies samples [start, start + len) into `out`; the range must lie in the track.
   void CopySamples(long long start, long long len, float *out) const;
   // Calls `visit` with the stored samples in order, as runs of contiguous memory (each
   // at most kStoreBlockSamples long), without copying them; stops when it returns false.
   // False when `visit` stopped the walk.
   bool ForEachRun(const std::function<bool(const float *, std::size_t)> &visit) const;
   // Every sample in one vector: a copy, for small tracks and tests.
   std::vector<float> GetSamples() const;
   // Takes over the samples of `source` (the host's temporary track of a generator run).
   void TakeSamplesFrom(WaveTrack &source);

   // Samples are kept in blocks of at most this many (4 MiB of floats), so that a
   // growing track never moves what it already holds: appending costs time in
   // proportion to the samples appended, and a track needs at most one partly
   // filled block more than its samples.
   static constexpr std::size_t kStoreBlockSamples = std::size_t{1} << 20;

private:
   bool Grow(long long len);

   sampleFormat mFormat;
   double mRate;
   long long mMaxBlockSamples;
   long long mOffsetSamples;
   std::vector<std::vector<float>> mStore;
   long long mNumSamples = 0;
   bool mAppendFailed = false;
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
   explicit TrackFactory(double projectRate,
                         long long maxBlockSamples = WaveTrack::kDefaultMaxBlockSamples);

   // A new, empty track that belongs to no list yet; the caller owns it. A rate of 0 or
   // below means the project rate.
   WaveTrack *NewWaveTrack(sampleFormat format = floatSample, double rate = 0);
   std::unique_ptr<WaveTrack> MakeWaveTrack(sampleFormat format = floatSample, double rate = 0);

   double GetProjectRate() const { return mProjectRate; }
   long long GetMaxBlockSamples() const { return mMaxBlockSamples; }

private:
   double mProjectRate;
   long long mMaxBlockSamples;
};

#endif
