// See noise.h.
#include "noise.h"

#include "raisedcosine.h"

#include <algorithm>
#include <cmath>

namespace lsg
{
namespace
{
// Both limits are powers of two, so doubling from the smallest reaches the largest exactly.
const int64_t kMaxWindowSamples = 8192, kMinWindowSamples = 16;
// Blocks of the steadiness check shorter than this say nothing (a block's mean square
// spreads by √(2/samples) of itself for white noise).
const int64_t kMinSteadinessBlockSamples = 256;
}

NoiseSpectrum MeasureNoise(const std::vector<float> &x, const std::vector<std::pair<int64_t, int64_t>> &stretches,
                           double rateHz, double floor, double resolutionHz)
{
   int64_t longest = 0;
   for (const auto &s : stretches)
      longest = std::max(longest, s.second - s.first);
   // K half-overlapping blocks of L take (K + 1) L / 2 samples.
   int64_t w = kMinWindowSamples;
   // The test is for the doubled length 2w, whose blocks take (kMinWelchBlocks + 1) × w samples. A
   // longest stretch of 9000 gives 1024: 9 × 512 = 4608 fits, 9 × 1024 = 9216 does not.
   while (w * 2 <= kMaxWindowSamples && (kMinWelchBlocks + 1) * w <= longest)
      w *= 2;
   // Gives up averaging for finer bins, as long as one block of the doubled length still fits. At
   // 48000 Hz, 1024 samples make bins of 46.9 Hz; asked for 10 Hz, a stretch of 9000 goes on to
   // 8192 samples and 5.9 Hz.
   while (resolutionHz > 0 && rateHz / static_cast<double>(w) > resolutionHz && w * 2 <= kMaxWindowSamples &&
          w * 2 <= longest)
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
      // The half-sample offset makes the window symmetric and leaves no sample with zero weight.
      window[static_cast<std::size_t>(i)] = 0.5 - 0.5 * std::cos(2.0 * kPi * (static_cast<double>(i) + 0.5) / static_cast<double>(w));
      windowPower += window[static_cast<std::size_t>(i)] * window[static_cast<std::size_t>(i)];
   }
   // One plan serves all blocks: each pass refills the same input buffer and overwrites the same
   // spectrum.
   const FftwPlan plan = ForwardPlan(block.size(), block.data(), spectrum.data());
   int blocks = 0;
   // Stretches are clipped to the recording, and one shorter than w adds no block. No block runs
   // across the gap between two stretches.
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
   // With no block at all the power is 0 here, and the floor below becomes the result.
   for (double &p : n.power)
      p = blocks ? p / blocks : 0.0;
   // The smoothing from running sums: bin k is the mean over [k 2^(−o/2), k 2^(o/2)].
   std::vector<double> sums(n.power.size() + 1, 0.0);
   for (std::size_t k = 0; k < n.power.size(); ++k)
      sums[k + 1] = sums[k] + n.power[k];
   const double half = std::exp2(0.5 * kNoiseSmoothingOctaves);
   // Reading the means from the sums lets the power be overwritten in place. Bin 10 covers only
   // itself (9.4 to 10.6), bin 100 covers 95 to 105, and DC is never mixed with its neighbours.
   for (std::size_t k = 0; k < n.power.size(); ++k)
   {
      const auto lo = static_cast<std::size_t>(std::ceil(static_cast<double>(k) / half));
      const auto hi = std::min(n.power.size() - 1, static_cast<std::size_t>(std::floor(static_cast<double>(k) * half)));
      const double mean = hi >= lo ? (sums[hi + 1] - sums[lo]) / static_cast<double>(hi - lo + 1) : n.power[k];
      n.power[k] = std::max(floor, mean);
   }
   return n;
}

