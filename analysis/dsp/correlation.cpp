// See correlation.h.
#include "correlation.h"

namespace lsg
{
namespace
{
const double kSmallestStepSamples = 1e-10;

// C, C′ and C″ at d, each in four partial sums (independent additions, summed at the
// end: the same result on every machine, faster than one running sum).
void Derivatives(const std::complex<double> *z, std::size_t count, double theta, double d, double &c0, double &c1,
                 double &c2)
{
   const double *parts = reinterpret_cast<const double *>(z);
   double s0[4] = {0, 0, 0, 0}, s1[4] = {0, 0, 0, 0}, s2[4] = {0, 0, 0, 0};
   ForEachRotation(theta * d, count, [&](std::size_t k, double c, double s) {
      const double omega = theta * static_cast<double>(k);
      const double vr = parts[2 * k] * c - parts[2 * k + 1] * s;
      const double vi = parts[2 * k] * s + parts[2 * k + 1] * c;
      const std::size_t lane = k & 3;
      s0[lane] += vr;
      s1[lane] -= omega * vi;
      s2[lane] -= omega * omega * vr;
   });
   c0 = (s0[0] + s0[1]) + (s0[2] + s0[3]);
   c1 = (s1[0] + s1[1]) + (s1[2] + s1[3]);
   c2 = (s2[0] + s2[1]) + (s2[2] + s2[3]);
}
}

double CorrelationAt(const std::complex<double> *z, std::size_t count, double theta, double d)
{
   double c0 = 0, c1 = 0, c2 = 0;
   Derivatives(z, count, theta, d, c0, c1, c2);
   return c0;
}

CorrelationPeak RefineCorrelationPeak(const std::complex<double> *z, std::size_t count, double theta, double start,
                                      double maxStep, int steps)
{
   CorrelationPeak peak;
   peak.delay = start;
   double c0 = 0, c1 = 0, c2 = 0;
   Derivatives(z, count, theta, peak.delay, c0, c1, c2);
   for (int step = 0; step < steps; ++step)
   {
      // At a peak of sign σ = sign C: σC″ < 0; the step −C′/C″ goes to where C′ = 0.
      const double sign = c0 < 0 ? -1.0 : 1.0;
      if (sign * c2 >= 0)
         break;
      const double delta = std::clamp(-c1 / c2, -maxStep, maxStep);
      peak.delay += delta;
      Derivatives(z, count, theta, peak.delay, c0, c1, c2);
      if (std::fabs(delta) < kSmallestStepSamples)
         break;
   }
   peak.value = c0;
   return peak;
}

}  // namespace lsg
