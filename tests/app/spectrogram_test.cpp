// The spectrogram of lsg-host: its short-time spectra against signals of known frequency
// and level (a sine on a bin, a logarithmic sweep whose instantaneous frequency is
// f1 (f2/f1)^(t/T)), the grid it covers, which tracks it shows, and the PNG it draws
// (or its refusal in a build without PLplot).
#include "spectrogram.h"

#include "sound_files.h"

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
const double kPi = 3.14159265358979323846;

int StrongestRow(const Spectrogram &s, int column)
{
   int best = 0;
   for (int r = 1; r < s.rows; ++r)
      if (s.At(column, r) > s.At(column, best))
         best = r;
   return best;
}

std::unique_ptr<WaveTrack> MakeTrack(const char *name, std::vector<float> samples, double rateHz)
{
   auto track = std::make_unique<WaveTrack>(floatSample, rateHz);
   track->SetName(wxString::FromUTF8(name));
   track->Append(reinterpret_cast<char *>(samples.data()), floatSample, static_cast<long long>(samples.size()));
   return track;
}
}

TEST(Spectrogram, FrameIsThePowerOfTwoAtOrAboveAnEighthOfASecond)
{
   struct Case { double rateHz; int frame; };
   for (const Case &c : {Case{48000, 8192}, Case{44100, 8192}, Case{96000, 16384}, Case{8000, 1024},
                         Case{8192, 1024}, Case{1000, 256}})
      EXPECT_EQ(SpectrogramFrameSamples(c.rateHz), c.frame) << c.rateHz;
}

// A sine of amplitude 0.5 on bin 128 of 1024 at 8000 Hz (1000 Hz) reads
// 20 log10(0.5) = -6.02 dB in its row; with the Hann window only the bins next to it
// see it, so rows from two bins away read the floor.
TEST(Spectrogram, SineOnABinReadsItsLevelInItsRowOnly)
{
   const double rate = 8000, f = 1000, amplitude = 0.5;
   std::vector<float> samples(16000);
   for (std::size_t i = 0; i < samples.size(); ++i)
      samples[i] = static_cast<float>(amplitude * std::sin(2 * kPi * f * static_cast<double>(i) / rate));
   const Spectrogram s = ComputeSpectrogram(VectorSource(samples), rate, 50, 300, 10);
   ASSERT_EQ(s.frameSamples, 1024);
   const double binHz = rate / 1024;
   for (int c = 10; c < s.columns - 10; ++c)   // frames wholly inside the signal
   {
      SCOPED_TRACE(c);
      const int row = StrongestRow(s, c);
      EXPECT_NEAR(s.At(c, row), 20 * std::log10(amplitude), 0.01);
      EXPECT_NEAR(s.RowHz(row), f, binHz);
      for (int r = 0; r < s.rows; ++r)
      {
         if (std::fabs(s.RowHz(r) - f) > 2.5 * binHz)
         {
            EXPECT_LT(s.At(c, r), -100) << s.RowHz(r) << " Hz";
         }
      }
   }
}

// A log sweep from 100 Hz to 3000 Hz in 2 s: in every frame of the sweep's middle the
// strongest row lies at the instantaneous frequency, within the frame's spread (the
// sweep rises 2.45 octaves a second, 0.31 octaves in one 0.128 s frame) and a bin.
TEST(Spectrogram, LogSweepRisesOnAStraightLineInLogFrequency)
{
   const double rate = 8000, f1 = 100, f2 = 3000, T = 2;
   const double rho = f2 / f1;
   std::vector<float> samples(static_cast<std::size_t>(T * rate));
   for (std::size_t i = 0; i < samples.size(); ++i)
   {
      const double t = static_cast<double>(i) / rate;
      samples[i] = static_cast<float>(std::sin(2 * kPi * f1 * T / std::log(rho) * (std::pow(rho, t / T) - 1)));
   }
   const Spectrogram s = ComputeSpectrogram(VectorSource(samples), rate, 200, 400, 10);
   int checked = 0;
   for (int c = 0; c < s.columns; ++c)
   {
      const double t = s.ColumnS(c);
      if (t < 0.2 * T || t > 0.8 * T)
         continue;
      const double expected = f1 * std::pow(rho, t / T);
      const double found = s.RowHz(StrongestRow(s, c));
      EXPECT_LT(std::fabs(std::log2(found / expected)), 0.08 + std::log2(1 + rate / 1024 / expected))
         << "at " << t << " s: " << found << " Hz, expected " << expected << " Hz";
      ++checked;
   }
   EXPECT_GT(checked, 30);   // 63 frames at a hop of 256 samples, 60 % of them checked
}

