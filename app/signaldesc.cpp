// signal.json; see signaldesc.h.
#include "signaldesc.h"

#include "signalfile.h"
#include "track.h"

// Pairs each track's name, as UTF-8, with the file at the same index and passes the pairs on to
// WriteSignalText. Pairing stops at the shorter list, so surplus tracks or files go unlisted.
std::string DescribeSignal(const LsgSignalRecord &r, long rateHz, const std::vector<const WaveTrack *> &tracks,
                           const std::vector<std::string> &files, const std::vector<std::string> &pictures,
                           const std::string &playback)
{
   std::vector<lsg::SignalTrackFile> written;
   for (std::size_t i = 0; i < tracks.size() && i < files.size(); ++i)
      written.push_back({std::string(tracks[i]->GetName().utf8_str()), files[i]});
   return lsg::WriteSignalText(r, rateHz, written, pictures, playback);
}
