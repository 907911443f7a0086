// See rumble.h.
#include "rumble.h"

#include "fft.h"
#include "highpass.h"
#include "parallel.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>

namespace lsg
{
namespace
{
const double kPi = 3.14159265358979323846;
// The 4-term Blackman-Harris window's main lobe reaches this many bins (of 1/T, T the
// stretch) either side of a line; its sidelobes lie 92 dB down.
const double kMainLobeBins = 4.0;
// Golden-section steps refining a line's frequency within a bin either side of its
// peak: 0.618^40 ≈ 4 × 10^−9 of a bin.
const int kRefineSteps = 40;
// Fewer samples than this many periods of the band's top say nothing of a line.
const double kMinPeriods = 4.0;

// w_i = a0 − a1 cos(2πi/(n−1)) + a2 cos(4πi/(n−1)) − a3 cos(6πi/(n−1)).
std::vector<double> BlackmanHarris(std::size_t n)
{
   std::vector<double> w(n);
   for (std::size_t i = 0; i < n; ++i)
   {
      const double t = 2.0 * kPi * static_cast<double>(i) / static_cast<double>(std::max<std::size_t>(1, n - 1));
      w[i] = 0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2 * t) - 0.01168 * std::cos(3 * t);
   }
   return w;
}

// |Σ_i w_i x_i e^{−i2πf·i/fs}|²: the windowed transform's power at any frequency f.
double WindowedPower(const std::vector<double> &wx, double hz, double rateHz)
{
   std::complex<double> sum = 0;
   const double step = -2.0 * kPi * hz / rateHz;
   for (std::size_t i = 0; i < wx.size(); ++i)
      sum += wx[i] * std::polar(1.0, step * static_cast<double>(i));
   return std::norm(sum);
}

// The frequency within [lo, hi] Hz where WindowedPower is largest (one peak there).
double RefineLine(const std::vector<double> &wx, double lo, double hi, double rateHz)
{
   const double g = 0.5 * (std::sqrt(5.0) - 1.0);
   double a = lo, b = hi, c = b - g * (b - a), d = a + g * (b - a);
   double pc = WindowedPower(wx, c, rateHz), pd = WindowedPower(wx, d, rateHz);
   for (int i = 0; i < kRefineSteps; ++i)
      if (pc > pd)
      {
         b = d;
         d = c;
         pd = pc;
         c = b - g * (b - a);
         pc = WindowedPower(wx, c, rateHz);
      }
      else
      {
         a = c;
         c = d;
         pc = pd;
         d = a + g * (b - a);
         pd = WindowedPower(wx, d, rateHz);
      }
   return 0.5 * (a + b);
}

// The candidates: peaks of the windowed spectrum of wx (the stretch, mean removed, times
// the window) between DC's main lobe and a main lobe above belowHz, kRumbleProminenceDb
// above the band's median, the strongest first, none within another's main lobe; at
// most kMaxRumbleLines.
std::vector<double> Peaks(const std::vector<double> &wx, double rateHz, double belowHz)
{
   const std::size_t n = wx.size(), size = static_cast<std::size_t>(FastFftSize(static_cast<int64_t>(2 * n)));
   RealBuffer time(size, 0.0);
   std::copy(wx.begin(), wx.end(), time.begin());
   SpectrumBuffer spectrum(size / 2 + 1);
   fftw_execute(ForwardPlan(size, time.data(), spectrum.data()).get());
   const double binHz = rateHz / static_cast<double>(size), lobeHz = kMainLobeBins * rateHz / static_cast<double>(n);
   const std::size_t lo = static_cast<std::size_t>(std::ceil(lobeHz / binHz)) + 1;
   // A line at belowHz itself is in: the band reaches a main lobe beyond it.
   const std::size_t hi = std::min(spectrum.size() - 2, static_cast<std::size_t>(std::floor((belowHz + lobeHz) / binHz)));
   if (hi <= lo + 2)
      return {};
   std::vector<double> power(spectrum.size());
   for (std::size_t k = 0; k < spectrum.size(); ++k)
      power[k] = std::norm(spectrum[k]);
   std::vector<double> band(power.begin() + static_cast<std::ptrdiff_t>(lo), power.begin() + static_cast<std::ptrdiff_t>(hi) + 1);
   std::nth_element(band.begin(), band.begin() + static_cast<std::ptrdiff_t>(band.size() / 2), band.end());
   const double threshold = band[band.size() / 2] * std::pow(10.0, kRumbleProminenceDb / 10.0);
   std::vector<std::size_t> peaks;
   for (std::size_t k = lo; k <= hi; ++k)
      if (power[k] > threshold && power[k] >= power[k - 1] && power[k] > power[k + 1])
         peaks.push_back(k);
   std::sort(peaks.begin(), peaks.end(), [&](std::size_t a, std::size_t b) { return power[a] > power[b]; });
   std::vector<double> lines;
   for (std::size_t k : peaks)
   {
      const double hz = static_cast<double>(k) * binHz;
      const bool apart = std::all_of(lines.begin(), lines.end(), [&](double f) { return std::fabs(f - hz) > lobeHz; });
      if (apart && static_cast<int>(lines.size()) < kMaxRumbleLines)
         lines.push_back(RefineLine(wx, hz - binHz, hz + binHz, rateHz));
   }
   return lines;
}

// The solution of G c = r for a small symmetric positive definite G (Gaussian
// elimination with partial pivoting); 0 where G is singular.
std::vector<double> Solve(std::vector<std::vector<double>> g, std::vector<double> r)
{
   const std::size_t n = r.size();
   for (std::size_t j = 0; j < n; ++j)
   {
      std::size_t pivot = j;
      for (std::size_t i = j + 1; i < n; ++i)
         if (std::fabs(g[i][j]) > std::fabs(g[pivot][j]))
            pivot = i;
      std::swap(g[j], g[pivot]);
      std::swap(r[j], r[pivot]);
      if (!(std::fabs(g[j][j]) > 0))
         return std::vector<double>(n, 0.0);
      for (std::size_t i = j + 1; i < n; ++i)
      {
         const double f = g[i][j] / g[j][j];
         for (std::size_t k = j; k < n; ++k)
            g[i][k] -= f * g[j][k];
         r[i] -= f * r[j];
      }
   }
   std::vector<double> c(n, 0.0);
   for (std::size_t j = n; j-- > 0;)
   {
      double v = r[j];
      for (std::size_t k = j + 1; k < n; ++k)
         v -= g[j][k] * c[k];
      c[j] = v / g[j][j];
   }
   return c;
}

double Amplitude(const Sinusoid &s)
{
   return std::hypot(s.cosine, s.sine);
}

// The sinusoids at the frequencies `hz` with a constant, fitted to x over [from, to) by
// least squares weighted by the Blackman-Harris window, so that what lies far from them
// (a sweep, a strong tone above the band) leaks in only through its sidelobes; phases
// against sample 0.
std::vector<Sinusoid> FitSinusoids(const std::vector<float> &x, std::size_t from, std::size_t to,
                                   const std::vector<double> &hz, double rateHz)
{
   to = std::min(to, x.size());
   from = std::min(from, to);
   // The normal equations G c = r of the weighted problem, G = Σ_m w_m b(m) b(m)ᵀ and
   // r = Σ_m w_m x_m b(m), b(m) = (1, cos ω_1 m, sin ω_1 m, …), in one pass.
   const std::vector<double> w = BlackmanHarris(to - from);
   const std::size_t k = 1 + 2 * hz.size();
   std::vector<std::vector<double>> g(k, std::vector<double>(k, 0.0));
   std::vector<double> r(k, 0.0), row(k);
   for (std::size_t m = from; m < to; ++m)
   {
      row[0] = 1.0;
      for (std::size_t j = 0; j < hz.size(); ++j)
      {
         const double phase = 2.0 * kPi * hz[j] * static_cast<double>(m) / rateHz;
         row[1 + 2 * j] = std::cos(phase);
         row[2 + 2 * j] = std::sin(phase);
      }
      const double weight = w[m - from];
      for (std::size_t i = 0; i < k; ++i)
      {
         r[i] += weight * x[m] * row[i];
         for (std::size_t l = i; l < k; ++l)
            g[i][l] += weight * row[i] * row[l];
      }
   }
   for (std::size_t i = 0; i < k; ++i)
      for (std::size_t l = 0; l < i; ++l)
         g[i][l] = g[l][i];
   const std::vector<double> c = Solve(std::move(g), std::move(r));
   std::vector<Sinusoid> lines;
   for (std::size_t j = 0; j < hz.size(); ++j)
      lines.push_back({hz[j], c[1 + 2 * j], c[2 + 2 * j]});
   return lines;
}
}  // namespace