TEST(Spectrogram, GridCoversTheSignalWithinTheColumnLimit)
{
   for (std::size_t length : {std::size_t{1}, std::size_t{255}, std::size_t{100000}, std::size_t{864000}})
   {
      SCOPED_TRACE(length);
      const std::vector<float> silence(length, 0.0f);
      const Spectrogram s = ComputeSpectrogram(VectorSource(silence), 48000, 1000, 64, 10);
      EXPECT_LE(s.columns, 1000);
      EXPECT_GE(s.hopSamples, s.frameSamples / 4);
      EXPECT_LE((s.columns - 1) * s.hopSamples, static_cast<long long>(length) - 1);
      EXPECT_GT(s.columns * s.hopSamples, static_cast<long long>(length) - 1);
      for (double level : s.levelDb)
         ASSERT_EQ(level, kSpectrogramFloorDb);
      EXPECT_NEAR(s.RowHz(0), 10 * std::pow(2400.0, 0.5 / 64), 1e-9);
      EXPECT_NEAR(s.RowHz(63), 24000 / std::pow(2400.0, 0.5 / 64), 1e-6);
   }
   const std::vector<float> none;
   EXPECT_EQ(ComputeSpectrogram(VectorSource(none), 48000, 1000, 64, 10).columns, 0);
}

TEST(Spectrogram, ShowsTheSweepChannelsAndTheInverseFilterNotThePulses)
{
   std::vector<std::unique_ptr<WaveTrack>> owned;
   for (const char *name : {"Sweep Channel 1", "Sweep Channel 2", "Inverse Filter", "Pulses Channel"})
      owned.push_back(MakeTrack(name, std::vector<float>(10, 0.0f), 8000));
   const std::vector<const WaveTrack *> shown =
      SpectrogramTracks({owned[0].get(), owned[1].get(), owned[2].get(), owned[3].get()});
   EXPECT_EQ(shown, (std::vector<const WaveTrack *>{owned[0].get(), owned[1].get(), owned[2].get()}));
}

// One 300-pixel panel a track, 1200 pixels wide, given as PNG bytes; the panels show
// the levels' colours, not only the white they start from.
TEST(Spectrogram, DrawsOnePanelATrackOrRefusesWithoutPlplot)
{
   std::vector<float> tone(8000);
   for (std::size_t i = 0; i < tone.size(); ++i)
      tone[i] = static_cast<float>(0.5 * std::sin(0.3 * static_cast<double>(i)));
   const auto a = MakeTrack("Sweep Channel 1", tone, 8000), b = MakeTrack("Inverse Filter", tone, 8000);
   std::string png, error;
   const bool drawn = DrawSpectrogram({a.get(), b.get()}, png, error);
#if LSG_PLOTS
   ASSERT_TRUE(drawn) << error;
   EXPECT_EQ(PngSize(png), std::make_pair(1200u, 600u));
   wxMemoryInputStream stream(png.data(), png.size());
   wxImage image(stream, wxBITMAP_TYPE_PNG);
   ASSERT_TRUE(image.IsOk());
   // The middle of the first panel's plot lies in the floor's dark colour (the tone is
   // one line near 382 Hz), the corner of the picture is the white background.
   EXPECT_LT(image.GetRed(600, 60) + image.GetGreen(600, 60) + image.GetBlue(600, 60), 60);
   EXPECT_EQ(image.GetRed(2, 2) + image.GetGreen(2, 2) + image.GetBlue(2, 2), 3 * 255);
#else
   EXPECT_FALSE(drawn);
   EXPECT_EQ(error, "this lsg-host was built without PLplot (LSG_PLOTS=OFF, as for the 32-bit build)");
#endif
}

