// See deconvolver.h.
#include "deconvolver.h"

#include "highpass.h"

#include <algorithm>
#include <cmath>

namespace lsg
{
namespace
{
const double kPi = 3.14159265358979323846;
// The smallest regularisation, relative to the sweep's largest |S|².
const double kRegularisationFloor = 1e-14;
// The band's weight is 1 down to a quarter of the sweep's lowest frequency and falls to
// 0 over the octave below; above the band it falls over a sixth of an octave. At the low
// end the measurement's limit is the causal high-pass the recording went through (two
// octaves below the band): a zero-phase limit there would ring before the direct sound.
const double kLowerEdgeFraction = 0.25;
const double kLowerTransitionOctaves = 1.0;
const double kUpperTransitionOctaves = 1.0 / 6.0;
// Above()'s causal high-pass lies this far below the corner it passes, octaves.
const double kAboveCornerOctaves = 0.5;
// Newton steps for the direct sound's delay (from the largest sample they converge in
// three or four).
const int kDirectSoundSteps = 8;

// Raised cosine from 0 at x ≤ 0 to 1 at x ≥ 1.
double Rise(double x)
{
   return x <= 0 ? 0.0 : x >= 1 ? 1.0 : 0.5 - 0.5 * std::cos(kPi * x);
}

// Rotations e^{iθk}, k = 0 … count−1, handed to step(k, cos θk, sin θk) in order. Each
// block of kRotationBlock starts exactly (std::polar) and steps by a table of e^{iθb}
// with independent products: the phase error does not grow along the spectrum, as a
// running product's does, and the products need not wait for each other.
const std::size_t kRotationBlock = 256;

template <typename Step>
void ForEachRotation(double theta, std::size_t count, Step &&step)
{
   double tableRe[kRotationBlock], tableIm[kRotationBlock];
   for (std::size_t b = 0; b < kRotationBlock; ++b)
   {
      tableRe[b] = std::cos(theta * static_cast<double>(b));
      tableIm[b] = std::sin(theta * static_cast<double>(b));
   }
   for (std::size_t k0 = 0; k0 < count; k0 += kRotationBlock)
   {
      const double baseRe = std::cos(theta * static_cast<double>(k0)), baseIm = std::sin(theta * static_cast<double>(k0));
      const std::size_t n = std::min(kRotationBlock, count - k0);
      for (std::size_t b = 0; b < n; ++b)
         step(k0 + b, baseRe * tableRe[b] - baseIm * tableIm[b], baseRe * tableIm[b] + baseIm * tableRe[b]);
   }
}

double *Parts(SpectrumBuffer &x)
{
   return reinterpret_cast<double *>(x.data());
}
const double *Parts(const SpectrumBuffer &x)
{
   return reinterpret_cast<const double *>(x.data());
}
}

std::shared_ptr<const Deconvolver::Tables> Deconvolver::MakeTables(int64_t size, double rateHz, double lowHz,
                                                                   double highHz, std::vector<std::complex<double>> filter)
{
   auto tables = std::make_shared<Tables>();
   tables->rateHz = rateHz;
   tables->lowHz = std::min(lowHz, highHz);
   tables->highHz = std::max(lowHz, highHz);
   const std::size_t bins = static_cast<std::size_t>(size / 2 + 1);
   filter.resize(bins, 1.0);
   tables->filter.assign(filter.begin(), filter.end());
   tables->seenFilter.resize(bins);
   for (std::size_t k = 0; k < bins; ++k)
      tables->seenFilter[k] = static_cast<double>(size) * std::conj(tables->filter[k]);
   // The band's weight: 1 from a quarter of the sweep's lowest frequency up to its highest,
   // raised-cosine edges in log frequency.
   const double top = std::min(0.5 * rateHz, tables->highHz * std::exp2(kUpperTransitionOctaves));
   tables->band.resize(bins);
   for (std::size_t k = 0; k < bins; ++k)
   {
      const double f = static_cast<double>(k) * rateHz / static_cast<double>(size);
      // Inside the band the weight is 1 exactly; only the edges need the logarithms.
      if (f >= tables->lowHz * kLowerEdgeFraction && f <= tables->highHz)
      {
         tables->band[k] = 1.0;
         continue;
      }
      double band = f > 0 ? Rise(std::log2(f / (tables->lowHz * kLowerEdgeFraction)) / kLowerTransitionOctaves + 1.0) : 0.0;
      if (f > tables->highHz && top > tables->highHz)
         band *= 1.0 - Rise(std::log2(f / tables->highHz) / std::log2(top / tables->highHz));
      tables->band[k] = band;
   }
   return tables;
}

Deconvolver::Deconvolver(int64_t size, double rateHz, double lowHz, double highHz,
                         std::vector<std::complex<double>> filter)
   : Deconvolver(size, MakeTables(size, rateHz, lowHz, highHz, std::move(filter)), nullptr)
{
}

Deconvolver::Deconvolver(int64_t size, std::shared_ptr<const Tables> tables, std::shared_ptr<const SpectrumBuffer> above)
   : mSize(size), mTables(std::move(tables)), mAbove(std::move(above)), mTime(static_cast<std::size_t>(size)),
     mFreq(static_cast<std::size_t>(size / 2 + 1)), mSaved(mFreq.size()), mSeen(mFreq.size())
{
   if (mAbove)
      mHigh.resize(mTime.size());
   mForward = ForwardPlan(mTime.size(), mTime.data(), mFreq.data());
   mBackward = BackwardPlan(mTime.size(), mFreq.data(), mTime.data());
}

std::unique_ptr<Deconvolver> Deconvolver::Twin() const
{
   return std::unique_ptr<Deconvolver>(new Deconvolver(mSize, mTables, mAbove));
}

void Deconvolver::KeepAbove(double cornerHz)
{
   const std::vector<std::complex<double>> response =
      HighPassResponse(mTables->rateHz, cornerHz * std::exp2(-kAboveCornerOctaves), mSize);
   mAbove = std::make_shared<const SpectrumBuffer>(response.begin(), response.begin() + static_cast<std::ptrdiff_t>(mFreq.size()));
   mHigh.resize(mTime.size());
}

double Deconvolver::AboveAt(double hz) const
{
   if (!mAbove)
      return 1.0;
   const double bin = hz * static_cast<double>(mSize) / mTables->rateHz;
   const auto k = static_cast<std::size_t>(std::clamp<double>(std::round(bin), 0.0, static_cast<double>(mAbove->size() - 1)));
   return std::abs((*mAbove)[k]);
}

SpectrumBuffer Deconvolver::Spectrum(const std::vector<double> &x)
{
   std::fill(mTime.begin(), mTime.end(), 0.0);
   std::copy_n(x.begin(), std::min<std::size_t>(x.size(), mTime.size()), mTime.begin());
   fftw_execute(mForward.get());
   return mFreq;
}

SweepInverse Deconvolver::Inverse(const std::vector<float> &sweep, const NoiseSpectrum &noise, int64_t segmentSamples)
{
   const Tables &t = *mTables;
   std::vector<double> s(sweep.begin(), sweep.end());
   SweepInverse r;
   r.inverse = Spectrum(s);
   double peak = 0;
   for (const auto &v : r.inverse)
      peak = std::max(peak, std::norm(v));
   const double floor = kRegularisationFloor * peak;
   r.weight.resize(r.inverse.size());
   for (std::size_t k = 0; k < r.inverse.size(); ++k)
   {
      const double f = static_cast<double>(k) * t.rateHz / static_cast<double>(mSize);
      const double band = t.band[k];
      const double power = std::norm(r.inverse[k]);
      const double lambda = floor + noise.At(f) * static_cast<double>(segmentSamples);
      r.weight[k] = band * power / (power + lambda);
      r.inverse[k] = band * std::conj(r.inverse[k]) / (power + lambda);
      r.filteredWeight += r.weight[k] * std::norm(t.filter[k]);
   }
   return r;
}

void Deconvolver::FindDirectSound(const SweepInverse &inverse, double &delay, double &gain) const
{
   // The largest sample, refined to a fraction of a sample as the delay d that maximises
   // C(d) = Σ Re(H_k conj(F_k) e^{iω_k d}) (Newton steps), with the gain
   // g = C(d) / Σ w_k |F_k|², F the filter the recording went through: H_k already
   // carries the weight w_k, so a pure delay g e^{−iωd} seen through the band and the
   // filter gives back g.
   const std::size_t samples = mTime.size();
   const double *h = mTime.data();
   double largest = 0;
   for (std::size_t i = 0; i < samples; ++i)
      largest = std::max(largest, std::fabs(h[i]));
   std::size_t peakAt = 0;
   while (peakAt + 1 < samples && std::fabs(h[peakAt]) != largest)
      ++peakAt;
   const double n = static_cast<double>(mSize);
   double d = static_cast<double>(peakAt);
   if (d > n / 2)
      d -= n;
   double c0 = 0;
   const double *seen = Parts(mSeen);
   const double omegaStep = 2.0 * kPi / n;
   for (int iteration = 0; iteration < kDirectSoundSteps; ++iteration)
   {
      // Four partial sums each: independent additions, summed at the end.
      double s0[4] = {0, 0, 0, 0}, s1[4] = {0, 0, 0, 0}, s2[4] = {0, 0, 0, 0};
      ForEachRotation(omegaStep * d, mSeen.size(), [&](std::size_t k, double c, double s) {
         const double omega = omegaStep * static_cast<double>(k);
         const double vr = seen[2 * k] * c - seen[2 * k + 1] * s;
         const double vi = seen[2 * k] * s + seen[2 * k + 1] * c;
         const std::size_t lane = k & 3;
         s0[lane] += vr;
         s1[lane] -= omega * vi;
         s2[lane] -= omega * omega * vr;
      });
      c0 = (s0[0] + s0[1]) + (s0[2] + s0[3]);
      const double c1 = (s1[0] + s1[1]) + (s1[2] + s1[3]);
      const double c2 = (s2[0] + s2[1]) + (s2[2] + s2[3]);
      // A negative peak is a maximum of −C.
      const double sign = c0 < 0 ? -1.0 : 1.0;
      if (sign * c2 >= 0)
         break;
      const double delta = std::clamp(-c1 / c2, -0.5, 0.5);
      d += delta;
      if (std::fabs(delta) < 1e-10)
         break;
   }
   delay = d;
   gain = inverse.filteredWeight > 0 ? c0 / inverse.filteredWeight : 0.0;
}

const RealBuffer &Deconvolver::Run(const float *recorded, int64_t count, const SweepInverse &inverse, double advance)
{
   const Tables &t = *mTables;
   // The buffers are far larger than the caches: each pass does all it can with what it
   // reads.
   const auto zeroFrom = std::copy_n(recorded, std::max<int64_t>(0, std::min(count, mSize)), mTime.begin());
   std::fill(zeroFrom, mTime.end(), 0.0);
   fftw_execute(mForward.get());

   // The cycle began `advance` samples after the segment's first sample: h(t) is the
   // deconvolved segment at t + advance, e^{+i2πk·advance/N}; 1/N for FFTW's scale.
   // H goes to mFreq (which the inverse transform consumes) and mSaved; H N conj(F), where
   // the direct sound is sought, to mSeen.
   const double n = static_cast<double>(mSize);
   const double scale = 1.0 / n;
   double *x = Parts(mFreq), *saved = Parts(mSaved), *seen = Parts(mSeen);
   const double *inv = Parts(inverse.inverse), *g = Parts(t.seenFilter);
   ForEachRotation(2.0 * kPi * advance / n, mFreq.size(), [&](std::size_t k, double c, double s) {
      const double ar = inv[2 * k] * c - inv[2 * k + 1] * s, ai = inv[2 * k] * s + inv[2 * k + 1] * c;
      const double hr = (x[2 * k] * ar - x[2 * k + 1] * ai) * scale, hi = (x[2 * k] * ai + x[2 * k + 1] * ar) * scale;
      x[2 * k] = saved[2 * k] = hr;
      x[2 * k + 1] = saved[2 * k + 1] = hi;
      seen[2 * k] = hr * g[2 * k] - hi * g[2 * k + 1];
      seen[2 * k + 1] = hr * g[2 * k + 1] + hi * g[2 * k];
   });
   fftw_execute(mBackward.get());

   double d = 0, gain = 0;
   FindDirectSound(inverse, d, gain);
   mDirect = d;

   // H = H_band + (1 − w) × g e^{−iωd} × the filter the recording went through; above
   // the corner (KeepAbove) H_band alone times its weight, into mSeen: the completion is
   // no measurement, and its band edges would ring into the harmonics' windows.
   const double *f = Parts(t.filter), *w = inverse.weight.data();
   const double *above = mAbove ? Parts(*mAbove) : nullptr;
   const double gn = gain / n;
   ForEachRotation(-2.0 * kPi * d / n, mFreq.size(), [&](std::size_t k, double c, double s) {
      const double rest = (1.0 - w[k]) * gn;
      const double er = rest * c, ei = rest * s;
      const double hr = saved[2 * k] + (er * f[2 * k] - ei * f[2 * k + 1]);
      const double hi = saved[2 * k + 1] + (er * f[2 * k + 1] + ei * f[2 * k]);
      x[2 * k] = hr;
      x[2 * k + 1] = hi;
      if (above)
      {
         seen[2 * k] = saved[2 * k] * above[2 * k] - saved[2 * k + 1] * above[2 * k + 1];
         seen[2 * k + 1] = saved[2 * k] * above[2 * k + 1] + saved[2 * k + 1] * above[2 * k];
      }
   });
   if (mSize % 2 == 0)
   {
      mFreq.back() = mFreq.back().real();
      mSeen.back() = mSeen.back().real();
   }
   fftw_execute(mBackward.get());
   if (above)
      fftw_execute_dft_c2r(mBackward.get(), AsFftw(mSeen.data()), mHigh.data());
   return mTime;
}

}  // namespace lsg