std::vector<Sinusoid> FindRumbleLines(const std::vector<float> &x, double rateHz, double belowHz, int64_t stretchSamples)
{
   const std::size_t n = std::min(x.size(), static_cast<std::size_t>(std::max<int64_t>(0, stretchSamples)));
   if (!(belowHz > 0) || !(rateHz > 0) || static_cast<double>(n) < kMinPeriods * rateHz / belowHz)
      return {};
   double mean = 0;
   for (std::size_t i = 0; i < n; ++i)
      mean += x[i];
   mean /= static_cast<double>(n);
   std::vector<double> wx = BlackmanHarris(n);
   for (std::size_t i = 0; i < n; ++i)
      wx[i] *= x[i] - mean;
   std::vector<double> hz = Peaks(wx, rateHz, belowHz);
   // Steady: the amplitude of each line alike over both halves of the stretch.
   const std::vector<Sinusoid> early = FitSinusoids(x, 0, n / 2, hz, rateHz),
                                 late = FitSinusoids(x, n / 2, n, hz, rateHz);
   std::vector<double> steady;
   for (std::size_t j = 0; j < hz.size(); ++j)
      if (Amplitude(early[j]) > 0 && Amplitude(late[j]) > 0 &&
          std::fabs(20.0 * std::log10(Amplitude(early[j]) / Amplitude(late[j]))) < kRumbleSteadyDb)
         steady.push_back(hz[j]);
   return steady.empty() ? std::vector<Sinusoid>() : FitSinusoids(x, 0, n, steady, rateHz);
}

