// Reference values of the signal, written out from the formulas in long double and
// independent of the engine's code. Shared by the engine tests and the cross-build check.
#ifndef ENGINE_REF_H
#define ENGINE_REF_H

#include "logswgen.h"

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ref
{
typedef long double real;
const real kPi = 3.14159265358979323846264338327950288L;

// W(x) of each window code, as the fade shapes are defined.
inline real Window(int code, real x)
{
   switch (code)
   {
   case 1: return 0.53836L - 0.46164L * std::cos(kPi * x);
   case 2: return 0.5L * (1 - std::cos(kPi * x));
   case 3: return std::sin(kPi * x / 2);
   case 4: return x;
   case 5: return std::exp(-0.5L * std::pow(4.5L * (x - 1), 2));
   case 6: return 0.42L - 0.5L * std::cos(kPi * x) + 0.08L * std::cos(2 * kPi * x);
   case 7:
      return 0.3635819L - 0.4891775L * std::cos(kPi * x) + 0.1365995L * std::cos(2 * kPi * x)
             - 0.0106411L * std::cos(3 * kPi * x);
   case 8: return std::log(1 + (std::exp(1.0L) - 1) * x * x);
   default: return 1;
   }
}

// The record as the reference sees it, with the lengths derived from it.
struct Sweep
{
   real fs, f1, f2, D, S, A, dL, fadeIn, fadeOut;
   int winIn, winOut, type, R, M;
   bool pulses;

   explicit Sweep(const LogSweepGenerator &g)
      : fs(g.mSampleRate), f1(g.mStartFrequency), f2(g.mEndFrequency), D(g.mSweepDuration),
        S(g.mSilenceDuration), A(g.mAmplitude), dL(g.mDeltaL), fadeIn(g.mFadeInDuration),
        fadeOut(g.mFadeOutDuration), winIn(g.mFadeInWindow), winOut(g.mFadeOutWindow),
        type(g.mSweepType), R(g.mRepetitions), M(g.mSweepChnlsNumber), pulses(g.mControlPulses)
   {
   }

   // The lengths are computed in double, as the record's rounding rules are stated on
   // double products: half up for sweep and cycle, truncation for the fades.
   int64_t Ns() const { return (int64_t)((double)D * (double)fs + 0.5); }
   int64_t Nc() const { return (int64_t)(((double)D + (double)S) * (double)fs + 0.5); }
   int64_t Fi() const { return (int64_t)((double)fadeIn * (double)fs); }
   int64_t Fo() const { return (int64_t)((double)fadeOut * (double)fs); }
   real L() const { return (real)((double)D * (double)fs); }
   real w1() const { return 2 * kPi * f1 / fs; }
   real w2() const { return 2 * kPi * f2 / fs; }

   // Instantaneous angular frequency integrated from sample 0 (rad).
   real Phase(int64_t n) const
   {
      real x = n, L = this->L();
      if (type == 1)
      {
         // Logarithmic: φ = ω1 L / ln ρ × (ρ^(n/L) − 1).
         real rho = w2() / w1();
         return w1() * L / std::log(rho) * (std::pow(rho, x / L) - 1);
      }
      return x * (w1() + 0.5L * (w2() - w1()) * x / L);
   }

   real Gain(int64_t n) const
   {
      real g = 1;
      int64_t fi = Fi(), fo = Fo(), ns = Ns();
      if (n < fi)
         g *= Window(winIn, (real)n / fi);
      if (n > ns - fo)
         g *= Window(winOut, (real)(ns - n) / fo);
      return g;
   }

   real Level(int j) const { return A * std::pow(10.0L, j * dL / 20); }

   // Sweep sample n of repetition j.
   real Sample(int j, int64_t n) const
   {
      if (type < 0 || type > 2)
         return 0;
      real s = Level(j) * Gain(n) * std::sin(Phase(n));
      if (type == 2)
         s /= std::sqrt((w1() + (w2() - w1()) * n / L()) / w1());
      return s;
   }

   // Inverse-filter value belonging to sweep sample n (stored at index Ns − 1 − n).
   real Inverse(int64_t n) const
   {
      real sn = std::sin(Phase(n)), L = this->L();
      switch (type)
      {
      case 0: return sn;
      case 1: return sn * std::pow(2.0L, -std::log2(w2() / w1()) * (L - n - 1) / L);
      case 2: return sn * std::sqrt((w1() + (w2() - w1()) * n / L) / w2());
      default: return 0;
      }
   }
};

// One step of float rounding at the reference value, plus what the double phase of a
// long sweep may carry (about 1e-16 relative of phases up to 1e6 rad).
inline double Tolerance(real value, real phase)
{
   double v = std::fabs((double)value);
   double ulp = std::nextafter((float)v, 1e30f) - (float)v;
   return ulp + 4e-16 * std::fabs((double)phase) + 1e-30;
}

// Parameter sets used by the cross-build comparison.
struct NamedRecord
{
   std::string name;
   std::function<void(LogSweepGenerator &)> set;
};

inline std::vector<NamedRecord> CrossBuildRecords()
{
   return {
      {"defaults", [](LogSweepGenerator &) {}},
      {"linear 44.1 kHz, Hamming/Log fades",
       [](LogSweepGenerator &g) {
          g.mSampleRate = 44100; g.mSweepType = 0; g.mSweepDuration = 2; g.mSilenceDuration = 0.5;
          g.mFadeInWindow = 1; g.mFadeOutWindow = 8; g.mFadeOutDuration = 0.3;
       }},
      {"pink downward, 3 channels, pulses, 2 cycles, -6 dB",
       [](LogSweepGenerator &g) {
          g.mSampleRate = 8000; g.mSweepType = 2; g.mStartFrequency = 3000; g.mEndFrequency = 40;
          g.mSweepDuration = 1.5; g.mSilenceDuration = 0.25; g.mRepetitions = 2; g.mDeltaL = -6;
          g.SetSweepChnlsNumber(3); g.SetControlPulses(true); g.mFadeInWindow = 5; g.mFadeOutWindow = 7;
       }},
      {"log 96 kHz, Blackman/quarter sine, +3 dB",
       [](LogSweepGenerator &g) {
          g.mSampleRate = 96000; g.mSweepDuration = 3; g.mSilenceDuration = 1; g.mRepetitions = 3;
          g.mDeltaL = 3; g.mFadeInWindow = 6; g.mFadeOutWindow = 3; g.mAmplitude = 0.5;
          g.mStartFrequency = 10; g.mEndFrequency = 40000;
       }},
   };
}
} // namespace ref

#endif
