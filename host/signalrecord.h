// The optional signal-record query of the host stand-in. A generator module that finds
// LsgHostSignalRecord in the host process (dlsym, RTLD_DEFAULT) hands it the parameter
// record of the signal it just generated; lsg-host takes it to describe the written set.
#ifndef LSG_SIGNALRECORD_H
#define LSG_SIGNALRECORD_H

#include "hostapi.h"

#include <cstdint>

// Every field of the engine's parameter record after a successful Generate, by the
// engine's names (the buffers themselves excluded). Plain data, so that a module and a
// host built apart agree on it; `size` is sizeof(LsgSignalRecord) of the sender.
struct LsgSignalRecord
{
   uint32_t size;
   double mSampleRate;         // Hz
   double mEndFrequency;       // Hz
   double mStartFrequency;     // Hz
   double mSweepDuration;      // s
   double mAmplitude;          // linear, full scale 1.0
   double mSilenceDuration;    // s
   int32_t mRepetitions;
   double mFadeInDuration;     // s
   double mFadeOutDuration;    // s
   int32_t mFadeInWindow;
   int32_t mFadeOutWindow;
   double mDeltaL;             // dB per repetition
   int32_t mChannelsNumber;
   int32_t mSweepChnlsNumber;
   int32_t mInverseFilterIndex;
   int32_t mPulsesIndex;
   int64_t mBuffersLength;     // samples
   int64_t mInverseFilterLength;   // samples
   int32_t mSweepType;
   int32_t mControlPulses;     // 0 or 1
};

// The name a module looks up; a host without it simply does not get the record.
#define LSG_HOST_SIGNAL_RECORD_SYMBOL "LsgHostSignalRecord"
typedef void (*LsgHostSignalRecordFunction)(const LsgSignalRecord *record);

extern "C" LSG_HOST_API void LsgHostSignalRecord(const LsgSignalRecord *record);

// Host side: forgets any earlier record (before a run), and takes the one the module
// sent during the run (false when none came, for example from another module).
LSG_HOST_API void ClearSignalRecord();
LSG_HOST_API bool TakeSignalRecord(LsgSignalRecord &record);

#endif
