// The tracks picture; see picture.h.
#include "picture.h"

#include "audioformat.h"
#include "output.h"
#include "track.h"

#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/image.h>
#include <wx/mstream.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace
{
// The plot gets what the labels and the right margin leave: 1200 - 200 - 24 = 976 pixels.
const int kPictureWidthPx = 1200;
const int kLabelWidthPx = 200;
const int kRightMarginPx = 24;     // room for the last tick label
const int kFullRowHeightPx = 110;
const int kRowGapPx = 4;
const int kMarginPx = 4;           // above the first row and below the last
const int kAxisBandPx = 18;        // tick marks and their labels under a plot
const int kTickPx = 4;
const int kCompactBelowPx = 56;    // lower rows get no labels of their own
const int kMinRowHeightPx = 12;
// Beyond this the toolkit's bitmaps grow past what a PNG viewer shows sensibly.
const int kPictureMaxHeightPx = 16384;
// Counts intervals, so an axis can have 11 tick marks, with one at each end.
const int kMaxTimeTicks = 10;
const int kTextLinePx = 17;

void DrawTimeAxis(wxDC &dc, const PictureLayout &layout, int y, double longestS, bool labels)
{
   const double step = TimeTickStepS(longestS, kMaxTimeTicks);
   dc.SetPen(*wxBLACK_PEN);
   dc.DrawLine(layout.plotLeftPx, y, layout.plotLeftPx + layout.plotWidthPx + 1, y);
   // Each time is computed from k rather than by adding up steps, so errors do not accumulate. The
   // tolerance keeps the tick at the end: for 0.3 s the step is 0.05, and 6 * 0.05 comes out
   // slightly above 0.3 in floating point.
   for (int k = 0; k * step <= longestS * (1 + 1e-12); ++k)
   {
      const double t = k * step;
      const int x = layout.plotLeftPx + static_cast<int>(std::lround(t / longestS * layout.plotWidthPx));
      dc.DrawLine(x, y, x, y + kTickPx);
      if (!labels)
         continue;
      const wxString text = wxString::FromUTF8((TimeTickLabel(t, step) + " s").c_str());
      const wxSize size = dc.GetTextExtent(text);
      // Labels are centred on their ticks, so the one at the end of the axis reaches into the
      // right margin.
      dc.DrawText(text, x - size.GetWidth() / 2, y + kTickPx);
   }
}

// A peak of zero has no finite level in decibels and is named in words. A peak of 0.9999 is about
// -0.0009 dB, rounds to negative zero and is printed as +0.00.
std::string PeakText(float peak)
{
   if (peak <= 0.0f)
      return "silent";
   // Rounded to the shown hundredths first, so that a peak just below full scale reads
   // 0.00 rather than -0.00.
   const double db = std::round(PeakDbfs(peak) * 100) / 100 + 0.0;
   char text[48];
   std::snprintf(text, sizeof text, "peak %+.2f dBFS", db == 0 ? 0.0 : db);
   return text;
}
}

bool LayOutPicture(int rows, PictureLayout &layout, std::string &error)
{
   // An empty track list still gets the height of one row, which also keeps the divisions below
   // from dividing by zero.
   rows = std::max(rows, 1);
   const int usablePx = kPictureMaxHeightPx - 2 * kMarginPx;
   // The shared axis band is set aside before dividing: (16376 - 18) / 12 allows 1363 rows.
   const int mostRows = (usablePx - kAxisBandPx) / kMinRowHeightPx;
   if (rows > mostRows)
   {
      error = "the picture can show at most " + std::to_string(mostRows) + " tracks, not " +
              std::to_string(rows) + ": draw fewer tracks (--tracks) or leave out --picture";
      return false;
   }
   layout.widthPx = kPictureWidthPx;
   layout.marginPx = kMarginPx;
   // Rows keep their 110 pixels up to 148 tracks, since 16376 / 110 is 148.8. They then shrink,
   // and from 293 tracks on they fall below 56 and become compact.
   layout.rowHeightPx = std::min(kFullRowHeightPx, std::max(kMinRowHeightPx, usablePx / rows));
   layout.compact = layout.rowHeightPx < kCompactBelowPx;
   // Makes room for the shared axis. With 409 rows, 40 pixels each would give 16360 + 18 + 8 =
   // 16386, past the limit of 16384; this lowers them to 39.
   if (layout.compact)
      layout.rowHeightPx = std::min(layout.rowHeightPx, (usablePx - kAxisBandPx) / rows);
   layout.heightPx = rows * layout.rowHeightPx + (layout.compact ? kAxisBandPx : 0) + 2 * kMarginPx;
   layout.plotLeftPx = kLabelWidthPx;
   layout.plotWidthPx = kPictureWidthPx - kLabelWidthPx - kRightMarginPx;
   // A full row leaves 110 - 4 - 18 = 88 pixels for the plot; the lowest compact row leaves 12 - 4
   // = 8, its axis band being shared.
   layout.plotHeightPx = layout.rowHeightPx - kRowGapPx - (layout.compact ? 0 : kAxisBandPx);
   return true;
}

