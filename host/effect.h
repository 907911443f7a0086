// Effects of the host stand-in: the Effect and Generator base classes that a module's
// effect derives from, and the EffectManager registry that modules register with from
// ModuleDispatch. The host program and the tests drive one run of an effect with DoEffect.
#ifndef LSG_EFFECT_H
#define LSG_EFFECT_H

#include "hostapi.h"
#include "track.h"

#include <wx/string.h>

#include <memory>
#include <vector>

class wxWindow;

// Effect flags as this host reads them (GetEffectFlags, RegisterEffect's extra flags).
enum EffectFlag
{
   kEffectFlagPlugin = 0x02,     // the effect comes from a loaded module
   kEffectFlagGenerator = 0x10   // the effect creates audio; listed with the generators
};

// Parameter transfer for batch processing; this host keeps no effect settings.
class LSG_HOST_API Shuttle
{
public:
   virtual ~Shuttle();
};

// Receives the progress of a run and answers whether the user asks to stop.
class LSG_HOST_API ProgressReporter
{
public:
   virtual ~ProgressReporter();
   // whichTrack counts from 0 of trackCount tracks; fraction is 0 to 1 of that track.
   // True when the user asks to stop.
   virtual bool Update(int whichTrack, int trackCount, double fraction) = 0;
};

// What the host hands an effect for one run. Pointers are not owned.
struct LSG_HOST_API EffectHost
{
   wxWindow *parent = nullptr;
   double projectRate = 44100.0;   // Hz
   TrackFactory *factory = nullptr;
   TrackList *tracks = nullptr;
   ProgressReporter *progress = nullptr;
};

class LSG_HOST_API Effect
{
public:
   Effect();
   Effect(const Effect &) = delete;
   Effect &operator=(const Effect &) = delete;

   // Virtual operations in the order of the host's effect interface.
   virtual wxString GetEffectName() = 0;
   virtual wxString GetEffectIdentifier() = 0;
   virtual wxString GetEffectAction() = 0;
   // Default: the translated "Applied effect: %s" with the effect's name.
   virtual wxString GetEffectDescription();
   virtual int GetEffectFlags() = 0;
   // Default: transfers nothing and succeeds.
   virtual bool TransferParameters(Shuttle &shuttle);
   // This host has no audio output: a preview plays nothing.
   virtual void Preview();
   virtual ~Effect();
   virtual bool Init();
   virtual bool PromptUser();
   virtual bool CheckWhetherSkipEffect();
   virtual bool Process() = 0;
   virtual void End();

   // Host side. Sets the run's parent window, rate, factory, output list and progress;
   // the reported track count is the number of selected tracks in the list.
   void SetHost(const EffectHost &host);
   // One run as the host's menu would do it: SetHost, Init, PromptUser, then Process
   // only when PromptUser returned true, then End. True when Process succeeded.
   bool DoEffect(const EffectHost &host);

   double GetDuration() const { return mDuration; }
   // Why the host itself failed the last run (a track out of memory, or a block file
   // that could not be written); empty otherwise.
   const wxString &GetHostError() const { return mHostError; }
   int GetNumTracks() const { return mNumTracks; }

   // Default length of generated audio, seconds.
   static double sDefaultGenerateLen;

protected:
   // Reports progress of track `whichTrack`; true when the user asks to stop.
   bool TrackProgress(int whichTrack, double frac);

   wxWindow *mParent = nullptr;
   double mProjectRate = 44100.0;   // Hz
   TrackFactory *mFactory = nullptr;
   TrackList *mOutputTracks = nullptr;
   int mFlags = 0;
   int mNumTracks = 0;              // tracks reported for the run
   double mDuration = 0.0;          // generated duration, seconds

private:
   friend class Generator;
   ProgressReporter *mProgress = nullptr;
   wxString mHostError;
};

class LSG_HOST_API Generator : public Effect
{
public:
   // Makes sure the project has a track, calls BeforeGenerate, then GenerateTrack once
   // per selected track in list order with channel 0, 1, 2, ..., each into a new
   // temporary track whose samples then replace the track's; then Success, or Failure
   // as soon as one GenerateTrack returns false or one of its appends failed.
   bool Process() override;

   virtual bool GenerateTrack(WaveTrack *tmp, const WaveTrack &track, int ntrack) = 0;
   virtual void BeforeGenerate();
   virtual void BeforeTrack(const WaveTrack &track);
   virtual void Success();
   virtual void Failure();
};

class LSG_HOST_API EffectManager
{
public:
   struct Registration
   {
      Effect *effect;
      int extraFlags;
   };

   static EffectManager &Get();

   // Takes ownership of `effect` and keeps it until RemoveAll.
   void RegisterEffect(Effect *effect, int extraFlags = 0);

   std::vector<Registration> GetEffects() const;
   // The registered effects whose identifier or name equals `key`.
   std::vector<Effect *> FindEffects(const wxString &key) const;
   // Destroys every registered effect; the host calls it before it unloads modules.
   void RemoveAll();

private:
   EffectManager() = default;
   struct Entry
   {
      std::unique_ptr<Effect> effect;
      int extraFlags;
   };
   std::vector<Entry> mEffects;
};

#endif
