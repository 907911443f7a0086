// The optional signal-record query of the host stand-in. A generator module that finds
// LsgHostSignalRecord in the host process (dlsym, RTLD_DEFAULT) hands it the parameter
// record of the signal it just generated; lsg-host takes it to describe the written set.
#ifndef LSG_SIGNALRECORD_H
#define LSG_SIGNALRECORD_H

#include "hostapi.h"

#include <cstdint>

// Every field of the engine's parameter record after a successful Generate, by the
// engine's names (the buffers themselves excluded): type and name, in three groups. One
// list for the module that sends the record, the host that describes it and the
// analysis that reads it back.
// The plain parameters, which the dialog writes and Generate reads:
#define LSG_SIGNAL_RECORD_PARAMETERS(X)                                                    \
   X(double, mSampleRate)          /* Hz */                                              \
   X(double, mEndFrequency)        /* Hz */                                              \
   X(double, mStartFrequency)      /* Hz */                                              \
   X(double, mSweepDuration)       /* s */                                               \
   X(double, mAmplitude)           /* linear, full scale 1.0 */                          \
   X(double, mSilenceDuration)     /* s */                                               \
   X(int32_t, mRepetitions)                                                              \
   X(double, mFadeInDuration)      /* s */                                               \
   X(double, mFadeOutDuration)     /* s */                                               \
   X(int32_t, mFadeInWindow)                                                             \
   X(int32_t, mFadeOutWindow)                                                            \
   X(double, mDeltaL)              /* dB per repetition */                               \
   X(int32_t, mSweepType)
// The channel layout, set only through SetSweepChnlsNumber and SetControlPulses:
#define LSG_SIGNAL_RECORD_LAYOUT(X)                                                        \
   X(int32_t, mChannelsNumber)                                                           \
   X(int32_t, mSweepChnlsNumber)                                                         \
   X(int32_t, mInverseFilterIndex)                                                       \
   X(int32_t, mPulsesIndex)                                                              \
   X(bool, mControlPulses)
// The lengths Generate computed:
#define LSG_SIGNAL_RECORD_RESULTS(X)                                                       \
   X(int64_t, mBuffersLength)      /* samples */                                         \
   X(int64_t, mInverseFilterLength) /* samples */
#define LSG_SIGNAL_RECORD_FIELDS(X)                                                        \
   LSG_SIGNAL_RECORD_PARAMETERS(X) LSG_SIGNAL_RECORD_LAYOUT(X) LSG_SIGNAL_RECORD_RESULTS(X)

// What the engine derived from the record for the signal it wrote (its plan), samples.
struct LsgSignalDerived
{
   int64_t sweepSamples;        // Ns
   int64_t cycleSamples;        // Nc; the silence is Nc − Ns
   double samplesPerOctave;     // P
   bool pulses;                 // pulses were written
   int64_t pulseSamples;        // their length and first sample within each cycle
   int64_t pulseOffsetSamples;
};

// Plain data, so that a module and a host built apart agree on it; `size` is
// sizeof(LsgSignalRecord) of the sender.
struct LsgSignalRecord
{
   uint32_t size;
#define LSG_SIGNAL_RECORD_MEMBER(type, name) type name;
   LSG_SIGNAL_RECORD_FIELDS(LSG_SIGNAL_RECORD_MEMBER)
#undef LSG_SIGNAL_RECORD_MEMBER
   LsgSignalDerived derived;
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
