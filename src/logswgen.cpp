// Sweep signal engine: parameter record, channel layout, buffers and synthesis.

#include "logswgen.h"
#include "sweepmath.h"

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstddef>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
const double kTwoPi = 6.283185307179586;
const double kLn2 = 0.6931471805599453;
const double kEMinusOne = 1.718281828459045;
const double kPulseSeconds = 0.007;   // length of one control pulse, s

// 2^63 as a double: the first value that no signed 64-bit length can hold.
const double kInt64LimitSamples = 9223372036854775808.0;

// Real length x (samples) rounded half up, as a signed 64-bit count. False when the
// result would not fit (too large, or not a number).
bool RoundHalfUp(double x, int64_t &out)
{
   double v = x + 0.5;
   if (!(v > -kInt64LimitSamples && v < kInt64LimitSamples))
      return false;
   out = (int64_t)v;   // truncation toward zero
   return true;
}

bool IsFinite(double x)
{
   return std::isfinite(x);
}

// The float that a sample of value x is stored as is finite.
bool StoresFinite(double x)
{
   return std::fabs((float)x) <= std::numeric_limits<float>::max();
}

// Largest |x[k]|, or NaN if any x[k] is NaN.
double PeakOf(const double *x, int count)
{
   double peak = 0.0;
   for (int k = 0; k < count; ++k)
   {
      const double a = std::fabs(x[k]);
      if (!(a <= peak))
         peak = a;
      if (a != a)
         return a;
   }
   return peak;
}

bool StoresFiniteAll(const double *x, int count)
{
   return StoresFinite(PeakOf(x, count));
}
} // namespace

const char *const kWindowLabels[kWindowCount] = {
   "Rectangular", "Hamming", "Hann", "1/4 Sine", "Linear",
   "Gaussian", "Blackmann", "Black/Harris", "Log",
};
static_assert(sizeof(kWindowLabels) / sizeof(kWindowLabels[0]) == kWindowCount,
              "one label per window code");

// The windows use the engine's own sine, cosine, exp and log (sweepmath), so that the
// gains are the same bits in every build. Cosines of πx are taken as cos(2π × x/2).
// Near x = 0 the Hann and Blackman cosine sums cancel; there u = sin²(πx/2) keeps the
// relative accuracy (1 − cos πx = 2u, cos 2πx = 1 − 8u + 8u²).
double WindowGain(int code, double x)
{
   using namespace sweepmath;
   switch (code)
   {
   case kHammingWindow:
      return 0.53836 - 0.46164 * CosTurns(0.5 * x);
   case kHannWindow:
   {
      // The cosine form rounds like the window's definition; below 2^-24 its
      // cancellation would cost float accuracy, and sin²(πx/2) takes over.
      const double w = 0.5 * (1.0 - CosTurns(0.5 * x));
      if (w >= 5.9604644775390625e-08)
         return w;
      const double s = SinTurns(0.25 * x);
      return s * s;
   }
   case kQuarterSineWindow:
      return SinTurns(0.25 * x);
   case kLinearWindow:
      return x;
   case kGaussianWindow:
   {
      // Centred on the full-level end, standard deviation 1/4.5 of the fade.
      double t = 4.5 * (x - 1.0);
      return Exp(-0.5 * (t * t));
   }
   case kBlackmanWindow:
   {
      // 0.42 − 0.5 cos πx + 0.08 cos 2πx = (0.42 − 0.5 + 0.08) + 0.36 u + 0.64 u²,
      // and the constant term is 0.
      const double s = SinTurns(0.25 * x);
      const double u = s * s;
      return 0.36 * u + 0.64 * (u * u);
   }
   case kBlackmanHarrisWindow:
      return 0.3635819 - 0.4891775 * CosTurns(0.5 * x) + 0.1365995 * CosTurns(x)
             - 0.0106411 * CosTurns(1.5 * x);
   case kLogWindow:
      return Log1p(kEMinusOne * (x * x));
   case kRectangularWindow:
   default:
      return 1.0;
   }
}

