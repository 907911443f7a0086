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
// The band's weight is 1 down to a quarter of the sweep's lowest frequency and falls to
// 0 over the octave below; above the band it falls over a sixth of an octave. At the low
// end the measurement's limit is the causal high-pass the recording went through (two
// octaves below the band): a zero-phase limit there would ring before the direct sound.
const double kLowerEdgeFraction = 0.25;
const double kLowerTransitionOctaves = 1.0;
// Order of the high-pass the recording goes through: 8 takes a rumble an octave below
// its corner down by 48 dB.
const int kHighPassOrder = 8;
// Newton steps for the direct sound's delay (from the largest sample they converge in
// three or four).
const int kDirectSoundSteps = 8;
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

// The Butterworth high-pass of kHighPassOrder as biquads: pole pairs at
// Q_i = 1 / (2 cos((2i − 1) π / (2 × order))).
std::vector<Biquad> HighPassSections(double rateHz, double cornerHz)
{
   std::vector<Biquad> sections;
   for (int i = 1; i <= kHighPassOrder / 2; ++i)
      sections.push_back(HighPassSection(rateHz, cornerHz,
                                         1.0 / (2.0 * std::cos((2 * i - 1) * kPi / (2.0 * kHighPassOrder)))));
   return sections;
}
}

void HighPass(std::vector<float> &x, double rateHz, double cornerHz)
{
   if (!(cornerHz > 0) || !(cornerHz < 0.5 * rateHz) || x.empty())
      return;
   std::vector<Biquad> sections = HighPassSections(rateHz, cornerHz);
   // Started as if the first sample had always been there: a DC offset that the recording
   // begins with gives no transient (the later sections see 0 from the first).
   sections.front().z1 = (sections.front().b1 + sections.front().b2) * x.front();
   sections.front().z2 = sections.front().b2 * x.front();
   for (float &v : x)
   {
      double y = v;
      for (Biquad &b : sections)
         y = b.Step(y);
      v = static_cast<float>(y);
   }
}

void CompensateDrift(std::vector<float> &x, double ppm)
{
   const double ratio = 1.0 + ppm * 1e-6;
   const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
   const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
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
   std::vector<double> window(static_cast<std::size_t>(w)), block(static_cast<std::size_t>(w));
   std::vector<std::complex<double>> spectrum(static_cast<std::size_t>(w / 2 + 1));
   double windowPower = 0;
   for (int64_t i = 0; i < w; ++i)
   {
      window[static_cast<std::size_t>(i)] = 0.5 - 0.5 * std::cos(2.0 * kPi * (static_cast<double>(i) + 0.5) / static_cast<double>(w));
      windowPower += window[static_cast<std::size_t>(i)] * window[static_cast<std::size_t>(i)];
   }
   fftw_plan plan = fftw_plan_dft_r2c_1d(static_cast<int>(w), block.data(), reinterpret_cast<fftw_complex *>(spectrum.data()),
                                         FFTW_ESTIMATE);
   int blocks = 0;
   for (const auto &s : stretches)
      for (int64_t from = std::max<int64_t>(0, s.first); from + w <= std::min<int64_t>(s.second, static_cast<int64_t>(x.size()));
           from += w / 2)
      {
         for (int64_t i = 0; i < w; ++i)
            block[static_cast<std::size_t>(i)] = window[static_cast<std::size_t>(i)] * x[static_cast<std::size_t>(from + i)];
         fftw_execute(plan);
         // One-sided, both halves of each inner bin: white noise σ² gives σ² here.
         for (std::size_t k = 0; k < spectrum.size(); ++k)
            n.power[k] += std::norm(spectrum[k]) / windowPower;
         ++blocks;
      }
   fftw_destroy_plan(plan);
   for (double &p : n.power)
      p = std::max(floor, blocks ? p / blocks : 0.0);
   return n;
}

std::vector<std::complex<double>> HighPassResponse(double rateHz, double cornerHz, int64_t size)
{
   std::vector<std::complex<double>> r(static_cast<std::size_t>(size / 2 + 1), 1.0);
   if (!(cornerHz > 0) || !(cornerHz < 0.5 * rateHz))
      return r;
   const std::vector<Biquad> sections = HighPassSections(rateHz, cornerHz);
   for (std::size_t k = 0; k < r.size(); ++k)
   {
      const std::complex<double> z1 = std::polar(1.0, -2.0 * kPi * static_cast<double>(k) / static_cast<double>(size));
      const std::complex<double> z2 = z1 * z1;
      for (const Biquad &b : sections)
         r[k] *= (b.b0 + b.b1 * z1 + b.b2 * z2) / (1.0 + b.a1 * z1 + b.a2 * z2);
   }
   return r;
}

