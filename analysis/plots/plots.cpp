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

void Draw(const std::string &path, const Chart &chart, PictureSize size)
{
   Check(path, chart, size);

   double xLow = std::numeric_limits<double>::infinity(), xHigh = -xLow;
   double yLow = xLow, yHigh = -xLow;
   for (const Series &s : chart.series)
      for (size_t i = 0; i < s.x.size(); ++i)
      {
         xLow = std::min(xLow, AxisX(s.x[i], chart.logX));
         xHigh = std::max(xHigh, AxisX(s.x[i], chart.logX));
         yLow = std::min(yLow, s.y[i]);
         yHigh = std::max(yHigh, s.y[i]);
      }
   for (const Span &w : chart.spans)
   {
      xLow = std::min(xLow, w.start);
      xHigh = std::max(xHigh, w.end);
   }
   Widen(xLow, xHigh, chart.logX);
   if (chart.fixedY)
   {
      yLow = chart.yLow;
      yHigh = chart.yHigh;
   }
   else
      Widen(yLow, yHigh, false);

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
   plvsta();
   plwind(xLow, xHigh, yLow, yHigh);

   for (const Span &w : chart.spans)
   {
      PLFLT xs[4] = {w.start, w.end, w.end, w.start};
      PLFLT ys[4] = {yLow, yLow, yHigh, yHigh};
      plcol0(kSpanShade);
      plfill(4, xs, ys);
      plcol0(kInk);
      plschr(0.0, 0.7);
      plptex(0.5 * (w.start + w.end), yHigh - 0.04 * (yHigh - yLow), 1.0, 0.0, 0.5, Text(w.label).c_str());
      plschr(0.0, 1.0);
   }

   plwidth(1.0);
   plcol0(kGrid);
   // Whole-number ticks: the smallest of 1, 2, 5, 10, 20, 50, ... that gives at most
   // ten steps across the axis.
   double xTick = 0.0;
   PLINT xSub = 0;
   if (chart.wholeX)
   {
      const double steps[] = {1.0, 2.0, 5.0};
      double decade = 1.0;
      int k = 0;
      xTick = 1.0;
      while ((xHigh - xLow) / xTick > 10.0)
      {
         k = (k + 1) % 3;
         if (k == 0)
            decade *= 10.0;
         xTick = steps[k] * decade;
      }
      xSub = 1;
   }
   plbox(chart.logX ? "gl" : "g", xTick, xSub, "g", 0.0, 0);
   plcol0(kInk);
   plbox(chart.logX ? "bcnstl" : "bcnst", xTick, xSub, "bcnstv", 0.0, 0);
   pllab(Text(chart.xLabel).c_str(), Text(chart.yLabel).c_str(), Text(chart.title).c_str());

   std::vector<PLINT> legendOptions, colours, styles, symbolColours, symbolNumbers;
   std::vector<PLFLT> widths, symbolScales;
   std::vector<std::string> labels;
   for (size_t k = 0; k < chart.series.size(); ++k)
   {
      const Series &s = chart.series[k];
      const PLINT colour = kFirstCurve + static_cast<PLINT>(k % static_cast<size_t>(kPaletteSize - kFirstCurve));
      std::vector<PLFLT> x(s.x.size()), y(s.y.size());
      for (size_t i = 0; i < x.size(); ++i)
      {
         x[i] = AxisX(s.x[i], chart.logX);
         // Below the axis, a value is drawn on its bottom edge.
         y[i] = std::min(std::max(s.y[i], yLow), yHigh);
      }
      plcol0(colour);
      plwidth(2.0);
      plline(static_cast<PLINT>(x.size()), x.data(), y.data());
      if (chart.points)
      {
         plssym(0.0, 1.5);
         plpoin(static_cast<PLINT>(x.size()), x.data(), y.data(), 4);   // circles
      }
      if (!s.label.empty())
      {
         legendOptions.push_back(PL_LEGEND_LINE);
         colours.push_back(colour);
         styles.push_back(1);
         widths.push_back(2.0);
         symbolColours.push_back(colour);
         symbolScales.push_back(1.0);
         symbolNumbers.push_back(1);
         labels.push_back(Text(s.label));
      }
   }
   if (!labels.empty())
   {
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
      pllegend(&legendWidth, &legendHeight, PL_LEGEND_BACKGROUND | PL_LEGEND_BOUNDING_BOX,
               PL_POSITION_RIGHT | PL_POSITION_TOP | PL_POSITION_INSIDE, 0.01, 0.01, 0.08, kBackground, kInk, 1, 0, 0,
               static_cast<PLINT>(labels.size()), legendOptions.data(), 1.0, 0.8, 1.6, 0.0, textColours.data(),
               text.data(), nullptr, nullptr, nullptr, nullptr, colours.data(), styles.data(), widths.data(),
               symbolColours.data(), symbolScales.data(), symbolNumbers.data(), symbols.data());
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
}

void PlotEnergyTime(const std::string &path, const std::string &title, const Series &curve,
                    const std::vector<Span> &windows, double rangeDb, PictureSize size)
{
   if (!std::isfinite(rangeDb) || !(rangeDb > 0.0))
      Refuse("the energy-time curve's level range must be a finite number of dB above 0, not " + Str(rangeDb));
   Chart chart = Labelled(title, "Time (s)", "Level (dB)", false, {curve});
   chart.spans = windows;
   Check(path, chart, size);
   const double peak = *std::max_element(curve.y.begin(), curve.y.end());
   chart.fixedY = true;
   chart.yLow = peak - rangeDb;
   chart.yHigh = peak + rangeDb * kMarginFraction;
   Draw(path, chart, size);
}

void PlotMagnitude(const std::string &path, const std::string &title, const std::vector<Series> &perLevel,
                   PictureSize size)
{
   Draw(path, Labelled(title, "Frequency (Hz)", "Magnitude (dB)", true, perLevel), size);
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
   Chart chart = Labelled(title, "Pulse", "Measured - fitted position (samples)", false, residuals);
   chart.points = true;
   chart.wholeX = true;
   Draw(path, chart, size);
}

}