double FadeGain(int64_t n, int64_t ns, double fadeIn, double fadeOut, int inWindow, int outWindow)
{
   double gIn = 1.0;
   double gOut = 1.0;
   if ((double)n < fadeIn)
      gIn = WindowGain(inWindow, (double)n / fadeIn);
   if ((double)n > (double)ns - fadeOut)
      gOut = WindowGain(outWindow, (double)(ns - n) / fadeOut);
   return gIn * gOut;
}

SweepConstants SweepConstantsFor(double fs, double f1, double f2, double L)
{
   SweepConstants k;
   k.w1 = kTwoPi * f1 / fs;
   k.w2 = kTwoPi * f2 / fs;
   k.dw = k.w2 - k.w1;
   k.rho = k.w2 / k.w1;
   // The engine's own log and exp2, not the C library's: the constants, and with
   // them every sample, are then the same bits in the 32-bit and the 64-bit build.
   k.N = sweepmath::Log(k.rho) / kLn2;
   k.P = L / k.N;
   k.K = sweepmath::Exp2(-k.N) * kTwoPi * k.P / kLn2 * f2 / fs;
   return k;
}

LogSweepGenerator::LogSweepGenerator()
   : mSampleRate(48000.0),
     mEndFrequency(22000.0),
     mStartFrequency(22.0),
     mSweepDuration(10.0),
     mAmplitude(1.0),
     mSilenceDuration(8.0),
     mRepetitions(1),
     mFadeInDuration(0.1),
     mFadeOutDuration(0.1),
     mFadeInWindow(kHannWindow),
     mFadeOutWindow(kHannWindow),
     mDeltaL(0.0),
     mChannelsNumber(2),
     mSweepChnlsNumber(1),
     mInverseFilterIndex(1),
     mPulsesIndex(-1),
     mDataBuffers(nullptr),
     mBuffersLength(0),
     mInverseFilterLength(0),
     mSweepType(kLogSweep),
     mControlPulses(false)
{
}

LogSweepGenerator::~LogSweepGenerator()
{
   DeleteDataBuffers();
}

void LogSweepGenerator::SetSweepChnlsNumber(int n)
{
   mSweepChnlsNumber = n;
   mInverseFilterIndex = n;
   if (mControlPulses)
   {
      mPulsesIndex = n + 1;
      mChannelsNumber = n + 2;
   }
   else
   {
      mChannelsNumber = n + 1;
   }
}

void LogSweepGenerator::SetControlPulses(bool on)
{
   if (!mControlPulses && on)
   {
      mChannelsNumber += 1;
      mPulsesIndex = mInverseFilterIndex + 1;
   }
   else if (mControlPulses && !on)
   {
      mChannelsNumber -= 1;
      mPulsesIndex = -1;
   }
   mControlPulses = on;
}

void LogSweepGenerator::SetBuffersLength(int64_t length, bool, int)
{
   mBuffersLength = length;
}

float **LogSweepGenerator::AllocateBuffers(int64_t buffersLength, int64_t inverseFilterLength) const
{
   if (mChannelsNumber <= 0 || buffersLength < 0 || inverseFilterLength < 0)
      return nullptr;

   // Every size is checked against the address space before anything is allocated:
   // on the 32-bit build size_t holds only 4 GiB.
   const uint64_t maxBytes = (uint64_t)std::numeric_limits<ptrdiff_t>::max();
   const uint64_t channels = (uint64_t)mChannelsNumber;
   if (channels > maxBytes / sizeof(float *))
      return nullptr;
   uint64_t totalBytes = channels * sizeof(float *);
   for (int32_t c = 0; c < mChannelsNumber; ++c)
   {
      uint64_t len = (uint64_t)(c == mInverseFilterIndex ? inverseFilterLength : buffersLength);
      if (len > maxBytes / sizeof(float))
         return nullptr;
      uint64_t bytes = len * sizeof(float);
      if (bytes > maxBytes - totalBytes)
         return nullptr;
      totalBytes += bytes;
   }

   float **buffers = (float **)std::calloc((size_t)channels, sizeof(float *));
   if (!buffers)
      return nullptr;
   for (int32_t c = 0; c < mChannelsNumber; ++c)
   {
      int64_t len = (c == mInverseFilterIndex) ? inverseFilterLength : buffersLength;
      // calloc gives zeroed samples; one extra element keeps an empty buffer non-null.
      buffers[c] = (float *)std::calloc((size_t)len + 1, sizeof(float));
      if (!buffers[c])
      {
         for (int32_t k = 0; k < c; ++k)
            std::free(buffers[k]);
         std::free(buffers);
         return nullptr;
      }
   }
   return buffers;
}

