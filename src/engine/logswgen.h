// LogSweepGenerator: the sweep signal engine. Owns the parameter record, the channel
// layout and one float buffer per output channel. The dialog writes the record, the
// effect calls Generate() once after OK and then copies blocks out with FillBlock().
#ifndef LOGSWGEN_H
#define LOGSWGEN_H

#include "sweepmath.h"

#include <cstdint>

// Sweep codes (values of mSweepType).
enum
{
   kLinearSweep = 0,
   kLogSweep = 1,
   kPinkSweep = 2
};

// Window codes (values of mFadeInWindow / mFadeOutWindow); the dialog's fade choices
// list the windows in this order, so a choice's position is its code.
enum
{
   kRectangularWindow = 0,
   kHammingWindow,
   kHannWindow,
   kQuarterSineWindow,
   kLinearWindow,
   kGaussianWindow,
   kBlackmanWindow,
   kBlackmanHarrisWindow,
   kLogWindow,
   kWindowCount
};

// W(x): gain of window `code` at relative position x (0 = silent end, 1 = full level).
// Any code outside 0..8 gives 1 (no fade).
double WindowGain(int code, double x);

// g(n): fade gain of sample n of a sweep of ns samples. fadeIn / fadeOut are the fade
// lengths in samples (already truncated); a length of 0 or below switches that fade off.
double FadeGain(int64_t n, int64_t ns, double fadeIn, double fadeOut, int inWindow, int outWindow);

// Samples of a channel: the inverse filter has the sweep's length, every other channel
// (the sweep channels and the pulses) the length of the whole output.
inline int64_t ChannelLength(int channel, int inverseFilterIndex, int64_t buffersLength,
                             int64_t inverseFilterLength)
{
   return channel == inverseFilterIndex ? inverseFilterLength : buffersLength;
}

// Why Generate() refuses a record: the first rule it breaks, in the order of the checks.
enum class Refusal
{
   kNone,                 // accepted
   kZeroSweepDuration,    // the sweep duration is exactly 0 s
   kNotFinite,            // a rate, frequency, duration, amplitude or level step is inf or NaN
   kRateNotPositive,      // the sample rate is 0 Hz or below
   kNegativeCount,        // a negative sweep duration, repetition count or sweep channel count
   kLayout,               // channel count or indices not as the two setters keep them
   kFrequencies,          // logarithmic: f1, f2 > 0 Hz and f1 ≠ f2; pink: f1, f2 > 0 Hz
   kLengthBeyondCount,    // the sweep or the cycle, in samples, beyond a signed 64-bit count
   kNegativeCycle,        // silence so negative that a cycle has fewer than 0 samples
   kBuffersBeyondCount,   // cycles × repetitions × sweep channels beyond a 64-bit count
   kBuffersUnavailable,   // the buffers do not fit the address space or cannot be allocated
   kSampleNotFinite       // some sample would not be a finite float
};

// Everything Generate() derives from the record before it touches a buffer: the lengths
// (samples), the fades, the sweep constants, the bounds that show every sample finite
// without scanning, the pulses, or the reason the record is refused.
struct GenerationPlan
{
   Refusal refusal = Refusal::kNone;   // only kNone, or a rule checked before allocating

   double sweepLength = 0;        // L = D × fs, not rounded
   int64_t sweepSamples = 0;      // Ns = L rounded half up: a sweep and the inverse filter
   int64_t cycleSamples = 0;      // Nc = (D + S) × fs rounded half up: sweep and silence
   int64_t buffersLength = 0;     // Nc × R × M: every sweep channel and the pulses
   // Fade lengths, samples: fade duration × fs truncated, kept as whole-valued doubles so
   // that a fade longer than any buffer needs no integer conversion.
   double fadeInSamples = 0, fadeOutSamples = 0;

   // Sweeps and inverse filter are written only with repetitions, a known sweep type and
   // at least one sample; an unknown type gives silence (its pulses are still written).
   bool writesSweeps = false;
   sweepmath::SweepConstants sweep;
   bool phaseExact = false;          // the engine's own phase maths covers every sample
   double inverseEnvelopeStart = 0;  // logarithmic: C = 2^(−N (L − 1) / L)
   // Bounds of |u| (unit sweep) and |v| (inverse filter) over the whole sweep, with a
   // margin for rounding, and the largest |A_j| of the checked repetitions. When they
   // hold, no block has to be scanned for samples that are not finite floats.
   double unitBound = 0, inverseBound = 0, largestLevel = 0;
   bool boundsHold = false;

