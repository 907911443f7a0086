// Filters and deconvolution; see deconvolve.h.
#include "deconvolve.h"

#include "error.h"

#include <soxr.h>

#include <algorithm>
#include <cmath>

namespace
{
const double kPi = 3.14159265358979323846;
// Regularisation λ relative to the sweep's largest |S|²: tiny inside the band (the sweep
// is divided out exactly there), rising to kOutOfBandRegularisation over a third of an
// octave above the band, where the sweep has no energy and only noise would be divided.
const double kInBandRegularisation = 1e-12;
const double kOutOfBandRegularisation = 1e-2;
const double kUpperTransitionOctaves = 1.0 / 3.0;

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

Deconvolver::Deconvolver(int64_t size, double rateHz, double lowHz, double highHz)
   : mSize(size), mRateHz(rateHz), mLowHz(std::min(lowHz, highHz)), mHighHz(std::max(lowHz, highHz)),
     mTime(static_cast<std::size_t>(size)), mFreq(static_cast<std::size_t>(size / 2 + 1))
{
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

std::vector<std::complex<double>> Deconvolver::Inverse(const std::vector<float> &sweep)
{
   std::vector<double> s(sweep.begin(), sweep.end());
   std::vector<std::complex<double>> S = Spectrum(s);
   double peak = 0;
   for (const auto &v : S)
      peak = std::max(peak, std::norm(v));
   const double top = mHighHz * std::exp2(kUpperTransitionOctaves);
   for (std::size_t k = 0; k < S.size(); ++k)
   {
      const double f = static_cast<double>(k) * mRateHz / static_cast<double>(mSize);
      double rise = 0;   // 0 in the band, 1 from a third of an octave above it
      if (f > mHighHz)
      {
         const double x = std::min(1.0, std::log2(f / mHighHz) / std::log2(top / mHighHz));
         rise = 0.5 - 0.5 * std::cos(kPi * x);
      }
      const double lambda = peak * (kInBandRegularisation + kOutOfBandRegularisation * rise);
      S[k] = std::conj(S[k]) / (std::norm(S[k]) + lambda);
   }
   return S;
}

std::vector<double> Deconvolver::Run(const float *recorded, int64_t count, const std::vector<std::complex<double>> &inverse,
                                     double advance)
{
   std::fill(mTime.begin(), mTime.end(), 0.0);
   std::copy_n(recorded, std::min(count, mSize), mTime.begin());
   fftw_execute(mForward);
   // The cycle began `advance` samples after the segment's first sample: h(t) is the
   // deconvolved segment at t + advance, e^{+i2πk·advance/N}; 1/N for FFTW's scale.
   const double scale = 1.0 / static_cast<double>(mSize);
   for (std::size_t k = 0; k < mFreq.size(); ++k)
      mFreq[k] *= inverse[k] * std::polar(scale, 2.0 * kPi * static_cast<double>(k) * advance / static_cast<double>(mSize));
   // The Nyquist bin of an even size must stay real for the shift to be a real signal.
   if (mSize % 2 == 0)
      mFreq.back() = mFreq.back().real();
   fftw_execute(mBackward);
   return mTime;
}