BlockSpectra::~BlockSpectra()
{
   for (auto &p : mPlans)
      fftw_destroy_plan(p.second.plan);
}

const std::vector<std::complex<double>> &BlockSpectra::Of(const std::vector<double> &x, int64_t &size)
{
   size = FastFftSize(2 * static_cast<int64_t>(x.size()));
   Plan *plan = nullptr;
   for (auto &p : mPlans)
      if (p.first == size)
         plan = &p.second;
   if (!plan)
   {
      mPlans.emplace_back(size, Plan());
      plan = &mPlans.back().second;
      plan->time.resize(static_cast<std::size_t>(size));
      plan->freq.resize(static_cast<std::size_t>(size / 2 + 1));
      plan->plan = fftw_plan_dft_r2c_1d(static_cast<int>(size), plan->time.data(),
                                        reinterpret_cast<fftw_complex *>(plan->freq.data()), FFTW_ESTIMATE);
   }
   std::fill(std::copy(x.begin(), x.end(), plan->time.begin()), plan->time.end(), 0.0);
   fftw_execute(plan->plan);
   return plan->freq;
}

std::vector<double> SmoothedMagnitudeDb(const std::vector<float> &ir, double rateHz, const std::vector<double> &freqsHz,
                                        double bandOctaves)
{
   const int64_t size = FastFftSize(2 * static_cast<int64_t>(ir.size()));
   std::vector<double> x(static_cast<std::size_t>(size), 0.0);
   std::copy(ir.begin(), ir.end(), x.begin());
   std::vector<std::complex<double>> X(static_cast<std::size_t>(size / 2 + 1));
   fftw_plan p = fftw_plan_dft_r2c_1d(static_cast<int>(size), x.data(), reinterpret_cast<fftw_complex *>(X.data()),
                                      FFTW_ESTIMATE);
   fftw_execute(p);
   fftw_destroy_plan(p);
   const double binHz = rateHz / static_cast<double>(size), half = std::exp2(0.5 * bandOctaves);
   std::vector<double> db;
   for (double f : freqsHz)
   {
      const int64_t lo = std::max<int64_t>(1, static_cast<int64_t>(std::ceil(f / half / binHz)));
      const int64_t hi = std::min<int64_t>(static_cast<int64_t>(X.size()) - 1, static_cast<int64_t>(f * half / binHz));
      double sum = 0;
      int64_t count = 0;
      for (int64_t k = lo; k <= hi; ++k, ++count)
         sum += std::norm(X[static_cast<std::size_t>(k)]);
      if (count == 0)
      {
         sum = std::norm(X[static_cast<std::size_t>(std::min<int64_t>(static_cast<int64_t>(X.size()) - 1, std::llround(f / binHz)))]);
         count = 1;
      }
      db.push_back(10.0 * std::log10(std::max(sum / static_cast<double>(count), 1e-30)));
   }
   return db;
}

Deconvolver::Deconvolver(int64_t size, double rateHz, double lowHz, double highHz,
                         std::vector<std::complex<double>> filter)
   : mSize(size), mRateHz(rateHz), mLowHz(std::min(lowHz, highHz)), mHighHz(std::max(lowHz, highHz)), mFilter(std::move(filter)), mTime(static_cast<std::size_t>(size)),
     mFreq(static_cast<std::size_t>(size / 2 + 1))
{
   mFilter.resize(mFreq.size(), 1.0);
   mSeen.resize(mFreq.size());
   // The band's weight: 1 from a quarter of the sweep's lowest frequency up to its highest,
   // raised-cosine edges in log frequency.
   const double top = std::min(0.5 * mRateHz, mHighHz * std::exp2(kUpperTransitionOctaves));
   mBand.resize(mFreq.size());
   for (std::size_t k = 0; k < mBand.size(); ++k)
   {
      const double f = static_cast<double>(k) * mRateHz / static_cast<double>(mSize);
      double band = f > 0 ? Rise(std::log2(f / (mLowHz * kLowerEdgeFraction)) / kLowerTransitionOctaves + 1.0) : 0.0;
      if (f > mHighHz && top > mHighHz)
         band *= 1.0 - Rise(std::log2(f / mHighHz) / std::log2(top / mHighHz));
      mBand[k] = band;
   }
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

SweepInverse Deconvolver::Inverse(const std::vector<float> &sweep, const NoiseSpectrum &noise, int64_t segmentSamples)
{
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
      const double f = static_cast<double>(k) * mRateHz / static_cast<double>(mSize);
      const double band = mBand[k];
      const double power = std::norm(r.inverse[k]);
      const double lambda = floor + noise.At(f) * static_cast<double>(segmentSamples);
      r.weight[k] = band * power / (power + lambda);
      r.inverse[k] = band * std::conj(r.inverse[k]) / (power + lambda);
   }
   return r;
}