double TimeTickStepS(double durationS, int maxTicks)
{
   // Written as a negation so that a duration that is not a number is caught too.
   if (!(durationS > 0) || maxTicks < 1)
      return 1.0;
   // Starts at the power of ten at or below the ideal spacing and tries 1, 2 and 5 in rising
   // order, so the first fit is the smallest. For 7 s and 10 ticks the ideal is 0.7: 0.1, 0.2 and
   // 0.5 give 70, 35 and 14 intervals, then 1 gives 7 and is taken.
   double decade = std::pow(10.0, std::floor(std::log10(durationS / maxTicks)));
   for (;; decade *= 10)
      for (double m : {1.0, 2.0, 5.0})
         if (durationS / (m * decade) <= maxTicks * (1 + 1e-12))
            return m * decade;
}

std::string TimeTickLabel(double timeS, double stepS)
{
   // A step of 0.05 gives 1.3, rounded up to 2 decimals; 0.1 gives 1. The small subtraction keeps
   // rounding noise in the logarithm from adding a decimal to exact powers of ten.
   const int decimals = stepS >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(stepS) - 1e-9));
   char text[48];
   std::snprintf(text, sizeof text, "%.*f", decimals, timeS);
   return text;
}

bool EncodePng(const wxImage &image, std::string &png, std::string &error)
{
   // Registered only if absent, so repeated calls add no second handler; wxImage takes ownership
   // of the new one.
   if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
      wxImage::AddHandler(new wxPNGHandler);
   wxMemoryOutputStream stream;
   if (!image.SaveFile(stream, wxBITMAP_TYPE_PNG))
   {
      error = "the toolkit could not encode the PNG";
      return false;
   }
   png.resize(stream.GetSize());
   stream.CopyTo(&png[0], png.size());
   return true;
}

