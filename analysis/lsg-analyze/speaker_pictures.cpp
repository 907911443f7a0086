// Pictures of the loudspeaker results; see speaker_pictures.h.
#include "speaker_pictures.h"

#include "error.h"
#include "plots.h"
#include "report.h"

#include <algorithm>
#include <cstdio>
#include <functional>

namespace lsg
{
namespace
{
// The delay picture leaves out the points whose magnitude is this far below the curve's
// largest: where there is next to no response, its delays say nothing.
const double kDelayRangeDb = 40.0;

// Formats into a fixed buffer, so text beyond 47 characters is cut instead of overrunning it.
std::string Fixed(double v, int decimals)
{
   char text[48];
   std::snprintf(text, sizeof text, "%.*f", decimals, v);
   return text;
}

// "IR Channel 1 Cycle 1 Mic 1.wav" → "Phase Channel 1 Cycle 1 Mic 1.png".
std::string PictureName(const char *kind, const std::string &wav)
{
   // Drops the first two characters ("IR") and the last four (".wav") and keeps the space after
   // "IR". The 30 characters of the example leave the 24 from " Channel" to "Mic 1". The name must
   // have at least six characters, or the unsigned length wraps.
   return std::string(kind) + wav.substr(2, wav.size() - 6) + ".png";
}

// What the pictures of one response are drawn from.
struct Picturing
{
   // Only refers to the curves, so the AnalysisResult they sit in must outlive this.
   const SpeakerCurves &s;
   std::string wav, what;   // its WAV's name; "channel 1, cycle 1, mic 1"
};

// Begins with its own comma so that it can follow `what` directly, and is empty for an ungated
// response. A 0.005 s gate reliable above 200 Hz gives ", gate 5.00 ms (from 200 Hz)".
std::string GateText(const SpeakerCurves &s)
{
   if (!s.gate)
      return "";
   return ", gate " + Fixed(s.gate->lengthS * 1000, 2) + " ms (from " + Fixed(s.gate->reliableAboveHz, 0) + " Hz)";
}

// Both series keep the same points, chosen by magnitude: with a largest value of 85 dB, those at
// 45 dB and above stay. The other vectors are read at the indexes of freqHz, so they must be as
// long.
std::vector<Series> DelaySeries(const ResponseCurves &c)
{
   Series group{"group delay", {}, {}}, excess{"excess delay (minimum phase removed)", {}, {}};
   // Without the test, an empty curve would dereference the end iterator.
   const double top = c.magnitudeDb.empty() ? 0 : *std::max_element(c.magnitudeDb.begin(), c.magnitudeDb.end());
   for (std::size_t i = 0; i < c.freqHz.size(); ++i)
      if (c.magnitudeDb[i] >= top - kDelayRangeDb)
      {
         group.x.push_back(c.freqHz[i]);
         group.y.push_back(c.groupDelayS[i] * 1000);
         excess.x.push_back(c.freqHz[i]);
         excess.y.push_back(c.excessDelayS[i] * 1000);
      }
   // An empty list tells the caller to draw no delay picture.
   if (group.x.empty())
      return {};
   return {group, excess};
}
}  // namespace

// Returns the names in drawing order: the pictures of the responses first, then those of the
// averages.
std::vector<std::string> DrawSpeakerPictures(const AnalysisResult &r, OutputFolder &folder)
{
   std::vector<std::string> drawn;
   // Turns the plot library's PlotError into an AnalysisError that names the picture. The name is
   // noted before plotting, but a failure throws, so a list that is returned holds drawn pictures
   // only.
   auto draw = [&](const std::string &name, const std::function<void(const std::string &)> &plot) {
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
   auto curves = [&](const Picturing &p) {
      const ResponseCurves &c = p.s.curves;
      // A response without curves gets none of these three pictures; its THD picture is decided
      // separately below.
      if (c.freqHz.empty())
         return;
      const std::string where = p.what + GateText(p.s);
      draw(PictureName("Response", p.wav), [&](const std::string &path) {
         PlotMagnitude(path, "Magnitude, " + where, {{"", c.freqHz, c.magnitudeDb}});
      });
      draw(PictureName("Phase", p.wav), [&](const std::string &path) {
         PlotFrequencyCurves(path, "Phase less " + Fixed(c.delayS * 1000, 3) + " ms, " + where,
                             "Phase (degrees)",
                             {{"wrapped", c.freqHz, c.phaseDeg},
                              {"unwrapped", c.freqHz, c.unwrappedDeg},
                              {"minimum phase", c.freqHz, c.minimumPhaseDeg}});
      });
      const std::vector<Series> delays = DelaySeries(c);
      if (!delays.empty())
         draw(PictureName("Delay", p.wav), [&](const std::string &path) {
            PlotFrequencyCurves(path, "Group and excess delay, " + where, "Delay (ms)", delays);
         });
   };
   for (const IrResult &ir : r.irs)
   {
      const std::string wav = IrFileName(ir.channel, ir.cycle, ir.mic);
      const std::string what = "channel " + std::to_string(ir.channel) + ", cycle " + std::to_string(ir.cycle) +
                               ", mic " + std::to_string(ir.mic);
      curves({ir.speaker, wav, what});
      // The title gives the response's level, and both lines share the THD's own frequencies.
      if (ir.thd && !ir.thd->freqHz.empty())
         draw(PictureName("THD", wav), [&](const std::string &path) {
            PlotFrequencyCurves(path, "THD, " + what + " (" + Fixed(ir.levelDb, 1) + " dB)", "THD (dB re the fundamental)",
                                {{"THD", ir.thd->freqHz, ir.thd->db}, {"noise floor", ir.thd->freqHz, ir.thd->noiseDb}});
         });
   }
   for (const AverageResult &a : r.averages)
      curves({a.speaker, AverageFileName(a.channel, a.mic, a.levelDb),
              "channel " + std::to_string(a.channel) + ", mic " + std::to_string(a.mic) + ", average " +
                 Fixed(a.levelDb, 1) + " dB"});
   return drawn;
}

}  // namespace lsg