namespace
{
// The lines at sample m as the fits of RemoveRumbleLines's blocks give them there.
double Crossfaded(const std::vector<std::vector<Sinusoid>> &fits, std::size_t m, std::size_t hop, double rateHz)
{
   const std::size_t b = std::min(fits.size() - 1, m / hop);
   const double t = std::min(1.0, static_cast<double>(m - b * hop) / static_cast<double>(hop));
   const double rise = b == 0 ? 1.0 : 0.5 - 0.5 * std::cos(kPi * t);
   double v = 0;
   for (std::size_t j = 0; j < fits[b].size(); ++j)
   {
      const double phase = 2.0 * kPi * fits[b][j].hz * static_cast<double>(m) / rateHz;
      const double c = std::cos(phase), s = std::sin(phase);
      v += rise * (fits[b][j].cosine * c + fits[b][j].sine * s);
      if (b > 0)
         v += (1.0 - rise) * (fits[b - 1][j].cosine * c + fits[b - 1][j].sine * s);
   }
   return v;
}
}  // namespace

void RemoveRumbleLines(std::vector<float> &x, const std::vector<double> &hz, double rateHz, int64_t blockSamples,
                       int threads)
{
   const std::size_t n = x.size(), hop = static_cast<std::size_t>(std::max<int64_t>(1, blockSamples / 2));
   if (hz.empty() || n == 0)
      return;
   // Block b covers [b·hop, b·hop + 2 hop) (the last one to the end); the lines are
   // fitted in each on its own, so they may change slowly in amplitude and phase.
   const std::size_t blocks = std::max<std::size_t>(1, (n + hop - 1) / hop - 1);
   std::vector<std::vector<Sinusoid>> fits(blocks);
   ParallelFor(blocks, threads, [&](int, std::size_t b) {
      const std::size_t to = b + 1 == blocks ? n : std::min(n, b * hop + 2 * hop);
      fits[b] = FitSinusoids(x, b * hop, to, hz, rateHz);
   });
   // Sample m in [b·hop, (b + 1)·hop) takes block b − 1's fit falling as cos² and block
   // b's rising as sin² (they sum to 1); the first hop and what follows the last block's
   // first hop one block's alone. A hop at a time, side by side.
   ParallelFor((n + hop - 1) / hop, threads, [&](int, std::size_t chunk) {
      for (std::size_t m = chunk * hop; m < std::min(n, (chunk + 1) * hop); ++m)
         x[m] = static_cast<float>(x[m] - Crossfaded(fits, m, hop, rateHz));
   });
}

std::vector<Sinusoid> HighPassRecording(std::vector<float> &x, double rateHz, double cornerHz, int threads)
{
   const int64_t stretch = std::llround(kRumbleStretchS * rateHz);
   const std::vector<Sinusoid> lines = FindRumbleLines(x, rateHz, kRumbleBandOverCorner * cornerHz, stretch);
   std::vector<double> hz;
   for (const Sinusoid &line : lines)
      hz.push_back(line.hz);
   RemoveRumbleLines(x, hz, rateHz, stretch, threads);
   HighPass(x, rateHz, cornerHz, threads);
   return lines;
}

}  // namespace lsg
