// See spectra.h.
#include "spectra.h"

#include <algorithm>
#include <cmath>

namespace lsg
{
// Transforms blocks of samples through FFTW, optionally filters them in place, and averages an
// impulse response's power over frequency bands. For each slot the order is Block, filling the
// returned buffer, Transform, then Filter if wanted: the later calls work on whichever plan Block
// last made current there. Plans are matched by padded size, so blocks of different lengths can
// share one.
double *BlockSpectra::Block(std::size_t length, int slot)
{
   const std::size_t size = static_cast<std::size_t>(FastFftSize(2 * static_cast<int64_t>(length)));
   Plan *plan = nullptr;
   for (Plan &p : mPlans)
      if (p.slot == slot && p.time.size() == size)
         plan = &p;
   if (!plan)
   {
      mPlans.emplace_back();
      plan = &mPlans.back();
      plan->slot = slot;
      // The buffers get their final size before planning, because the FFTW plan is bound to their
      // addresses.
      plan->time.resize(size);
      plan->freq.resize(size / 2 + 1);
      plan->plan = ForwardPlan(size, plan->time.data(), plan->freq.data());
   }
   plan->length = length;
   if (mCurrent.size() <= static_cast<std::size_t>(slot))
      mCurrent.resize(static_cast<std::size_t>(slot) + 1, nullptr);
   mCurrent[static_cast<std::size_t>(slot)] = plan;
   return plan->time.data();
}

const SpectrumBuffer &BlockSpectra::Transform(int slot, int64_t &size)
{
   Plan &plan = *mCurrent.at(static_cast<std::size_t>(slot));
   // A reused buffer still holds an earlier, longer block or Filter's output past this length, so
   // the tail is cleared each time.
   std::fill(plan.time.begin() + static_cast<std::ptrdiff_t>(plan.length), plan.time.end(), 0.0);
   fftw_execute(plan.plan.get());
   size = static_cast<int64_t>(plan.time.size());
   return plan.freq;
}

const RealBuffer &BlockSpectra::Filter(int slot, const std::function<double(std::size_t bin)> &gain)
{
   Plan &plan = *mCurrent.at(static_cast<std::size_t>(slot));
   if (!plan.back)
      plan.back = BackwardPlan(plan.time.size(), plan.freq.data(), plan.time.data());
   // 1/size: FFTW's transforms are unscaled.
   const double scale = 1.0 / static_cast<double>(plan.time.size());
   // The gain is applied in place, so another Filter needs a fresh Block and Transform first.
   for (std::size_t k = 0; k < plan.freq.size(); ++k)
      plan.freq[k] *= gain(k) * scale;
   fftw_execute(plan.back.get());
   return plan.time;
}

std::vector<double> SmoothedMagnitudeDb(const std::vector<float> &ir, double rateHz, const std::vector<double> &freqsHz,
                                        double bandOctaves)
{
   const int64_t size = FastFftSize(2 * static_cast<int64_t>(ir.size()));
   RealBuffer x(static_cast<std::size_t>(size), 0.0);
   std::copy(ir.begin(), ir.end(), x.begin());
   SpectrumBuffer X(static_cast<std::size_t>(size / 2 + 1));
   fftw_execute(ForwardPlan(static_cast<std::size_t>(size), x.data(), X.data()).get());
   const double binHz = rateHz / static_cast<double>(size), half = std::exp2(0.5 * bandOctaves);
   std::vector<double> db;
   for (double f : freqsHz)
   {
      // With 1 Hz bins, f = 100 and one octave, the band runs from bin 71 to 141. DC stays out.
      const int64_t lo = std::max<int64_t>(1, static_cast<int64_t>(std::ceil(f / half / binHz)));
      const int64_t hi = std::min<int64_t>(static_cast<int64_t>(X.size()) - 1, static_cast<int64_t>(f * half / binHz));
      double sum = 0;
      int64_t count = 0;
      for (int64_t k = lo; k <= hi; ++k, ++count)
         sum += std::norm(X[static_cast<std::size_t>(k)]);
      // A narrow band can fall between bins: with 10 Hz bins, 24 Hz and a third of an octave, lo =
      // 3 and hi = 2, so the nearest bin, 2, stands in.
      if (count == 0)
      {
         sum = std::norm(X[static_cast<std::size_t>(std::min<int64_t>(static_cast<int64_t>(X.size()) - 1, std::llround(f / binHz)))]);
         count = 1;
      }
      // The floor keeps a zero mean finite, at −300 dB.
      db.push_back(10.0 * std::log10(std::max(sum / static_cast<double>(count), 1e-30)));
   }
   return db;
}

}  // namespace lsg
