// LogSweepGenerator: the sweep signal engine. Owns the parameter record, the channel
// layout and one float buffer per output channel. The dialog writes the record, the
// effect calls Generate() once after OK and then copies blocks out with FillBlock().
#ifndef LOGSWGEN_H
#define LOGSWGEN_H

#include <cstdint>

// Sweep codes (values of mSweepType).
enum
{
   kLinearSweep = 0,
   kLogSweep = 1,
   kPinkSweep = 2
};

// Window codes (values of mFadeInWindow / mFadeOutWindow); the dialog's fade choices
// list kWindowLabels in this order, so a choice's position is its code.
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

// Dialog labels of the window codes, indexed by code.
extern const char *const kWindowLabels[kWindowCount];

// W(x): gain of window `code` at relative position x (0 = silent end, 1 = full level).
// Any code outside 0..8 gives 1 (no fade).
double WindowGain(int code, double x);

// g(n): fade gain of sample n of a sweep of ns samples. fadeIn / fadeOut are the fade
// lengths in samples (already truncated); a length of 0 or below switches that fade off.
double FadeGain(int64_t n, int64_t ns, double fadeIn, double fadeOut, int inWindow, int outWindow);

// Constants of one sweep, from the sample rate fs (Hz), the start and end frequencies
// f1, f2 (Hz) and the exact sweep length L = D × fs (samples, not rounded).
struct SweepConstants
{
   double w1, w2;   // start and end angular frequency, rad/sample: 2π f / fs
   double dw;       // w2 − w1
   double rho;      // w2 / w1
   double N;        // octaves swept: ln ρ / ln 2
   double P;        // samples per octave: L / N
   double K;        // phase scale of the logarithmic sweep: 2^−N × 2π × P / ln 2 × f2 / fs
};
SweepConstants SweepConstantsFor(double fs, double f1, double f2, double L);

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

   // Computes the lengths, allocates and fills every buffer. False (nothing allocated,
   // no field changed) for a record that cannot give a finite signal or does not fit.
   bool Generate();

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

   // Pieces of Generate: the sweeps and the inverse filter, block by block (false when
   // a sample would not be a finite float), the level of repetition j, and sin φ(n) by
   // the C library for records outside the range of the engine's own phase maths.
   bool SynthesizeSweeps(float **buffers, const SweepConstants &sc, double L, int64_t Ns,
                         int64_t Nc, int64_t R, int64_t M, int64_t buffersLength, double Fi,
                         double Fo) const;
   double RepetitionLevel(int64_t j) const;
   void StraightSine(int64_t first, int count, const SweepConstants &sc, double L, double *sine) const;
};

#endif
