// lsg-measure's check figures.
#include "checks.h"

#include "timing.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace lsg
{
NoiseFloor MeasureNoiseFloor(const std::vector<float> &x)
{
   NoiseFloor f;
   if (x.empty())
   {
      // Returning here keeps the divisions by the sample count below off zero.
      f.digitalZero = true;
      f.rmsDbfs = -std::numeric_limits<double>::infinity();
      return f;
   }
   double sum = 0;
   f.digitalZero = true;
   for (float v : x)
   {
      sum += v;
      f.digitalZero = f.digitalZero && v == 0.0f;
   }
   // The mean comes first because the second pass measures the power about it: a constant offset
   // must not count as noise.
   f.dc = sum / static_cast<double>(x.size());
   double power = 0;
   for (float v : x)
      power += (v - f.dc) * (v - f.dc);
   // Takes 10 log10, not 20, because the figure is a mean square.
   f.rmsDbfs = 10.0 * std::log10(power / static_cast<double>(x.size()));
   return f;
}

std::optional<LoopTiming> FindLoopPulses(const std::vector<float> &x, int64_t length, int64_t first, int64_t second)
{
   const int64_t count = static_cast<int64_t>(x.size());
   if (length < 1 || second <= first || count < length)
      return std::nullopt;
   // The last argument is half the played spacing, 12000 samples for pulses 24000 apart.
   const PulseSearch found = FindPulses(x.data(), count, length, (second - first) / 2);
   constexpr double kLeastAmplitude = 1e-4, kLeastToNoiseDb = 20.0;
   if (found.starts.size() != 2 || found.amplitude < kLeastAmplitude ||
       20.0 * std::log10(found.amplitude / std::max(found.noiseRms, 1e-30)) < kLeastToNoiseDb)
      return std::nullopt;
   const double a = PulseStart(x.data(), count, found.starts[0], length);
   const double b = PulseStart(x.data(), count, found.starts[1], length);
   LoopTiming t;
   t.latencySamples = a - static_cast<double>(first);
   // Pulses played 24000 samples apart and found 24000.24 apart give 10 ppm. The spacing is free
   // of the latency, which shifts both starts alike.
   t.driftPpm = ((b - a) / static_cast<double>(second - first) - 1.0) * 1e6;
   return t;
}

double PeakDbfs(const std::vector<float> &x)
{
   float peak = 0.0f;
   for (float v : x)
      peak = std::max(peak, std::fabs(v));
   // A peak of 0.5 gives about -6.0 dBFS.
   return 20.0 * std::log10(static_cast<double>(peak));
}

}  // namespace lsg
