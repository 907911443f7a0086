// See deconvolver.h.
#include "deconvolver.h"

#include "correlation.h"
#include "highpass.h"
#include "raisedcosine.h"

#include <algorithm>
#include <cmath>

namespace lsg
{
namespace
{
// The smallest regularisation, relative to the sweep's largest |S|².
const double kRegularisationFloor = 1e-14;
// Above()'s causal high-pass lies this far below the corner it passes, octaves.
const double kAboveCornerOctaves = 0.5;
// Newton steps for the direct sound's delay (from the largest sample they converge in
// three or four), each at most half a sample.
const int kDirectSoundSteps = 8;
const double kDirectSoundStepSamples = 0.5;
// The band's lower edge: its weight is 1 down to a quarter of the sweep's lowest
// frequency and falls to 0 over the octave below, under the result's causal low edge,
// a Butterworth high-pass of kEdgeOrder at the same quarter.
const double kLowerTransitionOctaves = 1.0;
const double kLowerEdgeFraction = 0.25;
const int kEdgeOrder = 2;

double *Parts(SpectrumBuffer &x)
{
   return reinterpret_cast<double *>(x.data());
}
double *Parts(RealBuffer &x)
{
   return x.data();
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
   // 1/F from the sweep's lowest frequency up: the response there is the system's,
   // without the phase of what the recording went through. Below, where F (a high-pass
   // far below the band) holds rumble down, only its phase is taken out: 1/F would undo
   // that.
   filter.resize(bins, 1.0);
   tables->unfilter.resize(bins);
   tables->passed.resize(bins);
   tables->band.resize(bins);
   for (std::size_t k = 0; k < bins; ++k)
   {
      const double f = static_cast<double>(k) * rateHz / static_cast<double>(size);
      double band = f > 0 ? RaisedCosine(std::log2(f / (tables->lowHz * kLowerEdgeFraction)) / kLowerTransitionOctaves + 1.0) : 0.0;
      if (f > tables->highHz || !(std::abs(filter[k]) > 0))
         band = 0;
      tables->band[k] = band;
      if (band > 0)
         tables->bandBins = k + 1;
      const double magnitude = std::abs(filter[k]);
      tables->unfilter[k] = band == 0                 ? std::complex<double>(0.0)
                            : f >= tables->lowHz     ? 1.0 / filter[k]
                                                     : std::conj(filter[k]) / magnitude;
      tables->passed[k] = band == 0 ? 0.0 : f >= tables->lowHz ? 1.0 : magnitude;
   }
   const std::vector<std::complex<double>> edge =
      HighPassResponse(rateHz, tables->lowHz * kLowerEdgeFraction, size, kEdgeOrder);
   tables->edge.assign(edge.begin(), edge.end());
   return tables;
}

Deconvolver::Deconvolver(int64_t size, double rateHz, double lowHz, double highHz,
                         std::vector<std::complex<double>> filter)
   : Deconvolver(size, MakeTables(size, rateHz, lowHz, highHz, std::move(filter)), nullptr)
{
}

Deconvolver::Deconvolver(int64_t size, std::shared_ptr<const Tables> tables, std::shared_ptr<const SpectrumBuffer> above)
   : mSize(size), mTables(std::move(tables)), mAbove(std::move(above)), mSaved(static_cast<std::size_t>(size / 2 + 1))
{
   if (mAbove)
      mHigh.reserve(2 * mSaved.size());
   // Run many times over: measured plans, kept as wisdom. In place, so that a thread
   // holds one buffer of the FFT size where a transform out of place needs two.
   std::complex<double> *both = SpectrumOf(mTime);
   mForward = MeasuredForwardPlan(static_cast<std::size_t>(mSize), mTime.data(), both);
   mBackward = MeasuredBackwardPlan(static_cast<std::size_t>(mSize), both, mTime.data());
   mTime.resize(static_cast<std::size_t>(mSize));
}

std::complex<double> *Deconvolver::SpectrumOf(RealBuffer &buffer) const
{
   // The size/2 + 1 bins take two doubles more than the samples (one for an odd size).
   buffer.resize(mSaved.size() * 2);
   return reinterpret_cast<std::complex<double> *>(buffer.data());
}

void Deconvolver::Forward(RealBuffer &buffer)
{
   std::complex<double> *spectrum = SpectrumOf(buffer);
   fftw_execute_dft_r2c(mForward.get(), buffer.data(), AsFftw(spectrum));
}

void Deconvolver::Backward(RealBuffer &buffer)
{
   fftw_execute_dft_c2r(mBackward.get(), AsFftw(SpectrumOf(buffer)), buffer.data());
   buffer.resize(static_cast<std::size_t>(mSize));
}

std::unique_ptr<Deconvolver> Deconvolver::Twin() const
{
   return std::unique_ptr<Deconvolver>(new Deconvolver(mSize, mTables, mAbove));
}

void Deconvolver::KeepAbove(double cornerHz)
{
   const std::vector<std::complex<double>> response =
      HighPassResponse(mTables->rateHz, cornerHz * std::exp2(-kAboveCornerOctaves), mSize);
   mAbove = std::make_shared<const SpectrumBuffer>(response.begin(), response.begin() + static_cast<std::ptrdiff_t>(mSaved.size()));
   mHigh.reserve(2 * mSaved.size());
}

double Deconvolver::AboveAt(double hz) const
{
   if (!mAbove)
      return 1.0;
   const double bin = hz * static_cast<double>(mSize) / mTables->rateHz;
   const auto k = static_cast<std::size_t>(std::clamp<double>(std::round(bin), 0.0, static_cast<double>(mAbove->size() - 1)));
   return std::abs((*mAbove)[k]);
}

std::vector<double> Deconvolver::PowerGain(const SweepInverse &inverse) const
{
   const Tables &t = *mTables;
   std::vector<double> gain(inverse.inverse.size());
   for (std::size_t k = 0; k < gain.size(); ++k)
      gain[k] = std::norm(inverse.inverse[k] * t.unfilter[k] * t.edge[k]);
   return gain;
}

SpectrumBuffer Deconvolver::Spectrum(const std::vector<double> &x)
{
   std::fill(mTime.begin(), mTime.end(), 0.0);
   std::copy_n(x.begin(), std::min<std::size_t>(x.size(), mTime.size()), mTime.begin());
   return ForwardCopy();
}

SpectrumBuffer Deconvolver::ForwardCopy()
{
   Forward(mTime);
   const std::complex<double> *spectrum = SpectrumOf(mTime);
   SpectrumBuffer r(spectrum, spectrum + mSaved.size());
   mTime.resize(static_cast<std::size_t>(mSize));
   return r;
}

SpectrumBuffer Deconvolver::SweepSpectrum(const std::vector<float> &sweep)
{
   const auto zeroFrom = std::copy_n(sweep.begin(), std::min<std::size_t>(sweep.size(), mTime.size()), mTime.begin());
   std::fill(zeroFrom, mTime.end(), 0.0);
   return ForwardCopy();
}

SweepInverse Deconvolver::Inverse(const std::vector<float> &sweep, const NoiseSpectrum &noise, int64_t segmentSamples)
{
   return Inverse(SweepSpectrum(sweep), noise, segmentSamples);
}

SweepInverse Deconvolver::Inverse(const SpectrumBuffer &sweepSpectrum, const NoiseSpectrum &noise,
                                  int64_t segmentSamples) const
{
   const Tables &t = *mTables;
   SweepInverse r;
   r.inverse.resize(sweepSpectrum.size());
   double peak = 0;
   for (const auto &v : sweepSpectrum)
      peak = std::max(peak, std::norm(v));
   const double floor = kRegularisationFloor * peak;
   r.weight.resize(r.inverse.size());
   // The noise's bins per bin of the transform.
   const double ratio = noise.binHz > 0 ? t.rateHz / (static_cast<double>(mSize) * noise.binHz) : 0.0;
   const double segment = static_cast<double>(segmentSamples);
   for (std::size_t k = 0; k < r.inverse.size(); ++k)
   {
      const double band = t.band[k];
      const double power = std::norm(sweepSpectrum[k]);
      const double lambda = floor + noise.AtBin(static_cast<double>(k) * ratio) * segment;
      const double share = band / (power + lambda);
      r.weight[k] = share * power;
      r.inverse[k] = share * std::conj(sweepSpectrum[k]);
      r.passedWeight += r.weight[k] * t.passed[k];
   }
   return r;
}

void Deconvolver::FindDirectSound(const SweepInverse &inverse, double &delay, double &gain) const
{
   // The largest sample, refined to a fraction of a sample as the delay d that maximises
   // C(d) = Σ Re(N H_k e^{iω_k d}) (N H: the spectrum without FFTW's 1/N), with the gain
   // g = C(d) / Σ w_k |F_k U_k|: N H_k already carries the weight w_k and what is left
   // of F after U (1/F, or its phase only), so a pure delay g e^{−iωd} seen through the
   // band gives back g.
   const std::size_t samples = mTime.size();
   const double *h = mTime.data();
   double largest = 0;
   for (std::size_t i = 0; i < samples; ++i)
      largest = std::max(largest, std::fabs(h[i]));
   std::size_t peakAt = 0;
   while (peakAt + 1 < samples && std::fabs(h[peakAt]) != largest)
      ++peakAt;
   const double n = static_cast<double>(mSize);
   // Newton starts at the vertex of the parabola through the largest sample and its
   // neighbours (within half a sample of it): a step or two fewer than from the sample.
   const double before = h[(peakAt + samples - 1) % samples], at = h[peakAt], after = h[(peakAt + 1) % samples];
   const double curvature = before - 2 * at + after;
   const double vertex = curvature != 0 ? std::clamp(0.5 * (before - after) / curvature, -0.5, 0.5) : 0.0;
   double start = static_cast<double>(peakAt) + vertex;
   if (start > n / 2)
      start -= n;
   // H, not N H, is at hand: C and its derivatives are N times smaller, the delay the same.
   // Above the sweep's band H is 0 and adds nothing to the sums.
   const CorrelationPeak peak =
      RefineCorrelationPeak(mSaved.data(), mTables->bandBins, 2.0 * kPi / n, start, kDirectSoundStepSamples, kDirectSoundSteps);
   delay = peak.delay;
   gain = inverse.passedWeight > 0 ? peak.value * n / inverse.passedWeight : 0.0;
}

const RealBuffer &Deconvolver::Run(const float *recorded, int64_t count, const SweepInverse &inverse, double advance)
{
   const Tables &t = *mTables;
   // The buffers are far larger than the caches: each pass does all it can with what it
   // reads.
   const auto zeroFrom = std::copy_n(recorded, std::max<int64_t>(0, std::min(count, mSize)), mTime.begin());
   std::fill(zeroFrom, mTime.end(), 0.0);
   Forward(mTime);

   // The cycle began `advance` samples after the segment's first sample: h(t) is the
   // deconvolved segment at t + advance, e^{+i2πk·advance/N}; 1/N for FFTW's scale; U
   // takes out what the recording went through (1/F where the sweep excited the system).
   // H goes to mTime (which the inverse transform turns into its response in place) and
   // mSaved, where the direct sound is sought.
   const double n = static_cast<double>(mSize);
   const double scale = 1.0 / n;
   const std::size_t bins = mSaved.size();
   double *x = Parts(mTime), *saved = Parts(mSaved);
   const double *inv = Parts(inverse.inverse), *u = Parts(t.unfilter);
   ForEachRotation(2.0 * kPi * advance / n, bins, [&](std::size_t k, double c, double s) {
      const double vr = (inv[2 * k] * u[2 * k] - inv[2 * k + 1] * u[2 * k + 1]) * scale;
      const double vi = (inv[2 * k] * u[2 * k + 1] + inv[2 * k + 1] * u[2 * k]) * scale;
      const double ar = vr * c - vi * s, ai = vr * s + vi * c;
      const double hr = x[2 * k] * ar - x[2 * k + 1] * ai, hi = x[2 * k] * ai + x[2 * k + 1] * ar;
      x[2 * k] = saved[2 * k] = hr;
      x[2 * k + 1] = saved[2 * k + 1] = hi;
   });
   Backward(mTime);

   double d = 0, gain = 0;
   FindDirectSound(inverse, d, gain);
   mDirect = d;

   // H = E × (H_band + (1 − w) × g e^{−iωd}), E the result's causal low edge; above the
   // corner (KeepAbove) H_band alone times its high-pass, into mHigh: the completion is no
   // measurement, and its band edges would ring into the harmonics' windows.
   const double *w = inverse.weight.data(), *e = Parts(t.edge);
   const double *above = mAbove ? Parts(*mAbove) : nullptr;
   const double gn = gain / n;
   SpectrumOf(mTime);
   x = Parts(mTime);
   double *seen = above ? reinterpret_cast<double *>(SpectrumOf(mHigh)) : nullptr;
   ForEachRotation(-2.0 * kPi * d / n, bins, [&](std::size_t k, double c, double s) {
      const double rest = (1.0 - w[k]) * gn;
      const double br = saved[2 * k] + rest * c, bi = saved[2 * k + 1] + rest * s;
      const double hr = br * e[2 * k] - bi * e[2 * k + 1], hi = br * e[2 * k + 1] + bi * e[2 * k];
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
      // The Nyquist bin of a real signal is real.
      x[2 * (bins - 1) + 1] = 0;
      if (above)
         seen[2 * (bins - 1) + 1] = 0;
   }
   Backward(mTime);
   if (above)
      Backward(mHigh);
   return mTime;
}

}  // namespace lsg
