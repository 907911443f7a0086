// The peak of a cross-correlation given by its spectrum, to a fraction of a sample: the
// deconvolver seeks the direct sound with it, the timing the start of each loopback
// pulse. Plain maths on a spectrum, called once per response and once per pulse.
#ifndef LSG_DSP_CORRELATION_H
#define LSG_DSP_CORRELATION_H

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>

namespace lsg
{
// Rotations e^{iθk}, k = 0 … count−1, handed to step(k, cos θk, sin θk) in order. Each
// block of kRotationBlock starts exactly and steps by a table of e^{iθb} with
// independent products: the phase error does not grow along the spectrum, as a running
// product's does, and the products need not wait for each other.
constexpr std::size_t kRotationBlock = 256;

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

// The correlation C(d) = Σ_k Re(Z_k e^{iθkd}) at a delay of d samples, k = 0 … count−1,
// of the cross-spectrum Z (θ = 2π / the transform's size): a signal delayed by d0 against
// the reference gives Z_k ∝ e^{−iθkd0} and so its largest C at d = d0.
double CorrelationAt(const std::complex<double> *z, std::size_t count, double theta, double d);

struct CorrelationPeak
{
   double delay = 0;   // samples
   double value = 0;   // C(delay)
};

// The peak of |C| nearest to `start`, samples: Newton steps on the exact sums of C, C′
// and C″ (a negative peak is a maximum of −C), each step at most `maxStep` samples, until
// a step is below 10^-10 sample or after `steps` steps. Where C is not concave (or
// convex, for a negative C) at the point reached, it stays there.
CorrelationPeak RefineCorrelationPeak(const std::complex<double> *z, std::size_t count, double theta, double start,
                                      double maxStep, int steps);

}  // namespace lsg

#endif