   // Control pulses: written with repetitions, pulses on and a non-empty output.
   bool writesPulses = false;
   int64_t pulseSamples = 0;      // Lp: 7 ms rounded up (capped at R × Nc + 1)
   int64_t pulseStart = 0;        // first pulse sample within its cycle
};

class LogSweepGenerator
{
public:
   LogSweepGenerator();
   ~LogSweepGenerator();

   // Channel layout: the only way to change fields 13-16 and 21.
   void SetSweepChnlsNumber(int n);
   void SetControlPulses(bool on);

   void SetBuffersLength(int64_t length, bool unused1, int unused2);

   // Buffer management. InitDataBuffers makes zeroed buffers for the current layout and
   // lengths; when they cannot be allocated the engine is left holding no buffers.
   void InitDataBuffers();
   bool InitBuffers(int index);
   void DeleteDataBuffers();

   // Copies `count` samples of `channel` from sample `start` into dst.
   void FillBlock(float *dst, int64_t count, int64_t start, int channel);

   // Samples held for `channel` under the current layout and lengths.
   int64_t ChannelLength(int channel) const;

   // Plans, allocates and fills every buffer. False (nothing allocated, no field changed)
   // for a record that cannot give a finite signal or does not fit; LastRefusal() then
   // tells which rule it broke (kNone after a true result).
   bool Generate();

   // What Generate() would derive from the current record; for tests and diagnostics.
   GenerationPlan Plan() const;
   Refusal LastRefusal() const { return mLastRefusal; }

   // Parameter record, in declaration order. Durations in seconds, frequencies in Hz.
   double mSampleRate;
   double mEndFrequency;
   double mStartFrequency;
   double mSweepDuration;
   double mAmplitude;
   double mSilenceDuration;
   int32_t mRepetitions;
   double mFadeInDuration;
   double mFadeOutDuration;
   int32_t mFadeInWindow;
   int32_t mFadeOutWindow;
   double mDeltaL;            // dB per repetition
   int32_t mChannelsNumber;
   int32_t mSweepChnlsNumber;
   int32_t mInverseFilterIndex;
   int32_t mPulsesIndex;
   float **mDataBuffers;      // mChannelsNumber owned arrays, or null
   int64_t mBuffersLength;    // samples of every sweep channel and of the pulses channel
   int64_t mInverseFilterLength;
   int32_t mSweepType;
   bool mControlPulses;

private:
   LogSweepGenerator(const LogSweepGenerator &);
   LogSweepGenerator &operator=(const LogSweepGenerator &);

   // Allocates zeroed buffers for the current layout with the given lengths; null when
   // the sizes do not fit the address space or an allocation fails (nothing is kept).
   float **AllocateBuffers(int64_t buffersLength, int64_t inverseFilterLength) const;
   void FreeBuffers(float **buffers) const;

   // Parts of Plan(): the bounds of a sweep that is written, the pulse span.
   void PlanSweepBounds(GenerationPlan &plan) const;
   void PlanPulses(GenerationPlan &plan) const;

   // Steps of Generate after the plan. The sweeps and the inverse filter share one pass
   // over the sweep's blocks, since both are made from the same sin φ(n): false (after
   // nothing but buffer writes) when a sample would not be a finite float.
   bool SynthesizeSweeps(float **buffers, const GenerationPlan &plan) const;
   // u (unit sweep) and v (inverse filter) of one block from its sin φ(n): each is
   // either sin φ itself or written into its own block, and u and v point there.
   void BlockEnvelopes(const GenerationPlan &plan, int64_t first, int count, double *sine,
                       const double *octaveGain, double *unitBlock, double *inverseBlock, double *&u,
                       const double *&v) const;
   // u × g(n) in place, for the samples of the block inside the fades.
   void ApplyFades(const GenerationPlan &plan, int64_t first, int count, double *u) const;
   // A_j × u into every repetition j and sweep channel that stores samples of this block.
   void StoreRepetitions(float **buffers, const GenerationPlan &plan, int64_t first, int count,
                         const double *unit) const;
   void WritePulses(float **buffers, const GenerationPlan &plan) const;
   // A_j = mAmplitude × 10^(j × mDeltaL / 20), the level of repetition j.
   double RepetitionLevel(int64_t j) const;
   // sin φ(n) by the C library, for records outside the range of the engine's own
   // phase maths.
   void CLibrarySine(const sweepmath::SweepConstants &sc, int64_t first, int count, double *sine) const;

   Refusal mLastRefusal = Refusal::kNone;
};

#endif
