// The averages: the cycles of a sweep channel at one level and one microphone, averaged,
// with the largest difference of a cycle from the mean; see stages.h.
#include "stages.h"

#include "parallel.h"

#include <algorithm>
#include <map>
#include <tuple>

namespace lsg
{
namespace
{
using Group = std::pair<const std::tuple<int, int, double>, std::vector<const IrResult *>>;

// The differences need the finished mean, so the responses are gone through twice; each must hold
// at least irSamples samples, since no length is checked here.
AverageResult Average(const Group &g, int64_t irSamples)
{
   AverageResult a;
   a.channel = std::get<0>(g.first);
   a.mic = std::get<1>(g.first);
   a.levelDb = std::get<2>(g.first);
   std::vector<double> sum(static_cast<std::size_t>(irSamples), 0.0);
   for (const IrResult *ir : g.second)
   {
      a.cycles.push_back(ir->cycle);
      for (std::size_t i = 0; i < sum.size(); ++i)
         sum[i] += ir->ir[i];
   }
   const double n = static_cast<double>(g.second.size());
   double power = 0, worst = 0;
   for (double &v : sum)
   {
      v /= n;
      power += v * v;
   }
   for (const IrResult *ir : g.second)
   {
      double d = 0;
      for (std::size_t i = 0; i < sum.size(); ++i)
         d += (ir->ir[i] - sum[i]) * (ir->ir[i] - sum[i]);
      worst = std::max(worst, d);
   }
   // Both are sums of squares over the same samples, so their count cancels: one-sample responses
   // 1.0 and 0.8 have mean 0.9, worst 0.01 and power 0.81.
   a.spreadDb = PowerRatioDb(worst, power);
   a.ir.assign(sum.begin(), sum.end());
   return a;
}
}  // namespace

std::vector<AverageResult> AveragesStage(const AveragesInput &in)
{
   // Levels must be exactly equal to share a group; the key's order also sets the order of the
   // averages.
   std::map<std::tuple<int, int, double>, std::vector<const IrResult *>> groups;
   for (const IrResult &ir : in.irs)
      groups[{ir.channel, ir.mic, ir.levelDb}].push_back(&ir);
   std::vector<const Group *> averaged;
   // A lone cycle gets no average. The pointers stay valid because the map no longer changes.
   for (const auto &g : groups)
      if (g.second.size() >= 2)
         averaged.push_back(&g);
   // Sized beforehand, so that each job writes only its own slot.
   std::vector<AverageResult> averages(averaged.size());
   ParallelFor(averaged.size(), in.threads,
               [&](int, std::size_t k) { averages[k] = Average(*averaged[k], in.irSamples); });
   return averages;
}

}  // namespace lsg
