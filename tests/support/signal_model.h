// The signal set written out from its formulas, independently of the engine's code: the
// one model of the expected samples for every test that needs them (engine, accuracy,
// module, lsg-host). Templated on the precision of the maths: double for the tracks and
// files read back, long double for the engine tests, quadruple precision for the
// accuracy tests (signal_model_quad.h).
//   ω1 = 2π f1 / fs, ω2 = 2π f2 / fs, Δω = ω2 − ω1, 2π = 6.283185307179586 (the
//   engine's), L = D × fs (samples, not rounded), ρ = f2 / f1
//   linear, pink: φ(n) = n (ω1 + ½ Δω n / L)
//   logarithmic:  φ(n) = K (2^(n/P) − 1), K = ω1 L / ln ρ, P = L / log2 ρ
//   sweep sample: A 10^(j ΔL / 20) g(n) sin φ(n), ÷ √r for pink, r = (ω1 + Δω n / L) / ω1
//   inverse filter (sweep sample n stored at Ns − 1 − n): linear sin φ,
//   logarithmic sin φ × 2^(−log2 ρ × (L − n − 1) / L), pink sin φ × √(r / ρ)
//   fades: g(n) = W_in(n / Fi) for n < Fi, × W_out((Ns − n) / Fo) for n > Ns − Fo, with
//   the nine windows W(x) as shapes of π x (true π).
#ifndef LSG_TESTS_SIGNAL_MODEL_H
#define LSG_TESTS_SIGNAL_MODEL_H

