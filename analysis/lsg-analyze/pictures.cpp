// Pictures of the results; see pictures.h.
#include "pictures.h"

#include "spectra.h"
#include "error.h"
#include "plots.h"
#include "report.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>

namespace lsg
{
namespace
{
// Magnitude curves: 24 points per octave, each the mean over a sixth of an octave.
const int kMagnitudePointsPerOctave = 24;
const double kMagnitudeBandOctaves = 1.0 / 6.0;

std::string Level(double db)
{
   char text[32];
   std::snprintf(text, sizeof text, "%+.1f dB", db);
   return text;
}

// The distortion picture's curves: each harmonic's level, named "(below the noise)" when it
// is, and its noise floor (the level the noise alone gives in its window and band).
std::vector<Series> DistortionSeries(const IrResult &ir)
{
   std::vector<Series> series;
   for (const HarmonicResult &h : ir.harmonics)
      if (!h.freqHz.empty())
         series.push_back({"H" + std::to_string(h.order) + (h.belowNoise ? " (below the noise)" : ""), h.freqHz, h.levelDb});
   for (const HarmonicResult &h : ir.harmonics)
      if (!h.freqHz.empty() && h.noiseDb.size() == h.freqHz.size())
         series.push_back({"H" + std::to_string(h.order) + " noise floor", h.freqHz, h.noiseDb});
   return series;
}

std::string Name(const char *kind, int channel, int cycle, int mic)
{
   return std::string(kind) + " Channel " + std::to_string(channel) + (cycle ? " Cycle " + std::to_string(cycle) : "") +
          " Mic " + std::to_string(mic) + ".png";
}
}

std::vector<std::string> DrawPictures(const AnalysisResult &r, OutputFolder &folder)
{
   std::vector<std::string> drawn;
   auto draw = [&](const std::string &name, const std::function<void(const std::string &)> &plot) {
      // The picture library opens its file by name; it creates it exclusively ("x"),
      // inside the folder's private sibling.
      drawn.push_back(name);
      try
      {
         plot(folder.PathOf(name));
      }
      catch (const PlotError &e)
      {
         throw AnalysisError("cannot draw '" + name + "': " + e.what());
      }
   };
   std::vector<double> freqs;
   const double low = std::min(r.startHz, r.endHz), high = std::min(std::max(r.startHz, r.endHz), 0.5 * r.rateHz);
   for (double f = low; f <= high; f *= std::exp2(1.0 / kMagnitudePointsPerOctave))
      freqs.push_back(f);

   std::map<std::pair<int, int>, std::vector<const IrResult *>> paths;   // (channel, mic) → cycles
   for (const IrResult &ir : r.irs)
   {
      paths[{ir.channel, ir.mic}].push_back(&ir);
      if (!ir.energyTime.timeS.empty())
      {
         Series curve{"", ir.energyTime.timeS, ir.energyTime.levelDb};
         std::vector<Span> spans;
         for (const EnergyTime::Window &w : ir.energyTime.windows)
            spans.push_back({w.label, w.startS, w.endS});
         const std::string title = "Energy-time curve, channel " + std::to_string(ir.channel) + ", cycle " +
                                   std::to_string(ir.cycle) + ", mic " + std::to_string(ir.mic);
         draw(Name("ETC", ir.channel, ir.cycle, ir.mic),
              [&](const std::string &path) { PlotEnergyTime(path, title, curve, spans); });
      }
   }
   for (const auto &p : paths)
   {
      const int channel = p.first.first, mic = p.first.second;
      std::vector<Series> levels;
      for (const IrResult *ir : p.second)
         if (!freqs.empty())
            levels.push_back({"cycle " + std::to_string(ir->cycle) + ", " + Level(ir->levelDb), freqs,
                              SmoothedMagnitudeDb(ir->ir, r.rateHz, freqs, kMagnitudeBandOctaves)});
      const std::string where = "channel " + std::to_string(channel) + ", mic " + std::to_string(mic);
      if (!levels.empty())
         draw(Name("Magnitude", channel, 0, mic),
              [&](const std::string &path) { PlotMagnitude(path, "Magnitude per level, " + where, levels); });
      for (const IrResult *ir : p.second)
      {
         const std::vector<Series> harmonics = DistortionSeries(*ir);
         if (!harmonics.empty())
            draw(Name("Distortion", channel, ir->cycle, mic), [&](const std::string &path) {
               PlotDistortion(path, "Distortion per harmonic, " + where + ", cycle " + std::to_string(ir->cycle) + " (" +
                                            Level(ir->levelDb) + ")",
                                   harmonics);
            });
      }
   }
   if (r.pulses.size() >= 2)
   {
      Series residuals{"loopback pulses", {}, {}};
      for (const PulseTiming &p : r.pulses)
      {
         residuals.x.push_back(p.cycle);
         residuals.y.push_back(p.residual);
      }
      draw("Timing.png", [&](const std::string &path) {
         PlotTimingResiduals(path, "Pulse timing residuals against the fitted latency and drift", {residuals});
      });
   }
   return drawn;
}

}  // namespace lsg
