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
      uint64_t len = (uint64_t)::ChannelLength(c, mInverseFilterIndex, buffersLength, inverseFilterLength);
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
      const int64_t len = ::ChannelLength(c, mInverseFilterIndex, buffersLength, inverseFilterLength);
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

int64_t LogSweepGenerator::ChannelLength(int channel) const
{
   return ::ChannelLength(channel, mInverseFilterIndex, mBuffersLength, mInverseFilterLength);
}

GenerationPlan LogSweepGenerator::Plan() const
{
   GenerationPlan plan;
   const double fs = mSampleRate;
   const double f1 = mStartFrequency;
   const double f2 = mEndFrequency;
   const double D = mSweepDuration;
   const double S = mSilenceDuration;
   const int64_t R = mRepetitions;
   const int64_t M = mSweepChnlsNumber;
   auto refuse = [&plan](Refusal why) {
      plan.refusal = why;
      return plan;
   };

   // Rejection. A duration of exactly 0 has always been refused; the other rules refuse
   // records whose lengths are negative or do not fit, and records for which the
   // formulas give no finite signal.
   if (D == 0.0)
      return refuse(Refusal::kZeroSweepDuration);
   if (!IsFinite(fs) || !IsFinite(f1) || !IsFinite(f2) || !IsFinite(D) || !IsFinite(S)
       || !IsFinite(mAmplitude) || !IsFinite(mDeltaL) || !IsFinite(mFadeInDuration)
       || !IsFinite(mFadeOutDuration))
      return refuse(Refusal::kNotFinite);
   if (!(fs > 0.0))
      return refuse(Refusal::kRateNotPositive);
   if (D < 0.0 || R < 0 || M < 0)
      return refuse(Refusal::kNegativeCount);
   if (mInverseFilterIndex != M || mChannelsNumber != M + (mControlPulses ? 2 : 1)
       || mPulsesIndex != (mControlPulses ? M + 1 : -1))
      return refuse(Refusal::kLayout);
   if (mSweepType == kLogSweep && (!(f1 > 0.0) || !(f2 > 0.0) || f1 == f2))
      return refuse(Refusal::kFrequencies);
   if (mSweepType == kPinkSweep && (!(f1 > 0.0) || !(f2 > 0.0)))
      return refuse(Refusal::kFrequencies);

   // Lengths (samples).
   const double L = D * fs;
   int64_t Ns = 0;
   int64_t Nc = 0;
   if (!RoundHalfUp(L, Ns) || !RoundHalfUp((D + S) * fs, Nc))
      return refuse(Refusal::kLengthBeyondCount);
   if (Ns < 0 || Nc < 0)
      return refuse(Refusal::kNegativeCycle);
   int64_t sectionCycles = 0;   // M × R, cycles in the whole output
   int64_t buffersLength = 0;
   if (__builtin_mul_overflow(M, R, &sectionCycles)
       || __builtin_mul_overflow(Nc, sectionCycles, &buffersLength))
      return refuse(Refusal::kBuffersBeyondCount);
   plan.sweepLength = L;
   plan.sweepSamples = Ns;
   plan.cycleSamples = Nc;
   plan.buffersLength = buffersLength;
   plan.fadeInSamples = std::trunc(mFadeInDuration * fs);
   plan.fadeOutSamples = std::trunc(mFadeOutDuration * fs);

   plan.sweep = sweepmath::SweepConstantsFor(mSweepType == kLogSweep, fs, f1, f2, L);
   const bool sweepKnown = mSweepType == kLinearSweep || mSweepType == kLogSweep || mSweepType == kPinkSweep;
   plan.writesSweeps = R > 0 && sweepKnown && Ns > 0;
   if (plan.writesSweeps)
      PlanSweepBounds(plan);
   plan.writesPulses = R > 0 && mControlPulses && buffersLength > 0;
   if (plan.writesPulses)
      PlanPulses(plan);
   return plan;
}

