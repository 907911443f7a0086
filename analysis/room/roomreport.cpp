// See roomreport.h.
#include "roomreport.h"

#include <cmath>
#include <cstdio>

namespace lsg
{

// Turns measured room figures into a JSON report and into fixed-width text tables. For JSON, a
// band's object starts with its label and frequencies, the figures or spreads are merged into it,
// and RoomReport gathers the results with the settings and the average. For text, Cell formats a
// value and Row pads it, and headings go through Row too, so the columns line up. Both sides use
// the parameter's number as the index into kRoomParameters and into the value arrays, so these
// must keep the same order. No state is kept between calls.
const char *const kRoomFormatName = "lsg-room";

namespace
{
using json = nlohmann::json;

// JSON has no NaN or infinity, so a non-finite value becomes null just as a missing one does.
json Value(const std::optional<double> &v)
{
   return v && std::isfinite(*v) ? json(*v) : json(nullptr);
}

json BandJson(const Band &band)
{
   // nlohmann::json makes an object, not an array, of a list whose elements are all pairs starting
   // with a string.
   return {{"label", band.label}, {"center_hz", band.centerHz}, {"lower_hz", band.lowerHz}, {"upper_hz", band.upperHz}};
}

// Adds to a copy of `into` and returns it: a band passes its BandJson object, the broadband
// figures an empty one, as they have no band.
json FiguresJson(const RoomFigures &f, json into)
{
   for (int p = 0; p < kRoomParameterCount; ++p)
      into[kRoomParameters[p].key] = Value(f.values[p]);
   // Starting from an explicit array makes "flags" [] and not null when nothing was flagged.
   json flags = json::array();
   for (const RoomFlag &flag : f.flags)
      flags.push_back({{"flag", flag.code}, {"message", flag.message}});
   into["flags"] = flags;
   return into;
}

// The count is written even where mean and spread are null.
json SpreadsJson(const std::array<Spread, kRoomParameterCount> &spreads, json into)
{
   for (int p = 0; p < kRoomParameterCount; ++p)
      into[kRoomParameters[p].key] = {{"mean", Value(spreads[p].mean)}, {"spread", Value(spreads[p].deviation)},
                                      {"count", spreads[p].count}};
   return into;
}

// A cell of the table: the value with the digits its unit wants.
std::string Cell(const std::optional<double> &v, RoomParameter p)
{
   if (!v || !std::isfinite(*v))
      return "-";
   char text[32];
   // The std::string makes this a comparison of characters, never of pointers.
   const bool seconds = kRoomParameters[p].unit == std::string("s");
   // Seconds and D50 get two decimals, the rest one: 0.456 s prints as 0.46, a C80 of 3.27 as 3.3.
   std::snprintf(text, sizeof text, seconds ? "%.2f" : p == kD50 ? "%.2f" : "%.1f", *v);
   return text;
}

// The name is left-aligned in 14 columns and each cell right-aligned in 8, so seven bands and the
// broadband column make 14 + 8 × 8 = 78 characters. A name over 14 characters pushes its row to
// the right, and snprintf cuts it at 23.
std::string Row(const std::string &name, const std::vector<std::string> &cells)
{
   char head[24];
   std::snprintf(head, sizeof head, "%-14s", name.c_str());
   std::string line = head;
   for (const std::string &c : cells)
   {
      char cell[16];
      std::snprintf(cell, sizeof cell, "%8s", c.c_str());
      line += cell;
   }
   return line + "\n";
}

// Puts "broad" last, so callers must add the broadband cell after those of the bands.
std::string Heading(const std::string &first, const std::vector<std::string> &labels)
{
   std::vector<std::string> cells = labels;
   cells.push_back("broad");
   return Row(first, cells);
}

std::string ParameterName(RoomParameter p)
{
   const std::string unit = kRoomParameters[p].unit;
   return std::string(kRoomParameters[p].label) + (unit.empty() ? "" : " (" + unit + ")");
}
}

// The band set, "filter_order" and "needs_db" follow the code; the rest is fixed text, the order
// named in "filter" included, and must be edited by hand when the method changes.
json RoomSettings(BandSet set)
{
   return {{"bands", set == BandSet::Octave ? "octave" : "third"},
           {"band_centres", "base ten, IEC 61260-1"},
           {"filter", "Butterworth band-pass, order 3 (6 poles), bilinear on prewarped edges"},
           {"filter_order", kBandPassOrder},
           {"direction", "forward (causal)"},
           {"broadband", "unweighted"},
           {"time_origin", "first sample 20 dB below the unfiltered response's peak"},
           {"decay_curve", "Schroeder's backward integration"},
           {"noise_method", "Lundeby's iterative truncation with compensation for the truncated tail"},
           {"decay_fit", "least squares over the decay curve: EDT 0 to -10 dB, T20 -5 to -25 dB, T30 -5 to -35 dB"},
           {"needs_db", {{"edt", kEdtNeedsDb}, {"t20", kT20NeedsDb}, {"t30", kT30NeedsDb}}},
           {"levels", "noise_db: mean square per sample, dB re a unit sample"}};
}

json RoomFiguresJson(const RoomResponse &r)
{
   json bands = json::array();
   for (const RoomBand &b : r.bands)
      bands.push_back(FiguresJson(b.figures, BandJson(b.band)));
   return {{"origin_s", r.originS}, {"bands", bands}, {"broadband", FiguresJson(r.broadband, json::object())}};
}

json RoomReport(const std::vector<RoomResponse> &responses, const RoomAverage &average, BandSet set)
{
   json list = json::array();
   for (const RoomResponse &r : responses)
   {
      json entry = {{"file", r.file}, {"rate", r.rateHz}, {"channel", r.channel}};
      // Merges the figures into the entry itself, so "origin_s", "bands" and "broadband" sit
      // beside "file" and not one level down.
      entry.update(RoomFiguresJson(r));
      list.push_back(entry);
   }
   json bands = json::array();
   for (const RoomAverageBand &b : average.bands)
      bands.push_back(SpreadsJson(b.values, BandJson(b.band)));
   // "responses" is a number here, but the list of entries at the top level of the report.
   json avg = {{"responses", responses.size()},
               {"bands", bands},
               {"broadband", SpreadsJson(average.broadband, json::object())},
               {"t30_mid_s", Value(average.t30MidS)},
               {"edt_mid_s", Value(average.edtMidS)},
               {"c80_music_db", Value(average.c80MusicDb)}};
   return {{"format", kRoomFormatName}, {"version", kRoomFormatVersion}, {"settings", RoomSettings(set)},
           {"responses", list}, {"average", avg}};
}

std::string RoomTable(const RoomResponse &response)
{
   std::vector<std::string> labels;
   for (const RoomBand &b : response.bands)
      labels.push_back(b.band.label);
   std::string text = response.file + ", channel " + std::to_string(response.channel) + "\n" + Heading("band (Hz)", labels);
   for (int p = 0; p < kRoomParameterCount; ++p)
   {
      std::vector<std::string> cells;
      for (const RoomBand &b : response.bands)
         cells.push_back(Cell(b.figures.values[p], static_cast<RoomParameter>(p)));
      cells.push_back(Cell(response.broadband.values[p], static_cast<RoomParameter>(p)));
      text += Row(ParameterName(static_cast<RoomParameter>(p)), cells);
   }
   // The flags follow the table, each line naming its band, since a cell with "-" has no room for
   // the reason.
   for (const RoomBand &b : response.bands)
      for (const RoomFlag &f : b.figures.flags)
         text += "  " + b.band.label + " Hz: " + f.message + "\n";
   for (const RoomFlag &f : response.broadband.flags)
      text += "  broadband: " + f.message + "\n";
   return text;
}

std::string RoomAverageTable(const RoomAverage &average, std::size_t responses)
{
   std::vector<std::string> labels;
   for (const RoomAverageBand &b : average.bands)
      labels.push_back(b.band.label);
   std::string text = "average of " + std::to_string(responses) + (responses == 1 ? " response" : " responses") + "\n" +
                      Heading("band (Hz)", labels);
   // Listed by name, unlike the counting loop in RoomTable: a new parameter shows up here only
   // once it is added to this list.
   for (const RoomParameter p : {kEdt, kT20, kT30, kC50, kC80, kD50, kTs})
   {
      std::vector<std::string> means, spreads;
      for (const RoomAverageBand &b : average.bands)
      {
         means.push_back(Cell(b.values[p].mean, p));
         spreads.push_back(Cell(b.values[p].deviation, p));
      }
      means.push_back(Cell(average.broadband[p].mean, p));
      spreads.push_back(Cell(average.broadband[p].deviation, p));
      text += Row(ParameterName(p), means) + Row("  spread", spreads);
   }
   // `p` only chooses the number of decimals; the unit shown is the one written in `name`.
   const auto single = [](const char *name, const std::optional<double> &v, RoomParameter p) {
      return std::string(name) + ": " + Cell(v, p) + "\n";
   };
   text += single("T30 (500 Hz-1 kHz, s)", average.t30MidS, kT30) + single("EDT (500 Hz-1 kHz, s)", average.edtMidS, kEdt) +
           single("C80 (500 Hz-2 kHz, dB)", average.c80MusicDb, kC80);
   return text;
}

}  // namespace lsg
