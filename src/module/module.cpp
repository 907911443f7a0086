// EffectLogSweepGenerator and ModuleDispatch; see module.h.
#include "module.h"

#include "gui.h"
#include "logswgen.h"
#include "signalrecord.h"

#include <wx/intl.h>
#include <wx/msgdlg.h>

#include <dlfcn.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace
{
// Flags told to the host: a generator that comes from a module; the registration
// passes the generator flag on its own.
const int kEffectFlags = kEffectFlagPlugin | kEffectFlagGenerator;
const int kRegisterExtraFlags = kEffectFlagGenerator;
static_assert(kEffectFlags == 18 && kRegisterExtraFlags == 16, "the host's flag values");

// Code under which the module registers its effect.
const int kDispatchRegister = 0;

// The host's sample format for 32-bit float samples, the engine's buffer format.
const sampleFormat kFloatSampleFormat = floatSample;

// Every user-visible text goes through the current locale's catalogues (no domain);
// without a locale the literal is used.
wxString Translate(const wxString &text)
{
   wxLocale *locale = wxGetLocale();
   return locale ? wxString(locale->GetString(text)) : text;
}

// Diagnostic lines go out at once, so that they interleave correctly with the host's.
void Diagnostic(const char *line)
{
   printf("%s", line);
   fflush(stdout);
}

// Hands the record of the signal just generated to a host that asks for it (one that
// offers the optional record query); any other host sees no call, export or text.
void OfferRecordToHost(const LogSweepGenerator &g)
{
   void *symbol = dlsym(RTLD_DEFAULT, LSG_HOST_SIGNAL_RECORD_SYMBOL);
   if (!symbol)
      return;
   LsgSignalRecord r;
   r.size = sizeof r;
#define LSG_COPY_FIELD(type, name) r.name = g.name;
   LSG_SIGNAL_RECORD_FIELDS(LSG_COPY_FIELD)
#undef LSG_COPY_FIELD
   const GenerationPlan plan = g.Plan();
   r.derived.sweepSamples = plan.sweepSamples;
   r.derived.cycleSamples = plan.cycleSamples;
   r.derived.samplesPerOctave = plan.sweep.P;
   r.derived.pulses = plan.writesPulses;
   r.derived.pulseSamples = plan.pulseSamples;
   r.derived.pulseOffsetSamples = plan.pulseStart;
   reinterpret_cast<LsgHostSignalRecordFunction>(symbol)(&r);
}
}

EffectLogSweepGenerator::EffectLogSweepGenerator()
{
   mFlags = kEffectFlags;
   mDuration = Effect::sDefaultGenerateLen;
}

EffectLogSweepGenerator::~EffectLogSweepGenerator()
{
   DestroyGenerator();
}

wxString EffectLogSweepGenerator::GetEffectName()
{
   return Translate(wxT("Log Sweep Generator..."));
}

wxString EffectLogSweepGenerator::GetEffectIdentifier()
{
   return Translate(wxT("LogSweepGenerator"));
}

wxString EffectLogSweepGenerator::GetEffectAction()
{
   return Translate(wxT("Logarithmic Sinus Sweep Generator"));
}

int EffectLogSweepGenerator::GetEffectFlags()
{
   return kEffectFlags;
}

bool EffectLogSweepGenerator::Init()
{
   Diagnostic("elsg: INIT\n");
   DestroyGenerator();
   mGenerator.reset(new LogSweepGenerator());
   mGenerator->mSampleRate = mProjectRate;
   return true;
}

bool EffectLogSweepGenerator::PromptUser()
{
   Diagnostic("elsg: PROMPTUSER\n");
   if (!mGenerator)
      return false;

   int result;
   {
      LogSweepGeneratorDialog dialog(mGenerator.get(), mParent);
      dialog.Centre(wxBOTH);
      result = dialog.ShowModal();
   }
   if (result == 0)
      return false;

   if (!mGenerator->Generate())
   {
      ShowError(wxT("Something strange occourred.\nCannot generate Log Sweep Signal."));
      DestroyGenerator();
      return false;
   }
   mDuration = static_cast<double>(mGenerator->mBuffersLength) / mGenerator->mSampleRate;
   OfferRecordToHost(*mGenerator);
   return true;
}