#include "logswgen.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace model
{
// The maths of one precision; signal_model_quad.h adds quadruple precision.
template <class Real>
struct Maths
{
   static Real Pi() { return (Real)3.14159265358979323846264338327950288L; }
   static Real Sin(Real x) { return std::sin(x); }
   static Real Cos(Real x) { return std::cos(x); }
   static Real Exp(Real x) { return std::exp(x); }
   static Real Log(Real x) { return std::log(x); }
   static Real Log2(Real x) { return std::log2(x); }
   static Real Exp2(Real x) { return std::exp2(x); }
   static Real Pow(Real x, Real y) { return std::pow(x, y); }
   static Real Sqrt(Real x) { return std::sqrt(x); }
};

// W(x) of each window code at relative position x (0 = silent end, 1 = full level).
template <class Real>
Real Window(int code, Real x)
{
   using M = Maths<Real>;
   const Real pi = M::Pi();
   switch (code)
   {
   case kHammingWindow: return (Real)0.53836L - (Real)0.46164L * M::Cos(pi * x);
   case kHannWindow: return (Real)0.5L * (1 - M::Cos(pi * x));
   case kQuarterSineWindow: return M::Sin(pi * x / 2);
   case kLinearWindow: return x;
   case kGaussianWindow:
   {
      const Real t = (Real)4.5L * (x - 1);
      return M::Exp((Real)-0.5L * t * t);
   }
   case kBlackmanWindow: return (Real)0.42L - (Real)0.5L * M::Cos(pi * x) + (Real)0.08L * M::Cos(2 * pi * x);
   case kBlackmanHarrisWindow:
      return (Real)0.3635819L - (Real)0.4891775L * M::Cos(pi * x) + (Real)0.1365995L * M::Cos(2 * pi * x)
             - (Real)0.0106411L * M::Cos(3 * pi * x);
   case kLogWindow: return M::Log(1 + (M::Exp(1) - 1) * x * x);
   default: return 1;
   }
}

// The parameters of a signal set, with the engine's defaults, and the lengths derived
// from them. The lengths are computed in double, as the record's rounding rules are
// stated on double products: half up for sweep and cycle, truncation for the fades.
struct Record
{
   double rateHz = 48000, f1Hz = 22, f2Hz = 22000, sweepS = 10, silenceS = 8;
   double amplitude = 1.0, deltaLdB = 0, fadeInS = 0.1, fadeOutS = 0.1;
   int repetitions = 1, sweepChannels = 1;
   int fadeInWindow = kHannWindow, fadeOutWindow = kHannWindow;
   int sweepType = kLogSweep;
   bool pulses = false;

   static Record Of(const LogSweepGenerator &g)
   {
      Record r;
      r.rateHz = g.mSampleRate; r.f1Hz = g.mStartFrequency; r.f2Hz = g.mEndFrequency;
      r.sweepS = g.mSweepDuration; r.silenceS = g.mSilenceDuration; r.amplitude = g.mAmplitude;
      r.deltaLdB = g.mDeltaL; r.fadeInS = g.mFadeInDuration; r.fadeOutS = g.mFadeOutDuration;
      r.repetitions = g.mRepetitions; r.sweepChannels = g.mSweepChnlsNumber;
      r.fadeInWindow = g.mFadeInWindow; r.fadeOutWindow = g.mFadeOutWindow;
      r.sweepType = g.mSweepType; r.pulses = g.mControlPulses;
      return r;
   }

   double L() const { return sweepS * rateHz; }
   int64_t Ns() const { return static_cast<int64_t>(L() + 0.5); }
   int64_t Nc() const { return static_cast<int64_t>((sweepS + silenceS) * rateHz + 0.5); }
   double Fi() const { return std::trunc(fadeInS * rateHz); }
   double Fo() const { return std::trunc(fadeOutS * rateHz); }
   int64_t BuffersLength() const { return Nc() * sweepChannels * repetitions; }
   int Channels() const { return sweepChannels + (pulses ? 2 : 1); }
   int64_t ChannelLength(int c) const { return c == sweepChannels ? Ns() : BuffersLength(); }
   // The names the output tracks must carry, in channel order.
   std::vector<std::string> TrackNames() const
   {
      std::vector<std::string> names;
      for (int k = 1; k <= sweepChannels; ++k)
         names.push_back("Sweep Channel " + std::to_string(k));
      names.push_back("Inverse Filter");
      if (pulses)
         names.push_back("Pulses Channel");
      return names;
   }
   // Sample `index` of channel `channel`, in double (defined below).
   double Sample(int channel, int64_t index) const;
};

// The signal of a record, its maths in Real.
template <class Real>
class Signal
{
public:
   using M = Maths<Real>;

   explicit Signal(const Record &r) : mRecord(r)
   {
      const Real twoPi = (Real)6.283185307179586;   // the engine's 2π, a double
      mL = (Real)r.L();
      mW1 = twoPi * (Real)r.f1Hz / (Real)r.rateHz;
      mW2 = twoPi * (Real)r.f2Hz / (Real)r.rateHz;
      mRho = (Real)r.f2Hz / (Real)r.f1Hz;
   }
   explicit Signal(const LogSweepGenerator &g) : Signal(Record::Of(g)) {}

   const Record &Parameters() const { return mRecord; }
   Real L() const { return mL; }

   // Instantaneous angular frequency integrated from sample 0 (rad).
   Real Phase(int64_t n) const
   {
      const Real x = (Real)n;
      if (mRecord.sweepType == kLogSweep)
      {
         const Real K = mW1 * mL / M::Log(mRho), P = mL / M::Log2(mRho);
         return K * (M::Exp2(x / P) - 1);
      }
      return x * (mW1 + (Real)0.5L * (mW2 - mW1) * x / mL);
   }

   Real Gain(int64_t n) const
   {
      const Real fi = (Real)mRecord.Fi(), fo = (Real)mRecord.Fo();
      const int64_t ns = mRecord.Ns();
      Real g = 1;
      if ((Real)n < fi)
         g *= Window(mRecord.fadeInWindow, (Real)n / fi);
      if ((Real)n > (Real)ns - fo)
         g *= Window(mRecord.fadeOutWindow, (Real)(ns - n) / fo);
      return g;
   }

   // A_j = A × 10^(j ΔL / 20).
   Real Level(int j) const
   {
      return (Real)mRecord.amplitude * M::Pow(10, (Real)j * (Real)mRecord.deltaLdB / 20);
   }

   // r(n) = ω(n) / ω1 of the linear frequency rise.
   Real Ratio(int64_t n) const { return (mW1 + (mW2 - mW1) * (Real)n / mL) / mW1; }

   // Sweep sample n of repetition j (0 for an unknown sweep type).
   Real Sweep(int j, int64_t n) const
   {
      const int type = mRecord.sweepType;
      if (type != kLinearSweep && type != kLogSweep && type != kPinkSweep)
         return 0;
      const Real s = Level(j) * Gain(n) * M::Sin(Phase(n));
      return type == kPinkSweep ? s / M::Sqrt(Ratio(n)) : s;
   }

   // Inverse-filter value belonging to sweep sample n (stored at index Ns − 1 − n).
   Real Inverse(int64_t n) const
   {
      const Real sn = M::Sin(Phase(n));
      switch (mRecord.sweepType)
      {
      case kLinearSweep: return sn;
      case kLogSweep: return sn * M::Exp2(-M::Log2(mRho) * (mL - (Real)n - 1) / mL);
      case kPinkSweep: return sn * M::Sqrt(Ratio(n) / mRho);
      default: return 0;
      }
   }

   // Sample `index` of channel `channel`: the sweep channels one after the other, each
   // for R cycles (a later cycle replaces an earlier one where they overlap), the
   // inverse filter, the 7 ms pulses in the cycles of the first sweep channel.
   Real Sample(int channel, int64_t index) const
   {
      const Record &r = mRecord;
      const int64_t ns = r.Ns(), nc = r.Nc();
      if (channel == r.sweepChannels)
         return Inverse(ns - 1 - index);
      if (channel == r.sweepChannels + 1)
      {
         if (index >= nc * r.repetitions)
            return 0;
         const int64_t k = index % nc;
         const int64_t lp = static_cast<int64_t>(std::ceil(0.007 * r.rateHz));
         const int64_t p0 = ns + (nc - ns) / 5;
         const bool atEnd = p0 + lp > nc || nc - ns < lp;
         const int64_t first = atEnd ? nc - lp : p0;
         return k >= first && k < first + lp ? 1 : 0;
      }
      const int64_t section = nc * r.repetitions;
      if (index / section != channel)
         return 0;
      const int64_t j = index % section / nc, n = index % nc;
      if (n >= ns)
         return 0;
      return Sweep(static_cast<int>(j), n);
   }

private:
   Record mRecord;
   Real mL, mW1, mW2, mRho;
};

inline double Record::Sample(int channel, int64_t index) const
{
   return static_cast<double>(Signal<double>(*this).Sample(channel, index));
}

// One step of float rounding at the value, plus what a double phase of a long sweep may
// carry (about 1e-16 relative of phases up to 1e6 rad).
inline double FloatTolerance(long double value, long double phase)
{
   const double v = std::fabs((double)value);
   const double ulp = std::nextafter((float)v, 1e30f) - (float)v;
   return ulp + 4e-16 * std::fabs((double)phase) + 1e-30;
}
} // namespace model

#endif