// The layout keeps each panel's bands for its text: the panels tile the picture from the
// top, each plot lies inside its panel below a title band and above an axis band of the
// lines of text they need, with the frequency labels left of it and the colour bar and
// its labels right of it, inside the picture.
TEST(Spectrogram, LayoutKeepsRoomForTheTextOfEveryPanel)
{
   for (int n = 1; n <= 10; ++n)
   {
      SCOPED_TRACE(n);
      const SpectrogramLayout l = LayOutSpectrogram(n);
      ASSERT_EQ(static_cast<int>(l.panels.size()), n);
      EXPECT_EQ(l.widthPx, 1200);
      EXPECT_EQ(l.panels.front().topPx, 0);
      EXPECT_EQ(l.panels.back().bottomPx, l.heightPx);
      for (int k = 0; k < n; ++k)
      {
         const SpectrogramPanel &p = l.panels[static_cast<std::size_t>(k)];
         if (k > 0)
         {
            EXPECT_EQ(p.topPx, l.panels[static_cast<std::size_t>(k - 1)].bottomPx);
         }
         EXPECT_GE(p.plotTopPx - p.topPx, kSpectrogramTitleLines * l.textPx - 0.5);
         EXPECT_GE(p.bottomPx - p.plotBottomPx, kSpectrogramAxisLines * l.textPx - 0.5);
         EXPECT_GE(p.plotBottomPx - p.plotTopPx, 100);   // a plot still worth reading
      }
      EXPECT_GE(l.plotLeftPx, kSpectrogramLeftLines * l.textPx - 0.5);
      EXPECT_LT(l.plotLeftPx, l.plotRightPx);
      EXPECT_LT(l.plotRightPx, l.barLeftPx);
      EXPECT_LT(l.barLeftPx, l.barRightPx);
      EXPECT_GE(l.barLabelsRightPx - l.barRightPx, kSpectrogramBarLabelLines * l.textPx - 0.5);
      EXPECT_LE(l.barLabelsRightPx, l.widthPx - l.textPx);
   }
   EXPECT_EQ(LayOutSpectrogram(3).heightPx, 900);   // three 300-pixel panels, as before
}

#if LSG_PLOTS
namespace
{
bool White(const wxImage &image, int x, int y)
{
   return image.GetRed(x, y) == 255 && image.GetGreen(x, y) == 255 && image.GetBlue(x, y) == 255;
}
}

// 1 to 8 sweep channels and the inverse filter, drawn: nothing within 3 pixels of the
// picture's edge (no title, label or tick cut off), a white gap where one panel meets the
// next (no panel's time label runs into the next one's title), and one time axis: the
// inverse filter, half as long, leaves the right half of its plot empty while the
// sweep's silence there is the floor's dark.
TEST(Spectrogram, PanelsKeepTheirTextApartAndShareOneTimeAxis)
{
   const double rate = 8000;
   // Each sweep channel: a second of a tone, then a second of silence.
   std::vector<float> tone(16000, 0.0f), shorter(8000);
   for (std::size_t i = 0; i < shorter.size(); ++i)
      tone[i] = shorter[i] = static_cast<float>(0.5 * std::sin(0.3 * static_cast<double>(i)));
   for (int channels = 1; channels <= 8; ++channels)
   {
      SCOPED_TRACE(channels);
      std::vector<std::unique_ptr<WaveTrack>> owned;
      std::vector<const WaveTrack *> tracks;
      for (int c = 1; c <= channels; ++c)
         owned.push_back(MakeTrack(("Sweep Channel " + std::to_string(c)).c_str(), tone, rate));
      owned.push_back(MakeTrack("Inverse Filter", shorter, rate));
      for (const auto &t : owned)
         tracks.push_back(t.get());
      EXPECT_DOUBLE_EQ(SpectrogramDurationS(tracks), 2.0);
      std::string png, error;
      ASSERT_TRUE(DrawSpectrogram(tracks, png, error)) << error;
      wxMemoryInputStream stream(png.data(), png.size());
      const wxImage image(stream, wxBITMAP_TYPE_PNG);
      ASSERT_TRUE(image.IsOk());
      const SpectrogramLayout l = LayOutSpectrogram(channels + 1);
      ASSERT_EQ(image.GetWidth(), l.widthPx);
      ASSERT_EQ(image.GetHeight(), l.heightPx);
      const int w = image.GetWidth(), h = image.GetHeight();
      for (int y = 0; y < h; ++y)
         for (int x = 0; x < w; ++x)
            if (x < 3 || y < 3 || x >= w - 3 || y >= h - 3)
            {
               ASSERT_TRUE(White(image, x, y)) << "ink on the border at (" << x << ", " << y << ")";
            }
      for (std::size_t k = 1; k < l.panels.size(); ++k)
         for (int y = l.panels[k].topPx - 2; y <= l.panels[k].topPx + 2; ++y)
            for (int x = 0; x < w; ++x)
               ASSERT_TRUE(White(image, x, y)) << "ink between panels " << k << " and " << k + 1 << " at (" << x << ", "
                                               << y << ")";
      const int x = l.plotLeftPx + (l.plotRightPx - l.plotLeftPx) * 3 / 4;
      const SpectrogramPanel &sweep = l.panels.front(), &inverse = l.panels.back();
      const int sweepY = (sweep.plotTopPx + sweep.plotBottomPx) / 2, inverseY = (inverse.plotTopPx + inverse.plotBottomPx) / 2;
      EXPECT_LT(image.GetRed(x, sweepY) + image.GetGreen(x, sweepY) + image.GetBlue(x, sweepY), 60);
      EXPECT_TRUE(White(image, x, inverseY));
   }
}
#endif
