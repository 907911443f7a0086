// EffectLogSweepGenerator: the generator effect that this module registers with the host
// from ModuleDispatch. The host drives it through its effect interface: Init, PromptUser,
// then BeforeGenerate and GenerateTrack per output track, then Success or Failure.
#ifndef MODULE_H
#define MODULE_H

#include "effect.h"
#include "track.h"

#include <memory>

class LogSweepGenerator;

class EffectLogSweepGenerator : public Generator
{
public:
   EffectLogSweepGenerator();

   wxString GetEffectName() override;
   wxString GetEffectIdentifier() override;
   wxString GetEffectAction() override;
   int GetEffectFlags() override;
   ~EffectLogSweepGenerator() override;
   bool Init() override;
   bool PromptUser() override;
   bool GenerateTrack(WaveTrack *tmp, const WaveTrack &track, int channel) override;
   void BeforeGenerate() override;
   void Success() override;
   void Failure() override;

   // Sets the selected flag of every track of the output track list.
   void SelectTracks(bool select);
   void DeselectAllTracks();
   void SelectAllTracks();

protected:
   // The engine of the current use, or null: made by Init, freed by Success, Failure,
   // a refused Generate and the destructor.
   std::unique_ptr<LogSweepGenerator> mGenerator;

private:
   void DestroyGenerator();
   void ShowError(const wxString &message);
   wxString TrackName(int position, int channels) const;
};

// The module's entry point: code 0 registers one new effect; every code returns 1.
extern "C" __attribute__((visibility("default"))) int ModuleDispatch(int code);

#endif
