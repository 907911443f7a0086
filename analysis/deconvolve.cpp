// Filters and deconvolution; see deconvolve.h.
#include "deconvolve.h"

#include "error.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>

namespace
{
const double kPi = 3.14159265358979323846;
// The smallest regularisation, relative to the sweep's largest |S|².
const double kRegularisationFloor = 1e-14;
// Where the band's weight falls to 0, octaves below and above the sweep's band.
const double kLowerTransitionOctaves = 1.0;
const double kUpperTransitionOctaves = 1.0 / 6.0;

// Raised cosine from 0 at x ≤ 0 to 1 at x ≥ 1.
double Rise(double x)
{
   return x <= 0 ? 0.0 : x >= 1 ? 1.0 : 0.5 - 0.5 * std::cos(kPi * x);
}

struct Biquad
{
   double b0, b1, b2, a1, a2;
   double z1 = 0, z2 = 0;
   double Step(double x)
   {
      // Transposed direct form II.
      const double y = b0 * x + z1;
      z1 = b1 * x - a1 * y + z2;
      z2 = b2 * x - a2 * y;
      return y;
   }
};

Biquad HighPassSection(double rateHz, double cornerHz, double q)
{
   const double k = std::tan(kPi * cornerHz / rateHz);   // prewarped corner
   const double norm = 1.0 / (1.0 + k / q + k * k);
   Biquad b;
   b.b0 = norm;
   b.b1 = -2.0 * norm;
   b.b2 = norm;
   b.a1 = 2.0 * (k * k - 1.0) * norm;
   b.a2 = (1.0 - k / q + k * k) * norm;
   return b;
}
}

void HighPass(std::vector<float> &x, double rateHz, double cornerHz)
{
   if (!(cornerHz > 0) || !(cornerHz < 0.5 * rateHz))
      return;
   // 4th-order Butterworth: pole pairs at Q = 1 / (2 cos(π/8)) and 1 / (2 cos(3π/8)).
   Biquad s1 = HighPassSection(rateHz, cornerHz, 1.0 / (2.0 * std::cos(kPi / 8.0)));
   Biquad s2 = HighPassSection(rateHz, cornerHz, 1.0 / (2.0 * std::cos(3.0 * kPi / 8.0)));
   for (float &v : x)
      v = static_cast<float>(s2.Step(s1.Step(v)));
}

void CompensateDrift(std::vector<float> &x, double ppm)
{
   const double ratio = 1.0 + ppm * 1e-6;
   const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
   const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_VHQ, 0);
   std::vector<float> out(static_cast<std::size_t>(static_cast<double>(x.size()) / ratio) + 1);
   std::size_t done = 0;
   const soxr_error_t error = soxr_oneshot(ratio, 1.0, 1, x.data(), x.size(), nullptr, out.data(), out.size(), &done,
                                           &io, &quality, nullptr);
   if (error)
      throw AnalysisError(std::string("the resampler refuses a drift of ") + std::to_string(ppm) + " ppm: " + error);
   out.resize(done);
   x.swap(out);
}

int64_t FastFftSize(int64_t n)
{
   for (int64_t m = std::max<int64_t>(n, 1);; ++m)
   {
      int64_t r = m;
      for (int64_t p : {2, 3, 5, 7})
         while (r % p == 0)
            r /= p;
      if (r == 1)
         return m;
   }
}

std::vector<std::complex<double>> HighPassResponse(double rateHz, double cornerHz, int64_t size)
{
   std::vector<std::complex<double>> r(static_cast<std::size_t>(size / 2 + 1), 1.0);
   if (!(cornerHz > 0) || !(cornerHz < 0.5 * rateHz))
      return r;
   const Biquad sections[] = {HighPassSection(rateHz, cornerHz, 1.0 / (2.0 * std::cos(kPi / 8.0))),
                              HighPassSection(rateHz, cornerHz, 1.0 / (2.0 * std::cos(3.0 * kPi / 8.0)))};
   for (std::size_t k = 0; k < r.size(); ++k)
   {
      const std::complex<double> z1 = std::polar(1.0, -2.0 * kPi * static_cast<double>(k) / static_cast<double>(size));
      const std::complex<double> z2 = z1 * z1;
      for (const Biquad &b : sections)
         r[k] *= (b.b0 + b.b1 * z1 + b.b2 * z2) / (1.0 + b.a1 * z1 + b.a2 * z2);
   }
   return r;
}

Deconvolver::Deconvolver(int64_t size, double rateHz, double lowHz, double highHz,
                         std::vector<std::complex<double>> filter)
   : mSize(size), mRateHz(rateHz), mLowHz(std::min(lowHz, highHz)), mHighHz(std::max(lowHz, highHz)), mFilter(std::move(filter)), mTime(static_cast<std::size_t>(size)),
     mFreq(static_cast<std::size_t>(size / 2 + 1))
{
   mFilter.resize(mFreq.size(), 1.0);
   mForward = fftw_plan_dft_r2c_1d(static_cast<int>(size), mTime.data(), reinterpret_cast<fftw_complex *>(mFreq.data()),
                                   FFTW_ESTIMATE);
   mBackward = fftw_plan_dft_c2r_1d(static_cast<int>(size), reinterpret_cast<fftw_complex *>(mFreq.data()), mTime.data(),
                                    FFTW_ESTIMATE);
}

Deconvolver::~Deconvolver()
{
   fftw_destroy_plan(mForward);
   fftw_destroy_plan(mBackward);
}

