// Pictures of a measurement's results, drawn by PLplot (cairo PNG output): the
// energy-time curve of an impulse response, magnitude responses, harmonic distortion,
// pulse timing residuals and decay curves per band, each keeping its text inside the
// picture. lsg-analyze calls them for --plots, once per picture, with plain numbers
// only; each writes one PNG at the path it is given. PLplot keeps global state: one
// picture at a time, from one thread.
#ifndef LSG_ANALYSIS_PLOTS_H
#define LSG_ANALYSIS_PLOTS_H

#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace lsg
{

// Data that cannot be drawn, or a file that cannot be written; what() is one sentence
// that names the series, the rule and the value.
class PlotError : public std::runtime_error
{
public:
   using std::runtime_error::runtime_error;
};

// One curve: x[i], y[i] pairs (at least one, equally many, all finite) and its name in
// the legend (empty: no legend entry). A dashed curve is a reference (a noise floor, a
// fitted line); `colourOf` >= 0 draws it in the colour of the series at that index.
struct Series
{
   std::string label;
   std::vector<double> x, y;
   bool dashed = false;
   int colourOf = -1;
};

// A stretch of the x axis to shade and name, from start to end (x units, start < end).
struct Span
{
   std::string label;
   double start = 0.0, end = 0.0;
};

// The picture's size in pixels (16 to 8192 each way).
struct PictureSize
{
   int widthPx = 1200;
   int heightPx = 700;
};

// Energy-time curve of one impulse response: `curve` gives the level in dB (x: time in
// seconds from the response's sample 0, negative before it), `windows` the stretches
// that hold the separated responses (the harmonics' windows before 0, the linear one
// after it). The level axis spans the curve's peak down to `rangeDb` below it; lower
// values are drawn at the bottom edge.
void PlotEnergyTime(const std::string &path, const std::string &title, const Series &curve,
                    const std::vector<Span> &windows, double rangeDb = 120.0, PictureSize size = {});

// The energy-time curve as lsg-analyze draws it: two panels, the whole stretch from
// `fromS` to `toS` (seconds) above and the direct sound's `detail` (the response at full
// time resolution) from `detailFromS` to `detailToS` below, both in milliseconds, levels
// in dB re a unit impulse, the noise floor `noiseFloorDb` as a dashed line (NaN: none).
struct EnergyTimeView
{
   double fromS = 0, toS = 0;
   double noiseFloorDb = std::numeric_limits<double>::quiet_NaN();
   Series detail;
   double detailFromS = 0, detailToS = 0;
};
void PlotEnergyTime(const std::string &path, const std::string &title, const Series &curve,
                    const std::vector<Span> &windows, const EnergyTimeView &view, double rangeDb = 120.0,
                    PictureSize size = {1200, 900});

// Magnitude responses, one curve per level step (x: frequency in Hz > 0, on a log
// axis; y: dB). The level axis spans at least kMagnitudeLeastSpanDb; `note` (e.g. the
// smoothing) is written under the title.
const double kMagnitudeLeastSpanDb = 12.0;
void PlotMagnitude(const std::string &path, const std::string &title, const std::vector<Series> &perLevel,
                   PictureSize size = {});
void PlotMagnitude(const std::string &path, const std::string &title, const std::vector<Series> &perLevel,
                   const std::string &note, PictureSize size = {});

// Harmonic distortion, one curve per harmonic order (x: the exciting frequency in
// Hz > 0, log axis; y: the harmonic's level relative to the fundamental in dB).
void PlotDistortion(const std::string &path, const std::string &title, const std::vector<Series> &perHarmonic,
                    PictureSize size = {});

// Curves against frequency (x: Hz > 0, log axis; y: `yLabel`, its unit in brackets):
// the loudspeaker results' phases, delays and THD.
void PlotFrequencyCurves(const std::string &path, const std::string &title, const std::string &yLabel,
                         const std::vector<Series> &curves, PictureSize size = {});

// Pulse timing residuals: measured minus fitted pulse position in samples (x: pulse
// index), drawn as points joined by lines, one series per pulse train.
void PlotTimingResiduals(const std::string &path, const std::string &title, const std::vector<Series> &residuals,
                         PictureSize size = {});
// The residual axis spans at least kResidualLeastSpanSamples around 0; `notes` (the
// latency and drift) are written under the title, a line each.
const double kResidualLeastSpanSamples = 0.2;
void PlotTimingResiduals(const std::string &path, const std::string &title, const std::vector<Series> &residuals,
                         const std::vector<std::string> &notes, PictureSize size = {});

// The distortion picture lsg-analyze draws: the harmonics (and THD) in dB re the
// fundamental on the left axis and in % on the right (100 % × 10^(dB/20)), their noise
// floors dashed, over the measured band `lowHz` to `highHz`, with `notes` under the title.
struct DistortionView
{
   std::vector<Series> curves;
   double lowHz = 0, highHz = 0;
   std::vector<std::string> notes;
};
void PlotDistortion(const std::string &path, const std::string &title, const DistortionView &view,
                    PictureSize size = {});

// Schroeder decay curves, one panel per band (x: seconds from the time origin, y: dB re
// the curve's start), each with its fitted lines (dashed), in a grid of panels.
struct DecayPanel
{
   std::string title;
   std::vector<Series> curves;
};
void PlotDecays(const std::string &path, const std::string &title, const std::vector<DecayPanel> &panels,
                PictureSize size = {1200, 900});

// The grid PlotDecays lays `panels` panels out in: up to four columns for eight panels
// or fewer, six beyond, and as few rows as hold them.
struct PanelGrid
{
   int columns = 1, rows = 1;
};
PanelGrid DecayGrid(int panels);

// The axes' ticks, for every picture: a linear axis steps by 1, 2 or 5 times a power of
// ten, the smallest step that gives at most `maxIntervals` intervals over `span`; its
// labels show every multiple of the step exactly, with no "(x10^n)" factor; a frequency
// axis has ticks at 1, 2 and 5 times the powers of ten from lowHz to highHz, thousands
// written with "k" (20, 50, 100, ... 1k, 2k, 5k, 10k, 20k).
double TickStep(double span, int maxIntervals);
std::string TickLabel(double value, double step);
std::vector<double> FrequencyTicksHz(double lowHz, double highHz);
std::string FrequencyLabel(double hz);

}

#endif
