// See noise.h.
#include "noise.h"

#include "fft.h"

#include <algorithm>
#include <cmath>

namespace lsg
{
namespace
{
const double kPi = 3.14159265358979323846;
}

double NoiseSpectrum::At(double hz) const
{
   if (power.empty())
      return 0.0;
   const double x = binHz > 0 ? hz / binHz : 0.0;
   const std::size_t k = static_cast<std::size_t>(x);
   if (k + 1 >= power.size())
      return power.back();
   const double t = x - static_cast<double>(k);
   return power[k] * (1.0 - t) + power[k + 1] * t;
}

NoiseSpectrum MeasureNoise(const std::vector<float> &x, const std::vector<std::pair<int64_t, int64_t>> &stretches,
                           double rateHz, double floor)
{
   const int64_t kMaxWindow = 8192, kMinWindow = 16;
   int64_t longest = 0;
   for (const auto &s : stretches)
      longest = std::max(longest, s.second - s.first);
   int64_t w = kMinWindow;
   while (w * 2 <= std::min(longest, kMaxWindow))
      w *= 2;
   NoiseSpectrum n;
   n.binHz = rateHz / static_cast<double>(w);
   n.power.assign(static_cast<std::size_t>(w / 2 + 1), 0.0);
   std::vector<double> window(static_cast<std::size_t>(w));
   RealBuffer block(static_cast<std::size_t>(w));
   SpectrumBuffer spectrum(static_cast<std::size_t>(w / 2 + 1));
   double windowPower = 0;
   for (int64_t i = 0; i < w; ++i)
   {
      window[static_cast<std::size_t>(i)] = 0.5 - 0.5 * std::cos(2.0 * kPi * (static_cast<double>(i) + 0.5) / static_cast<double>(w));
      windowPower += window[static_cast<std::size_t>(i)] * window[static_cast<std::size_t>(i)];
   }
   const FftwPlan plan = ForwardPlan(block.size(), block.data(), spectrum.data());
   int blocks = 0;
   for (const auto &s : stretches)
      for (int64_t from = std::max<int64_t>(0, s.first); from + w <= std::min<int64_t>(s.second, static_cast<int64_t>(x.size()));
           from += w / 2)
      {
         for (int64_t i = 0; i < w; ++i)
            block[static_cast<std::size_t>(i)] = window[static_cast<std::size_t>(i)] * x[static_cast<std::size_t>(from + i)];
         fftw_execute(plan.get());
         // One-sided, both halves of each inner bin: white noise σ² gives σ² here.
         for (std::size_t k = 0; k < spectrum.size(); ++k)
            n.power[k] += std::norm(spectrum[k]) / windowPower;
         ++blocks;
      }
   for (double &p : n.power)
      p = std::max(floor, blocks ? p / blocks : 0.0);
   return n;
}

}  // namespace lsg