void LogSweepGenerator::FreeBuffers(float **buffers) const
{
   if (!buffers)
      return;
   for (int32_t c = 0; c < mChannelsNumber; ++c)
      std::free(buffers[c]);
   std::free(buffers);
}

void LogSweepGenerator::InitDataBuffers()
{
   DeleteDataBuffers();
   mDataBuffers = AllocateBuffers(mBuffersLength, mInverseFilterLength);
}

bool LogSweepGenerator::InitBuffers(int index)
{
   if (mBuffersLength == 0)
      return false;
   if (!mDataBuffers || index < 0 || index >= mChannelsNumber || mBuffersLength < 0
       || (uint64_t)mBuffersLength >= (uint64_t)std::numeric_limits<ptrdiff_t>::max() / sizeof(float))
      return false;
   float *fresh = (float *)std::malloc((size_t)mBuffersLength * sizeof(float));
   if (!fresh)
      return false;
   std::free(mDataBuffers[index]);
   mDataBuffers[index] = fresh;
   return true;
}

void LogSweepGenerator::DeleteDataBuffers()
{
   FreeBuffers(mDataBuffers);
   mDataBuffers = nullptr;
}

void LogSweepGenerator::FillBlock(float *dst, int64_t count, int64_t start, int channel)
{
   if (count <= 0)
      return;
   std::memcpy(dst, mDataBuffers[channel] + start, (size_t)count * sizeof(float));
}