const std::vector<double> &Deconvolver::Run(const float *recorded, int64_t count, const SweepInverse &inverse, double advance)
{
   // The buffers are far larger than the caches: each is written once per pass.
   const auto zeroFrom = std::copy_n(recorded, std::max<int64_t>(0, std::min(count, mSize)), mTime.begin());
   std::fill(zeroFrom, mTime.end(), 0.0);
   fftw_execute(mForward);
   // The cycle began `advance` samples after the segment's first sample: h(t) is the
   // deconvolved segment at t + advance, e^{+i2πk·advance/N}; 1/N for FFTW's scale.
   const double n = static_cast<double>(mSize);
   const std::complex<double> step = std::polar(1.0, 2.0 * kPi * advance / n);
   std::complex<double> shift = 1.0 / n;
   mSaved.resize(mFreq.size());
   for (std::size_t k = 0; k < mFreq.size(); ++k, shift *= step)
      mSaved[k] = mFreq[k] *= inverse.inverse[k] * shift;
   fftw_execute(mBackward);

   // The direct sound: the largest sample, refined to a fraction of a sample as the delay
   // d that maximises C(d) = Σ Re(H_k conj(F_k) e^{iω_k d}) (Newton steps), with the gain
   // g = C(d) / Σ w_k |F_k|², F the filter the recording went through: H_k already
   // carries the weight w_k, so a pure delay g e^{−iωd} seen through the band and the
   // filter gives back g.
   std::size_t peakAt = 0;
   for (std::size_t i = 1; i < mTime.size(); ++i)
      if (std::fabs(mTime[i]) > std::fabs(mTime[peakAt]))
         peakAt = i;
   double d = static_cast<double>(peakAt);
   if (d > n / 2)
      d -= n;
   double c0 = 0, weights = 0;
   for (std::size_t k = 0; k < mSaved.size(); ++k)
   {
      mSeen[k] = mSaved[k] * n * std::conj(mFilter[k]);
      weights += inverse.weight[k] * std::norm(mFilter[k]);
   }
   for (int iteration = 0; iteration < kDirectSoundSteps; ++iteration)
   {
      double c1 = 0, c2 = 0;
      c0 = 0;
      const std::complex<double> rotate = std::polar(1.0, 2.0 * kPi * d / n);
      const double omegaStep = 2.0 * kPi / n;
      std::complex<double> e = 1.0;
      for (std::size_t k = 0; k < mSeen.size(); ++k, e *= rotate)
      {
         const double omega = omegaStep * static_cast<double>(k);
         const std::complex<double> v = mSeen[k] * e;
         c0 += v.real();
         c1 -= omega * v.imag();
         c2 -= omega * omega * v.real();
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
   mDirect = d;

   // H = H_band + (1 − w) × g e^{−iωd} × the filter the recording went through.
   const std::complex<double> rotate = std::polar(1.0, -2.0 * kPi * d / n);
   std::complex<double> e = gain / n;
   mFinal.resize(mFreq.size());
   for (std::size_t k = 0; k < mFreq.size(); ++k, e *= rotate)
      mFinal[k] = mFreq[k] = mSaved[k] + (1.0 - inverse.weight[k]) * e * mFilter[k];
   if (mSize % 2 == 0)
      mFinal.back() = mFreq.back() = mFreq.back().real();
   fftw_execute(mBackward);
   return mTime;
}

const std::vector<double> &Deconvolver::LastAbove(double cornerHz)
{
   // mFinal is the spectrum of the last result; the high-passed copy is transformed into
   // a buffer of its own, so that the last result stays as it is.
   // The weights depend only on the corner: computed once for the cycles that follow.
   if (mAboveHz != cornerHz || mAbove.size() != mFreq.size())
   {
      mAbove.resize(mFreq.size());
      for (std::size_t k = 0; k < mAbove.size(); ++k)
      {
         const double f = static_cast<double>(k) * mRateHz / static_cast<double>(mSize);
         mAbove[k] = f > 0 ? Rise(std::log2(f / cornerHz) + 1.0) : 0.0;
      }
      mAboveHz = cornerHz;
   }
   for (std::size_t k = 0; k < mFreq.size(); ++k)
      mSeen[k] = mFinal[k] * mAbove[k];
   mHigh.resize(mTime.size());
   fftw_execute_dft_c2r(mBackward, reinterpret_cast<fftw_complex *>(mSeen.data()), mHigh.data());
   return mHigh;
}
