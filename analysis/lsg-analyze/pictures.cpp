// Pictures of the results; see pictures.h.
#include "pictures.h"

#include "spectra.h"
#include "error.h"
#include "plots.h"
#include "report.h"
#include "roomfigures.h"

#include <algorithm>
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
const int kMagnitudeBandFraction = 6;   // the smoothing band: 1 / this octave
const double kMagnitudeBandOctaves = 1.0 / kMagnitudeBandFraction;
// The energy-time curve starts this share of its span before the earliest window and
// ends this share of the crossing's time past where the decay meets the noise (some
// noise shown after it).
const double kEnergyTimeMarginShare = 0.02;
const double kEnergyTimePastCrossingShare = 1.0;
// Its lower panel: the direct sound from kDetailBeforeS before the response's peak to
// kDetailAfterS after it, at most kDetailPoints points.
const double kDetailBeforeS = 0.005, kDetailAfterS = 0.100;
const std::size_t kDetailPoints = 2000;
// Decay curves: at most this many points each.
const std::size_t kDecayPoints = 600;
const double kThdNoteHz = 1000.0;

std::string Format(const char *pattern, double value)
{
   char text[64];
   std::snprintf(text, sizeof text, pattern, value);
   return text;
}

std::string Level(double db)
{
   return Format("%+.1f dB", db);
}

double PowerDb(double power)
{
   return 10.0 * std::log10(std::max(power, 1e-30));
}

std::string ThdText(double percent, double db)
{
   return Format("%.3g %%", percent) + " (" + Format("%.1f dB", db) + ")";
}

// The THD at 1 kHz (the nearest point) and its largest value, in % and dB.
std::string ThdNote(const ThdCurve &thd)
{
   std::size_t nearest = 0, largest = 0;
   for (std::size_t i = 0; i < thd.freqHz.size(); ++i)
   {
      if (std::fabs(std::log(thd.freqHz[i] / kThdNoteHz)) < std::fabs(std::log(thd.freqHz[nearest] / kThdNoteHz)))
         nearest = i;
      if (thd.db[i] > thd.db[largest])
         largest = i;
   }
   return "THD " + ThdText(thd.percent[nearest], thd.db[nearest]) + " at " + Format("%.0f Hz", thd.freqHz[nearest]) +
          ", at most " + ThdText(thd.percent[largest], thd.db[largest]) + " at " + Format("%.0f Hz", thd.freqHz[largest]);
}
}

DistortionView DistortionViewOf(const IrResult &ir, double lowHz, double highHz)
{
   DistortionView view;
   view.lowHz = lowHz;
   view.highHz = highHz;
   std::vector<const HarmonicResult *> shown, hidden;
   std::string below;
   for (const HarmonicResult &h : ir.harmonics)
      if (!h.freqHz.empty())
      {
         if (h.belowNoise)
         {
            below += (below.empty() ? "H" : ", H") + std::to_string(h.order);
            hidden.push_back(&h);
         }
         else
            shown.push_back(&h);
      }
   for (const HarmonicResult *h : shown)
      view.curves.push_back({"H" + std::to_string(h->order), h->freqHz, h->levelDb});
   // Every order's noise floor, dashed: a shown order's in its colour, then those left out.
   std::vector<const HarmonicResult *> floors = shown;
   floors.insert(floors.end(), hidden.begin(), hidden.end());
   for (std::size_t k = 0; k < floors.size(); ++k)
   {
      const HarmonicResult &h = *floors[k];
      if (h.noiseDb.size() == h.freqHz.size())
         view.curves.push_back({k == 0 ? "noise floors (dashed)" : "", h.freqHz, h.noiseDb, true, static_cast<int>(k)});
   }
   // The analysis's THD, as report.json gives it.
   if (ir.thd && !ir.thd->freqHz.empty())
   {
      view.curves.push_back({"THD", ir.thd->freqHz, ir.thd->db});
      view.notes.push_back(ThdNote(*ir.thd));
   }
   if (!below.empty())
      view.notes.push_back(below + " below the noise: left out");
   return view;
}

