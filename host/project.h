// HostProject: a project of the host stand-in as it stands before an effect runs: the
// track factory at the project rate, `count` empty selected wave tracks, and the
// EffectHost that hands them to the effect. Made for each run by whoever drives an
// effect through DoEffect (the tests, the host program); the caller sets host.progress.
#ifndef LSG_PROJECT_H
#define LSG_PROJECT_H

#include "effect.h"
#include "track.h"

#include <wx/string.h>

#include <cstddef>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class HostProject
{
public:
   static constexpr const wxChar *kDefaultTrackNameFormat = wxT("Audio Track %d");

   // Tracks are named by `trackNameFormat` with 1, 2, … (printf-style, one %d). With a
   // `blockStore` every track of the project keeps its full blocks there (on disk).
   HostProject(double rateHz, int count, long long maxBlockSamples = WaveTrack::kDefaultMaxBlockSamples,
               const wxString &trackNameFormat = kDefaultTrackNameFormat,
               std::shared_ptr<BlockStore> blockStore = nullptr)
      : factory(rateHz, maxBlockSamples, std::move(blockStore))
   {
      for (int i = 0; i < count; ++i)
      {
         auto track = factory.MakeWaveTrack(floatSample, rateHz);
         track->SetName(wxString::Format(trackNameFormat, i + 1));
         track->SetSelected(true);
         tracks.Add(std::move(track));
      }
      host.projectRate = rateHz;
      host.factory = &factory;
      host.tracks = &tracks;
   }
   HostProject(const HostProject &) = delete;
   HostProject &operator=(const HostProject &) = delete;

   WaveTrack *Wave(std::size_t i) const { return dynamic_cast<WaveTrack *>(tracks.Get(i)); }
   std::vector<std::string> Names() const
   {
      std::vector<std::string> names;
      for (std::size_t i = 0; i < tracks.Size(); ++i)
         names.push_back(std::string(tracks.Get(i)->GetName().utf8_str()));
      return names;
   }
   std::vector<bool> Selected() const
   {
      std::vector<bool> flags;
      for (std::size_t i = 0; i < tracks.Size(); ++i)
         flags.push_back(tracks.Get(i)->GetSelected());
      return flags;
   }

   TrackFactory factory;
   TrackList tracks;
   EffectHost host;
};

#endif
