// Pulse search, sub-sample pulse timing and the line fit; see timing.h.
#include "timing.h"

#include "correlation.h"
#include "fft.h"
#include "parallel.h"
#include "raisedcosine.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <complex>

namespace lsg
{
namespace
{
// The correlation uses frequencies up to this fraction of the rate, with a cos² taper
// over the last third of that range.
const double kTimingBandFraction = 0.25;
const int kNewtonSteps = 30;
const double kNewtonStepSamples = 0.05;
}

namespace
{
// The moving sums are restarted from an exact sum every this many samples: a pass can
// then take the pieces side by side and every pass sees the same values.
const int64_t kMovingSumPieceSamples = int64_t(1) << 20;

// The moving sum over `length` samples at i = from … to − 1, through a running total in
// double started at `from`, handed to visit(i, sum) in order.
template <typename Visit>
void MovingSums(const float *x, int64_t length, int64_t from, int64_t to, Visit &&visit)
{
   double s = 0;
   for (int64_t i = from; i < from + length; ++i)
      s += x[i];
   visit(from, s);
   for (int64_t i = from + 1; i < to; ++i)
   {
      s += static_cast<double>(x[i + length - 1]) - x[i - 1];
      visit(i, s);
   }
}
}

PulseSearch FindPulses(const float *x, int64_t count, int64_t length, int64_t minSpacing, int threads)
{
   PulseSearch result;
   if (length < 1 || count < length)
      return result;
   const int64_t n = count - length + 1;   // moving sums
   const std::size_t pieces = static_cast<std::size_t>((n + kMovingSumPieceSamples - 1) / kMovingSumPieceSamples);
   auto pieceFrom = [&](std::size_t p) { return static_cast<int64_t>(p) * kMovingSumPieceSamples; };
   auto pieceTo = [&](std::size_t p) { return std::min(n, pieceFrom(p) + kMovingSumPieceSamples); };
   std::vector<double> strongestOf(pieces, 0.0);
   ParallelFor(pieces, threads, [&](int, std::size_t p) {
      double strongest = 0;
      MovingSums(x, length, pieceFrom(p), pieceTo(p), [&](int64_t, double v) { strongest = std::max(strongest, std::fabs(v)); });
      strongestOf[p] = strongest;
   });
   const double strongest = *std::max_element(strongestOf.begin(), strongestOf.end());
   if (strongest <= 0)
      return result;
   // Greedy peaks above half the strongest, each the maximum of its neighbourhood (the
   // minimum spacing, or a pulse length, from where it rose above the threshold); the
   // search goes on a pulse length after the peak at the earliest.
   const double threshold = 0.5 * strongest;
   int64_t resumeAt = 0, end = -1, best = 0;
   double bestValue = 0;
   auto search = [&](int64_t i, double v) {
      const double a = std::fabs(v);
      if (end >= 0)
      {
         if (i < end)
         {
            if (a > bestValue)
            {
               best = i;
               bestValue = a;
            }
            return;
         }
         result.starts.push_back(best);
         resumeAt = std::max(end, best + length);
         end = -1;
      }
      if (i < resumeAt || a < threshold)
         return;
      best = i;
      bestValue = a;
      end = std::min(n, i + std::max<int64_t>(minSpacing, length));
   };
   for (std::size_t p = 0; p < pieces; ++p)
      MovingSums(x, length, pieceFrom(p), pieceTo(p), search);
   if (end >= 0)
      result.starts.push_back(best);
   result.amplitude = strongest / static_cast<double>(length);
   // Noise: everything at least one pulse length away from a pulse, summed in pieces.
   std::vector<std::pair<int64_t, int64_t>> quiet;
   int64_t next = 0;
   for (int64_t start : result.starts)
   {
      if (next < start - length)
         quiet.emplace_back(next, start - length);
      next = std::max(next, start + 2 * length);
   }
   if (next < count)
      quiet.emplace_back(next, count);
   std::vector<std::pair<int64_t, int64_t>> stretches;
   for (const auto &q : quiet)
      for (int64_t from = q.first; from < q.second; from += kMovingSumPieceSamples)
         stretches.emplace_back(from, std::min(q.second, from + kMovingSumPieceSamples));
   std::vector<double> powers(stretches.size(), 0.0);
   ParallelFor(stretches.size(), threads, [&](int, std::size_t k) {
      double power = 0;
      for (int64_t i = stretches[k].first; i < stretches[k].second; ++i)
         power += static_cast<double>(x[i]) * x[i];
      powers[k] = power;
   });
   double power = 0;
   int64_t samples = 0;
   for (std::size_t k = 0; k < stretches.size(); ++k)
   {
      power += powers[k];
      samples += stretches[k].second - stretches[k].first;
   }
   result.noiseRms = samples ? std::sqrt(power / static_cast<double>(samples)) : 0.0;
   return result;
}

double PulseStart(const float *x, int64_t count, int64_t coarse, int64_t length)
{
   // A window with room for the band-limited edges on both sides.
   const int64_t margin = std::max<int64_t>(64, length / 2);
   int64_t size = length + 2 * margin;
   size += size % 2;
   const int64_t first = coarse - margin;
   RealBuffer seg(static_cast<std::size_t>(size), 0.0), ref(static_cast<std::size_t>(size), 0.0);
   for (int64_t i = 0; i < size; ++i)
   {
      const int64_t k = first + i;
      if (k >= 0 && k < count)
         seg[static_cast<std::size_t>(i)] = x[k];
   }
   for (int64_t i = margin; i < margin + length; ++i)
      ref[static_cast<std::size_t>(i)] = 1.0;

   const int64_t bins = size / 2 + 1;
   SpectrumBuffer X(static_cast<std::size_t>(bins)), R(static_cast<std::size_t>(bins));
   {
      const FftwPlan p = ForwardPlan(seg.size(), seg.data(), X.data());
      fftw_execute(p.get());
      fftw_execute_dft_r2c(p.get(), ref.data(), AsFftw(R.data()));
   }

   // Z_k = w_k X_k conj(R_k); C(τ) = Σ Re(Z_k e^{iθ_k τ}) with θ_k = 2πk / size, so that a
   // recorded pulse delayed by τ0 against the reference gives its maximum at τ = τ0.
   const int64_t top = static_cast<int64_t>(kTimingBandFraction * static_cast<double>(size));
   const int64_t taper = std::max<int64_t>(1, top / 3);
   std::vector<std::complex<double>> Z(static_cast<std::size_t>(top));
   for (int64_t k = 1; k < top; ++k)
   {
      double w = 1.0;
      if (k > top - taper)
      {
         const double c = std::cos(0.5 * kPi * static_cast<double>(k - (top - taper)) / static_cast<double>(taper));
         w = c * c;
      }
      Z[static_cast<std::size_t>(k)] = w * X[static_cast<std::size_t>(k)] * std::conj(R[static_cast<std::size_t>(k)]);
   }
   const double theta = 2.0 * kPi / static_cast<double>(size);
   // Coarse grid over ±2 samples (the moving-sum start can be off by one), then Newton.
   double best = 0, bestValue = -1e300;
   for (int i = -40; i <= 40; ++i)
   {
      const double c0 = CorrelationAt(Z.data(), Z.size(), theta, i * 0.05);
      if (c0 > bestValue)
      {
         bestValue = c0;
         best = i * 0.05;
      }
   }
   const double tau = RefineCorrelationPeak(Z.data(), Z.size(), theta, best, kNewtonStepSamples, kNewtonSteps).delay;
   return static_cast<double>(coarse) + tau;
}

LineFit FitLine(const std::vector<double> &x, const std::vector<double> &y)
{
   LineFit fit;
   const std::size_t n = std::min(x.size(), y.size());
   if (n == 0)
      return fit;
   double mx = 0, my = 0;
   for (std::size_t i = 0; i < n; ++i)
   {
      mx += x[i];
      my += y[i];
   }
   mx /= static_cast<double>(n);
   my /= static_cast<double>(n);
   double sxx = 0, sxy = 0;
   for (std::size_t i = 0; i < n; ++i)
   {
      sxx += (x[i] - mx) * (x[i] - mx);
      sxy += (x[i] - mx) * (y[i] - my);
   }
   fit.slope = sxx > 0 ? sxy / sxx : 1.0;
   fit.intercept = my - fit.slope * mx;
   for (std::size_t i = 0; i < n; ++i)
      fit.residuals.push_back(y[i] - (fit.intercept + fit.slope * x[i]));
   return fit;
}

}  // namespace lsg
