// The deconvolver on a system with a known answer: a log sweep through a band-limited
// impulse delayed by a fraction of a sample, written out here as a windowed sinc. The
// response must have unit gain across the band and the delay of the impulse.
#include "deconvolver.h"
#include "noise.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

using namespace lsg;

namespace
{
const double kPi = 3.14159265358979323846;

double Sinc(double x)
{
   return x == 0 ? 1.0 : std::sin(kPi * x) / (kPi * x);
}

// A low-pass at `cutoff` (a fraction of the Nyquist frequency) delayed by `delay`
// samples: cutoff × sinc(cutoff (k − delay)) under a Blackman window of half-width
// `half` samples centred on the delay. Its spectrum is e^{−iωD} times a real, even
// function of ω that is 1 well inside the cutoff and whose images lie beyond it, so in
// the band its phase is exactly −ωD.
std::vector<double> DelayedImpulse(double delay, double cutoff, int half)
{
   std::vector<double> h(static_cast<std::size_t>(std::ceil(delay + half)) + 1, 0.0);
   for (std::size_t k = 0; k < h.size(); ++k)
   {
      const double t = static_cast<double>(k) - delay;
      if (std::fabs(t) >= half)
         continue;
      const double u = kPi * t / half;   // −π … π across the window
      const double window = 0.42 + 0.5 * std::cos(u) + 0.08 * std::cos(2 * u);
      h[k] = cutoff * Sinc(cutoff * t) * window;
   }
   return h;
}

// A log sweep from f1 to f2 over `samples` samples (Müller & Massarani 2001), faded in
// and out by raised cosines of `fade` samples.
std::vector<float> LogSweep(double f1Hz, double f2Hz, double rateHz, int64_t samples, int64_t fade)
{
   const double durationS = static_cast<double>(samples) / rateHz, rate = std::log(f2Hz / f1Hz) / durationS;
   std::vector<float> s(static_cast<std::size_t>(samples));
   for (int64_t i = 0; i < samples; ++i)
   {
      const double t = static_cast<double>(i) / rateHz;
      double gain = 1.0;
      if (i < fade)
         gain = 0.5 - 0.5 * std::cos(kPi * static_cast<double>(i) / static_cast<double>(fade));
      else if (samples - 1 - i < fade)
         gain = 0.5 - 0.5 * std::cos(kPi * static_cast<double>(samples - 1 - i) / static_cast<double>(fade));
      s[static_cast<std::size_t>(i)] = static_cast<float>(0.5 * gain * std::sin(2 * kPi * f1Hz / rate * (std::exp(rate * t) - 1)));
   }
   return s;
}

// The spectrum of r at ω (radians a sample), summed directly.
std::complex<double> Dtft(const RealBuffer &r, double omega)
{
   std::complex<double> sum = 0;
   const std::complex<double> step = std::polar(1.0, -omega);
   std::complex<double> turn = 1;
   for (std::size_t n = 0; n < r.size(); ++n)
   {
      sum += r[n] * turn;
      turn *= step;
      if (n % 1024 == 1023)
         turn = std::polar(1.0, -omega * static_cast<double>(n + 1));   // no drift
   }
   return sum;
}

// The response between its samples (Whittaker-Shannon interpolation over the 8192
// samples about t, circularly), and where it is largest within 0.6 samples of the
// sample `near`, by golden-section search.
double Interpolated(const RealBuffer &r, double t)
{
   const int64_t n = static_cast<int64_t>(r.size()), from = static_cast<int64_t>(std::floor(t)) - 4096;
   double sum = 0;
   for (int64_t i = from; i <= from + 8192; ++i)
      sum += r[static_cast<std::size_t>(((i % n) + n) % n)] * Sinc(t - static_cast<double>(i));
   return sum;
}

double PeakBetweenSamples(const RealBuffer &r, std::size_t near)
{
   const double golden = (std::sqrt(5.0) - 1) / 2;
   double a = static_cast<double>(near) - 0.6, b = static_cast<double>(near) + 0.6;
   while (b - a > 1e-6)
   {
      const double c = b - golden * (b - a), d = a + golden * (b - a);
      if (Interpolated(r, c) > Interpolated(r, d))
         b = d;
      else
         a = c;
   }
   return (a + b) / 2;
}

TEST(Deconvolver, FractionalDelayHasUnitGainAndItsDelayAcrossTheBand)
{
   const double rateHz = 48000, f1Hz = 50, f2Hz = 20000;
   const int64_t sweepSamples = 32768, size = 65536;
   const std::vector<float> sweep = LogSweep(f1Hz, f2Hz, rateHz, sweepSamples, 1024);
   // The delay of the impulse, and how far after the first recorded sample the cycle
   // began (the response is then that much earlier).
   const std::vector<std::pair<double, double>> cases = {{37.3, 0}, {37.7, 0}, {100.85, 0}, {37.3, 0.3}, {37.3, 0.6}};
   for (const auto &[impulseDelay, advance] : cases)
   {
      SCOPED_TRACE(testing::Message() << "delay " << impulseDelay << " samples, advance " << advance);
      const std::vector<double> h = DelayedImpulse(impulseDelay, 0.8, 32);
      const double delay = impulseDelay - advance;
      // The recording: the sweep through h, linear convolution (the transform is long
      // enough that it is not wrapped).
      const int64_t count = sweepSamples + static_cast<int64_t>(h.size());
      std::vector<float> recorded(static_cast<std::size_t>(count), 0.0f);
      for (std::size_t n = 0; n < recorded.size(); ++n)
      {
         double sum = 0;
         for (std::size_t k = 0; k < h.size() && k <= n; ++k)
            if (n - k < sweep.size())
               sum += h[k] * sweep[n - k];
         recorded[n] = static_cast<float>(sum);
      }

      Deconvolver deconvolver(size, rateHz, f1Hz, f2Hz, {});
      const SweepInverse inverse = deconvolver.Inverse(sweep, NoiseSpectrum(), count);
      const RealBuffer &r = deconvolver.Run(recorded.data(), count, inverse, advance);
      ASSERT_EQ(r.size(), static_cast<std::size_t>(size));

      // The largest sample is the one nearest the delay, and the peak of the response
      // between the samples (band-limited interpolation) is at the delay. Whatever the
      // response is given below the band (a causal low edge far below it) moves that
      // peak by no more than a few thousandths of a sample.
      const std::size_t peak = static_cast<std::size_t>(std::max_element(r.begin(), r.end()) - r.begin());
      EXPECT_EQ(peak, static_cast<std::size_t>(std::floor(delay + 0.5)));
      EXPECT_NEAR(PeakBetweenSamples(r, peak), delay, 0.003);

      // At bins across the band, well inside the fades and the low-pass: |R| = 1 (the
      // windowed sinc's own ripple is below 10^-3 dB there). On the bins, not between
      // them: there the completion outside the band, which differs from h above the
      // low-pass by design, would leak in.
      double worstDb = 0, worstHz = 0;
      for (double f = 200; f <= 15000; f *= 1.05)
      {
         const double bin = std::round(f * static_cast<double>(size) / rateHz);
         const double hz = bin * rateHz / static_cast<double>(size), omega = 2 * kPi * bin / static_cast<double>(size);
         const double db = 20 * std::log10(std::abs(Dtft(r, omega)));
         if (std::fabs(db) > std::fabs(worstDb))
         {
            worstDb = db;
            worstHz = hz;
         }
      }
      EXPECT_LT(std::fabs(worstDb), 0.002) << worstDb << " dB at " << worstHz << " Hz";
   }
}
}
