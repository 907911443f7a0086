// The signal set of the generator written out from its formulas, independently of the
// engine, for the tests that read generated tracks or WAV files back: logarithmic sweeps
// with rectangular, Hann or linear fades, level steps, the inverse filter and the pulses.
#ifndef LSG_TESTS_SWEEP_FORMULA_H
#define LSG_TESTS_SWEEP_FORMULA_H

#include <cmath>
#include <vector>
#include <string>
#include <cstdint>

// The sweep set written out from its formulas: logarithmic sweeps with Hann or linear
// fades, level steps, the inverse filter and the 7 ms pulses.
struct LogSweepSet
{
   double rateHz = 48000, f1Hz = 22, f2Hz = 22000, sweepS = 10, silenceS = 8;
   double amplitude = 1.0, deltaLdB = 0, fadeInS = 0.1, fadeOutS = 0.1;
   int repetitions = 1, sweepChannels = 1;
   int fadeInWindow = 2, fadeOutWindow = 2;   // 0 rectangular, 2 Hann, 4 linear
   bool pulses = false;

   double L() const { return sweepS * rateHz; }
   int64_t Ns() const { return static_cast<int64_t>(L() + 0.5); }
   int64_t Nc() const { return static_cast<int64_t>((sweepS + silenceS) * rateHz + 0.5); }
   int64_t BuffersLength() const { return Nc() * sweepChannels * repetitions; }
   int Channels() const { return sweepChannels + (pulses ? 2 : 1); }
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
   int64_t ChannelLength(int c) const { return c == sweepChannels ? Ns() : BuffersLength(); }

   static double Window(int code, double x)
   {
      const double pi = 3.141592653589793;
      switch (code)
      {
      case 2: return 0.5 * (1 - std::cos(pi * x));
      case 4: return x;
      default: return 1.0;
      }
   }
   double Gain(int64_t n) const
   {
      const double fi = std::trunc(fadeInS * rateHz), fo = std::trunc(fadeOutS * rateHz);
      double g = 1.0;
      if (n < fi)
         g *= Window(fadeInWindow, n / fi);
      if (n > Ns() - fo)
         g *= Window(fadeOutWindow, (Ns() - n) / fo);
      return g;
   }
   // Phase of the logarithmic sweep: the instantaneous angular frequency w1 * rho^(n/L)
   // integrated from 0, K * (rho^(n/L) - 1) with K = w1 * L / ln(rho).
   double Phase(int64_t n) const
   {
      const double w1 = 2 * 3.141592653589793 * f1Hz / rateHz;
      const double rho = f2Hz / f1Hz;
      return w1 * L() / std::log(rho) * (std::pow(rho, n / L()) - 1);
   }
   double Sample(int channel, int64_t index) const
   {
      const int64_t ns = Ns(), nc = Nc();
      if (channel == sweepChannels)   // inverse filter: the unfaded sweep reversed, +6 dB/oct
      {
         const int64_t n = ns - 1 - index;
         const double octaves = std::log2(f2Hz / f1Hz);
         return std::sin(Phase(n)) * std::pow(2.0, -octaves * (L() - n - 1) / L());
      }
      if (channel == sweepChannels + 1)   // pulses, only in the cycles of sweep channel 0
      {
         if (index >= nc * repetitions)
            return 0.0;
         const int64_t k = index % nc;
         const int64_t lp = static_cast<int64_t>(std::ceil(0.007 * rateHz));
         const int64_t p0 = ns + (nc - ns) / 5;
         const bool atEnd = p0 + lp > nc || nc - ns < lp;
         const int64_t first = atEnd ? nc - lp : p0;
         return k >= first && k < first + lp ? 1.0 : 0.0;
      }
      const int64_t section = nc * repetitions;
      if (index / section != channel)
         return 0.0;
      const int64_t j = index % section / nc, n = index % nc;
      if (n >= ns)
         return 0.0;
      const double level = amplitude * std::pow(10.0, j * deltaLdB / 20);
      return level * Gain(n) * std::sin(Phase(n));
   }
};

#endif