namespace
{
// Where the response's decay meets its noise (Lundeby's crossing of the broadband
// decay, in seconds from sample 0); the response's end where it finds no decay.
double CrossingS(const std::vector<float> &ir, double rateHz)
{
   const std::vector<double> h(ir.begin(), ir.end());
   const std::size_t origin = OnsetSample(h);
   std::vector<double> e;
   for (std::size_t n = origin; n < h.size(); ++n)
      e.push_back(h[n] * h[n]);
   const Decay d = AnalyseDecay(e, rateHz);
   const double endS = static_cast<double>(h.size()) / rateHz;
   return d.found ? std::min(endS, static_cast<double>(origin) / rateHz + d.crossingS) : endS;
}

// The largest 10 log10 h² of each stretch of samples in [fromS, toS).
Series EnergyDetail(const std::vector<float> &ir, double rateHz, double fromS, double toS)
{
   Series s;
   const auto from = static_cast<std::size_t>(std::max(0.0, std::floor(fromS * rateHz)));
   const std::size_t to = std::min(ir.size(), static_cast<std::size_t>(std::ceil(toS * rateHz)));
   const std::size_t step = std::max<std::size_t>(1, (to - std::min(from, to)) / kDetailPoints);
   for (std::size_t i = from; i < to; i += step)
   {
      double peak = 0;
      for (std::size_t k = i; k < std::min(to, i + step); ++k)
         peak = std::max(peak, static_cast<double>(ir[k]) * ir[k]);
      s.x.push_back(static_cast<double>(i) / rateHz);
      s.y.push_back(PowerDb(peak));
   }
   return s;
}

}

EnergyTimeView EnergyTimeViewOf(const IrResult &ir, double rateHz)
{
   EnergyTimeView view;
   const EnergyTime &e = ir.energyTime;
   // The earliest window's start (the curve's own where there is none).
   double earliest = e.windows.empty() ? e.timeS.front() : e.windows.front().startS;
   for (const EnergyTime::Window &w : e.windows)
      earliest = std::min(earliest, w.startS);
   const double crossing = ir.ir.empty() ? e.timeS.back() : CrossingS(ir.ir, rateHz);
   const double span = std::max(crossing - earliest, 1.0 / rateHz);
   view.fromS = earliest - kEnergyTimeMarginShare * span;
   view.toS = std::min(e.timeS.back(), crossing + kEnergyTimePastCrossingShare * std::max(crossing, 0.0)) +
              kEnergyTimeMarginShare * span;
   if (ir.noiseMeanSquare > 0)
      view.noiseFloorDb = PowerDb(ir.noiseMeanSquare);
   if (!ir.ir.empty())
   {
      const auto peak = std::max_element(ir.ir.begin(), ir.ir.end(), [](float a, float b) { return std::fabs(a) < std::fabs(b); });
      const double peakS = static_cast<double>(peak - ir.ir.begin()) / rateHz;
      view.detailFromS = std::max(0.0, peakS - kDetailBeforeS);
      view.detailToS = peakS + kDetailAfterS;
      view.detail = EnergyDetail(ir.ir, rateHz, view.detailFromS, view.detailToS);
   }
   return view;
}