bool DrawPicture(const std::vector<const WaveTrack *> &tracks, std::string &png, std::string &error)
{
   PictureLayout layout;
   if (!LayOutPicture(static_cast<int>(tracks.size()), layout, error))
      return false;
   wxBitmap bitmap(layout.widthPx, layout.heightPx);
   if (!bitmap.IsOk())
   {
      error = "cannot make a picture of " + std::to_string(layout.widthPx) + " x " +
              std::to_string(layout.heightPx) + " pixels";
      return false;
   }
   const int plotWidth = layout.plotWidthPx;
   // One time scale for all rows: the longest track spans the plot.
   double longestS = 0;
   // A track without a positive rate counts as 0 s long, which avoids a division by zero.
   for (const WaveTrack *t : tracks)
      longestS = std::max(longestS, t->GetRate() > 0 ? t->GetNumSamples() / t->GetRate() : 0.0);
   // With no tracks, or only empty ones, the axis shows 0 to 1 s, and the divisions by longestS
   // stay defined.
   if (!(longestS > 0))
      longestS = 1.0;
   {
      wxMemoryDC dc(bitmap);
      dc.SetBackground(*wxWHITE_BRUSH);
      dc.Clear();
      wxFont font = dc.GetFont();
      // The one text line must fit the row: a row of 12 pixels gives a font 6 pixels high.
      if (layout.compact)
         font.SetPixelSize(wxSize(0, std::max(6, layout.rowHeightPx - kRowGapPx - 2)));
      dc.SetFont(font);
      dc.SetTextForeground(*wxBLACK);
      for (std::size_t index = 0; index < tracks.size(); ++index)
      {
         const WaveTrack &track = *tracks[index];
         const int top = layout.RowTopPx(static_cast<int>(index));
         const int plotHeight = layout.plotHeightPx;
         const int middle = top + plotHeight / 2;
         const SampleSource samples = TrackSource(track);
         const float peak = PeakOf(samples);
         // A silent inverse filter keeps the ordinary scale, because its peak of 0 would be the
         // divisor below.
         const bool ownPeak = IsInverseFilter(track) && peak > 0.0f;

         dc.SetPen(*wxLIGHT_GREY_PEN);
         dc.SetBrush(wxBrush(wxColour(240, 240, 240)));
         dc.DrawRectangle(layout.plotLeftPx, top, plotWidth + 1, plotHeight);
         dc.DrawLine(layout.plotLeftPx, middle, layout.plotLeftPx + plotWidth + 1, middle);
         std::string peakText = PeakText(peak);
         if (ownPeak)
            peakText += ", scaled to it";
         if (layout.compact)
            dc.DrawText(track.GetName() + wxT("  ") + wxString::FromUTF8(peakText.c_str()), 4, top);
         else
         {
            dc.DrawText(track.GetName(), 6, top + 4);
            dc.DrawText(wxString::Format(wxT("%lld samples"), track.GetNumSamples()), 6, top + 4 + kTextLinePx);
            dc.DrawText(wxString::FromUTF8(peakText.c_str()), 6, top + 4 + 2 * kTextLinePx);
         }

         // Full scale fills the row and louder signals are scaled down to fit; the
         // inverse filter, far below full scale, is shown at its own peak.
         const double fullScale = ownPeak ? peak : std::max(1.0, static_cast<double>(peak));
         // Pixels per unit of amplitude, with one pixel kept free at the edge. A plot of 88 gives
         // 43; a track with peak 2.0 gets 21.5, so its peak still reaches 43.
         const double scale = (plotHeight / 2 - 1) / fullScale;
         const long long count = samples.length;
         // Taken from the longest duration, not this track's, so a shorter track ends part of the
         // way across. At 44100 Hz and 10 s a column covers about 452 samples.
         const double samplesPerColumn = track.GetRate() * longestS / plotWidth;
         dc.SetPen(wxPen(wxColour(0, 60, 160)));
         std::vector<float> column;   // the samples of one pixel column, read in place
         for (int x = 0; x < plotWidth && samplesPerColumn > 0; ++x)
         {
            const long long from = static_cast<long long>(x * samplesPerColumn);
            if (from >= count)
               break;
            // The column's samples and the next column's first, so that the trace is
            // joined where a column holds fewer than two samples.
            const long long to = std::min(count, std::max(from + 1, static_cast<long long>((x + 1) * samplesPerColumn)) + 1);
            // Never empty, since `from` is below `count` and `to` is at least one more; the
            // minimum and maximum read next depend on that.
            column.resize(static_cast<std::size_t>(to - from));
            samples.read(from, column.size(), column.data());
            const auto range = std::minmax_element(column.begin(), column.end());
            // Pixel rows count downwards, so the largest sample gives the upper end. DrawLine
            // leaves out its end point, and the 1 added to y2 makes even a flat column one pixel
            // high.
            const int y1 = middle - static_cast<int>(std::lround(*range.second * scale));
            const int y2 = middle - static_cast<int>(std::lround(*range.first * scale));
            dc.DrawLine(layout.plotLeftPx + x, y1, layout.plotLeftPx + x, y2 + 1);
         }
         DrawTimeAxis(dc, layout, top + plotHeight, longestS, !layout.compact);
      }
      // Compact rows have only unlabelled ticks; the row index one past the last gives the top of
      // the band that LayOutPicture reserved for this labelled axis.
      if (layout.compact)
         DrawTimeAxis(dc, layout, layout.RowTopPx(static_cast<int>(tracks.size())), longestS, true);
      // The bitmap must be released from the drawing context before it is converted to an image
      // below.
      dc.SelectObject(wxNullBitmap);
   }
   return EncodePng(bitmap.ConvertToImage(), png, error);
}
