// See harmonics.h.
#include "harmonics.h"

#include "raisedcosine.h"

#include <algorithm>
#include <cmath>

namespace lsg
{
// Order 1 gives 0 and order 2 gives exactly one octave of samples; the result is a real number, so
// a caller that needs an index has to round it.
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
   // This returns before the logarithms below can see a frequency of zero or less.
   if (hz <= 0 || hz >= topHz)
      return 0.0;
   // At order × lowHz the first logarithm is 0, so its argument is 1 and the gain full; a sixth of
   // an octave lower the argument is 0. Where the two edges overlap, their product stays below 1.
   return RaisedCosine(std::log2(hz / (order * lowHz)) / kHarmonicEdgeOctaves + 1.0) *
          RaisedCosine(std::log2(topHz / hz) / kHarmonicEdgeOctaves);
}

}  // namespace lsg