void EffectLogSweepGenerator::Success()
{
   DestroyGenerator();
   Diagnostic("elsg: SUCCESS\n");
}

void EffectLogSweepGenerator::Failure()
{
   DestroyGenerator();
   ShowError(wxT("Cannot create signal tracks."));
}

void EffectLogSweepGenerator::SelectTracks(bool select)
{
   TrackListIterator iter(mOutputTracks);
   int position = 0;
   for (Track *t = iter.First(NULL); t; t = iter.Next(false))
   {
      t->SetSelected(select);
      printf("elsg: toggling track %d (%d)\n", position, select ? 1 : 0);
      fflush(stdout);
      ++position;
   }
}

void EffectLogSweepGenerator::DeselectAllTracks()
{
   SelectTracks(false);
}

void EffectLogSweepGenerator::SelectAllTracks()
{
   SelectTracks(true);
}

void EffectLogSweepGenerator::BeforeGenerate()
{
   Diagnostic("elsg: BEFOREGENERATE\n");
   printf("elsg: detected %d tracks\n", mNumTracks);
   fflush(stdout);
   if (!mGenerator)
      return;

   const int channels = mGenerator->mChannelsNumber;
   // With two or more tracks the user's selection is replaced by new tracks; otherwise
   // the project's one track carries channel 0.
   const bool replaceSelection = mNumTracks >= 2;
   const int newTracks = replaceSelection ? channels : channels - 1;
   if (replaceSelection)
      DeselectAllTracks();

   std::vector<Track *> created;
   for (int i = 0; i < newTracks; ++i)
   {
      WaveTrack *track = mFactory->NewWaveTrack(kFloatSampleFormat, mProjectRate);
      mOutputTracks->Add(track);
      track->SetSelected(true);
      created.push_back(track);
   }

   if (replaceSelection)
   {
      for (std::size_t i = 0; i < created.size(); ++i)
         created[i]->SetName(TrackName(static_cast<int>(i) + 1, channels));
   }
   else
   {
      TrackListIterator iter(mOutputTracks);
      int position = 1;
      for (Track *t = iter.First(NULL); t; t = iter.Next(false))
         t->SetName(TrackName(position++, channels));
   }
}

bool EffectLogSweepGenerator::GenerateTrack(WaveTrack *tmp, const WaveTrack & /*track*/,
                                            int channel)
{
   Diagnostic("elsg: GENERATETRACK\n");
   if (!mGenerator)
      return false;

   const int64_t length = mGenerator->ChannelLength(channel);
   // One scratch buffer, sized for the largest block the track takes, serves every block.
   std::vector<float> scratch(static_cast<std::size_t>(tmp->GetMaxBlockSize()));
   if (length <= 0)
      return true;

   bool result = true;
   int64_t pos = 0;
   do
   {
      const int64_t best = tmp->GetBestBlockSize(pos);
      const int64_t block = std::min<int64_t>(length - pos, best);
      mGenerator->FillBlock(scratch.data(), block, pos, channel);
      tmp->Append(reinterpret_cast<char *>(scratch.data()), kFloatSampleFormat, block, 1, NULL);
      pos += block;
      result = !TrackProgress(channel, static_cast<double>(pos) / static_cast<double>(length));
   } while (pos < length && result);
   return result;
}

void EffectLogSweepGenerator::DestroyGenerator()
{
   mGenerator.reset();
}

void EffectLogSweepGenerator::ShowError(const wxString &message)
{
   wxMessageBox(Translate(message), Translate(wxT("Error")), wxOK | wxICON_ERROR, NULL, -1, -1);
}

wxString EffectLogSweepGenerator::TrackName(int position, int channels) const
{
   const bool pulses = mGenerator->mControlPulses;
   const int inverseFilterPosition = pulses ? channels - 1 : channels;
   if (pulses && position == channels)
      return Translate(wxT("Pulses Channel"));
   if (position == inverseFilterPosition)
      return Translate(wxT("Inverse Filter"));
   return wxString::Format(Translate(wxT("Sweep Channel %d")), position);
}

extern "C" __attribute__((visibility("default"))) int ModuleDispatch(int code)
{
   if (code != kDispatchRegister)
      return 1;
   EffectManager &manager = EffectManager::Get();
   manager.RegisterEffect(new EffectLogSweepGenerator(), kRegisterExtraFlags);
   return 1;
}
