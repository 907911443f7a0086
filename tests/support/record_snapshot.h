// A copy of every field of the engine's parameter record and channel layout, for the
// tests that check that something changed nothing (a refused Generate) or that the
// dialog wrote exactly the fields it should. Fields compare bitwise, so that a NaN
// field equals itself.
#ifndef LSG_TESTS_RECORD_SNAPSHOT_H
#define LSG_TESTS_RECORD_SNAPSHOT_H

#include "logswgen.h"

#include <cstdint>
#include <cstring>
#include <ostream>

struct RecordSnapshot
{
   double sampleRate, endFrequency, startFrequency, sweepDuration, amplitude, silenceDuration;
   int32_t repetitions;
   double fadeInDuration, fadeOutDuration;
   int32_t fadeInWindow, fadeOutWindow;
   double deltaL;
   int32_t channels, sweepChannels, inverseFilterIndex, pulsesIndex;
   int64_t buffersLength, inverseFilterLength;
   int32_t sweepType;
   bool controlPulses;

   explicit RecordSnapshot(const LogSweepGenerator &g)
   {
      std::memset(static_cast<void *>(this), 0, sizeof *this);   // padding too, for the bitwise comparison
      sampleRate = g.mSampleRate; endFrequency = g.mEndFrequency; startFrequency = g.mStartFrequency;
      sweepDuration = g.mSweepDuration; amplitude = g.mAmplitude; silenceDuration = g.mSilenceDuration;
      repetitions = g.mRepetitions; fadeInDuration = g.mFadeInDuration;
      fadeOutDuration = g.mFadeOutDuration; fadeInWindow = g.mFadeInWindow;
      fadeOutWindow = g.mFadeOutWindow; deltaL = g.mDeltaL; channels = g.mChannelsNumber;
      sweepChannels = g.mSweepChnlsNumber; inverseFilterIndex = g.mInverseFilterIndex;
      pulsesIndex = g.mPulsesIndex; buffersLength = g.mBuffersLength;
      inverseFilterLength = g.mInverseFilterLength; sweepType = g.mSweepType;
      controlPulses = g.mControlPulses;
   }

   bool operator==(const RecordSnapshot &o) const { return std::memcmp(this, &o, sizeof *this) == 0; }
   bool operator!=(const RecordSnapshot &o) const { return !(*this == o); }
};

inline void PrintTo(const RecordSnapshot &r, std::ostream *os)
{
   *os << "{rate " << r.sampleRate << " Hz, f " << r.startFrequency << ".." << r.endFrequency
       << " Hz, sweep " << r.sweepDuration << " s, amp " << r.amplitude << ", silence "
       << r.silenceDuration << " s, reps " << r.repetitions << ", fades " << r.fadeInDuration
       << "/" << r.fadeOutDuration << " s windows " << r.fadeInWindow << "/" << r.fadeOutWindow
       << ", dL " << r.deltaL << " dB, channels " << r.channels << " (sweep " << r.sweepChannels
       << ", inverse " << r.inverseFilterIndex << ", pulses " << r.pulsesIndex << "/"
       << r.controlPulses << "), lengths " << r.buffersLength << "/" << r.inverseFilterLength
       << ", type " << r.sweepType << "}";
}

#endif
