// The tracks picture of lsg-host drawn from tracks made here: the layout for any number
// of tracks, the time axis steps and labels, and the pixels of the rows (each waveform's
// height against its level, the inverse filter at its own peak, ticks where the seconds
// are). Runs with the toolkit started; a toolkit assertion fails the test.
#include "picture.h"

#include "track.h"

#include <gtest/gtest.h>
#include <wx/image.h>
#include <wx/mstream.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace
{
// A track of `seconds` at `rateHz` of a square wave of amplitude `level`.
std::unique_ptr<WaveTrack> SquareTrack(const char *name, double rateHz, double seconds, float level)
{
   auto track = std::make_unique<WaveTrack>(floatSample, rateHz);
   track->SetName(wxString::FromUTF8(name));
   std::vector<float> samples(static_cast<std::size_t>(rateHz * seconds));
   for (std::size_t i = 0; i < samples.size(); ++i)
      samples[i] = i % 2 ? -level : level;
   track->Append(reinterpret_cast<char *>(samples.data()), floatSample, static_cast<long long>(samples.size()));
   return track;
}

// The picture of `tracks`, decoded from the PNG that DrawPicture gives.
wxImage Drawn(const std::vector<const WaveTrack *> &tracks)
{
   std::string png, error;
   if (!DrawPicture(tracks, png, error))
   {
      ADD_FAILURE() << error;
      return wxImage();
   }
   wxMemoryInputStream stream(png.data(), png.size());
   return wxImage(stream, wxBITMAP_TYPE_PNG);
}

bool IsWaveform(const wxImage &image, int x, int y)
{
   // The waveform's pen is (0, 60, 160).
   return image.GetRed(x, y) == 0 && image.GetGreen(x, y) == 60 && image.GetBlue(x, y) == 160;
}

bool IsBlack(const wxImage &image, int x, int y)
{
   return image.GetRed(x, y) == 0 && image.GetGreen(x, y) == 0 && image.GetBlue(x, y) == 0;
}

// Rows of the plot's column `x` within row `row` that hold the waveform: {first, last}.
std::pair<int, int> WaveformExtent(const wxImage &image, const PictureLayout &layout, int row, int x)
{
   int first = -1, last = -1;
   for (int y = layout.RowTopPx(row); y < layout.RowTopPx(row) + layout.plotHeightPx; ++y)
      if (IsWaveform(image, x, y))
      {
         if (first < 0)
            first = y;
         last = y;
      }
   return {first, last};
}
}

TEST(Picture, TimeAxisStepsAreOneTwoOrFiveTimesAPowerOfTen)
{
   struct Case { double durationS; double stepS; const char *label; double atS; };
   for (const Case &c : {Case{18, 2, "16", 16}, Case{54, 10, "50", 50}, Case{1, 0.1, "0.7", 0.7},
                         Case{0.25, 0.05, "0.15", 0.15}, Case{300, 50, "250", 250},
                         Case{10, 1, "3", 3}, Case{0.003, 0.0005, "0.0025", 0.0025}})
   {
      SCOPED_TRACE(c.durationS);
      EXPECT_DOUBLE_EQ(TimeTickStepS(c.durationS, 10), c.stepS);
      EXPECT_LE(c.durationS / TimeTickStepS(c.durationS, 10), 10 + 1e-9);
      EXPECT_EQ(TimeTickLabel(c.atS, c.stepS), c.label);
   }
   EXPECT_EQ(TimeTickStepS(0, 10), 1.0);
}

// A few tracks get full rows; a thousand get low rows within the largest picture; more
// than the lowest rows can hold are refused with the reason, before anything is drawn.
TEST(Picture, LayoutScalesRowsForAnyTrackCountOrRefuses)
{
   PictureLayout few, many, one;
   std::string error;
   ASSERT_TRUE(LayOutPicture(5, few, error)) << error;
   ASSERT_TRUE(LayOutPicture(0, one, error)) << error;
   ASSERT_TRUE(LayOutPicture(1000, many, error)) << error;
   EXPECT_FALSE(few.compact);
   EXPECT_EQ(few.heightPx, 5 * few.rowHeightPx + 2 * few.marginPx);
   EXPECT_EQ(one.heightPx, one.rowHeightPx + 2 * one.marginPx);
   EXPECT_GE(few.marginPx, 3);
   EXPECT_TRUE(many.compact);
   EXPECT_LT(many.rowHeightPx, few.rowHeightPx);
   EXPECT_GE(many.rowHeightPx, 12);
   EXPECT_LE(many.heightPx, 16384);
   EXPECT_GE(many.heightPx, 1000 * many.rowHeightPx);
   PictureLayout refused;
   EXPECT_FALSE(LayOutPicture(100000, refused, error));
   EXPECT_NE(error.find("not 100000"), std::string::npos) << error;
   EXPECT_NE(error.find("the picture can show at most"), std::string::npos) << error;
}

