// Track classes of the host stand-in; see track.h.
#include "track.h"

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
   const float *samples = reinterpret_cast<const float *>(buffer);
   mSamples.reserve(mSamples.size() + static_cast<std::size_t>(len));
   for (long long i = 0; i < len; ++i)
      mSamples.push_back(samples[i * stride]);
   return true;
}

void WaveTrack::TakeSamplesFrom(WaveTrack &source)
{
   mSamples = std::move(source.mSamples);
   source.mSamples.clear();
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