// The finite-sample bounds of a sweep that is written (see GenerationPlan).
void LogSweepGenerator::PlanSweepBounds(GenerationPlan &plan) const
{
   const sweepmath::SweepConstants &sc = plan.sweep;
   const double L = plan.sweepLength;
   const int64_t Ns = plan.sweepSamples;
   const int64_t R = mRepetitions, M = mSweepChnlsNumber;
   plan.phaseExact = sweepmath::SweepPhase::Covers(sc, Ns);
   // Inverse filter of the logarithmic sweep: 2^(−N (L − n − 1) / L) = C × 2^(n/P),
   // C = 2^(−N (L − 1) / L), sharing 2^(n/P) with the phase.
   plan.inverseEnvelopeStart = sweepmath::Exp2(-sc.N * (L - 1.0) / L);

   // Bounds of |u| and |v|: sin ≤ 1, every fade gain ≤ 1, the envelopes at their
   // ends. With the C library's sine (which may give NaN) every block is scanned.
   // Without a sweep channel only the first repetition's samples are checked.
   const int64_t checkedRepetitions = (M == 0) ? 1 : R;
   const double kMargin = 1.0 + 1.0 / 1048576.0;
   const double sqrtRho = std::sqrt(sc.rho);
   plan.unitBound = plan.inverseBound = kMargin;
   if (mSweepType == kLogSweep)
   {
      const double endEnvelope = sweepmath::Exp2(-sc.N * (L - (double)Ns) / L);
      plan.inverseBound = kMargin * (plan.inverseEnvelopeStart > endEnvelope ? plan.inverseEnvelopeStart : endEnvelope);
   }
   else if (mSweepType == kPinkSweep)
   {
      plan.unitBound = kMargin / (sc.rho < 1.0 ? sqrtRho : 1.0);
      plan.inverseBound = kMargin * (sc.rho > 1.0 ? 1.0 : 1.0 / sqrtRho);
      // The envelopes stay within these bounds only while ρ itself is a finite,
      // non-zero number: a start frequency near the smallest double makes ω2 / ω1
      // overflow, and √r / √ρ is then inf / inf. Such a record is scanned.
      if (!(std::isfinite(sqrtRho) && sqrtRho > 0.0))
         plan.unitBound = plan.inverseBound = std::numeric_limits<double>::infinity();
   }
   // A_j = A × 10^(j ΔL / 20) is monotonic in j, so its largest magnitude is that of
   // the first or the last checked repetition: the checks cost two levels, not R.
   const double firstLevel = std::fabs(RepetitionLevel(0));
   const double lastLevel = std::fabs(RepetitionLevel(checkedRepetitions - 1));
   plan.largestLevel = firstLevel > lastLevel ? firstLevel : lastLevel;
   plan.boundsHold = plan.phaseExact && StoresFinite(plan.inverseBound)
                     && StoresFinite(plan.largestLevel * plan.unitBound);
}

// The span of the control pulse within each cycle.
void LogSweepGenerator::PlanPulses(GenerationPlan &plan) const
{
   const double fs = mSampleRate;
   const int64_t R = mRepetitions;
   const int64_t Ns = plan.sweepSamples, Nc = plan.cycleSamples;
   // 7 ms rounded up to whole samples; nominal start one fifth of the way into the
   // silence, or the end of the cycle if it does not fit. A pulse longer than all R
   // cycles (an absurd rate) covers all of them, as R × Nc + 1 samples would: the
   // length is capped there, so that it always fits in 64 bits (buffersLength > 0
   // means M ≥ 1, so R × Nc fits).
   const int64_t Nq = Nc - Ns;
   const double pulseSamples = std::ceil(kPulseSeconds * fs);
   const int64_t Lp = pulseSamples > (double)(R * Nc) ? R * Nc + 1 : (int64_t)pulseSamples;
   const int64_t p0 = Ns + Nq / 5;
   plan.pulseSamples = Lp;
   plan.pulseStart = (p0 + Lp > Nc || Nq < Lp) ? Nc - Lp : p0;
}

bool LogSweepGenerator::Generate()
{
   const GenerationPlan plan = Plan();
   mLastRefusal = plan.refusal;
   if (plan.refusal != Refusal::kNone)
      return false;

   float **buffers = AllocateBuffers(plan.buffersLength, plan.sweepSamples);
   if (!buffers)
   {
      mLastRefusal = Refusal::kBuffersUnavailable;
      return false;
   }
   // Without repetitions every buffer stays zero.
   if (plan.writesSweeps && !SynthesizeSweeps(buffers, plan))
   {
      FreeBuffers(buffers);
      mLastRefusal = Refusal::kSampleNotFinite;
      return false;
   }
   if (plan.writesPulses)
      WritePulses(buffers, plan);

   DeleteDataBuffers();
   mDataBuffers = buffers;
   mBuffersLength = plan.buffersLength;
   mInverseFilterLength = plan.sweepSamples;
   return true;
}

