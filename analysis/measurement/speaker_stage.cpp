// The speaker stage: the loudspeaker curves of every response and average and the THD
// of every response's harmonics (see stages.h).
#include "stages.h"

#include "parallel.h"

namespace lsg
{
namespace
{
SpeakerCurves CurvesFor(const std::vector<float> &ir, const SpeakerInput &in)
{
   SpeakerCurves s;
   std::vector<double> h(ir.begin(), ir.end());
   if (in.options.gate)
   {
      s.gate = PlanGate(h, in.rateHz, *in.options.gate);
      h = ApplyGate(h, in.rateHz, *s.gate);
   }
   s.curves = CurvesOf(h, {in.rateHz, in.lowHz, in.highHz, in.options.smoothingOctaves});
   return s;
}

std::optional<ThdCurve> ThdFor(const IrResult &ir)
{
   std::vector<HarmonicCurve> curves;
   for (const HarmonicResult &h : ir.harmonics)
      curves.push_back({h.order, h.freqHz, h.levelDb, h.noiseDb, h.belowNoise});
   return ThdOf(curves);
}
}  // namespace

void SpeakerStage(const SpeakerInput &in)
{
   const std::size_t count = in.irs.size() + in.averages.size();
   ParallelFor(count, in.threads, [&in](int, std::size_t i) {
      if (i >= in.irs.size())
      {
         AverageResult &a = in.averages[i - in.irs.size()];
         a.speaker = CurvesFor(a.ir, in);
         return;
      }
      IrResult &ir = in.irs[i];
      ir.speaker = CurvesFor(ir.ir, in);
      ir.thd = ThdFor(ir);
   });
}

}  // namespace lsg