double NoiseUnsteadiness(const std::vector<float> &x, int64_t from, int64_t to)
{
   from = std::max<int64_t>(0, from);
   to = std::min<int64_t>(to, static_cast<int64_t>(x.size()));
   // The division rounds down, so up to kSteadinessBlocks − 1 samples at the end are left out.
   // Anything under 8 × 256 = 2048 samples counts as too short.
   const int64_t length = (to - from) / kSteadinessBlocks;
   if (length < kMinSteadinessBlockSamples)
      return 1.0;
   std::vector<double> power(static_cast<std::size_t>(kSteadinessBlocks), 0.0);
   for (int b = 0; b < kSteadinessBlocks; ++b)
   {
      // Sums are enough, as the blocks are equally long and only ratios of them are used.
      const int64_t start = from + b * length;
      for (int64_t i = start; i < start + length; ++i)
         power[static_cast<std::size_t>(b)] += static_cast<double>(x[static_cast<std::size_t>(i)]) * x[static_cast<std::size_t>(i)];
   }
   const double loudest = *std::max_element(power.begin(), power.end());
   // Puts the fifth smallest of the eight in the middle place, the upper of the two middle values.
   // Seven blocks at 1 and one at 10 give 10 / 1 = 10.
   std::nth_element(power.begin(), power.begin() + kSteadinessBlocks / 2, power.end());
   const double median = power[static_cast<std::size_t>(kSteadinessBlocks / 2)];
   // A median of 0 means more than half of the blocks are digital silence: any sound elsewhere is
   // then infinitely unsteady, and complete silence is steady.
   return median > 0 ? loudest / median : loudest > 0 ? HUGE_VAL : 1.0;
}

ResponseNoise NoiseInResponse(const std::vector<double> &powerGain, const NoiseSpectrum &noise, double rateHz,
                              int64_t size)
{
   ResponseNoise r;
   r.size = size;
   r.binHz = rateHz / static_cast<double>(size);
   r.density.resize(powerGain.size());
   // Converts a response bin into a fractional noise bin. With a ratio of 0.125, bin 12 reads
   // halfway between noise bins 1 and 2.
   const double ratio = noise.binHz > 0 ? r.binHz / noise.binHz : 0.0;
   for (std::size_t k = 0; k < powerGain.size(); ++k)
      r.density[k] = powerGain[k] * noise.AtBin(static_cast<double>(k) * ratio);
   return r;
}

double ResponseNoise::MeanSquare(const std::function<double(double hz)> &gain) const
{
   double sum = 0;
   for (std::size_t k = 0; k < density.size(); ++k)
   {
      // The gain applies to amplitude, so it enters the power sum squared.
      const double g = gain ? gain(static_cast<double>(k) * binHz) : 1.0;
      // Every bin but DC and (for an even size) the Nyquist bin stands for two.
      const bool single = k == 0 || (size % 2 == 0 && static_cast<int64_t>(k) == size / 2);
      sum += (single ? 1.0 : 2.0) * density[k] * g * g;
   }
   return size > 0 ? sum / static_cast<double>(size) : 0.0;
}

double ResponseNoise::MeanSquare(const std::vector<double> &gains) const
{
   double sum = 0;
   for (std::size_t k = 0; k < density.size(); ++k)
   {
      // Bins past the end of the gains count as fully rejected, not as passed with gain 1.
      const double g = k < gains.size() ? gains[k] : 0.0;
      const bool single = k == 0 || (size % 2 == 0 && static_cast<int64_t>(k) == size / 2);
      sum += (single ? 1.0 : 2.0) * density[k] * g * g;
   }
   return size > 0 ? sum / static_cast<double>(size) : 0.0;
}

double ResponseNoise::Density(double loHz, double hiHz) const
{
   if (density.empty() || binHz <= 0)
      return 0.0;
   const int64_t last = static_cast<int64_t>(density.size()) - 1;
   const int64_t lo = std::max<int64_t>(0, static_cast<int64_t>(std::ceil(loHz / binHz)));
   const int64_t hi = std::min<int64_t>(last, static_cast<int64_t>(std::floor(hiHz / binHz)));
   // No bin centre lies in the band, so the one nearest its middle is taken. With 10 Hz bins, 12
   // to 18 Hz gives lo = 2 and hi = 1, and 1.5 rounds to bin 2. The clamp gives a band beyond the
   // spectrum the first or last bin.
   if (hi < lo)
      return density[static_cast<std::size_t>(std::clamp<int64_t>(std::llround(0.5 * (loHz + hiHz) / binHz), 0, last))];
   double sum = 0;
   for (int64_t k = lo; k <= hi; ++k)
      sum += density[static_cast<std::size_t>(k)];
   return sum / static_cast<double>(hi - lo + 1);
}

}  // namespace lsg