// Level A_j = mAmplitude × 10^(j × mDeltaL / 20), with 10^y = 2^(y × log2 10) and
// the product carried with its rounding error.
double LogSweepGenerator::RepetitionLevel(int64_t j) const
{
   const double y = (double)j * mDeltaL / 20.0;
   const double kLog2TenHi = 3.321928094887362, kLog2TenLo = 1.661617516973592e-16;
   double p, e;
   sweepmath::TwoProduct(y, kLog2TenHi, p, e);   // y × kLog2TenHi = p + e exactly
   if (!(std::fabs(p) < 2000.0))
      return mAmplitude * sweepmath::Exp2(p);
   return mAmplitude * sweepmath::Exp2(p, e + y * kLog2TenLo);
}

// The sweeps and the inverse filter, block by block: sin φ(n) and the unit sweep
// u(n) = g(n) × sin φ (÷ √r for pink) are computed once per block of samples, the
// inverse filter stored from them, and u scaled by A_j into every repetition of every
// sweep channel. The working set is a few blocks of doubles, whatever the sweep length.
bool LogSweepGenerator::SynthesizeSweeps(float **buffers, const GenerationPlan &plan) const
{
   const int kBlock = sweepmath::SweepPhase::kBlockSamples;
   const int64_t Ns = plan.sweepSamples;
   sweepmath::SweepPhase phase;
   if (plan.phaseExact)
      phase.Init(plan.sweep, Ns);

   std::vector<double> sine((size_t)kBlock), unit((size_t)kBlock), octave((size_t)kBlock);
   std::vector<double> inverseBlock((size_t)kBlock);
   float *inverse = buffers[mInverseFilterIndex];
   for (int64_t b = 0; b < Ns; b += kBlock)
   {
      const int count = (int)(Ns - b < kBlock ? Ns - b : kBlock);
      if (plan.phaseExact)
         phase.Block(b, count, sine.data(), octave.data());
      else
         CLibrarySine(plan.sweep, b, count, sine.data());

      // Inverse filter: sweep sample n goes to index Ns − 1 − n. It is stored before the
      // fades scale u, which may be sin φ itself, in place.
      double *u = nullptr;
      const double *v = nullptr;
      BlockEnvelopes(plan, b, count, sine.data(), octave.data(), unit.data(), inverseBlock.data(), u, v);
      float *reversed = inverse + (Ns - b - count);
      for (int k = 0; k < count; ++k)
         reversed[count - 1 - k] = (float)v[k];
      if (!plan.boundsHold && !StoresFiniteAll(v, count))
         return false;

      ApplyFades(plan, b, count, u);
      // Largest |u| of the block, or a bound of it; A_j × u is monotonic in |u|, so
      // its float is finite for every sample exactly when it is for the largest.
      const double peak = plan.boundsHold ? plan.unitBound : PeakOf(u, count);
      if (!StoresFinite(plan.largestLevel * peak) || peak != peak)
         return false;
      StoreRepetitions(buffers, plan, b, count, u);
   }
   return true;
}

// u (the unit sweep, not yet faded) and v (the inverse filter before reversal) of one
// block from its sin φ(n). Linear: both are sin φ itself. Logarithmic: u is sin φ, v
// rises by C × 2^(n/P). Pink: u = sin φ / √r, v = sin φ × √(r / ρ),
// r = (ω1 + Δω n / L) / ω1.
void LogSweepGenerator::BlockEnvelopes(const GenerationPlan &plan, int64_t first, int count,
                                       double *sine, const double *octaveGain, double *unitBlock,
                                       double *inverseBlock, double *&u, const double *&v) const
{
   const sweepmath::SweepConstants &sc = plan.sweep;
   const double L = plan.sweepLength;
   const double *sn = sine;
   u = sine;
   v = sine;
   switch (mSweepType)
   {
   case kLogSweep:
      v = inverseBlock;
      if (plan.phaseExact)
         for (int k = 0; k < count; ++k)
            inverseBlock[k] = sn[k] * (plan.inverseEnvelopeStart * octaveGain[k]);
      else
         for (int k = 0; k < count; ++k)
         {
            const double x = (double)(first + k);
            inverseBlock[k] = sn[k] * std::pow(2.0, -sc.N * (L - x - 1.0) / L);
         }
      break;
   case kPinkSweep:
   {
      u = unitBlock;
      v = inverseBlock;
      const double sqrtRho = std::sqrt(sc.rho);
      for (int k = 0; k < count; ++k)
      {
         const double x = (double)first + (double)k;
         const double root = std::sqrt((sc.w1 + sc.dw * x / L) / sc.w1);   // √r
         unitBlock[k] = sn[k] / root;
         inverseBlock[k] = sn[k] * root / sqrtRho;
      }
      break;
   }
   }
}