// Half scale fills half the row, full scale the row, a track at 2.0 is scaled down to
// fit, and the inverse filter at 0.01 is scaled to its own peak; the 0.5 s track ends
// half way along the 1 s axis, whose ticks lie every 0.1 s.
TEST(Picture, RowsShowLevelsAgainstFullScaleAndTheInverseFilterAtItsPeak)
{
   const double rateHz = 1000;
   std::vector<std::unique_ptr<WaveTrack>> owned;
   owned.push_back(SquareTrack("Sweep Channel 1", rateHz, 1.0, 0.5f));
   owned.push_back(SquareTrack("Loud", rateHz, 1.0, 2.0f));
   owned.push_back(SquareTrack("Inverse Filter", rateHz, 0.5, 0.01f));
   owned.push_back(SquareTrack("Full", rateHz, 1.0, 1.0f));
   std::vector<const WaveTrack *> tracks;
   for (const auto &t : owned)
      tracks.push_back(t.get());
   const wxImage image = Drawn(tracks);
   ASSERT_TRUE(image.IsOk());
   std::string error;
   PictureLayout layout;
   ASSERT_TRUE(LayOutPicture(4, layout, error));
   ASSERT_EQ(image.GetWidth(), layout.widthPx);
   ASSERT_EQ(image.GetHeight(), layout.heightPx);

   const int x = layout.plotLeftPx + layout.plotWidthPx / 4;
   const double halfHeight = layout.plotHeightPx / 2 - 1;   // full scale, in pixels
   const double expectedHalfSpans[] = {0.5 * halfHeight, halfHeight, halfHeight, halfHeight};
   for (int row = 0; row < 4; ++row)
   {
      SCOPED_TRACE(row);
      const auto extent = WaveformExtent(image, layout, row, x);
      ASSERT_GE(extent.first, 0);
      EXPECT_NEAR((extent.second - extent.first) / 2.0, expectedHalfSpans[row], 1.5);
   }
   // The half-second inverse filter ends in the middle of the axis.
   EXPECT_GE(WaveformExtent(image, layout, 2, layout.plotLeftPx + layout.plotWidthPx / 2 - 3).first, 0);
   EXPECT_LT(WaveformExtent(image, layout, 2, layout.plotLeftPx + layout.plotWidthPx / 2 + 3).first, 0);

   // Ticks under every row at each tenth of a second, and none between them.
   for (int row = 0; row < 4; ++row)
   {
      const int tickY = layout.RowTopPx(row) + layout.plotHeightPx + 2;
      for (int k = 0; k <= 10; ++k)
      {
         const int tickX = layout.plotLeftPx + static_cast<int>(std::lround(k * 0.1 * layout.plotWidthPx));
         EXPECT_TRUE(IsBlack(image, tickX, tickY)) << "row " << row << " tick " << k;
         if (k < 10)
         {
            EXPECT_FALSE(IsBlack(image, tickX + layout.plotWidthPx / 20, tickY)) << "row " << row << " after tick " << k;
         }
      }
   }
}

TEST(Picture, AThousandTracksAreDrawnInLowRows)
{
   std::vector<std::unique_ptr<WaveTrack>> owned;
   std::vector<const WaveTrack *> tracks;
   for (int i = 0; i < 1000; ++i)
   {
      owned.push_back(SquareTrack(("Audio Track " + std::to_string(i + 1)).c_str(), 100, i == 999 ? 2.0 : 0.0, 0.5f));
      tracks.push_back(owned.back().get());
   }
   const wxImage image = Drawn(tracks);
   ASSERT_TRUE(image.IsOk());
   std::string error;
   PictureLayout layout;
   ASSERT_TRUE(LayOutPicture(1000, layout, error));
   EXPECT_EQ(image.GetHeight(), layout.heightPx);
   // The last row still shows its waveform.
   EXPECT_GE(WaveformExtent(image, layout, 999, layout.plotLeftPx + 10).first, 0);
}

// With 1 to 9 tracks of a full-scale square wave, 18 s long (the last tick label, "18 s",
// at the right end of the axis), nothing but the white background lies within 3 pixels
// of the picture's edge: no name, label or trace cut off.
TEST(Picture, TextAndTracesStayOffTheBorder)
{
   for (int count = 1; count <= 9; ++count)
   {
      SCOPED_TRACE(count);
      std::vector<std::unique_ptr<WaveTrack>> owned;
      std::vector<const WaveTrack *> tracks;
      for (int k = 1; k <= count; ++k)
      {
         owned.push_back(SquareTrack(("Sweep Channel " + std::to_string(k)).c_str(), 1000, 18.0, 1.0f));
         tracks.push_back(owned.back().get());
      }
      const wxImage image = Drawn(tracks);
      ASSERT_TRUE(image.IsOk());
      const int w = image.GetWidth(), h = image.GetHeight();
      for (int y = 0; y < h; ++y)
         for (int x = 0; x < w; ++x)
            if (x < 3 || y < 3 || x >= w - 3 || y >= h - 3)
            {
               ASSERT_EQ(image.GetRed(x, y) + image.GetGreen(x, y) + image.GetBlue(x, y), 3 * 255)
                  << "ink on the border at (" << x << ", " << y << ")";
            }
   }
}