bool LogSweepGenerator::Generate()
{
   const double fs = mSampleRate;
   const double f1 = mStartFrequency;
   const double f2 = mEndFrequency;
   const double D = mSweepDuration;
   const double S = mSilenceDuration;
   const int64_t R = mRepetitions;
   const int64_t M = mSweepChnlsNumber;

   // 1. Rejection. A duration of exactly 0 has always been refused; the other tests
   //    refuse records whose lengths are negative or do not fit, and records for which
   //    the formulas give no finite signal.
   if (D == 0.0)
      return false;
   if (!IsFinite(fs) || !(fs > 0.0) || !IsFinite(f1) || !IsFinite(f2) || !IsFinite(D)
       || !IsFinite(S) || !IsFinite(mAmplitude) || !IsFinite(mDeltaL)
       || !IsFinite(mFadeInDuration) || !IsFinite(mFadeOutDuration))
      return false;
   if (D < 0.0 || R < 0 || M < 0)
      return false;
   // The layout must be the one the two setters keep.
   if (mInverseFilterIndex != M || mChannelsNumber != M + (mControlPulses ? 2 : 1)
       || mPulsesIndex != (mControlPulses ? M + 1 : -1))
      return false;
   if (mSweepType == kLogSweep && (!(f1 > 0.0) || !(f2 > 0.0) || f1 == f2))
      return false;
   if (mSweepType == kPinkSweep && (!(f1 > 0.0) || !(f2 > 0.0)))
      return false;

   // 2. Lengths (samples).
   const double L = D * fs;
   int64_t Ns = 0;
   int64_t Nc = 0;
   if (!RoundHalfUp(L, Ns) || !RoundHalfUp((D + S) * fs, Nc))
      return false;
   if (Ns < 0 || Nc < 0)
      return false;
   const int64_t Nq = Nc - Ns;
   int64_t sectionCycles = 0;   // M × R, cycles in the whole output
   int64_t buffersLength = 0;
   if (__builtin_mul_overflow(M, R, &sectionCycles)
       || __builtin_mul_overflow(Nc, sectionCycles, &buffersLength))
      return false;
   // Fade lengths are truncated, not rounded; kept as whole-valued doubles so that a
   // fade longer than any buffer needs no integer conversion.
   const double Fi = std::trunc(mFadeInDuration * fs);
   const double Fo = std::trunc(mFadeOutDuration * fs);

   float **buffers = AllocateBuffers(buffersLength, Ns);
   if (!buffers)
      return false;

   // 3. Sweep constants.
   const SweepConstants sc = SweepConstantsFor(fs, f1, f2, L);

   // Without repetitions every buffer stays zero; an unknown sweep type has silent
   // sweeps and inverse filter, but its pulses are still written.
   const bool sweepKnown = mSweepType == kLinearSweep || mSweepType == kLogSweep || mSweepType == kPinkSweep;
   if (R > 0 && sweepKnown && Ns > 0
       && !SynthesizeSweeps(buffers, sc, L, Ns, Nc, R, M, buffersLength, Fi, Fo))
   {
      FreeBuffers(buffers);
      return false;
   }

   if (R > 0 && mControlPulses && buffersLength > 0)
   {
      // 5. Pulse constants: 7 ms rounded up to whole samples; nominal start one fifth
      //    of the way into the silence, or the end of the cycle if it does not fit.
      //    A pulse longer than all R cycles (an absurd rate) covers all of them, as
      //    R × Nc + 1 samples would: the length is capped there, so that it always
      //    fits in 64 bits (buffersLength > 0 means M ≥ 1, so R × Nc fits).
      const double pulseSamples = std::ceil(kPulseSeconds * fs);
      const int64_t Lp = pulseSamples > (double)(R * Nc) ? R * Nc + 1 : (int64_t)pulseSamples;
      const int64_t p0 = Ns + Nq / 5;
      int64_t spanStart = p0;
      if (p0 + Lp > Nc || Nq < Lp)
         spanStart = Nc - Lp;
      float *pulses = buffers[mPulsesIndex];
      // Spans end at increasing indices; where a pulse is longer than its cycle, the
      // part already set by an earlier cycle is not written again.
      int64_t setUpTo = 0;   // pulses[0 … setUpTo − 1] hold what earlier cycles stored
      for (int64_t j = 0; j < R; ++j)
      {
         const int64_t base = j * Nc;
         int64_t first = base + spanStart;
         int64_t last = base + spanStart + Lp;   // one past the end
         if (first < setUpTo)
            first = setUpTo;
         if (last > buffersLength)
            last = buffersLength;
         for (int64_t k = first; k < last; ++k)
            pulses[k] = 1.0f;
         if (last > setUpTo)
            setUpTo = last;
      }
   }

   DeleteDataBuffers();
   mDataBuffers = buffers;
   mBuffersLength = buffersLength;
   mInverseFilterLength = Ns;
   return true;
}

// Level A_j = mAmplitude × 10^(j × mDeltaL / 20), with 10^y = 2^(y × log2 10) and
// the product carried with its rounding error.
double LogSweepGenerator::RepetitionLevel(int64_t j) const
{
   const double y = (double)j * mDeltaL / 20.0;
   const double kLog2TenHi = 3.321928094887362, kLog2TenLo = 1.661617516973592e-16;
   const double p = y * kLog2TenHi;
   if (!(std::fabs(p) < 2000.0))
      return mAmplitude * sweepmath::Exp2(p);
   // Exact product y × kLog2TenHi = p + e (Dekker), 2^27 + 1 splits into 26-bit halves.
   const double kSplit = 134217729.0;
   double t = kSplit * y, yh = t - (t - y), yl = y - yh;
   t = kSplit * kLog2TenHi;
   double ch = t - (t - kLog2TenHi), cl = kLog2TenHi - ch;
   const double e = ((yh * ch - p) + yh * cl + yl * ch) + yl * cl;
   return mAmplitude * sweepmath::Exp2(p, e + y * kLog2TenLo);
}

