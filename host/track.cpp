// Track classes of the host stand-in; see track.h.
#include "track.h"

#include <algorithm>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

XMLWriter::~XMLWriter() = default;

Track::~Track() = default;

WaveTrack::WaveTrack(sampleFormat format, double rate, long long maxBlockSamples,
                     long long offsetSamples)
   : mFormat(format),
     mRate(rate),
     mMaxBlockSamples(maxBlockSamples > 0 ? maxBlockSamples : kDefaultMaxBlockSamples),
     mOffsetSamples(offsetSamples > 0 ? offsetSamples : 0)
{
}

long long WaveTrack::GetBestBlockSize(long long start) const
{
   const long long timeline = mOffsetSamples + (start > 0 ? start : 0);
   return mMaxBlockSamples - timeline % mMaxBlockSamples;
}

bool WaveTrack::Append(char *buffer, sampleFormat format, long long len, unsigned int stride,
                       XMLWriter * /*blockFileLog*/)
{
   if (format != floatSample || len < 0 || stride == 0 || (len > 0 && buffer == nullptr))
      return false;
   if (mAppendFailed || !Grow(len))
   {
      mAppendFailed = true;
      return false;
   }
   // Grow made the room: from here on nothing allocates or fails.
   const float *samples = reinterpret_cast<const float *>(buffer);
   // Every block but the last is full, so the next sample goes to the block that
   // mNumSamples / kStoreBlockSamples names.
   long long done = 0;
   for (auto b = static_cast<std::size_t>(mNumSamples / static_cast<long long>(kStoreBlockSamples));
        done < len; ++b)
   {
      std::vector<float> &block = mStore[b];
      const auto n = static_cast<std::size_t>(
         std::min<long long>(len - done, static_cast<long long>(kStoreBlockSamples - block.size())));
      if (stride == 1)
         block.insert(block.end(), samples + done, samples + done + static_cast<long long>(n));
      else
         for (std::size_t i = 0; i < n; ++i)
            block.push_back(samples[(done + static_cast<long long>(i)) * stride]);
      done += static_cast<long long>(n);
   }
   mNumSamples += len;
   return true;
}

bool WaveTrack::Grow(long long len)
{
   if (len > std::numeric_limits<long long>::max() - mNumSamples)
      return false;
   const std::size_t blocksBefore = mStore.size();
   long long remaining = len;
   try
   {
      if (!mStore.empty() && remaining > 0)
      {
         std::vector<float> &last = mStore.back();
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
         mStore.emplace_back();
         mStore.back().reserve(n);
         remaining -= static_cast<long long>(n);
      }
   }
   catch (const std::bad_alloc &)
   {
      mStore.resize(blocksBefore);
      return false;
   }
   catch (const std::length_error &)
   {
      mStore.resize(blocksBefore);
      return false;
   }
   return true;
}

void WaveTrack::CopySamples(long long start, long long len, float *out) const
{
   const auto block = static_cast<std::size_t>(start / static_cast<long long>(kStoreBlockSamples));
   std::size_t at = static_cast<std::size_t>(start % static_cast<long long>(kStoreBlockSamples));
   for (std::size_t b = block; len > 0 && b < mStore.size(); ++b, at = 0)
   {
      const auto n = static_cast<std::size_t>(
         std::min<long long>(len, static_cast<long long>(mStore[b].size() - at)));
      std::copy_n(mStore[b].data() + at, n, out);
      out += n;
      len -= static_cast<long long>(n);
   }
}

bool WaveTrack::ForEachRun(const std::function<bool(const float *, std::size_t)> &visit) const
{
   for (const std::vector<float> &block : mStore)
      if (!block.empty() && !visit(block.data(), block.size()))
         return false;
   return true;
}

std::vector<float> WaveTrack::GetSamples() const
{
   std::vector<float> all;
   all.reserve(static_cast<std::size_t>(mNumSamples));
   for (const std::vector<float> &block : mStore)
      all.insert(all.end(), block.begin(), block.end());
   return all;
}

void WaveTrack::TakeSamplesFrom(WaveTrack &source)
{
   mStore = std::move(source.mStore);
   mNumSamples = source.mNumSamples;
   mAppendFailed = source.mAppendFailed;
   source.mStore.clear();
   source.mNumSamples = 0;
}

TrackList::~TrackList() = default;

void TrackList::Add(Track *track)
{
   Add(std::unique_ptr<Track>(track));
}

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
   Track *track = mList->Get(mNext);
   if (track)
      ++mNext;
   return track;
}

TrackFactory::TrackFactory(double projectRate, long long maxBlockSamples)
   : mProjectRate(projectRate), mMaxBlockSamples(maxBlockSamples)
{
}

WaveTrack *TrackFactory::NewWaveTrack(sampleFormat format, double rate)
{
   return MakeWaveTrack(format, rate).release();
}

std::unique_ptr<WaveTrack> TrackFactory::MakeWaveTrack(sampleFormat format, double rate)
{
   return std::make_unique<WaveTrack>(format, rate > 0 ? rate : mProjectRate, mMaxBlockSamples);
}
