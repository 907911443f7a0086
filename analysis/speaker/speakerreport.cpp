// The loudspeaker results in report.json; see speakerreport.h.
#include "speakerreport.h"

#include <cmath>
#include <cstdio>

namespace lsg
{
namespace
{
using nlohmann::json;

// Non-finite values (a magnitude of a response that is zero somewhere) as null.
json Values(const std::vector<double> &v)
{
   // Starts as an array, not a default null, so an empty curve is written as [] and readers can
   // always iterate over it.
   json out = json::array();
   for (double x : v)
      out.push_back(std::isfinite(x) ? json(x) : json(nullptr));
   return out;
}

// The precision comes from `decimals` through the `*`: Fixed(12.34567, 3) gives "12.346". snprintf
// cuts a text longer than 47 characters instead of writing past the buffer.
std::string Fixed(double v, int decimals)
{
   char text[48];
   std::snprintf(text, sizeof text, "%.*f", decimals, v);
   return text;
}
}  // namespace

json CurvesJson(const ResponseCurves &c, const std::optional<Gate> &gate)
{
   // Stays null when the response was not gated, so the "gate" key is present either way.
   json g = nullptr;
   if (gate)
   {
      g = {{"automatic", gate->automatic},
           {"window", GateWindowType()},
           {"arrival_s", gate->arrivalS},
           {"start_s", gate->startS},
           {"end_s", gate->endS},
           {"length_s", gate->lengthS},
           {"fade_in_s", gate->fadeInS},
           {"fade_out_s", gate->fadeOutS},
           {"reliable_above_hz", gate->reliableAboveHz}};
      // The automatic gate's reflection, null when none was found.
      if (gate->automatic)
         g["reflection_s"] = gate->reflectionS ? json(*gate->reflectionS) : json(nullptr);
   }
   // Values keeps one entry per point, null included, so index i of every array still belongs to
   // the same index of freq_hz.
   return {{"delay_s", c.delayS},
           {"gate", g},
           {"freq_hz", Values(c.freqHz)},
           {"magnitude_db", Values(c.magnitudeDb)},
           {"phase_deg", Values(c.phaseDeg)},
           {"phase_unwrapped_deg", Values(c.unwrappedDeg)},
           {"group_delay_s", Values(c.groupDelayS)},
           {"minimum_phase_deg", Values(c.minimumPhaseDeg)},
           {"excess_delay_s", Values(c.excessDelayS)}};
}

json ThdJson(const ThdCurve &t)
{
   // The two order lists and the counts are integers and go in directly; only the floating-point
   // curves can need the null of Values.
   return {{"orders", t.orders},
           {"orders_below_noise", t.ordersBelowNoise},
           {"freq_hz", Values(t.freqHz)},
           {"percent", Values(t.percent)},
           {"db", Values(t.db)},
           {"noise_percent", Values(t.noisePercent)},
           {"noise_db", Values(t.noiseDb)},
           {"orders_at", t.ordersAt}};
}

json CurveSettingsJson(int pointsPerOctave, double smoothingOctaves, const std::optional<GateRequest> &gate)
{
   json g = nullptr;
   // Three cases: no gate asked for stays null, a gate without a length is "auto", and a length of
   // 0.005 becomes {"length_s": 0.005}.
   if (gate)
      g = gate->lengthS ? json{{"length_s", *gate->lengthS}} : json("auto");
   return {{"points_per_octave", pointsPerOctave},
           {"smoothing", SmoothingName(smoothingOctaves)},
           {"smoothing_octaves", smoothingOctaves},
           {"smoothing_of", "the power, over the band of that width around each point"},
           {"phase", "the direct sound's delay (delay_s) removed"},
           {"gate", g},
           {"gate_window", GateWindowType()},
           {"gate_pre_s", kGatePreS},
           {"gate_fade_fraction", kGateFadeFraction}};
}

std::string FrdComment(const std::string &what, const ResponseCurves &c, const std::optional<Gate> &gate,
                       double smoothingOctaves)
{
   // `what` goes in unchanged, so it must hold no line break if the comment is to stay one line.
   // The unit follows only a real width: "1/6 octave", but plain "none".
   std::string text = "lsg-analyze " + what + ": " + std::to_string(kCurvePointsPerOctave) + " points per octave, smoothing " +
                      SmoothingName(smoothingOctaves) + (smoothingOctaves > 0 ? " octave" : "");
   // Seconds are shown as milliseconds: a lengthS of 0.005 with its limit of 1 / 0.005 reads
   // "gated 5.000 ms (reliable above 200.0 Hz)".
   if (gate)
      text += ", gated " + Fixed(gate->lengthS * 1000, 3) + " ms (reliable above " + Fixed(gate->reliableAboveHz, 1) + " Hz)";
   // Four decimals of a millisecond keep the delay to 0.1 µs, since a reader needs it to restore
   // the phase removed.
   text += ", phase with the direct sound's delay of " + Fixed(c.delayS * 1000, 4) +
           " ms removed; frequency (Hz), magnitude (dB), phase (degrees)";
   return text;
}

}  // namespace lsg