// The fade gains g(n), evaluated only inside the two regions (n < Fi, n > Ns − Fo).
void LogSweepGenerator::ApplyFades(const GenerationPlan &plan, int64_t first, int count, double *u) const
{
   const int64_t Ns = plan.sweepSamples;
   const double Fi = plan.fadeInSamples, Fo = plan.fadeOutSamples;
   const int64_t end = first + count;
   int64_t inEnd = first;
   if (Fi > (double)first)
      inEnd = Fi >= (double)end ? end : (int64_t)Fi;
   int64_t outStart = end;
   const double outAfter = (double)Ns - Fo;   // the region is n > Ns − Fo
   if (outAfter < (double)end)
      outStart = outAfter < (double)first ? first : (int64_t)outAfter + 1;
   if (outStart < inEnd)
      outStart = inEnd;
   for (int64_t n = first; n < inEnd; ++n)
      u[n - first] *= FadeGain(n, Ns, Fi, Fo, mFadeInWindow, mFadeOutWindow);
   for (int64_t n = outStart; n < end; ++n)
      u[n - first] *= FadeGain(n, Ns, Fi, Fo, mFadeInWindow, mFadeOutWindow);
}

// Only repetitions that store something in this block are visited: cycle j < R − 1
// keeps only its first Nc samples (from there on cycle j + 1 writes the same indices,
// for a sweep longer than its cycle, and the later cycle wins), so past the first Nc
// samples of a sweep only the last repetition does: the work follows the samples
// stored, not R.
void LogSweepGenerator::StoreRepetitions(float **buffers, const GenerationPlan &plan, int64_t first,
                                         int count, const double *unit) const
{
   const int64_t R = mRepetitions, M = mSweepChnlsNumber;
   const int64_t Ns = plan.sweepSamples, Nc = plan.cycleSamples;
   const int64_t overlapLimit = Ns < Nc ? Ns : Nc;
   const int64_t end = first + count;
   const int64_t firstStoring = (first < overlapLimit) ? 0 : R - 1;
   for (int64_t j = firstStoring; j < R && M > 0; ++j)
   {
      const double A = RepetitionLevel(j);
      const int64_t cycleLimit = (j + 1 < R) ? overlapLimit : Ns;
      for (int64_t c = 0; c < M; ++c)
      {
         const int64_t base = c * R * Nc + j * Nc;   // index of sample 0 of this sweep
         int64_t last = cycleLimit < end ? cycleLimit : end;
         if (last > plan.buffersLength - base)
            last = plan.buffersLength - base;
         if (last <= first)
            continue;
         float *dst = buffers[c] + base + first;
         const int stored = (int)(last - first);
         for (int k = 0; k < stored; ++k)
            dst[k] = (float)(A * unit[k]);
      }
   }
}

// One pulse of Lp samples in each of the R cycles of the first sweep channel. Spans end
// at increasing indices; where a pulse is longer than its cycle, the part already set
// by an earlier cycle is not written again.
void LogSweepGenerator::WritePulses(float **buffers, const GenerationPlan &plan) const
{
   float *pulses = buffers[mPulsesIndex];
   int64_t setUpTo = 0;   // pulses[0 … setUpTo − 1] hold what earlier cycles stored
   for (int64_t j = 0; j < mRepetitions; ++j)
   {
      const int64_t base = j * plan.cycleSamples;
      int64_t first = base + plan.pulseStart;
      int64_t last = base + plan.pulseStart + plan.pulseSamples;   // one past the end
      if (first < setUpTo)
         first = setUpTo;
      if (last > plan.buffersLength)
         last = plan.buffersLength;
      for (int64_t k = first; k < last; ++k)
         pulses[k] = 1.0f;
      if (last > setUpTo)
         setUpTo = last;
   }
}

// sin φ(n) with the C library, for records whose phases lie beyond the range of the
// engine's own reduction (above 2^40 turns or 900 octaves: far above the Nyquist
// frequency or beyond any audio use). Such records are not bit-identical between builds.
void LogSweepGenerator::CLibrarySine(const sweepmath::SweepConstants &sc, int64_t first, int count,
                                     double *sine) const
{
   for (int k = 0; k < count; ++k)
   {
      const double x = (double)(first + k);
      const double phi = sc.logarithmic ? sc.K * (std::pow(2.0, x / sc.P) - 1.0)
                                        : x * (sc.w1 + 0.5 * sc.dw * x / sc.L);
      sine[(size_t)k] = std::sin(phi);
   }
}
