// Result pictures through PLplot; see plots.h. PLplot ends the process on its own
// errors, so everything it could refuse is checked here first, and the output file is
// opened here and handed to it.
#include "plots.h"

#include <plplot.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <sstream>

namespace lsg
{
namespace
{
const int kMinPictureSidePx = 16;
const int kMaxPictureSidePx = 8192;
const double kMarginFraction = 0.05;   // of the data's span, above and below
const double kPointRadiusPx = 10.0;    // the circles of a chart of points

// Colour map 0: background, axes and text, the shaded spans, then the curves.
enum
{
   kBackground = 0,
   kInk = 1,
   kSpanShade = 2,
   kGrid = 3,
   kFirstCurve = 4
};
const int kPalette[][3] = {
   {255, 255, 255}, {0, 0, 0},     {225, 225, 235}, {190, 190, 190}, {31, 119, 180}, {214, 39, 40},
   {44, 160, 44},   {255, 127, 14}, {148, 103, 189}, {140, 86, 75},  {227, 119, 194},
   {127, 127, 127}, {188, 189, 34}, {23, 190, 207}};
const int kPaletteSize = static_cast<int>(sizeof kPalette / sizeof kPalette[0]);

std::string Str(double v)
{
   std::ostringstream out;
   out << v;
   return out.str();
}

[[noreturn]] void Refuse(const std::string &sentence)
{
   throw PlotError(sentence);
}

// PLplot reads '#' as the start of an escape sequence.
std::string Text(const std::string &s)
{
   std::string out;
   for (char c : s)
      out += c == '#' ? std::string("##") : std::string(1, c);
   return out;
}

struct Chart
{
   std::string title, xLabel, yLabel;
   bool logX = false;
   bool points = false;
   bool wholeX = false;   // x counts things: ticks on whole numbers only
   std::vector<Series> series;
   std::vector<Span> spans;
   bool fixedY = false;
   double yLow = 0.0, yHigh = 0.0;
   bool fixedX = false;        // the x axis from xLow to xHigh (data units) whatever the data
   double xLow = 0.0, xHigh = 0.0;
   double xScale = 1.0;        // drawn x = data x × xScale (seconds drawn as milliseconds)
   double leastYSpan = 0.0;    // the y axis spans at least this much (data units)
   bool yAroundZero = false;   // ... centred on 0
   bool percentRight = false;  // a right axis in % of the dB on the left: 100 × 10^(dB/20)
   std::vector<std::string> notes;   // a line under the title
   // Set by the page: the text's size (1: PLplot's own) and the most tick intervals.
   double textScale = 1.0;
   int xIntervals = 10, yIntervals = 8;
};

std::string SeriesName(const Series &s, size_t index)
{
   return s.label.empty() ? "series " + std::to_string(index + 1) : "series \"" + s.label + "\"";
}

void Check(const std::string &path, const Chart &chart, PictureSize size)
{
   if (path.empty())
      Refuse("a picture needs a file name");
   if (size.widthPx < kMinPictureSidePx || size.widthPx > kMaxPictureSidePx || size.heightPx < kMinPictureSidePx ||
       size.heightPx > kMaxPictureSidePx)
      Refuse("the picture's size must be " + std::to_string(kMinPictureSidePx) + " to " +
             std::to_string(kMaxPictureSidePx) + " pixels each way, not " + std::to_string(size.widthPx) + " x " +
             std::to_string(size.heightPx));
   if (chart.series.empty())
      Refuse("\"" + chart.title + "\" has no series to draw");
   for (size_t k = 0; k < chart.series.size(); ++k)
   {
      const Series &s = chart.series[k];
      const std::string name = SeriesName(s, k);
      if (s.x.empty())
         Refuse(name + " has no points");
      if (s.x.size() != s.y.size())
         Refuse(name + " has " + std::to_string(s.x.size()) + " x values but " + std::to_string(s.y.size()) +
                " y values");
      for (size_t i = 0; i < s.x.size(); ++i)
      {
         if (!std::isfinite(s.x[i]) || !std::isfinite(s.y[i]))
            Refuse(name + " has a point that is not finite (" + Str(s.x[i]) + ", " + Str(s.y[i]) + ") at index " +
                   std::to_string(i));
         if (chart.logX && !(s.x[i] > 0.0))
            Refuse(name + " has x = " + Str(s.x[i]) + " at index " + std::to_string(i) +
                   ", but its logarithmic axis needs values above 0");
      }
   }
   for (const Span &w : chart.spans)
      if (!std::isfinite(w.start) || !std::isfinite(w.end) || !(w.start < w.end))
         Refuse("the window \"" + w.label + "\" must run from a finite start to a later finite end, not from " +
                Str(w.start) + " to " + Str(w.end));
}

double AxisX(double x, bool logX)
{
   return logX ? std::log10(x) : x;
}

// Adds a margin to a data range, or widens a range of one value.
void Widen(double &low, double &high, bool logarithmic)
{
   if (high > low)
   {
      const double margin = logarithmic ? 0.0 : (high - low) * kMarginFraction;
      low -= margin;
      high += margin;
   }
   else if (logarithmic)
   {
      low -= 0.5;
      high += 0.5;
   }
   else
   {
      const double pad = std::max(1.0, std::fabs(low) * kMarginFraction);
      low -= pad;
      high += pad;
   }
}

bool EndsWithPngTrailer(const std::string &path)
{
   const unsigned char trailer[8] = {'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
   std::unique_ptr<FILE, int (*)(FILE *)> f(std::fopen(path.c_str(), "rb"), std::fclose);
   unsigned char tail[8] = {};
   return f && std::fseek(f.get(), -8, SEEK_END) == 0 && std::fread(tail, 1, 8, f.get()) == 8 &&
          std::memcmp(tail, trailer, 8) == 0;
}

struct FileClose
{
   void operator()(FILE *f) const
   {
      if (f)
         fclose(f);
   }
};

// Decimals that show every multiple of `step` exactly.
int Decimals(double step)
{
   return step >= 1.0 ? 0 : std::min(9, static_cast<int>(std::ceil(-std::log10(step) - 1e-9)));
}

// What the label callbacks need: the step of each linear axis.
struct Steps
{
   double x = 1.0, y = 1.0;
};

// Tick labels with as many decimals as the step needs (never PLplot's "(x10^n)" factor).
void PlainLabel(PLINT axis, PLFLT value, char *label, PLINT length, PLPointer data)
{
   const Steps &steps = *static_cast<const Steps *>(data);
   const double step = axis == PL_X_AXIS ? steps.x : steps.y;
   std::snprintf(label, static_cast<size_t>(length), "%s", TickLabel(value, step).c_str());
}

// The right axis: the left's dB as a percentage, 100 × 10^(dB/20).
void PercentLabel(PLINT, PLFLT value, char *label, PLINT length, PLPointer)
{
   std::snprintf(label, static_cast<size_t>(length), "%.2g%%", 100.0 * std::pow(10.0, value / 20.0));
}

struct Range
{
   double xLow, xHigh, yLow, yHigh;   // drawn units (log10 Hz on a log axis)
};

Range RangeOf(const Chart &chart)
{
   const double inf = std::numeric_limits<double>::infinity();
   Range r{inf, -inf, inf, -inf};
   for (const Series &s : chart.series)
      for (size_t i = 0; i < s.x.size(); ++i)
      {
         r.xLow = std::min(r.xLow, AxisX(s.x[i], chart.logX) * chart.xScale);
         r.xHigh = std::max(r.xHigh, AxisX(s.x[i], chart.logX) * chart.xScale);
         r.yLow = std::min(r.yLow, s.y[i]);
         r.yHigh = std::max(r.yHigh, s.y[i]);
      }
   for (const Span &w : chart.spans)
   {
      r.xLow = std::min(r.xLow, w.start * chart.xScale);
      r.xHigh = std::max(r.xHigh, w.end * chart.xScale);
   }
   if (chart.fixedX)
   {
      r.xLow = AxisX(chart.xLow, chart.logX) * chart.xScale;
      r.xHigh = AxisX(chart.xHigh, chart.logX) * chart.xScale;
   }
   else
      Widen(r.xLow, r.xHigh, chart.logX);
   if (chart.fixedY)
   {
      r.yLow = chart.yLow;
      r.yHigh = chart.yHigh;
      return r;
   }
   if (chart.yAroundZero)
   {
      const double most = std::max({std::fabs(r.yLow), std::fabs(r.yHigh), 0.5 * chart.leastYSpan});
      r.yLow = -most;
      r.yHigh = most;
   }
   else if (r.yHigh - r.yLow < chart.leastYSpan)
   {
      const double middle = 0.5 * (r.yLow + r.yHigh);
      r.yLow = middle - 0.5 * chart.leastYSpan;
      r.yHigh = middle + 0.5 * chart.leastYSpan;
   }
   Widen(r.yLow, r.yHigh, false);
   return r;
}

void DrawSpans(const Chart &chart, const Range &r)
{
   for (const Span &w : chart.spans)
   {
      const double from = std::max(w.start * chart.xScale, r.xLow), to = std::min(w.end * chart.xScale, r.xHigh);
      if (!(from < to))
         continue;
      PLFLT xs[4] = {from, to, to, from};
      PLFLT ys[4] = {r.yLow, r.yLow, r.yHigh, r.yHigh};
      plcol0(kSpanShade);
      plfill(4, xs, ys);
      plcol0(kInk);
      plschr(0.0, 0.7 * chart.textScale);
      plptex(0.5 * (from + to), r.yHigh - 0.04 * (r.yHigh - r.yLow), 1.0, 0.0, 0.5, Text(w.label).c_str());
      plschr(0.0, chart.textScale);
   }
}

// The axes: grid, box, ticks and labels; a log x axis gets the frequency ticks.
void DrawAxes(const Chart &chart, const Range &r, Steps &steps)
{
   steps.y = TickStep(r.yHigh - r.yLow, chart.yIntervals);
   double xTick = 0.0;
   PLINT xSub = 0;
   if (chart.wholeX)
   {
      xTick = std::max(1.0, TickStep(r.xHigh - r.xLow, chart.xIntervals));
      xSub = 1;
   }
   else if (!chart.logX)
      xTick = TickStep(r.xHigh - r.xLow, chart.xIntervals);
   steps.x = xTick > 0 ? xTick : 1.0;
   plslabelfunc(PlainLabel, &steps);
   plwidth(1.0);
   plcol0(kGrid);
   plbox(chart.logX ? "" : "g", xTick, xSub, "g", steps.y, 0);
   std::vector<double> ticks;
   if (chart.logX)
   {
      ticks = FrequencyTicksHz(std::pow(10.0, r.xLow), std::pow(10.0, r.xHigh));
      for (double f : ticks)
         pljoin(std::log10(f), r.yLow, std::log10(f), r.yHigh);
   }
   plcol0(kInk);
   const std::string yOptions = chart.percentRight ? "bnstvo" : "bcnstvo";
   plbox(chart.logX ? "bc" : "bcnsto", xTick, xSub, yOptions.c_str(), steps.y, 0);
   if (chart.logX)
   {
      const double tick = 0.015 * (r.yHigh - r.yLow);
      for (double f : ticks)
      {
         const double x = std::log10(f);
         pljoin(x, r.yLow, x, r.yLow + tick);
         pljoin(x, r.yHigh, x, r.yHigh - tick);
         plmtex("b", 1.5, (x - r.xLow) / (r.xHigh - r.xLow), 0.5, FrequencyLabel(f).c_str());
      }
   }
   if (chart.percentRight)
   {
      plslabelfunc(PercentLabel, nullptr);
      plbox("", 0, 0, "cmstvo", steps.y, 0);
   }
   plslabelfunc(nullptr, nullptr);
}

void DrawSeries(const Chart &chart, const Range &r, PictureSize size)
{
   std::vector<PLINT> legendOptions, colours, styles, symbolColours, symbolNumbers;
   std::vector<PLFLT> widths, symbolScales;
   std::vector<std::string> labels;
   const size_t curveColours = static_cast<size_t>(kPaletteSize - kFirstCurve);
   for (size_t k = 0; k < chart.series.size(); ++k)
   {
      const Series &s = chart.series[k];
      const size_t colourIndex = s.colourOf >= 0 ? static_cast<size_t>(s.colourOf) : k;
      const PLINT colour = kFirstCurve + static_cast<PLINT>(colourIndex % curveColours);
      std::vector<PLFLT> x(s.x.size()), y(s.y.size());
      for (size_t i = 0; i < x.size(); ++i)
      {
         x[i] = AxisX(s.x[i], chart.logX) * chart.xScale;
         // Below the axis, a value is drawn on its bottom edge.
         y[i] = std::min(std::max(s.y[i], r.yLow), r.yHigh);
      }
      plcol0(colour);
      const PLFLT width = s.dashed ? 1.5 : 2.0;
      plwidth(width);
      pllsty(s.dashed ? 2 : 1);
      plline(static_cast<PLINT>(x.size()), x.data(), y.data());
      pllsty(1);
      if (chart.points)
      {
         // Circles of kPointRadiusPx centred on the points (PLplot's own symbols sit a
         // little below their point): the radius in world units each way.
         PLFLT v0 = 0, v1 = 0, w0 = 0, w1 = 0;
         plgvpd(&v0, &v1, &w0, &w1);
         const double rx = kPointRadiusPx * (r.xHigh - r.xLow) / ((v1 - v0) * size.widthPx);
         const double ry = kPointRadiusPx * (r.yHigh - r.yLow) / ((w1 - w0) * size.heightPx);
         for (size_t i = 0; i < x.size(); ++i)
            plarc(x[i], y[i], rx, ry, 0.0, 360.0, 0.0, false);
      }
      if (!s.label.empty())
      {
         legendOptions.push_back(PL_LEGEND_LINE);
         colours.push_back(colour);
         styles.push_back(s.dashed ? 2 : 1);
         widths.push_back(width);
         symbolColours.push_back(colour);
         symbolScales.push_back(1.0);
         symbolNumbers.push_back(1);
         labels.push_back(Text(s.label));
      }
   }
   if (labels.empty())
      return;
   std::vector<const char *> text, symbols;
   std::vector<PLINT> textColours(labels.size(), kInk);
   for (const std::string &l : labels)
   {
      text.push_back(l.c_str());
      symbols.push_back("#(728)");
   }
   PLFLT legendWidth = 0.0, legendHeight = 0.0;
   plwidth(1.0);
   plcol0(kInk);
   plschr(0.0, chart.textScale);
   pllegend(&legendWidth, &legendHeight, PL_LEGEND_BACKGROUND | PL_LEGEND_BOUNDING_BOX,
            PL_POSITION_RIGHT | PL_POSITION_TOP | PL_POSITION_INSIDE, 0.01, 0.01, 0.06, kBackground, kInk, 1, 0, 0,
            static_cast<PLINT>(labels.size()), legendOptions.data(), 1.0, 0.8 * chart.textScale, 1.6, 0.0, textColours.data(),
            text.data(), nullptr, nullptr, nullptr, nullptr, colours.data(), styles.data(), widths.data(),
            symbolColours.data(), symbolScales.data(), symbolNumbers.data(), symbols.data());
   plschr(0.0, chart.textScale);
}

// A part of the page, in fractions of its width and height (0 at the left and bottom).
struct Cell
{
   double x0 = 0, x1 = 1, y0 = 0, y1 = 1;
};

// Room around a plot for its text, in character heights: the y tick labels and the y
// label on the left, the x tick labels and x label below, the title (and a line a note)
// above. The text PLplot places there: tick labels at 1.5 (x) and up to 5 characters
// wide (y), axis labels at 3.2 (x) and 5 (y), the title at 2 (above the notes, each
// kNoteChars high, the lowest at 1).
const double kFullTextWidthPx = 1000.0, kFullTextHeightPx = 350.0;
const double kPageTitleScale = 0.85;
const double kLeftChars = 7.0, kRightChars = 3.0, kPercentChars = 7.5, kBottomChars = 4.6, kTopChars = 3.4,
             kNoteChars = 1.2;

// The plot's viewport in `cell`, the text around it inside the cell (the margins shrunk
// together where the cell is too small for them).
void SetViewport(const Chart &chart, const Cell &cell)
{
   PLFLT defaultMm = 0, heightMm = 0, x0 = 0, x1 = 0, y0 = 0, y1 = 0;
   plgchr(&defaultMm, &heightMm);
   plgspa(&x0, &x1, &y0, &y1);
   const double cx = heightMm / (x1 - x0), cy = heightMm / (y1 - y0);
   const double top = kTopChars + kNoteChars * static_cast<double>(chart.notes.size());
   double left = kLeftChars * cx, right = (chart.percentRight ? kPercentChars : kRightChars) * cx;
   double bottom = kBottomChars * cy, upper = top * cy;
   const double most = 0.8;   // of the cell, for the margins
   const double shrinkX = std::min(1.0, most * (cell.x1 - cell.x0) / (left + right));
   const double shrinkY = std::min(1.0, most * (cell.y1 - cell.y0) / (bottom + upper));
   left *= shrinkX, right *= shrinkX, bottom *= shrinkY, upper *= shrinkY;
   plvpor(cell.x0 + left, cell.x1 - right, cell.y0 + bottom, cell.y1 - upper);
}

// One chart in `cell` of the page.
void DrawChart(const Chart &chart, const Cell &cell, PictureSize size)
{
   const Range r = RangeOf(chart);
   plschr(0.0, chart.textScale);
   SetViewport(chart, cell);
   plwind(r.xLow, r.xHigh, r.yLow, r.yHigh);
   DrawSpans(chart, r);
   Steps steps;
   DrawAxes(chart, r, steps);
   const double notes = static_cast<double>(chart.notes.size());
   pllab(Text(chart.xLabel).c_str(), Text(chart.yLabel).c_str(), "");
   plmtex("t", 2.0 + kNoteChars * notes, 0.5, 0.5, Text(chart.title).c_str());
   // The notes, a line each under the title, in smaller text.
   const double noteScale = 0.8;
   plschr(0.0, noteScale * chart.textScale);
   for (size_t i = 0; i < chart.notes.size(); ++i)
      plmtex("t", (1.0 + kNoteChars * (notes - 1.0 - static_cast<double>(i))) / noteScale, 0.5, 0.5,
             Text(chart.notes[i]).c_str());
   plschr(0.0, chart.textScale);
   DrawSeries(chart, r, size);
}

// The page: `title` (if any) across its top, the charts in a grid of cells below, row by
// row from the top left.
void DrawPage(const std::string &path, const std::vector<Chart> &charts, PanelGrid grid, PictureSize size,
              const std::string &title = "")
{
   for (const Chart &chart : charts)
      Check(path, chart, size);

   errno = 0;
   // Created, never opened if it exists: a link or file already at `path` is not written
   // through ("x": O_EXCL, which does not follow a link either).
   FILE *raw = std::fopen(path.c_str(), "wbx");
   if (!raw)
      Refuse("cannot write the picture '" + path + "': " + std::strerror(errno));
   std::unique_ptr<FILE, FileClose> file(raw);

   // A stream of its own, so that a caller's other PLplot use keeps its state.
   PLINT previous = 0, stream = 0;
   plgstrm(&previous);
   plmkstrm(&stream);
   plsdev("pngcairo");
   // PLplot closes the file at plend1.
   plsfile(file.release());
   plspage(0.0, 0.0, size.widthPx, size.heightPx, 0, 0);
   {
      std::vector<PLINT> r, g, b;
      for (const auto &c : kPalette)
      {
         r.push_back(c[0]);
         g.push_back(c[1]);
         b.push_back(c[2]);
      }
      plscmap0(r.data(), g.data(), b.data(), kPaletteSize);
   }
   plinit();
   pladv(0);
   double top = 1.0;
   if (!title.empty())
   {
      PLFLT defaultMm = 0, heightMm = 0, x0 = 0, x1 = 0, y0 = 0, y1 = 0;
      plgchr(&defaultMm, &heightMm);
      plgspa(&x0, &x1, &y0, &y1);
      top = 1.0 - 2.5 * heightMm / (y1 - y0);
      plvpor(0.0, 1.0, top, 1.0);
      plcol0(kInk);
      plschr(0.0, kPageTitleScale);
      plmtex("t", -1.5, 0.5, 0.5, Text(title).c_str());
      plschr(0.0, 1.0);
   }
   for (size_t k = 0; k < charts.size(); ++k)
   {
      const int column = static_cast<int>(k) % grid.columns, row = static_cast<int>(k) / grid.columns;
      Cell cell;
      cell.x0 = static_cast<double>(column) / grid.columns;
      cell.x1 = static_cast<double>(column + 1) / grid.columns;
      cell.y1 = top * (1.0 - static_cast<double>(row) / grid.rows);
      cell.y0 = top * (1.0 - static_cast<double>(row + 1) / grid.rows);
      // A single column's text shrinks with the picture below 1000 pixels wide or 350
      // pixels a chart high (PLplot's text keeps its size in millimetres).
      Chart chart = charts[k];
      if (grid.columns == 1)
         chart.textScale *= std::min({1.0, size.widthPx / kFullTextWidthPx, size.heightPx / grid.rows / kFullTextHeightPx});
      DrawChart(chart, cell, size);
   }
   plend1();
   plsstrm(previous);
   // The cairo driver reports no write error: a complete PNG ends with its IEND chunk.
   if (!EndsWithPngTrailer(path))
   {
      std::remove(path.c_str());
      Refuse("cannot write the picture '" + path + "': the file could not be completed");
   }
}

void Draw(const std::string &path, const Chart &chart, PictureSize size)
{
   DrawPage(path, {chart}, PanelGrid{}, size);
}

Chart Labelled(const std::string &title, const char *xLabel, const char *yLabel, bool logX,
               const std::vector<Series> &series)
{
   Chart chart;
   chart.title = title;
   chart.xLabel = xLabel;
   chart.yLabel = yLabel;
   chart.logX = logX;
   chart.series = series;
   return chart;
}

// The level axis of an energy-time curve: its peak down to `rangeDb` below.
void EnergyTimeLevels(Chart &chart, const Series &curve, double rangeDb)
{
   const double peak = *std::max_element(curve.y.begin(), curve.y.end());
   chart.fixedY = true;
   chart.yLow = peak - rangeDb;
   chart.yHigh = peak + rangeDb * kMarginFraction;
}

const char kEnergyTimeLevel[] = "dB re a unit impulse";
const double kMsPerS = 1000.0;

void CheckRange(double rangeDb)
{
   if (!std::isfinite(rangeDb) || !(rangeDb > 0.0))
      Refuse("the energy-time curve's level range must be a finite number of dB above 0, not " + Str(rangeDb));
}
}

void PlotEnergyTime(const std::string &path, const std::string &title, const Series &curve,
                    const std::vector<Span> &windows, double rangeDb, PictureSize size)
{
   CheckRange(rangeDb);
   Chart chart = Labelled(title, "Time (ms)", kEnergyTimeLevel, false, {curve});
   chart.spans = windows;
   chart.xScale = kMsPerS;
   Check(path, chart, size);
   EnergyTimeLevels(chart, curve, rangeDb);
   Draw(path, chart, size);
}

void PlotEnergyTime(const std::string &path, const std::string &title, const Series &curve,
                    const std::vector<Span> &windows, const EnergyTimeView &view, double rangeDb, PictureSize size)
{
   CheckRange(rangeDb);
   const auto checkView = [](const char *what, double from, double to) {
      if (!std::isfinite(from) || !std::isfinite(to) || !(from < to))
         Refuse(std::string("the energy-time curve's ") + what + " must run from a finite start to a later finite end, not from " +
                Str(from) + " to " + Str(to) + " s");
   };
   checkView("view", view.fromS, view.toS);
   Chart whole = Labelled(title, "Time (ms)", kEnergyTimeLevel, false, {curve});
   whole.spans = windows;
   whole.xScale = kMsPerS;
   whole.fixedX = true;
   whole.xLow = view.fromS;
   whole.xHigh = view.toS;
   Check(path, whole, size);
   EnergyTimeLevels(whole, curve, rangeDb);
   const bool noise = std::isfinite(view.noiseFloorDb);
   if (noise)
   {
      whole.series.push_back({"", {view.fromS, view.toS}, {view.noiseFloorDb, view.noiseFloorDb}, true, 0});
      char note[96];
      std::snprintf(note, sizeof note, "dashed: the noise floor, %.1f dB", view.noiseFloorDb);
      whole.notes.push_back(note);
   }
   std::vector<Chart> charts{whole};
   if (!view.detail.x.empty())
   {
      checkView("detail", view.detailFromS, view.detailToS);
      Chart detail = Labelled("The direct sound at full time resolution", "Time (ms)", kEnergyTimeLevel, false,
                              {view.detail});
      detail.xScale = kMsPerS;
      detail.fixedX = true;
      detail.xLow = view.detailFromS;
      detail.xHigh = view.detailToS;
      Check(path, detail, size);
      EnergyTimeLevels(detail, view.detail, rangeDb);
      if (noise)
         detail.series.push_back(
            {"", {view.detailFromS, view.detailToS}, {view.noiseFloorDb, view.noiseFloorDb}, true, 0});
      charts.push_back(detail);
   }
   DrawPage(path, charts, PanelGrid{1, static_cast<int>(charts.size())}, size);
}

void PlotMagnitude(const std::string &path, const std::string &title, const std::vector<Series> &perLevel,
                   PictureSize size)
{
   PlotMagnitude(path, title, perLevel, "", size);
}

void PlotMagnitude(const std::string &path, const std::string &title, const std::vector<Series> &perLevel,
                   const std::string &note, PictureSize size)
{
   Chart chart = Labelled(title, "Frequency (Hz)", "Magnitude (dB)", true, perLevel);
   chart.leastYSpan = kMagnitudeLeastSpanDb;
   if (!note.empty())
      chart.notes.push_back(note);
   Draw(path, chart, size);
}

void PlotDistortion(const std::string &path, const std::string &title, const std::vector<Series> &perHarmonic,
                    PictureSize size)
{
   Draw(path, Labelled(title, "Exciting frequency (Hz)", "Level relative to the fundamental (dB)", true, perHarmonic),
        size);
}

void PlotFrequencyCurves(const std::string &path, const std::string &title, const std::string &yLabel,
                         const std::vector<Series> &curves, PictureSize size)
{
   Draw(path, Labelled(title, "Frequency (Hz)", yLabel.c_str(), true, curves), size);
}

void PlotTimingResiduals(const std::string &path, const std::string &title, const std::vector<Series> &residuals,
                         PictureSize size)
{
   PlotTimingResiduals(path, title, residuals, {}, size);
}

void PlotTimingResiduals(const std::string &path, const std::string &title, const std::vector<Series> &residuals,
                         const std::vector<std::string> &notes, PictureSize size)
{
   Chart chart = Labelled(title, "Pulse", "Measured - fitted position (samples)", false, residuals);
   chart.points = true;
   chart.wholeX = true;
   chart.leastYSpan = kResidualLeastSpanSamples;
   chart.yAroundZero = true;
   chart.notes = notes;
   Draw(path, chart, size);
}

void PlotDistortion(const std::string &path, const std::string &title, const DistortionView &view, PictureSize size)
{
   if (!std::isfinite(view.lowHz) || !std::isfinite(view.highHz) || !(view.lowHz > 0.0) || !(view.lowHz < view.highHz))
      Refuse("the distortion picture's band must run from a finite frequency above 0 Hz to a higher one, not from " +
             Str(view.lowHz) + " to " + Str(view.highHz) + " Hz");
   Chart chart = Labelled(title, "Exciting frequency (Hz)", "Level re the fundamental (dB)", true, view.curves);
   chart.fixedX = true;
   chart.xLow = view.lowHz;
   chart.xHigh = view.highHz;
   chart.percentRight = true;
   chart.notes = view.notes;
   Draw(path, chart, size);
}

namespace
{
// A decay panel's level axis: from 5 dB above the curve's start to 5 dB below its lowest
// point, but not below -100 dB.
const double kDecayTopDb = 5.0, kDecayBottomDb = -100.0;
}

PanelGrid DecayGrid(int panels)
{
   PanelGrid grid;
   grid.columns = std::max(1, std::min(panels, panels > 8 ? 6 : 4));
   grid.rows = std::max(1, (panels + grid.columns - 1) / grid.columns);
   return grid;
}

void PlotDecays(const std::string &path, const std::string &title, const std::vector<DecayPanel> &panels,
                PictureSize size)
{
   if (panels.empty())
      Refuse("\"" + title + "\" has no band to draw");
   std::vector<Chart> charts;
   for (const DecayPanel &panel : panels)
   {
      Chart chart = Labelled(panel.title, "Time (s)", "Level (dB)", false, panel.curves);
      chart.fixedY = true;
      chart.yHigh = kDecayTopDb;
      chart.yLow = -kDecayTopDb;
      for (const Series &s : panel.curves)
         for (double y : s.y)
            chart.yLow = std::max(kDecayBottomDb, std::min(chart.yLow, y - kDecayTopDb));
      chart.textScale = panels.size() > 8 ? 0.5 : 0.65;
      chart.xIntervals = 3;
      chart.yIntervals = 6;
      charts.push_back(chart);
   }
   DrawPage(path, charts, DecayGrid(static_cast<int>(panels.size())), size, title);
}

double TickStep(double span, int maxIntervals)
{
   if (!(span > 0.0) || !std::isfinite(span) || maxIntervals < 1)
      return 1.0;
   double decade = std::pow(10.0, std::floor(std::log10(span / maxIntervals)));
   for (;; decade *= 10.0)
      for (double m : {1.0, 2.0, 5.0})
         if (span / (m * decade) <= maxIntervals * (1.0 + 1e-9))
            return m * decade;
}

std::string TickLabel(double value, double step)
{
   const double shown = std::fabs(value) < 1e-6 * step ? 0.0 : value;   // no "-0"
   char text[64];
   std::snprintf(text, sizeof text, "%.*f", Decimals(step), shown);
   return text;
}

std::vector<double> FrequencyTicksHz(double lowHz, double highHz)
{
   std::vector<double> ticks;
   if (!(lowHz > 0.0) || !(highHz >= lowHz) || !std::isfinite(highHz))
      return ticks;
   for (double decade = std::pow(10.0, std::floor(std::log10(lowHz))); decade <= highHz; decade *= 10.0)
      for (double m : {1.0, 2.0, 5.0})
         if (m * decade >= lowHz * (1 - 1e-9) && m * decade <= highHz * (1 + 1e-9))
            ticks.push_back(m * decade);
   return ticks;
}

std::string FrequencyLabel(double hz)
{
   char text[32];
   if (hz >= 1000.0)
      std::snprintf(text, sizeof text, "%gk", hz / 1000.0);
   else
      std::snprintf(text, sizeof text, "%g", hz);
   return text;
}

}