namespace
{
// One panel a band: the Schroeder curve and the lines EDT, T20 and T30 were read from,
// each drawn from the origin to 10 dB below its fitted range's end.
std::vector<DecayPanel> DecayPanelsOf(const std::vector<float> &ir, double rateHz, BandSet set)
{
   // 10 dB below the ends of EDT's, T20's and T30's ranges (0 to -10, -5 to -25, -5 to -35 dB).
   static const double kFitEndDb[] = {-20.0, -35.0, -45.0};
   double originS = 0;
   std::vector<DecayPanel> panels;
   for (const BandDecay &b : BandDecaysOf(std::vector<double>(ir.begin(), ir.end()), rateHz, set, originS))
   {
      DecayPanel panel;
      panel.title = b.band.label + " Hz";
      const bool first = panels.empty();
      Series curve{first ? "decay curve" : "", {}, {}};
      const std::size_t n = b.decay.edcDb.size();
      for (std::size_t m = 0; m < n; m += std::max<std::size_t>(1, n / kDecayPoints))
      {
         curve.x.push_back(static_cast<double>(m) / rateHz);
         curve.y.push_back(b.decay.edcDb[m]);
      }
      if (curve.x.empty())   // a point at the origin keeps the panel's axes
      {
         panel.title += " (no decay)";
         curve = Series{"", {0.0}, {0.0}};
      }
      panel.curves.push_back(curve);
      for (std::size_t k = 0; k < b.fits.size(); ++k)
      {
         const int colour = static_cast<int>(k) + 1;
         if (!b.fits[k])
            continue;
         const DecayLine &line = *b.fits[k];
         const double endS = std::min(curve.x.back(), (kFitEndDb[k] - line.interceptDb) / line.slopeDbPerS);
         const std::string name = std::string(kRoomParameters[kDecayTimeParameters[k]].label) + " " +
                                  Format("%.2f s", -60.0 / line.slopeDbPerS);
         panel.curves.push_back({name, {0.0, endS}, {line.At(0.0), line.At(endS)}, true, colour});
      }
      panels.push_back(std::move(panel));
   }
   return panels;
}

std::string Name(const char *kind, int channel, int cycle, int mic)
{
   return std::string(kind) + " Channel " + std::to_string(channel) + (cycle ? " Cycle " + std::to_string(cycle) : "") +
          " Mic " + std::to_string(mic) + ".png";
}

std::string TimingNote(const AnalysisResult &r)
{
   std::string note;
   if (r.latencySamples)
      note = "latency " + Format("%.2f samples", *r.latencySamples) + " (" +
             Format("%.3f ms", *r.latencySamples * 1000.0 / r.rateHz) + ")";
   note += std::string(note.empty() ? "" : ";   ") +
           (r.driftPpm ? "drift " + Format("%+.3f ppm", *r.driftPpm) : std::string("drift not measured"));
   return note;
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
      const std::string where = "channel " + std::to_string(ir.channel) + ", cycle " + std::to_string(ir.cycle) +
                                ", mic " + std::to_string(ir.mic);
      if (!ir.energyTime.timeS.empty())
      {
         Series curve{"", ir.energyTime.timeS, ir.energyTime.levelDb};
         std::vector<Span> spans;
         for (const EnergyTime::Window &w : ir.energyTime.windows)
            spans.push_back({w.label, w.startS, w.endS});
         const EnergyTimeView view = EnergyTimeViewOf(ir, r.rateHz);
         draw(Name("ETC", ir.channel, ir.cycle, ir.mic), [&](const std::string &path) {
            PlotEnergyTime(path, "Energy-time curve, " + where, curve, spans, view);
         });
      }
      if (ir.room && r.roomBands && !ir.ir.empty())
      {
         const std::vector<DecayPanel> panels = DecayPanelsOf(ir.ir, r.rateHz, *r.roomBands);
         if (!panels.empty())
            draw(Name("Decay", ir.channel, ir.cycle, ir.mic), [&](const std::string &path) {
               PlotDecays(path, "Decay curves per band, " + where,
                          panels);
            });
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
      const std::string smoothing = "smoothed over 1/" + std::to_string(kMagnitudeBandFraction) + " octave";
      if (!levels.empty())
         draw(Name("Magnitude", channel, 0, mic), [&](const std::string &path) {
            PlotMagnitude(path, "Magnitude per level, " + where, levels, smoothing);
         });
      for (const IrResult *ir : p.second)
      {
         const DistortionView view = DistortionViewOf(*ir, low, high);
         if (!view.curves.empty())
            draw(Name("Distortion", channel, ir->cycle, mic), [&](const std::string &path) {
               PlotDistortion(path, "Distortion per harmonic, " + where + ", cycle " + std::to_string(ir->cycle) + " (" +
                                       Level(ir->levelDb) + ")",
                              view);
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
         double largest = 0;
         for (double v : residuals.y)
            largest = std::max(largest, std::fabs(v));
         PlotTimingResiduals(path, "Pulse timing residuals against the fitted latency and drift", {residuals},
                             {TimingNote(r), "largest residual " + Format("%.2g samples", largest)});
      });
   }
   return drawn;
}

}  // namespace lsg
