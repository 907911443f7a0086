// See highpass.h.
#include "highpass.h"

#include "parallel.h"
#include "raisedcosine.h"

#include <array>
#include <cmath>
#include <cstddef>

namespace lsg
{
namespace
{
// Order of the high-pass the recording goes through: 8 takes a rumble an octave below
// its corner down by 48 dB.
const int kHighPassOrder = 8;
// The high-pass filters blocks of at least this many samples side by side.
const std::size_t kHighPassBlockSamples = std::size_t{1} << 21;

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

// The Butterworth high-pass of an even `order` N (Butterworth 1930, "On the theory of
// filter amplifiers", Experimental Wireless and the Wireless Engineer): the analogue
// |H(jΩ)|² = 1 / (1 + (Ωc/Ω)^{2N}) as N/2 biquads with pole pairs at
// Q_i = 1 / (2 cos((2i − 1) π / (2N))), made digital by the bilinear transform with the
// corner prewarped: Ω = tan(πf/fs) and Ωc = tan(πfc/fs) (dimensionless; f, fc and the
// rate fs in Hz), so that the digital |H|² is that formula at every frequency.
std::vector<Biquad> HighPassSections(double rateHz, double cornerHz, int order = kHighPassOrder)
{
   std::vector<Biquad> sections;
   for (int i = 1; i <= order / 2; ++i)
      sections.push_back(HighPassSection(rateHz, cornerHz, 1.0 / (2.0 * std::cos((2 * i - 1) * kPi / (2.0 * order)))));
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

std::vector<std::complex<double>> HighPassResponse(double rateHz, double cornerHz, int64_t size, int order)
{
   std::vector<std::complex<double>> r(static_cast<std::size_t>(size / 2 + 1), 1.0);
   if (!(cornerHz > 0) || !(cornerHz < 0.5 * rateHz))
      return r;
   const std::vector<Biquad> sections = HighPassSections(rateHz, cornerHz, order);
   for (std::size_t k = 0; k < r.size(); ++k)
   {
      const std::complex<double> z1 = std::polar(1.0, -2.0 * kPi * static_cast<double>(k) / static_cast<double>(size));
      const std::complex<double> z2 = z1 * z1;
      for (const Biquad &b : sections)
      {
         // N / D as N conj(D) / |D|²: D has no zero on the unit circle (the poles lie
         // inside it), and this is several times quicker than the library's division.
         const std::complex<double> numerator = b.b0 + b.b1 * z1 + b.b2 * z2, denominator = 1.0 + b.a1 * z1 + b.a2 * z2;
         r[k] *= numerator * std::conj(denominator) / std::norm(denominator);
      }
   }
   return r;
}

}  // namespace lsg
