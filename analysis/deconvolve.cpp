// Filters and deconvolution; see deconvolve.h.
#include "deconvolve.h"

#include "error.h"
#include "parallel.h"

#include <soxr.h>

#include <algorithm>
#include <array>
#include <memory>
#include <type_traits>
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
// The high-pass filters blocks of at least this many samples side by side.
const std::size_t kHighPassBlockSamples = std::size_t{1} << 21;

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

namespace
{
constexpr std::size_t kHighPassSections = kHighPassOrder / 2;
using HighPassCascade = std::array<Biquad, kHighPassSections>;

// The cascade as it stands after a sample of value `first` that had always been there:
// a DC offset that the signal begins with gives no transient (the later sections see 0
// from the first).
HighPassCascade SteadyCascade(const std::vector<Biquad> &design, float first)
{
   HighPassCascade sections;
   std::copy(design.begin(), design.end(), sections.begin());
   sections.front().z1 = (sections.front().b1 + sections.front().b2) * first;
   sections.front().z2 = sections.front().b2 * first;
   return sections;
}

// Runs samples [0, n) of x through the cascade and gives the cascade as it is when
// sample n comes; with `filter`, each sample is replaced by what the cascade gives. The
// cascade is a copy of the caller's: threads working on neighbouring blocks do not share
// the cache lines of their states.
HighPassCascade RunCascade(float *x, std::size_t n, HighPassCascade sections, bool filter)
{
   for (std::size_t i = 0; i < n; ++i)
   {
      double y = x[i];
      for (Biquad &b : sections)
         y = b.Step(y);
      if (filter)
         x[i] = static_cast<float>(y);
   }
   return sections;
}
}

int64_t HighPassSettleSamples(double rateHz, double cornerHz)
{
   // The slowest mode of the Butterworth cascade decays as e^{−t/τ}, τ = 1 / (ωc sin(π /
   // (2 × order))); after 40 τ what it held has fallen by e^−40 ≈ 4 × 10^−18, below the
   // rounding of a double.
   const double tauS = 1.0 / (2.0 * kPi * cornerHz * std::sin(kPi / (2.0 * kHighPassOrder)));
   return static_cast<int64_t>(std::ceil(40.0 * tauS * rateHz));
}

void HighPass(std::vector<float> &x, double rateHz, double cornerHz, int threads)
{
   if (!(cornerHz > 0) || !(cornerHz < 0.5 * rateHz) || x.empty())
      return;
   const std::vector<Biquad> design = HighPassSections(rateHz, cornerHz);
   // Blocks filtered side by side: each block after the first starts from the state the
   // cascade settles to over the settling time before it (from the input as it was), which
   // is the state the cascade has there when run from the start, to the rounding of a
   // double. The blocks do not depend on the number of threads, so neither does the result.
   const std::size_t settle = static_cast<std::size_t>(HighPassSettleSamples(rateHz, cornerHz));
   const std::size_t block = std::max<std::size_t>(kHighPassBlockSamples, 4 * settle);
   const std::size_t blocks = (x.size() + block - 1) / block;
   std::vector<HighPassCascade> starts(blocks);
   ParallelFor(blocks, threads, [&](int, std::size_t b) {
      const std::size_t from = b * block, warm = b == 0 ? 0 : from - std::min(from, settle);
      starts[b] = RunCascade(x.data() + warm, from - warm, SteadyCascade(design, x[warm]), false);
   });
   ParallelFor(blocks, threads, [&](int, std::size_t b) {
      const std::size_t from = b * block;
      RunCascade(x.data() + from, std::min(block, x.size() - from), starts[b], true);
   });
}

void Resample(const float *x, std::size_t count, double ppm, std::vector<float> &out)
{
   const double ratio = 1.0 + ppm * 1e-6;
   const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
   // The high-precision clock: without it the output's place drifts from m × ratio by
   // about 5 × 10^-11 of m (a thousandth of a sample after 20 million samples).
   const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, SOXR_HI_PREC_CLOCK);
   // One channel has nothing for the resampler's own threads to share; the analysis runs
   // its resampling side by side itself.
   const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
   soxr_error_t error = nullptr;
   const std::unique_ptr<std::remove_pointer_t<soxr_t>, decltype(&soxr_delete)> resampler(
      soxr_create(ratio, 1.0, 1, &error, &io, &quality, &runtime), &soxr_delete);
   out.resize(static_cast<std::size_t>(static_cast<double>(count) / ratio) + 1);
   // Fed in pieces (the same samples as in one piece): the resampler's own buffers stay
   // small, where one piece of a whole channel makes it grow them by hundreds of MB, and
   // channels resampled side by side then wait for each other's page tables.
   const std::size_t kPieceSamples = 65536;
   std::size_t in = 0, done = 0;
   while (!error && done < out.size())
   {
      const bool end = in >= count;
      std::size_t taken = 0, given = 0;
      error = soxr_process(resampler.get(), end ? nullptr : x + in, end ? 0 : std::min(kPieceSamples, count - in), &taken,
                           out.data() + done, out.size() - done, &given);
      in += taken;
      done += given;
      if (end && given == 0)
         break;
   }
   if (error)
      throw AnalysisError(std::string("the resampler refuses a drift of ") + std::to_string(ppm) + " ppm: " + error);
   out.resize(done);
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
   std::fill(plan.time.begin() + static_cast<std::ptrdiff_t>(plan.length), plan.time.end(), 0.0);
   fftw_execute(plan.plan.get());
   size = static_cast<int64_t>(plan.time.size());
   return plan.freq;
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

namespace
{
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

Deconvolver::Deconvolver(int64_t size, std::shared_ptr<const Tables> tables, std::shared_ptr<const std::vector<double>> above)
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
   auto above = std::make_shared<std::vector<double>>(mFreq.size());
   for (std::size_t k = 0; k < above->size(); ++k)
   {
      const double f = static_cast<double>(k) * mTables->rateHz / static_cast<double>(mSize);
      (*above)[k] = f >= cornerHz ? 1.0 : f > 0 ? Rise(std::log2(f / cornerHz) + 1.0) : 0.0;
   }
   mAbove = std::move(above);
   mHigh.resize(mTime.size());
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
   // the corner (KeepAbove) the same times its weight, into mSeen.
   const double *f = Parts(t.filter), *w = inverse.weight.data();
   const double *above = mAbove ? mAbove->data() : nullptr;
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
         seen[2 * k] = hr * above[k];
         seen[2 * k + 1] = hi * above[k];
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
