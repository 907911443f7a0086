// The speaker stage: the loudspeaker curves of every response and average and the THD
// of every response's harmonics (see stages.h).
#include "stages.h"

#include "parallel.h"

#include <algorithm>
#include <optional>

namespace lsg
{
namespace
{
SpeakerCurves CurvesFor(const std::vector<float> &ir, const SpeakerInput &in, const CurveTransforms &transforms,
                        CurveTransforms::Buffers &buffers)
{
   SpeakerCurves s;
   std::vector<double> h(ir.begin(), ir.end());
   if (in.options.gate)
   {
      s.gate = PlanGate(h, in.rateHz, *in.options.gate);
      h = ApplyGate(h, in.rateHz, *s.gate);
   }
   s.curves = CurvesOf(h, {in.rateHz, in.lowHz, in.highHz, in.options.smoothingOctaves}, transforms, buffers);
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
   if (count == 0)
      return;
   // Every response and average is as long as the first (a response that is not gets
   // transforms of its own): one set of plans, and buffers per worker made at its first use.
   const std::size_t samples = in.irs.empty() ? in.averages.front().ir.size() : in.irs.front().ir.size();
   const CurveTransforms transforms(samples, in.rateHz);
   const int workers = std::max(1, std::min<int>(in.threads, static_cast<int>(count)));
   std::vector<std::optional<CurveTransforms::Buffers>> buffers(static_cast<std::size_t>(workers));
   ParallelFor(count, workers, [&](int w, std::size_t i) {
      std::optional<CurveTransforms::Buffers> &mine = buffers[static_cast<std::size_t>(w)];
      if (!mine)
         mine = transforms.MakeBuffers();
      if (i >= in.irs.size())
      {
         AverageResult &a = in.averages[i - in.irs.size()];
         a.speaker = CurvesFor(a.ir, in, transforms, *mine);
         return;
      }
      IrResult &ir = in.irs[i];
      ir.speaker = CurvesFor(ir.ir, in, transforms, *mine);
      ir.thd = ThdFor(ir);
   });
}

}  // namespace lsg
