// Sweep signal engine: parameter record, channel layout, buffers and synthesis.

#include "logswgen.h"

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstddef>
#include <cstring>
#include <limits>

namespace
{
const double kPi = 3.141592653589793;
const double kTwoPi = 6.283185307179586;
const double kThreePi = 9.42477796076938;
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
} // namespace

const char *const kWindowLabels[kWindowCount] = {
   "Rectangular", "Hamming", "Hann", "1/4 Sine", "Linear",
   "Gaussian", "Blackmann", "Black/Harris", "Log",
};
static_assert(sizeof(kWindowLabels) / sizeof(kWindowLabels[0]) == kWindowCount,
              "one label per window code");

double WindowGain(int code, double x)
{
   switch (code)
   {
   case kHammingWindow:
      return 0.53836 - 0.46164 * std::cos(kPi * x);
   case kHannWindow:
      return 0.5 * (1.0 - std::cos(kPi * x));
   case kQuarterSineWindow:
      return std::sin(kPi * x / 2.0);
   case kLinearWindow:
      return x;
   case kGaussianWindow:
   {
      // Centred on the full-level end, standard deviation 1/4.5 of the fade.
      double t = 4.5 * (x - 1.0);
      return std::exp(-0.5 * (t * t));
   }
   case kBlackmanWindow:
      return 0.42 - 0.5 * std::cos(kPi * x) + 0.08 * std::cos(kTwoPi * x);
   case kBlackmanHarrisWindow:
      return 0.3635819 - 0.4891775 * std::cos(kPi * x) + 0.1365995 * std::cos(kTwoPi * x)
             - 0.0106411 * std::cos(kThreePi * x);
   case kLogWindow:
      return std::log(1.0 + kEMinusOne * (x * x));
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
   k.N = std::log(k.rho) / kLn2;
   k.P = L / k.N;
   k.K = std::pow(2.0, -k.N) * kTwoPi * k.P / kLn2 * f2 / fs;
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
   const double w1 = sc.w1;
   const double dw = sc.dw;
   const double rho = sc.rho;
   const double N = sc.N;
   const double P = sc.P;
   const double K = sc.K;

   bool finite = true;
   if (R > 0)
   {
      // 5. Pulse constants: 7 ms rounded up to whole samples; nominal start one fifth
      //    of the way into the silence.
      const int64_t Lp = (int64_t)std::ceil(kPulseSeconds * fs);
      const int64_t p0 = Ns + Nq / 5;
      int64_t spanStart = p0;
      if (p0 + Lp > Nc || Nq < Lp)
         spanStart = Nc - Lp;

      // Without a sweep channel nothing but the inverse filter is stored (the other
      // buffers are empty), so one repetition is enough.
      const int64_t repetitions = (M == 0) ? 1 : R;
      for (int64_t j = 0; j < repetitions; ++j)
      {
         const double A = mAmplitude * std::pow(10.0, (double)j * mDeltaL / 20.0);
         for (int64_t n = 0; n < Ns; ++n)
         {
            const double g = FadeGain(n, Ns, Fi, Fo, mFadeInWindow, mFadeOutWindow);
            const double x = (double)n;
            double s = 0.0;
            double v = 0.0;
            switch (mSweepType)
            {
            case kLinearSweep:
            {
               double phi = x * (w1 + 0.5 * dw * x / L);
               double sn = std::sin(phi);
               s = A * g * sn;
               v = sn;
               break;
            }
            case kLogSweep:
            {
               double phi = K * (std::pow(2.0, x / P) - 1.0);
               double sn = std::sin(phi);
               s = A * g * sn;
               v = sn * std::pow(2.0, -N * (L - x - 1.0) / L);
               break;
            }
            case kPinkSweep:
            {
               double phi = x * (w1 + 0.5 * dw * x / L);
               double sn = std::sin(phi);
               double r = (w1 + dw * x / L) / w1;
               s = A * g * sn / std::sqrt(r);
               v = sn * std::sqrt(r) / std::sqrt(rho);
               break;
            }
            default:
               break;
            }
            if (!StoresFinite(s) || (j == 0 && !StoresFinite(v)))
            {
               finite = false;
               break;
            }
            const int64_t at = j * Nc + n;
            if (at < buffersLength)
            {
               for (int64_t c = 0; c < M; ++c)
               {
                  const int64_t index = c * R * Nc + at;
                  if (index < buffersLength)
                     buffers[c][index] = (float)s;
               }
            }
            // The inverse filter is the same in every repetition: written once.
            if (j == 0)
               buffers[mInverseFilterIndex][Ns - 1 - n] = (float)v;
         }
         if (!finite)
            break;

         if (mControlPulses && buffersLength > 0)
         {
            float *pulses = buffers[mPulsesIndex];
            const int64_t base = j * Nc;
            int64_t first = spanStart;
            int64_t last = spanStart + Lp;   // one past the end
            if (first < -base)
               first = -base;
            if (last > buffersLength - base)
               last = buffersLength - base;
            for (int64_t k = first; k < last; ++k)
               pulses[base + k] = 1.0f;
         }
      }
   }

   if (!finite)
   {
      FreeBuffers(buffers);
      return false;
   }

   DeleteDataBuffers();
   mDataBuffers = buffers;
   mBuffersLength = buffersLength;
   mInverseFilterLength = Ns;
   return true;
}