// Step 6 of Generate, block by block: sin φ(n) and the unit sweep u(n) = g(n) × sin φ
// (÷ √r for pink) are computed once per block of samples, the inverse filter stored
// from them, and u scaled by A_j into every repetition of every sweep channel. The
// working set is a few blocks of doubles, whatever the sweep length. False (after
// nothing but buffer writes) when a sample would not be a finite float.
bool LogSweepGenerator::SynthesizeSweeps(float **buffers, const SweepConstants &sc, double L,
                                         int64_t Ns, int64_t Nc, int64_t R, int64_t M,
                                         int64_t buffersLength, double Fi, double Fo) const
{
   const int kBlock = sweepmath::SweepPhase::kBlockSamples;
   const double w1 = sc.w1, dw = sc.dw, N = sc.N;
   const double sqrtRho = std::sqrt(sc.rho);
   sweepmath::SweepPhase phase;
   const bool exact = phase.Init(mSweepType, mSampleRate, mStartFrequency, mEndFrequency, L, Ns);
   // Inverse filter of the logarithmic sweep: 2^(−N (L − n − 1) / L) = C × 2^(n/P),
   // C = 2^(−N (L − 1) / L), sharing 2^(n/P) with the phase.
   const double envelopeStart = sweepmath::Exp2(-N * (L - 1.0) / L);

   std::vector<double> sine((size_t)kBlock), unit((size_t)kBlock), octave((size_t)kBlock);
   std::vector<double> inverseBlock((size_t)kBlock);

   // Bounds of |u| and |v| over the whole sweep (sin ≤ 1, every fade gain ≤ 1, the
   // envelopes at their ends), with a margin for rounding. When A_j × bound is a
   // finite float for every checked repetition, no block has to be scanned; otherwise
   // every block is (and always with the C library's sine, which may give NaN).
   // Without a sweep channel only the first repetition's samples are checked.
   const int64_t checkedRepetitions = (M == 0) ? 1 : R;
   const double kMargin = 1.0 + 1.0 / 1048576.0;
   double unitBound = kMargin, inverseBound = kMargin;
   if (mSweepType == kLogSweep)
   {
      const double endEnvelope = sweepmath::Exp2(-N * (L - (double)Ns) / L);
      inverseBound = kMargin * (envelopeStart > endEnvelope ? envelopeStart : endEnvelope);
   }
   else if (mSweepType == kPinkSweep)
   {
      unitBound = kMargin / (sc.rho < 1.0 ? sqrtRho : 1.0);
      inverseBound = kMargin * (sc.rho > 1.0 ? 1.0 : 1.0 / sqrtRho);
      // The envelopes stay within these bounds only while ρ itself is a finite,
      // non-zero number: a start frequency near the smallest double makes ω2 / ω1
      // overflow, and √r / √ρ is then inf / inf. Such a record is scanned.
      if (!(std::isfinite(sqrtRho) && sqrtRho > 0.0))
         unitBound = inverseBound = std::numeric_limits<double>::infinity();
   }
   // A_j = A × 10^(j ΔL / 20) is monotonic in j, so its largest magnitude is that of
   // the first or the last checked repetition: the checks cost two levels, not R.
   const double firstLevel = RepetitionLevel(0);
   const double lastLevel = RepetitionLevel(checkedRepetitions - 1);
   const double largestLevel = std::fabs(firstLevel) > std::fabs(lastLevel) ? std::fabs(firstLevel)
                                                                              : std::fabs(lastLevel);
   const bool boundsHold = exact && StoresFinite(inverseBound) && StoresFinite(largestLevel * unitBound);
   float *inverse = buffers[mInverseFilterIndex];
   // Cycle j < R − 1 keeps only its first Nc samples: from there on cycle j + 1 writes
   // the same indices (a sweep longer than its cycle), and the later cycle wins.
   const int64_t overlapLimit = Ns < Nc ? Ns : Nc;

   for (int64_t b = 0; b < Ns; b += kBlock)
   {
      const int count = (int)(Ns - b < kBlock ? Ns - b : kBlock);
      if (exact)
         phase.Block(b, count, sine.data(), octave.data());
      else
         StraightSine(b, count, sc, L, sine.data());

      // Unit sweep u and inverse filter v of this block. For the linear and the
      // logarithmic sweep u is sin φ itself (the fades below scale it in place, after
      // v has been taken), for the linear one v is too.
      double *u = sine.data(), *v = sine.data();
      const double *sn = sine.data(), *oct = octave.data();
      switch (mSweepType)
      {
      case kLinearSweep:
         break;
      case kLogSweep:
         v = inverseBlock.data();
         if (exact)
            for (int k = 0; k < count; ++k)
               v[k] = sn[k] * (envelopeStart * oct[k]);
         else
            for (int k = 0; k < count; ++k)
            {
               const double x = (double)(b + k);
               v[k] = sn[k] * std::pow(2.0, -N * (L - x - 1.0) / L);
            }
         break;
      case kPinkSweep:
         u = unit.data();
         v = inverseBlock.data();
         for (int k = 0; k < count; ++k)
         {
            const double x = (double)b + (double)k;
            const double root = std::sqrt((w1 + dw * x / L) / w1);   // √r
            u[k] = sn[k] / root;
            v[k] = sn[k] * root / sqrtRho;
         }
         break;
      }
      // Inverse filter: sweep sample n goes to index Ns − 1 − n.
      float *reversed = inverse + (Ns - b - count);
      for (int k = 0; k < count; ++k)
         reversed[count - 1 - k] = (float)v[k];
      if (!boundsHold && !StoresFiniteAll(v, count))
         return false;

      // Fade gains, evaluated only inside the two regions (n < Fi, n > Ns − Fo).
      const int64_t end = b + count;
      int64_t inEnd = b;
      if (Fi > (double)b)
         inEnd = Fi >= (double)end ? end : (int64_t)Fi;
      int64_t outStart = end;
      const double outAfter = (double)Ns - Fo;   // the region is n > Ns − Fo
      if (outAfter < (double)end)
         outStart = outAfter < (double)b ? b : (int64_t)outAfter + 1;
      if (outStart < inEnd)
         outStart = inEnd;
      for (int64_t n = b; n < inEnd; ++n)
         u[n - b] *= FadeGain(n, Ns, Fi, Fo, mFadeInWindow, mFadeOutWindow);
      for (int64_t n = outStart; n < end; ++n)
         u[n - b] *= FadeGain(n, Ns, Fi, Fo, mFadeInWindow, mFadeOutWindow);

      // Largest |u| of the block, or a bound of it; A_j × u is monotonic in |u|, so
      // its float is finite for every sample exactly when it is for the largest.
      const double peak = boundsHold ? unitBound : PeakOf(u, count);

      if (!StoresFinite(largestLevel * peak) || peak != peak)
         return false;
      // Only repetitions that store something in this block are visited: past the
      // first Nc samples of a sweep only the last repetition does (the others are
      // overwritten there), so the work follows the samples stored, not R.
      const int64_t firstStoring = (b < overlapLimit) ? 0 : R - 1;
      for (int64_t j = firstStoring; j < R && M > 0; ++j)
      {
         const double A = RepetitionLevel(j);
         const int64_t cycleLimit = (j + 1 < R) ? overlapLimit : Ns;
         for (int64_t c = 0; c < M; ++c)
         {
            const int64_t base = c * R * Nc + j * Nc;   // index of sample 0 of this sweep
            int64_t last = cycleLimit < end ? cycleLimit : end;
            if (last > buffersLength - base)
               last = buffersLength - base;
            if (last <= b)
               continue;
            float *dst = buffers[c] + base + b;
            const int stored = (int)(last - b);
            for (int k = 0; k < stored; ++k)
               dst[k] = (float)(A * u[k]);
         }
      }
   }
   return true;
}

// sin φ(n) with the C library, for records whose phases lie beyond the range of the
// engine's own reduction (above 2^40 turns or 900 octaves: far above the Nyquist
// frequency or beyond any audio use). Such records are not bit-identical between builds.
void LogSweepGenerator::StraightSine(int64_t first, int count, const SweepConstants &sc,
                                     double L, double *sine) const
{
   for (int k = 0; k < count; ++k)
   {
      const double x = (double)(first + k);
      const double phi = mSweepType == kLogSweep ? sc.K * (std::pow(2.0, x / sc.P) - 1.0)
                                                 : x * (sc.w1 + 0.5 * sc.dw * x / L);
      sine[(size_t)k] = std::sin(phi);
   }
}
