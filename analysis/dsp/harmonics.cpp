// See harmonics.h.
#include "harmonics.h"

#include <algorithm>
#include <cmath>

namespace lsg
{
namespace
{
const double kPi = 3.14159265358979323846;

// Raised cosine from 0 at x ≤ 0 to 1 at x ≥ 1.
double Rise(double x)
{
   return x <= 0 ? 0.0 : x >= 1 ? 1.0 : 0.5 - 0.5 * std::cos(kPi * x);
}
}

double HarmonicAdvanceSamples(int order, double samplesPerOctave)
{
   return samplesPerOctave * std::log2(static_cast<double>(order));
}

double SweepFullLevelTopHz(const std::vector<float> &sweep, double lowHz, double samplesPerOctave)
{
   float peak = 0;
   for (float v : sweep)
      peak = std::max(peak, std::fabs(v));
   std::size_t last = 0;
   for (std::size_t i = 0; i < sweep.size(); ++i)
      if (std::fabs(sweep[i]) >= kFullLevelFraction * peak)
         last = i;
   return lowHz * std::exp2(static_cast<double>(last) / samplesPerOctave);
}

double HarmonicBandGain(double hz, int order, double lowHz, double topHz)
{
   if (hz <= 0 || hz >= topHz)
      return 0.0;
   return Rise(std::log2(hz / (order * lowHz)) / kHarmonicEdgeOctaves + 1.0) *
          Rise(std::log2(topHz / hz) / kHarmonicEdgeOctaves);
}

}  // namespace lsg
