// Effect, Generator and EffectManager of the host stand-in; see effect.h.
#include "effect.h"

#include <wx/intl.h>

#include <algorithm>
#include <cstring>

namespace
{
// The host's translation rule: the current locale's translation of the literal, looked
// up in every loaded catalogue; the literal itself when there is no locale.
wxString Translate(const wxString &text)
{
   wxLocale *locale = wxGetLocale();
   return locale ? wxString(locale->GetString(text)) : text;
}

int CountSelected(TrackList *tracks)
{
   int count = 0;
   TrackListIterator iter(tracks);
   for (Track *t = iter.First(); t; t = iter.Next())
      count += t->GetSelected() ? 1 : 0;
   return count;
}
}

Shuttle::~Shuttle() = default;
ProgressReporter::~ProgressReporter() = default;

double Effect::sDefaultGenerateLen = 30.0;

Effect::Effect() = default;
Effect::~Effect() = default;

wxString Effect::GetEffectDescription()
{
   return wxString::Format(Translate(wxT("Applied effect: %s")), GetEffectName());
}

bool Effect::TransferParameters(Shuttle &)
{
   return true;
}

void Effect::Preview() {}

bool Effect::Init()
{
   return true;
}

bool Effect::PromptUser()
{
   return true;
}

bool Effect::CheckWhetherSkipEffect()
{
   return false;
}

void Effect::End() {}

void Effect::SetHost(const EffectHost &host)
{
   mParent = host.parent;
   mProjectRate = host.projectRate;
   mFactory = host.factory;
   mOutputTracks = host.tracks;
   mProgress = host.progress;
   mNumTracks = CountSelected(host.tracks);
}

bool Effect::DoEffect(const EffectHost &host)
{
   mHostError.clear();
   SetHost(host);
   if (!Init())
      return false;
   bool processed = false;
   if (PromptUser() && !CheckWhetherSkipEffect())
      processed = Process();
   End();
   return processed;
}

bool Effect::TrackProgress(int whichTrack, double frac)
{
   if (!mProgress)
      return false;
   return mProgress->Update(whichTrack, std::max(CountSelected(mOutputTracks), whichTrack + 1),
                            frac);
}

bool Generator::Process()
{
   if (!mOutputTracks || !mFactory)
      return false;
   // A generator needs a track to generate into: an empty project gets one empty track.
   if (mOutputTracks->IsEmpty())
   {
      auto track = mFactory->MakeWaveTrack(floatSample, mProjectRate);
      track->SetSelected(true);
      mOutputTracks->Add(std::move(track));
   }

   BeforeGenerate();

   std::vector<WaveTrack *> targets;
   TrackListIterator iter(mOutputTracks);
   for (Track *t = iter.First(); t; t = iter.Next())
      if (t->GetSelected())
         if (auto *wave = dynamic_cast<WaveTrack *>(t))
            targets.push_back(wave);

   bool ok = true;
   int channel = 0;
   for (WaveTrack *track : targets)
   {
      BeforeTrack(*track);
      // Kept where the track keeps its samples, so that they change hands without a copy.
      WaveTrack tmp(track->GetSampleFormat(), track->GetRate(), track->GetMaxBlockSize(),
                    track->GetOffsetSamples(), track->GetBlockStore());
      // A track that could not take a block has a gap: the run has failed even when
      // the generator did not look at what Append returned.
      const bool generated = GenerateTrack(&tmp, *track, channel);
      if (tmp.HasFailedAppend() && tmp.GetStoreError() != 0)
         mHostError = wxString::Format(
            wxT("track %d could not write its samples to disk after %lld samples: %s"),
            channel + 1, tmp.GetNumSamples(), wxString(std::strerror(tmp.GetStoreError()), *wxConvCurrent));
      else if (tmp.HasFailedAppend())
         mHostError = wxString::Format(
            wxT("track %d ran out of memory after %lld samples"),
            channel + 1, tmp.GetNumSamples());
      if (!generated || tmp.HasFailedAppend())
      {
         ok = false;
         break;
      }
      track->TakeSamplesFrom(tmp);
      ++channel;
   }

   if (ok)
      Success();
   else
      Failure();
   return ok;
}

void Generator::BeforeGenerate() {}
void Generator::BeforeTrack(const WaveTrack &) {}
void Generator::Success() {}
void Generator::Failure() {}

EffectManager &EffectManager::Get()
{
   static EffectManager manager;
   return manager;
}

void EffectManager::RegisterEffect(Effect *effect, int extraFlags)
{
   if (effect)
      mEffects.push_back(Entry{std::unique_ptr<Effect>(effect), extraFlags});
}

std::vector<EffectManager::Registration> EffectManager::GetEffects() const
{
   std::vector<Registration> list;
   for (const Entry &e : mEffects)
      list.push_back(Registration{e.effect.get(), e.extraFlags});
   return list;
}

std::vector<Effect *> EffectManager::FindEffects(const wxString &key) const
{
   std::vector<Effect *> found;
   for (const Entry &e : mEffects)
      if (e.effect->GetEffectIdentifier() == key || e.effect->GetEffectName() == key)
         found.push_back(e.effect.get());
   return found;
}

void EffectManager::RemoveAll()
{
   mEffects.clear();
}
