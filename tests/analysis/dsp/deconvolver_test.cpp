// The deconvolver on a recording made in the test: a log sweep through a fractional
// delay written out in the frequency domain, with and without the recording's high-pass,
// against that delay; through a band-limited impulse delayed by a fraction of a sample
// written out in time, against its unit gain and its delay; and its response above the
// harmonics' corner (Above), causal before the direct sound and through the 8th-order
// Butterworth's magnitude written out.
#include "deconvolver.h"
#include "highpass.h"
#include "noise.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <utility>
#include <vector>

using namespace lsg;

namespace
{
const double kPi = 3.14159265358979323846;
const double kRateHz = 48000, kLowHz = 100, kHighHz = 8000;
const int64_t kSize = 1 << 15, kSweepSamples = 1 << 14;

// A log sweep from kLowHz to kHighHz at 0.5 of full scale, with raised-cosine fades of
// 1024 samples.
std::vector<float> Sweep()
{
   std::vector<float> s(static_cast<std::size_t>(kSweepSamples));
   const double T = static_cast<double>(kSweepSamples) / kRateHz, L = std::log(kHighHz / kLowHz);
   const double fade = 1024;
   for (std::size_t i = 0; i < s.size(); ++i)
   {
      const double t = static_cast<double>(i) / kRateHz;
      const double fromEnd = static_cast<double>(s.size() - 1 - i);
      const double g = std::min({1.0, 0.5 - 0.5 * std::cos(kPi * std::min(static_cast<double>(i), fade) / fade),
                                 0.5 - 0.5 * std::cos(kPi * std::min(fromEnd, fade) / fade)});
      s[i] = static_cast<float>(0.5 * g * std::sin(2 * kPi * kLowHz * T / L * (std::exp(t * L / T) - 1)));
   }
   return s;
}

// The DFT of x zero-padded to kSize (bins 0 … kSize/2), and back.
std::vector<std::complex<double>> Forward(const std::vector<double> &x)
{
   std::vector<double> in(static_cast<std::size_t>(kSize), 0.0);
   std::copy(x.begin(), x.end(), in.begin());
   std::vector<std::complex<double>> out(static_cast<std::size_t>(kSize / 2 + 1));
   fftw_plan p = fftw_plan_dft_r2c_1d(static_cast<int>(kSize), in.data(), reinterpret_cast<fftw_complex *>(out.data()),
                                      FFTW_ESTIMATE);
   fftw_execute(p);
   fftw_destroy_plan(p);
   return out;
}
std::vector<double> Backward(std::vector<std::complex<double>> X)
{
   std::vector<double> out(static_cast<std::size_t>(kSize));
   X.back() = X.back().real();
   fftw_plan p = fftw_plan_dft_c2r_1d(static_cast<int>(kSize), reinterpret_cast<fftw_complex *>(X.data()), out.data(),
                                      FFTW_ESTIMATE);
   fftw_execute(p);
   fftw_destroy_plan(p);
   for (double &v : out)
      v /= static_cast<double>(kSize);
   return out;
}

// The sweep delayed by `delay` samples, e^{−iω delay} at every bin, times `filter`.
std::vector<float> Recorded(const std::vector<float> &sweep, double delay, const std::vector<std::complex<double>> &filter)
{
   std::vector<std::complex<double>> X = Forward(std::vector<double>(sweep.begin(), sweep.end()));
   for (std::size_t k = 0; k < X.size(); ++k)
      X[k] *= std::polar(1.0, -2 * kPi * static_cast<double>(k) * delay / static_cast<double>(kSize)) *
              (filter.empty() ? 1.0 : filter[k]);
   const std::vector<double> y = Backward(X);
   return std::vector<float>(y.begin(), y.end());
}

// Through a delay of d0 samples (and the recording's high-pass F, which the deconvolver
// is told of) the response is e^{−iωd0} times the result's causal low edge E, a
// 2nd-order Butterworth high-pass at kLowHz / 4: from the sweep's lowest frequency up,
// where the sweep is divided out, and far below and above the band, where the direct
// sound completes it. The direct sound is found at d0 − advance.
TEST(Deconvolver, AFractionalDelayComesOutAsThatDelay)
{
   const std::vector<float> sweep = Sweep();
   const std::vector<std::complex<double>> edge = HighPassResponse(kRateHz, kLowHz / 4, kSize, 2);
   struct Case
   {
      double delay, advance;
      bool highPassed;
   };
   for (const Case &c : {Case{100.0, 0.0, false}, Case{123.37, 0.0, true}, Case{87.6, 0.25, true}, Case{-2.5, 0.0, false}})
   {
      SCOPED_TRACE(testing::Message() << "delay " << c.delay << ", advance " << c.advance << (c.highPassed ? ", high-passed" : ""));
      const std::vector<std::complex<double>> filter =
         c.highPassed ? HighPassResponse(kRateHz, kLowHz / 4, kSize) : std::vector<std::complex<double>>();
      Deconvolver d(kSize, kRateHz, kLowHz, kHighHz, filter);
      const SweepInverse inverse = d.Inverse(sweep, NoiseSpectrum(), kSize);
      const std::vector<float> y = Recorded(sweep, c.delay, filter);
      const RealBuffer &h = d.Run(y.data(), static_cast<int64_t>(y.size()), inverse, c.advance);
      const double delay = c.delay - c.advance;
      EXPECT_NEAR(d.LastDirectSound(), delay, 1e-6);
      const std::vector<std::complex<double>> H = Forward(std::vector<double>(h.begin(), h.end()));
      double worst = 0, worstHz = 0;
      for (std::size_t k = 1; k + 1 < H.size(); ++k)
      {
         const double f = static_cast<double>(k) * kRateHz / static_cast<double>(kSize);
         if (f < kLowHz && f > kLowHz / 8)
            continue;   // the band's lower edge, under E
         const std::complex<double> expected =
            edge[k] * std::polar(1.0, -2 * kPi * static_cast<double>(k) * delay / static_cast<double>(kSize));
         if (std::abs(H[k] - expected) > worst)
         {
            worst = std::abs(H[k] - expected);
            worstHz = f;
         }
      }
      EXPECT_LT(worst, 1e-4) << "at " << worstHz << " Hz";
   }
}

// Without its edge the band's response is the sweep divided out: in [kLowHz, kHighHz] a
// system that is not a pure delay (a delay plus an echo) comes out as that system.
TEST(Deconvolver, InsideTheBandTheResponseIsTheSystems)
{
   const std::vector<float> sweep = Sweep();
   const std::vector<std::complex<double>> filter = HighPassResponse(kRateHz, kLowHz / 4, kSize);
   const std::vector<std::complex<double>> edge = HighPassResponse(kRateHz, kLowHz / 4, kSize, 2);
   Deconvolver d(kSize, kRateHz, kLowHz, kHighHz, filter);
   const SweepInverse inverse = d.Inverse(sweep, NoiseSpectrum(), kSize);
   const std::vector<float> direct = Recorded(sweep, 40.0, filter), echo = Recorded(sweep, 300.5, filter);
   std::vector<float> y(direct.size());
   for (std::size_t i = 0; i < y.size(); ++i)
      y[i] = direct[i] - 0.5f * echo[i];
   const RealBuffer &h = d.Run(y.data(), static_cast<int64_t>(y.size()), inverse, 0.0);
   EXPECT_NEAR(d.LastDirectSound(), 40.0, 0.01);   // the echo's band-limited tail reaches it
   const std::vector<std::complex<double>> H = Forward(std::vector<double>(h.begin(), h.end()));
   double worst = 0;
   for (std::size_t k = 1; k + 1 < H.size(); ++k)
   {
      const double f = static_cast<double>(k) * kRateHz / static_cast<double>(kSize);
      if (f < kLowHz || f > kHighHz)
         continue;
      const double w = 2 * kPi * static_cast<double>(k) / static_cast<double>(kSize);
      const std::complex<double> system = std::polar(1.0, -w * 40.0) - 0.5 * std::polar(1.0, -w * 300.5);
      worst = std::max(worst, std::abs(H[k] / edge[k] - system));
   }
   EXPECT_LT(worst, 1e-4);
}

// The same on a system written out in time: a log sweep through a band-limited impulse
// delayed by a fraction of a sample (a windowed sinc). The response must have unit gain
// across the band and its peak, between the samples, at the delay.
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

// Above() of a sweep 300 samples late: below 1 kHz nothing before the direct sound above
// −60 dB of its peak, where the harmonics' windows lie (a zero-phase high-pass of the
// same magnitude rings back to −33 dB there; what is left is the band's zero-phase lower
// edge at f1/8 … f1/4 under the high-pass), and its high-pass |H|² = 1 / (1 + (tan(π fc / fs) / tan(π f / fs))^16),
// fc half an octave below the corner, at the nearest bin.
TEST(Deconvolver, AboveTheCornerIsCausalAndTheButterworthMagnitude)
{
   const std::vector<float> sweep = Sweep();
   Deconvolver d(kSize, kRateHz, kLowHz, kHighHz, std::vector<std::complex<double>>());
   const double corner = 2 * kLowHz;
   d.KeepAbove(corner);
   const int64_t delay = 300;
   std::vector<float> y(static_cast<std::size_t>(kSweepSamples + delay), 0.0f);
   std::copy(sweep.begin(), sweep.end(), y.begin() + delay);
   d.Run(y.data(), static_cast<int64_t>(y.size()), d.Inverse(sweep, NoiseSpectrum(), kSize), 0.0);
   ASSERT_EQ(static_cast<int64_t>(d.Above().size()), kSize);
   // The band's top ends sharply at kHighHz (zero-phase): seen through a raised cosine
   // from 1 to 2 kHz (linear frequency, here), what is left before the direct sound is the
   // low end's, where the high-pass acts.
   std::vector<std::complex<double>> A = Forward(std::vector<double>(d.Above().begin(), d.Above().end()));
   for (std::size_t k = 0; k < A.size(); ++k)
   {
      const double f = static_cast<double>(k) * kRateHz / static_cast<double>(kSize);
      A[k] *= f <= 1000 ? 1.0 : f >= 2000 ? 0.0 : 0.5 + 0.5 * std::cos(kPi * (f - 1000) / 1000);
   }
   const std::vector<double> above = Backward(A);
   double peak = 0;
   for (double v : above)
      peak = std::max(peak, std::fabs(v));
   // From a sweep's length before 0 to the direct sound, less the low-pass's own
   // millisecond or two of ringing.
   const int64_t ringing = static_cast<int64_t>(0.003 * kRateHz);
   double before = 0;
   for (int64_t t = kSize - kSweepSamples; t < kSize + delay - ringing; ++t)
      before = std::max(before, std::fabs(above[static_cast<std::size_t>(t % kSize)]));
   EXPECT_LT(20 * std::log10(before / peak), -60.0);

   const double fc = corner * std::exp2(-0.5), binHz = kRateHz / static_cast<double>(kSize);
   for (double f : {kLowHz / 2, kLowHz, 1.5 * kLowHz, corner, 4 * kLowHz, 1000.0})
   {
      SCOPED_TRACE(f);
      const double at = std::round(f / binHz) * binHz;
      const double ratio = std::tan(kPi * fc / kRateHz) / std::tan(kPi * at / kRateHz);
      EXPECT_NEAR(d.AboveAt(f), 1 / std::sqrt(1 + std::pow(ratio, 16)), 1e-9);
   }
   EXPECT_NEAR(20 * std::log10(d.AboveAt(corner)), 0.0, 0.02);
}
}
