// The loudspeaker results in report.json: a response's gate and curves, a response's THD
// and the settings they were made with, and the one comment line of its FRD file. The
// analysis's report writer calls them for every response and average.
#ifndef LSG_SPEAKER_SPEAKERREPORT_H
#define LSG_SPEAKER_SPEAKERREPORT_H

#include "speaker.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace lsg
{
// {"delay_s", "gate": {...} or null (with "reflection_s" when automatic), "freq_hz": [...], "magnitude_db", "phase_deg",
// "phase_unwrapped_deg", "group_delay_s", "minimum_phase_deg", "excess_delay_s"}.
nlohmann::json CurvesJson(const ResponseCurves &curves, const std::optional<Gate> &gate);
// {"orders", "orders_below_noise", "freq_hz", "percent", "db", "noise_percent",
// "noise_db", "orders_at"}.
nlohmann::json ThdJson(const ThdCurve &thd);
// {"points_per_octave", "smoothing", "smoothing_octaves", "phase", "gate": null, "auto"
// or {"length_s"}, "window"}.
nlohmann::json CurveSettingsJson(int pointsPerOctave, double smoothingOctaves, const std::optional<GateRequest> &gate);
// What an FRD file's comment line says of `what` (the response's name).
std::string FrdComment(const std::string &what, const ResponseCurves &curves, const std::optional<Gate> &gate,
                       double smoothingOctaves);

}  // namespace lsg

#endif
