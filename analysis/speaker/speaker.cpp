// The loudspeaker results' maths; see speaker.h.
#include "speaker.h"

#include "correlation.h"
#include "fft.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <complex>

namespace lsg
{
namespace
{
const double kPi = 3.14159265358979323846;
// |H| below this far under its largest bin is taken as there, for the cepstrum's log, dB.
const double kCepstrumFloorDb = -120.0;

struct Smoothing
{
   const char *name;
   double octaves;
};
const Smoothing kSmoothings[] = {{"none", 0.0}, {"1/3", 1.0 / 3}, {"1/6", 1.0 / 6}, {"1/12", 1.0 / 12}, {"1/24", 1.0 / 24}};

std::size_t PeakIndex(const std::vector<double> &h)
{
   std::size_t at = 0;
   for (std::size_t i = 1; i < h.size(); ++i)
      if (std::fabs(h[i]) > std::fabs(h[at]))
         at = i;
   return at;
}

double Sinc(double x)
{
   return x == 0.0 ? 1.0 : std::sin(kPi * x) / (kPi * x);
}

// The band-limited signal of h at time t (samples), from the samples within kPeakRefineTaps.
double Interpolated(const std::vector<double> &h, double t)
{
   const int64_t centre = static_cast<int64_t>(std::floor(t)), n = static_cast<int64_t>(h.size());
   double v = 0;
   for (int64_t i = std::max<int64_t>(0, centre - kPeakRefineTaps); i <= std::min(n - 1, centre + kPeakRefineTaps); ++i)
      v += h[static_cast<std::size_t>(i)] * Sinc(t - static_cast<double>(i));
   return v;
}

// The wrapped phase difference into (−π, π].
double Wrap(double radians)
{
   double w = std::remainder(radians, 2 * kPi);
   if (w <= -kPi)
      w += 2 * kPi;
   return w;
}

// The dense spectrum of a response: per bin k of an N-point FFT (k = 0 … N/2).
struct Dense
{
   double binHz = 0;
   std::vector<double> power;        // |H|²
   std::vector<double> groupDelay;   // samples, delay included
   std::vector<double> minPhase;     // radians
   std::vector<double> excessDelay;  // samples
   // The phase with the delay removed, unwrapped, at bin k: arg z_k + 2π turns[k], z_k the
   // bin rotated by the delay (kept in `rotated` for the bins the grid reads).
   std::vector<int32_t> turns;
   std::vector<std::complex<double>> rotated;
   double Phase(std::size_t k) const { return std::arg(rotated[k]) + 2 * kPi * static_cast<double>(turns[k]); }
};

// The turns the unwrapping adds from a = arg z0 to b = arg z1 of neighbouring bins: the
// unwrapped phase steps by Wrap(b − a) = b − a + 2π turns, so turns is −1 where b − a > π,
// +1 where b − a ≤ −π and 0 else. Off the real axis that is the sign of a cross product
// (no arctangent per bin); on it, the arctangents themselves decide, signed zeros and all.
int Turns(std::complex<double> z0, std::complex<double> z1)
{
   const double x0 = z0.real(), y0 = z0.imag(), x1 = z1.real(), y1 = z1.imag();
   if (y0 == 0 || y1 == 0)
   {
      const double d = std::arg(z1) - std::arg(z0);
      return d > kPi ? -1 : d <= -kPi ? 1 : 0;
   }
   // a in (−π, 0), b in (0, π): b − a > π where sin(b − a) ∝ x0 y1 − y0 x1 is negative.
   if (y0 < 0 && y1 > 0)
      return x0 * y1 - y0 * x1 < 0 ? -1 : 0;
   // a in (0, π), b in (−π, 0): a − b ≥ π where sin(a − b) ∝ y0 x1 − x0 y1 is not positive.
   if (y0 > 0 && y1 < 0)
      return y0 * x1 - x0 * y1 <= 0 ? 1 : 0;
   return 0;
}
}  // namespace

std::size_t CurveTransforms::SizeFor(std::size_t responseSamples, double rateHz)
{
   return static_cast<std::size_t>(FastFftSize(std::max<int64_t>(2 * static_cast<int64_t>(responseSamples),
                                                                 static_cast<int64_t>(std::ceil(kMinCurveFftS * rateHz)))));
}

CurveTransforms::CurveTransforms(std::size_t responseSamples, double rateHz)
   : mSize(SizeFor(responseSamples, rateHz)), mRateHz(rateHz)
{
   // Plans run once per response, with every thread's buffers: measured, kept as wisdom.
   Buffers scratch = MakeBuffers();
   mForward = MeasuredForwardPlan(mSize, Samples(scratch.X), scratch.X.data());
   mBackward = MeasuredBackwardPlan(mSize, scratch.X.data(), Samples(scratch.X));
}

CurveTransforms::Buffers CurveTransforms::MakeBuffers() const
{
   Buffers b;
   b.X.resize(mSize / 2 + 1);
   b.Y.resize(mSize / 2 + 1);
   return b;
}

bool CurveTransforms::Fits(std::size_t responseSamples, double rateHz) const
{
   return rateHz == mRateHz && SizeFor(responseSamples, rateHz) == mSize;
}

namespace
{
// ln |X_k| for the cepstrum, never below kCepstrumFloorDb under the largest |X| (nor
// 10^-300): from |X|² (0.5 ln |X|², no square root per bin) where the floor's square is
// a normal number, from |X| where it is not.
void LogMagnitude(const std::vector<double> &power, double largestPower, SpectrumBuffer &L)
{
   const double floor = std::max(std::sqrt(largestPower) * std::pow(10.0, kCepstrumFloorDb / 20), 1e-300);
   const double floorPower = floor * floor;
   const bool fromPower = std::isfinite(largestPower) && floorPower >= std::numeric_limits<double>::min();
   for (std::size_t k = 0; k < power.size(); ++k)
      L[k] = fromPower ? 0.5 * std::log(std::max(power[k], floorPower)) : std::log(std::max(std::sqrt(power[k]), floor));
}

// φ_min per bin of the N-point spectrum (bins 0 … N/2) from ln |X| in L: the imaginary
// part of the FFT of the folded real cepstrum c of ln |X| (c[0], 2 c[n] for 0 < n < N/2,
// c[N/2], 0 after). L is used up.
std::vector<double> MinimumPhase(const CurveTransforms &t, CurveTransforms::Buffers &b)
{
   const std::size_t N = t.Size();
   double *c = CurveTransforms::Samples(b.Y);
   fftw_execute_dft_c2r(t.Backward(), AsFftw(b.Y.data()), c);
   for (std::size_t n = 0; n < N; ++n)
   {
      const double scale = n == 0 || 2 * n == N ? 1.0 : 2 * n < N ? 2.0 : 0.0;
      c[n] *= scale / static_cast<double>(N);
   }
   fftw_execute_dft_r2c(t.Forward(), c, AsFftw(b.Y.data()));
   std::vector<double> phase(b.Y.size());
   for (std::size_t k = 0; k < phase.size(); ++k)
      phase[k] = b.Y[k].imag();
   return phase;
}

// The grid's bins: the two neighbours of each fractional bin At reads.
std::vector<bool> GridBins(const std::vector<double> &freqHz, double binHz, std::size_t bins)
{
   std::vector<bool> needed(bins, false);
   for (double f : freqHz)
   {
      const double b = std::clamp(f / binHz, 0.0, static_cast<double>(bins - 1));
      const std::size_t i = static_cast<std::size_t>(std::floor(b));
      needed[i] = true;
      if (i + 1 < bins)
         needed[i + 1] = true;
   }
   return needed;
}

Dense DenseSpectrum(const std::vector<double> &h, double delay, const std::vector<double> &freqHz,
                    const CurveTransforms &t, CurveTransforms::Buffers &b)
{
   const std::size_t N = t.Size();
   // h and n h[n], zero-padded, each turned into its spectrum in place.
   double *plain = CurveTransforms::Samples(b.X), *weighted = CurveTransforms::Samples(b.Y);
   std::copy(h.begin(), h.end(), plain);
   std::fill(plain + h.size(), plain + N, 0.0);
   for (std::size_t n = 0; n < h.size(); ++n)
      weighted[n] = static_cast<double>(n) * h[n];
   std::fill(weighted + h.size(), weighted + N, 0.0);
   fftw_execute_dft_r2c(t.Forward(), plain, AsFftw(b.X.data()));
   fftw_execute_dft_r2c(t.Forward(), weighted, AsFftw(b.Y.data()));
   Dense d;
   d.binHz = t.RateHz() / static_cast<double>(N);
   const std::size_t K = b.X.size();
   d.power.resize(K);
   d.groupDelay.resize(K);
   d.turns.resize(K);
   d.rotated.assign(K, 0.0);
   const std::vector<bool> needed = GridBins(freqHz, d.binHz, K);
   double largestPower = 0;
   int32_t turns = 0;
   std::complex<double> previous = 0;
   // The bin rotated by the delay: X_k e^{iω_k delay}, ω_k = 2πk/N.
   ForEachRotation(2 * kPi * delay / static_cast<double>(N), K, [&](std::size_t k, double c, double s) {
      const std::complex<double> x = b.X[k];
      const double p = std::norm(x);
      d.power[k] = p;
      largestPower = std::max(largestPower, p);
      // τ_g = −dφ/dω = Re{FFT(n h[n]) / FFT(h)}, samples.
      d.groupDelay[k] = p > 0 ? (b.Y[k] * std::conj(x)).real() / p : 0.0;
      const std::complex<double> z = x * std::complex<double>(c, s);
      if (k > 0)
         turns += Turns(previous, z);
      d.turns[k] = turns;
      if (needed[k])
         d.rotated[k] = z;
      previous = z;
   });
   LogMagnitude(d.power, largestPower, b.Y);
   d.minPhase = MinimumPhase(t, b);
   d.excessDelay.resize(K);
   const double binRadians = 2 * kPi / static_cast<double>(N);
   for (std::size_t k = 0; k < K; ++k)
   {
      const std::size_t lo = k == 0 ? 0 : k - 1, hi = k + 1 < K ? k + 1 : K - 1;
      const double minDelay = -(d.minPhase[hi] - d.minPhase[lo]) / (static_cast<double>(hi - lo) * binRadians);
      d.excessDelay[k] = d.groupDelay[k] - minDelay;
   }
   return d;
}

// value(k) of bins k = 0 … size − 1 at the fractional bin b, linearly between its
// neighbours.
template <typename Value>
double At(std::size_t size, double b, const Value &value)
{
   const double top = static_cast<double>(size - 1);
   b = std::clamp(b, 0.0, top);
   const std::size_t i = static_cast<std::size_t>(std::floor(b));
   if (i + 1 >= size)
      return value(size - 1);
   const double t = b - static_cast<double>(i);
   return (1 - t) * value(i) + t * value(i + 1);
}
double At(const std::vector<double> &v, double b)
{
   return At(v.size(), b, [&v](std::size_t k) { return v[k]; });
}

// The power and the power-weighted delays over the band of `octaves` around f; false
// when no bin lies in it.
struct BandMeans
{
   double power = 0, groupDelay = 0, excessDelay = 0;
};
bool Band(const Dense &d, double f, double octaves, BandMeans &out)
{
   const double half = std::exp2(0.5 * octaves);
   const int64_t lo = std::max<int64_t>(1, static_cast<int64_t>(std::ceil(f / half / d.binHz)));
   const int64_t hi = std::min<int64_t>(static_cast<int64_t>(d.power.size()) - 1, static_cast<int64_t>(std::floor(f * half / d.binHz)));
   if (hi < lo)
      return false;
   double p = 0, g = 0, e = 0;
   for (int64_t k = lo; k <= hi; ++k)
   {
      const std::size_t i = static_cast<std::size_t>(k);
      p += d.power[i];
      g += d.power[i] * d.groupDelay[i];
      e += d.power[i] * d.excessDelay[i];
   }
   out.power = p / static_cast<double>(hi - lo + 1);
   out.groupDelay = p > 0 ? g / p : At(d.groupDelay, f / d.binHz);
   out.excessDelay = p > 0 ? e / p : At(d.excessDelay, f / d.binHz);
   return true;
}
}  // namespace

bool ParseSmoothing(const std::string &text, double &octaves)
{
   for (const Smoothing &s : kSmoothings)
      if (text == s.name)
      {
         octaves = s.octaves;
         return true;
      }
   return false;
}

std::string SmoothingName(double octaves)
{
   for (const Smoothing &s : kSmoothings)
      if (std::fabs(octaves - s.octaves) < 1e-9)
         return s.name;
   return std::to_string(octaves);
}

const char *GateWindowType()
{
   return "half-Hann fade-in before the direct sound, flat, half-Hann fade-out at the gate's end";
}

double DirectSoundSample(const std::vector<double> &h)
{
   if (h.empty())
      return 0;
   const std::size_t at = PeakIndex(h);
   double best = static_cast<double>(at), bestValue = std::fabs(h[at]);
   // Three finer grids around the best point: to a thousandth of a sample.
   for (double step : {0.1, 0.01, 0.001})
   {
      const double centre = best;
      for (int i = -10; i <= 10; ++i)
      {
         const double t = centre + i * step;
         if (t < 0 || t > static_cast<double>(h.size() - 1))
            continue;   // nothing is known of the signal outside the response
         const double v = std::fabs(Interpolated(h, t));
         if (v > bestValue)
         {
            bestValue = v;
            best = t;
         }
      }
   }
   return best;
}

std::optional<int64_t> FirstReflection(const std::vector<double> &h, double rateHz)
{
   if (h.empty())
      return std::nullopt;
   const std::size_t peak = PeakIndex(h);
   const std::size_t skip = static_cast<std::size_t>(std::ceil(kReflectionSkipS * rateHz));
   const double threshold = std::fabs(h[peak]) * std::pow(10.0, kReflectionThresholdDb / 20);
   double since = 0;   // the largest |h| from the skip on, so far
   for (std::size_t n = peak + skip; n < h.size(); ++n)
   {
      const double v = std::fabs(h[n]);
      if (n >= peak + 2 * skip && v >= threshold && v >= 2 * since)
         return static_cast<int64_t>(n);
      since = std::max(since, v);
   }
   return std::nullopt;
}

Gate PlanGate(const std::vector<double> &h, double rateHz, const GateRequest &request)
{
   Gate g;
   const double endOfResponse = static_cast<double>(h.size()) / rateHz;
   g.arrivalS = DirectSoundSample(h) / rateHz;
   g.automatic = !request.lengthS;
   if (g.automatic)
   {
      const std::optional<int64_t> reflection = FirstReflection(h, rateHz);
      if (reflection)
         g.reflectionS = static_cast<double>(*reflection) / rateHz;
      g.endS = reflection ? *g.reflectionS - kReflectionGuardS : endOfResponse;
   }
   else
      g.endS = g.arrivalS + *request.lengthS;
   g.endS = std::min(g.endS, endOfResponse);
   g.startS = std::max(0.0, g.arrivalS - kGatePreS);
   g.fadeInS = g.arrivalS - g.startS;
   g.lengthS = std::max(g.endS - g.arrivalS, 1.0 / rateHz);
   g.endS = g.arrivalS + g.lengthS;
   g.fadeOutS = kGateFadeFraction * g.lengthS;
   g.reliableAboveHz = 1.0 / g.lengthS;
   return g;
}

std::vector<double> ApplyGate(const std::vector<double> &h, double rateHz, const Gate &gate)
{
   std::vector<double> out(h.size(), 0.0);
   for (std::size_t n = 0; n < h.size(); ++n)
   {
      const double t = static_cast<double>(n) / rateHz;
      if (t < gate.startS || t >= gate.endS)
         continue;
      double w = 1.0;
      if (t < gate.arrivalS && gate.fadeInS > 0)
         w = 0.5 - 0.5 * std::cos(kPi * (t - gate.startS) / gate.fadeInS);
      else if (t > gate.endS - gate.fadeOutS && gate.fadeOutS > 0)
         w = 0.5 - 0.5 * std::cos(kPi * (gate.endS - t) / gate.fadeOutS);
      out[n] = w * h[n];
   }
   return out;
}

std::vector<double> CurveGrid(double lowHz, double highHz)
{
   std::vector<double> grid;
   if (!(lowHz > 0) || !(highHz >= lowHz))
      return grid;
   const int first = static_cast<int>(std::ceil(kCurvePointsPerOctave * std::log2(lowHz / 1000.0) - 1e-9));
   for (int i = first;; ++i)
   {
      const double f = 1000.0 * std::exp2(static_cast<double>(i) / kCurvePointsPerOctave);
      if (f > highHz * (1 + 1e-12))
         break;
      grid.push_back(f);
   }
   return grid;
}

ResponseCurves CurvesOf(const std::vector<double> &h, const CurveRequest &request)
{
   if (h.empty())
      return {};
   const CurveTransforms transforms(h.size(), request.rateHz);
   CurveTransforms::Buffers buffers = transforms.MakeBuffers();
   return CurvesOf(h, request, transforms, buffers);
}

ResponseCurves CurvesOf(const std::vector<double> &h, const CurveRequest &request, const CurveTransforms &transforms,
                        CurveTransforms::Buffers &buffers)
{
   ResponseCurves c;
   if (h.empty())
      return c;
   if (!transforms.Fits(h.size(), request.rateHz))
      return CurvesOf(h, request);
   const double fs = request.rateHz;
   const double delay = DirectSoundSample(h);
   c.delayS = delay / fs;
   c.freqHz = CurveGrid(request.lowHz, std::min(request.highHz, 0.5 * fs));
   const Dense d = DenseSpectrum(h, delay, c.freqHz, transforms, buffers);
   for (double f : c.freqHz)
   {
      const double b = f / d.binHz;
      BandMeans m;
      if (!(request.smoothingOctaves > 0 && Band(d, f, request.smoothingOctaves, m)))
         m = {At(d.power, b), At(d.groupDelay, b), At(d.excessDelay, b)};
      c.magnitudeDb.push_back(10 * std::log10(std::max(m.power, 1e-300)));
      const double unwrapped = At(d.power.size(), b, [&d](std::size_t k) { return d.Phase(k); });
      c.unwrappedDeg.push_back(unwrapped * 180 / kPi);
      double wrapped = Wrap(unwrapped) * 180 / kPi;
      c.phaseDeg.push_back(wrapped);
      c.groupDelayS.push_back(m.groupDelay / fs);
      c.minimumPhaseDeg.push_back(At(d.minPhase, b) * 180 / kPi);
      c.excessDelayS.push_back(m.excessDelay / fs);
   }
   return c;
}

namespace
{
// 10 log10 Σ 10^(L_n/10) of levels L_n in dB, summed as Lmax + 10 log10 Σ 10^((L_n − Lmax)/10)
// so that no level overflows a power: a fundamental of almost nothing puts a harmonic
// thousands of dB above it, and 10^(L/10) of that is infinite. Kept within the floor and
// ceiling; levels that are not numbers count as absent.
double ThdLevelDb(const std::vector<double> &levelsDb)
{
   double top = -std::numeric_limits<double>::infinity();
   for (double l : levelsDb)
      if (!std::isnan(l))
         top = std::max(top, l);
   if (!(top > kThdFloorDb))
      return kThdFloorDb;
   if (top >= kThdCeilingDb)
      return kThdCeilingDb;
   double sum = 0;
   for (double l : levelsDb)
      if (!std::isnan(l))
         sum += std::pow(10.0, (l - top) / 10);
   return std::clamp(top + 10 * std::log10(sum), kThdFloorDb, kThdCeilingDb);
}
}  // namespace

std::optional<ThdCurve> ThdOf(const std::vector<HarmonicCurve> &harmonics)
{
   ThdCurve t;
   std::vector<const HarmonicCurve *> summed;
   for (const HarmonicCurve &h : harmonics)
   {
      if (h.freqHz.empty())
         continue;
      (h.belowNoise ? t.ordersBelowNoise : t.orders).push_back(h.order);
      if (!h.belowNoise)
         summed.push_back(&h);
   }
   if (summed.empty())
      return std::nullopt;
   // Every order's curve starts at the same exciting frequency, on the same grid, and
   // ends where its harmonic leaves the band: the longest one gives the points.
   const HarmonicCurve *longest = *std::max_element(summed.begin(), summed.end(), [](const auto *a, const auto *b) {
      return a->freqHz.size() < b->freqHz.size();
   });
   for (std::size_t i = 0; i < longest->freqHz.size(); ++i)
   {
      const double f = longest->freqHz[i];
      std::vector<double> levels, noises;
      for (const HarmonicCurve *h : summed)
         if (i < h->freqHz.size() && std::fabs(h->freqHz[i] - f) <= 1e-9 * f)
         {
            levels.push_back(h->levelDb[i]);
            if (i < h->noiseDb.size())
               noises.push_back(h->noiseDb[i]);
         }
      const double db = ThdLevelDb(levels), noiseDb = ThdLevelDb(noises);
      t.freqHz.push_back(f);
      t.db.push_back(db);
      t.percent.push_back(db <= kThdFloorDb ? 0.0 : 100 * std::pow(10.0, db / 20));
      t.noiseDb.push_back(noiseDb);
      t.noisePercent.push_back(noiseDb <= kThdFloorDb ? 0.0 : 100 * std::pow(10.0, noiseDb / 20));
      t.ordersAt.push_back(static_cast<int>(levels.size()));
   }
   return t;
}

}  // namespace lsg