std::vector<std::complex<double>> Deconvolver::Spectrum(const std::vector<double> &x)
{
   std::fill(mTime.begin(), mTime.end(), 0.0);
   std::copy_n(x.begin(), std::min<std::size_t>(x.size(), mTime.size()), mTime.begin());
   fftw_execute(mForward);
   return mFreq;
}

SweepInverse Deconvolver::Inverse(const std::vector<float> &sweep, double noisePower, int64_t segmentSamples)
{
   std::vector<double> s(sweep.begin(), sweep.end());
   SweepInverse r;
   r.inverse = Spectrum(s);
   double peak = 0;
   for (const auto &v : r.inverse)
      peak = std::max(peak, std::norm(v));
   const double lambda = kRegularisationFloor * peak + noisePower * static_cast<double>(segmentSamples);
   r.weight.resize(r.inverse.size());
   const double nyquist = 0.5 * mRateHz;
   const double top = std::min(nyquist, mHighHz * std::exp2(kUpperTransitionOctaves));
   for (std::size_t k = 0; k < r.inverse.size(); ++k)
   {
      const double f = static_cast<double>(k) * mRateHz / static_cast<double>(mSize);
      double band = f > 0 ? Rise(std::log2(f / mLowHz) / kLowerTransitionOctaves + 1.0) : 0.0;
      if (f > mHighHz && top > mHighHz)
         band *= 1.0 - Rise(std::log2(f / mHighHz) / std::log2(top / mHighHz));
      const double power = std::norm(r.inverse[k]);
      r.weight[k] = band * power / (power + lambda);
      r.inverse[k] = band > 0 ? band * std::conj(r.inverse[k]) / ((power + lambda) * mFilter[k]) : 0.0;
   }
   return r;
}

std::vector<double> Deconvolver::Run(const float *recorded, int64_t count, const SweepInverse &inverse, double advance)
{
   std::fill(mTime.begin(), mTime.end(), 0.0);
   std::copy_n(recorded, std::min(count, mSize), mTime.begin());
   fftw_execute(mForward);
   // The cycle began `advance` samples after the segment's first sample: h(t) is the
   // deconvolved segment at t + advance, e^{+i2πk·advance/N}; 1/N for FFTW's scale.
   const double n = static_cast<double>(mSize);
   const std::complex<double> step = std::polar(1.0, 2.0 * kPi * advance / n);
   std::complex<double> shift = 1.0 / n;
   for (std::size_t k = 0; k < mFreq.size(); ++k, shift *= step)
      mFreq[k] *= inverse.inverse[k] * shift;
   mSaved = mFreq;
   fftw_execute(mBackward);

   // The direct sound: the largest sample, refined to a fraction of a sample as the delay
   // d that maximises C(d) = Σ Re(H_k e^{iω_k d}) (Newton steps), with the gain
   // g = C(d) / Σ w_k: H_k already carries the weight w_k, so a pure delay g e^{−iωd}
   // seen through the band gives back g.
   std::size_t peakAt = 0;
   for (std::size_t i = 1; i < mTime.size(); ++i)
      if (std::fabs(mTime[i]) > std::fabs(mTime[peakAt]))
         peakAt = i;
   double d = static_cast<double>(peakAt);
   if (d > n / 2)
      d -= n;
   double c0 = 0, weights = 0;
   for (int iteration = 0; iteration < 8; ++iteration)
   {
      double c1 = 0, c2 = 0;
      c0 = weights = 0;
      const std::complex<double> rotate = std::polar(1.0, 2.0 * kPi * d / n);
      std::complex<double> e = 1.0;
      for (std::size_t k = 0; k < mSaved.size(); ++k, e *= rotate)
      {
         const double w = inverse.weight[k];
         const double omega = 2.0 * kPi * static_cast<double>(k) / n;
         const std::complex<double> v = mSaved[k] * n * e;
         c0 += v.real();
         c1 -= omega * v.imag();
         c2 -= omega * omega * v.real();
         weights += w;
      }
      // A negative peak is a maximum of −C.
      const double sign = c0 < 0 ? -1.0 : 1.0;
      if (sign * c2 >= 0)
         break;
      const double delta = std::clamp(-c1 / c2, -0.5, 0.5);
      d += delta;
      if (std::fabs(delta) < 1e-10)
         break;
   }
   const double gain = weights > 0 ? c0 / weights : 0.0;

   // H = H_band + (1 − w) × g e^{−iωd}.
   const std::complex<double> rotate = std::polar(1.0, -2.0 * kPi * d / n);
   std::complex<double> e = gain / n;
   for (std::size_t k = 0; k < mFreq.size(); ++k, e *= rotate)
      mFreq[k] = mSaved[k] + (1.0 - inverse.weight[k]) * e;
   if (mSize % 2 == 0)
      mFreq.back() = mFreq.back().real();
   mFinal = mFreq;
   fftw_execute(mBackward);
   return mTime;
}

std::vector<double> Deconvolver::LastAbove(double cornerHz)
{
   for (std::size_t k = 0; k < mFreq.size(); ++k)
   {
      const double f = static_cast<double>(k) * mRateHz / static_cast<double>(mSize);
      mFreq[k] = mFinal[k] * (f > 0 ? Rise(std::log2(f / cornerHz) + 1.0) : 0.0);
   }
   fftw_execute(mBackward);
   return mTime;
}
