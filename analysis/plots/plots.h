// Pictures of a measurement's results, drawn by PLplot (cairo PNG output): the
// energy-time curve of an impulse response, magnitude responses, harmonic distortion
// and pulse timing residuals. lsg-analyze calls them for --plots, once per picture,
// with plain numbers only; each writes one PNG at the path it is given. PLplot keeps
// global state: one picture at a time, from one thread.
#ifndef LSG_ANALYSIS_PLOTS_H
#define LSG_ANALYSIS_PLOTS_H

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
// the legend (empty: no legend entry).
struct Series
{
   std::string label;
   std::vector<double> x, y;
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

// Magnitude responses, one curve per level step (x: frequency in Hz > 0, on a log
// axis; y: dB).
void PlotMagnitude(const std::string &path, const std::string &title, const std::vector<Series> &perLevel,
                   PictureSize size = {});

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

}

#endif
