// The plot helpers: each draws a PNG of the asked size that decodes and holds more than
// the background, keeps its text and lines off the picture's border, draws a flat curve
// flat, places its ticks where they belong, and refuses data it cannot draw with a
// reason, writing nothing.
#include "plots.h"
#include "run_program.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{
using lsg::PictureSize;
using lsg::Series;
using lsg::Span;

// Every test writes into this one folder, and create_directories accepts one that already exists.
// Files from an earlier run therefore stay there, which is why each test removes its own target
// before drawing.
fs::path Work()
{
   const fs::path dir = fs::path(LSG_TEST_WORK_DIR) / "plots";
   fs::create_directories(dir);
   return dir;
}

// PNG stores its integers with the most significant byte first. Each byte is widened to uint32_t
// before the shift, because a byte of 128 or more shifted by 24 would not fit a signed int. The
// caller must make sure that at + 3 lies inside b.
uint32_t BigEndian(const std::vector<unsigned char> &b, size_t at)
{
   return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) | uint32_t(b[at + 3]);
}

// Checks the PNG signature, the IHDR chunk's size and the IEND chunk at the end.
void ExpectPng(const fs::path &path, int width, int height)
{
   std::ifstream in(path, std::ios::binary);
   const std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
   // The signature (8 bytes), IHDR (25) and an empty IEND (12) make 45 bytes, so a file with any
   // picture data is longer. The check is fatal because the fixed offsets below would otherwise
   // read past the end; it leaves this helper only, and the calling test goes on.
   ASSERT_GT(b.size(), 45u) << path;
   const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
   EXPECT_TRUE(std::equal(signature, signature + 8, b.begin())) << path;
   // The first chunk follows the 8 signature bytes with a 4-byte length, so its type is at 12, the
   // width at 16 and the height at 20.
   EXPECT_EQ(std::string(b.begin() + 12, b.begin() + 16), "IHDR");
   EXPECT_EQ(BigEndian(b, 16), static_cast<uint32_t>(width));
   EXPECT_EQ(BigEndian(b, 20), static_cast<uint32_t>(height));
   // IEND carries no data: its type is followed only by a 4-byte checksum, which puts the type 8
   // to 4 bytes before the end of the file.
   EXPECT_EQ(std::string(b.end() - 8, b.end() - 4), "IEND");
   // Decoded by another program: the size again, and more colours than background and
   // axes (the curves are drawn).
   const lsg_test::ProgramResult r = lsg_test::RunProgram("identify", {"-format", "%w %h %k", path.string()});
   ASSERT_EQ(r.code, 0) << r.Describe();
   int w = 0, h = 0, colours = 0;
   EXPECT_EQ(std::sscanf(r.out.c_str(), "%d %d %d", &w, &h, &colours), 3) << r.out;
   EXPECT_EQ(w, width);
   EXPECT_EQ(h, height);
   EXPECT_GT(colours, 8);
}

// Samples f at n points in equal ratios from x0 to x1, so that they are evenly spread on a
// logarithmic axis: 20 to 20000 in 400 points multiplies x by about 1.0175 a step. Needs x0 and x1
// above 0 and n of at least 2, as n − 1 divides.
Series Line(const std::string &label, double x0, double x1, size_t n, const std::function<double(double)> &f)
{
   Series s;
   s.label = label;
   for (size_t i = 0; i < n; ++i)
   {
      const double x = x0 * std::pow(x1 / x0, static_cast<double>(i) / static_cast<double>(n - 1));
      s.x.push_back(x);
      s.y.push_back(f(x));
   }
   return s;
}

// Samples f at n points in equal steps, both ends included, so x0 may be zero or negative, unlike
// in Line. From 1 to 9 in 9 points gives the whole numbers 1, 2, … 9, as pulse numbers need. n
// must be at least 2.
Series Linear(const std::string &label, double x0, double x1, size_t n, const std::function<double(double)> &f)
{
   Series s;
   s.label = label;
   for (size_t i = 0; i < n; ++i)
   {
      const double x = x0 + (x1 - x0) * static_cast<double>(i) / static_cast<double>(n - 1);
      s.x.push_back(x);
      s.y.push_back(f(x));
   }
   return s;
}

// The energy-time curve as lsg-analyze draws it: harmonic windows from -2.4 s, a decay
// from 0 to the noise, the direct sound's detail and the noise floor.
void DrawEnergyTimeView(const std::string &path, PictureSize size)
{
   // The view opens just before the H3 window at -2.4 s and closes at 0.6 s, where the decay meets
   // the floor: -10 - 150 · 0.6 = -100 dB. The curve and the linear window run on to 8 s, so the
   // picture also has to cope with data beyond its view.
   lsg::EnergyTimeView view;
   view.fromS = -2.45;
   view.toS = 0.6;
   view.noiseFloorDb = -100.0;
   view.detailFromS = 0.0;
   view.detailToS = 0.105;
   // Silence below the noise floor for 5 ms, then a jump to -12 dB and a fall to -52 dB at 0.105
   // s, the end of the detail span.
   view.detail = Linear("", 0.0, 0.105, 2000, [](double t) { return t < 0.005 ? -110.0 : -10.0 - 400.0 * t; });
   lsg::PlotEnergyTime(path, "Energy-time curve, channel 1, cycle 1, mic 1",
                       Linear("", -2.4, 8.0, 2000, [](double t) { return t < 0 ? -95.0 : std::max(-100.0, -10.0 - 150.0 * t); }),
                       {{"H3", -2.4, -1.2}, {"H2", -1.2, -0.1}, {"linear", 0.0, 8.0}}, view, 120.0, size);
}

void DrawDistortionView(const std::string &path, PictureSize size)
{
   // H2 ends at 11000 Hz and H3 at 7333 Hz, a half and a third of the band's top, because the
   // harmonic itself lies at 2 or 3 times the plotted frequency. The THD agrees with both: √(0.01²
   // + 0.00251²) = 0.0103, which is 1.03 % or -39.7 dB, as the note says.
   lsg::DistortionView view;
   view.lowHz = 22;
   view.highHz = 22000;
   view.curves = {Line("H2", 22, 11000, 300, [](double) { return -40.0; }),
                  Line("H3", 22, 7333, 300, [](double) { return -52.0; }),
                  Line("noise floors (dashed)", 22, 11000, 300, [](double f) { return -110.0 + 10.0 * std::log10(f); }),
                  Line("THD", 22, 11000, 300, [](double) { return -39.7; })};
   // The index 2 is the place of the noise floors in the list above; a curve inserted before them
   // would take over the dashes.
   view.curves[2].dashed = true;
   view.curves[2].colourOf = 0;
   view.notes = {"THD 1.03 % (-39.7 dB) at 1000 Hz, at most 1.03 % (-39.7 dB) at 22 Hz", "H4, H5 below the noise: left out"};
   lsg::PlotDistortion(path, "Distortion per harmonic, channel 1, mic 1, cycle 1 (+0.0 dB)", view, size);
}

// Exponential decays (T60 0.5 s) with their fitted lines, one panel a band.
void DrawDecays(const std::string &path, PictureSize size, int bands)
{
   // A T60 of 0.5 s is a slope of -60 / 0.5 = -120 dB/s, so the fitted line ends at -48 dB after
   // 0.4 s and lies on the curve.
   std::vector<lsg::DecayPanel> panels;
   for (int b = 0; b < bands; ++b)
   {
      lsg::DecayPanel panel;
      // The shift doubles 63 Hz from panel to panel up to 8064 Hz and starts again after eight, so
      // with 24 panels each title appears three times. The titles are only text here; nothing
      // looks a band up by them.
      panel.title = std::to_string(63 << (b % 8)) + " Hz";
      // Only the first panel names its decay curve; the others pass an empty label.
      panel.curves.push_back(Linear(b == 0 ? "decay curve" : "", 0.0, 0.6, 300, [](double t) { return -120.0 * t; }));
      panel.curves.push_back({"T30 0.50 s", {0.0, 0.4}, {0.0, -48.0}, true, 3});
      panels.push_back(panel);
   }
   lsg::PlotDecays(path, "Decay curves per band, channel 1, cycle 1, mic 1", panels, size);
}

using Draw = std::function<void(const std::string &path, PictureSize size)>;

// One case for the tests of the Plots fixture. The name goes into both the PNG's file name and the
// test's name, so it must be unique and made of letters, digits or underscores, as GoogleTest
// requires.
struct Picture
{
   const char *name;
   Draw draw;
};

// An entry added here is run by every TEST_P of Plots without further registration. The entries
// cover the plain call of each helper as well as the overloads that take a view or notes.
const Picture kPictures[] = {
   {"EnergyTime",
    [](const std::string &path, PictureSize size) {
       lsg::PlotEnergyTime(path, "IR Channel 1 Cycle 1 Mic 1 # energy",
                           Linear("", -0.5, 1.0, 3000, [](double t) { return t < 0 ? -140.0 : -60.0 * t; }),
                           {{"H3", -0.30, -0.20}, {"H2", -0.18, -0.08}, {"linear", 0.0, 0.9}}, 100.0, size);
    }},
   {"Magnitude",
    [](const std::string &path, PictureSize size) {
       lsg::PlotMagnitude(path, "Magnitude per level",
                          {Line("0 dB", 20, 20000, 400, [](double f) { return -3.0 * std::log10(f); }),
                           Line("-6 dB", 20, 20000, 400, [](double f) { return -6.0 - 3.0 * std::log10(f); })},
                          size);
    }},
   {"Distortion",
    [](const std::string &path, PictureSize size) {
       lsg::PlotDistortion(path, "Distortion",
                           {Line("H2", 20, 10000, 300, [](double) { return -40.0; }),
                            Line("H3", 20, 7000, 300, [](double f) { return -60.0 + std::log10(f); })},
                           size);
    }},
   {"FrequencyCurves",
    [](const std::string &path, PictureSize size) {
       // The phase of a 1 ms delay: -360 · f · 0.001 = -0.36 f degrees, down to -7200 at 20 kHz.
       // std::remainder folds the same line into -180 … 180, which gives the wrapped curve its
       // steep jumps.
       lsg::PlotFrequencyCurves(path, "Phase", "Phase (degrees)",
                                {Line("wrapped", 20, 20000, 400, [](double f) { return std::remainder(-0.36 * f, 360.0); }),
                                 Line("unwrapped", 20, 20000, 400, [](double f) { return -0.36 * f; })},
                                size);
    }},
   {"TimingResiduals",
    [](const std::string &path, PictureSize size) {
       lsg::PlotTimingResiduals(path, "Pulse timing",
                                {Linear("loopback", 1, 9, 9, [](double i) { return 0.001 * std::sin(i); })}, size);
    }},
   {"EnergyTimeView", [](const std::string &path, PictureSize size) { DrawEnergyTimeView(path, size); }},
   {"MagnitudeNote",
    [](const std::string &path, PictureSize size) {
       lsg::PlotMagnitude(path, "Magnitude per level, channel 1, mic 1",
                          {Line("cycle 1, +0.0 dB", 22, 22000, 400, [](double f) { return -3.0 * std::log10(f); })},
                          "smoothed over 1/6 octave", size);
    }},
   {"DistortionView", [](const std::string &path, PictureSize size) { DrawDistortionView(path, size); }},
   {"TimingNotes",
    [](const std::string &path, PictureSize size) {
       // The texts fit the data: 1234.37 samples are 25.716 ms at 48 kHz, and the last of the
       // three points is 3e-8. Such tiny residuals also test the level axis when the data has
       // almost no height.
       lsg::PlotTimingResiduals(path, "Pulse timing residuals against the fitted latency and drift",
                                {Linear("loopback pulses", 1, 3, 3, [](double i) { return 1e-8 * i; })},
                                {"latency 1234.37 samples (25.716 ms);   drift +12.500 ppm", "largest residual 3e-08 samples"},
                                size);
    }},
   {"Decays", [](const std::string &path, PictureSize size) { DrawDecays(path, size, 8); }},
   {"DecaysThirds", [](const std::string &path, PictureSize size) { DrawDecays(path, size, 24); }},
};

class Plots : public ::testing::TestWithParam<Picture>
{
};

TEST_P(Plots, WriteAPngOfTheAskedSize)
{
   for (PictureSize size : {PictureSize{}, PictureSize{640, 480}, PictureSize{333, 1001}})
   {
      // The width alone tells the files of one picture apart, so no two sizes in this list may
      // share a width.
      const fs::path path = Work() / (std::string(GetParam().name) + std::to_string(size.widthPx) + ".png");
      // The helpers refuse a name that is already taken, so a picture left by an earlier run would
      // make the drawing throw.
      fs::remove(path);
      GetParam().draw(path.string(), size);
      ExpectPng(path, size.widthPx, size.heightPx);
   }
}

// The picture's pixels, decoded by ImageMagick into a binary PPM.
struct Pixels
{
   // Three bytes a pixel, row after row from the top with no padding, so pixel (x, y) starts at 3
   // · (y · width + x).
   int width = 0, height = 0;
   std::vector<unsigned char> rgb;
   // Only pure white counts as background, so even the faint edge of a smoothed line is ink. x and
   // y must lie inside the picture; they are not checked.
   bool Background(int x, int y) const
   {
      const size_t at = 3 * (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x));
      return rgb[at] == 255 && rgb[at + 1] == 255 && rgb[at + 2] == 255;
   }
};

// Converts the PNG into a PPM beside it, reads that and deletes it again; the PNG stays. The
// checks are EXPECT because a function that returns a value cannot use ASSERT: after a failed
// conversion the result may be empty, so callers must look at its size.
Pixels Decode(const fs::path &png)
{
   const fs::path ppm = fs::path(png).replace_extension(".ppm");
   // Depth 8 forces one byte a channel; a deeper PPM would have two and break the index arithmetic
   // of Pixels.
   const lsg_test::ProgramResult r = lsg_test::RunProgram("convert", {png.string(), "-depth", "8", ppm.string()});
   EXPECT_EQ(r.code, 0) << r.Describe();
   std::ifstream in(ppm, std::ios::binary);
   std::string magic;
   int maxValue = 0;
   Pixels p;
   in >> magic >> p.width >> p.height >> maxValue;
   // Exactly one whitespace byte separates the header from the pixels. Skipping whitespace freely
   // would also swallow first pixels whose values happen to be those of a space or a newline.
   in.get();
   EXPECT_EQ(magic, "P6");
   EXPECT_EQ(maxValue, 255);
   p.rgb.resize(3 * static_cast<size_t>(p.width) * static_cast<size_t>(p.height));
   in.read(reinterpret_cast<char *>(p.rgb.data()), static_cast<std::streamsize>(p.rgb.size()));
   EXPECT_EQ(in.gcount(), static_cast<std::streamsize>(p.rgb.size()));
   fs::remove(ppm);
   return p;
}

// Nothing but background within kBorderPx of the picture's edge: no text or line cut off.
const int kBorderPx = 3;

// Returns the first inked border pixel, row by row from the top, or an empty string if there is
// none. Comparing that string with "" makes a failing test print where the ink is.
std::string InkOnTheBorder(const Pixels &p)
{
   for (int y = 0; y < p.height; ++y)
      for (int x = 0; x < p.width; ++x)
      {
         // For a width of 1200 these are columns 0 to 2 and 1197 to 1199.
         const bool border = x < kBorderPx || y < kBorderPx || x >= p.width - kBorderPx || y >= p.height - kBorderPx;
         if (border && !p.Background(x, y))
            return "ink at (" + std::to_string(x) + ", " + std::to_string(y) + ")";
      }
   return "";
}

// At the sizes lsg-analyze draws (1200 x 700, the two-panel and decay pictures 1200 x
// 900) and a smaller one, every picture keeps its text and lines inside.
TEST_P(Plots, KeepTextAndLinesOffTheBorder)
{
   for (PictureSize size : {PictureSize{1200, 700}, PictureSize{1200, 900}, PictureSize{800, 600}})
   {
      // Named by height here, since two of the sizes share the width 1200.
      const fs::path path = Work() / (std::string("border-") + GetParam().name + std::to_string(size.heightPx) + ".png");
      fs::remove(path);
      GetParam().draw(path.string(), size);
      const Pixels p = Decode(path);
      // Fatal, because a picture that failed to decode has no pixels, and the border scan would
      // then find no ink and pass.
      ASSERT_EQ(p.width, size.widthPx);
      ASSERT_EQ(p.height, size.heightPx);
      EXPECT_EQ(InkOnTheBorder(p), "") << path;
   }
}

INSTANTIATE_TEST_SUITE_P(EachPicture, Plots, ::testing::ValuesIn(kPictures),
                         [](const ::testing::TestParamInfo<Picture> &info) { return std::string(info.param.name); });

// One input that a helper must refuse. The reason is a part of the expected PlotError text, not
// the whole, so the wording around it may change.
struct BadPlot
{
   const char *name;
   std::function<void(const std::string &path)> draw;
   const char *reason;
};

// Does not compare the two lengths, unlike Line and Linear, which cannot produce unequal ones; the
// Mismatch case depends on this.
Series Points(std::vector<double> x, std::vector<double> y, const std::string &label = "curve")
{
   return Series{label, std::move(x), std::move(y)};
}

// Each entry aims at one fault, so that the reason found is the one meant. The texts also fix how
// a fault is located: a series by its label, or by its place counted from 1 if the label is empty,
// and a point by its index counted from 0. The energy-time cases start at x = 0, which only the
// logarithmic axes refuse.
const BadPlot kBadPlots[] = {
   {"NoSeries", [](const std::string &p) { lsg::PlotMagnitude(p, "Magnitude", {}); }, "\"Magnitude\" has no series"},
   {"EmptySeries", [](const std::string &p) { lsg::PlotDistortion(p, "D", {Points({}, {}, "H2")}); },
    "series \"H2\" has no points"},
   {"Mismatch", [](const std::string &p) { lsg::PlotTimingResiduals(p, "T", {Points({1, 2}, {0})}); },
    "has 2 x values but 1 y values"},
   {"NanY", [](const std::string &p) { lsg::PlotMagnitude(p, "M", {Points({10, 20}, {0, NAN})}); },
    "not finite (20, nan) at index 1"},
   {"InfX", [](const std::string &p) { lsg::PlotTimingResiduals(p, "T", {Points({1, INFINITY}, {0, 0}, "")}); },
    "series 1 has a point that is not finite"},
   {"LogOfZero", [](const std::string &p) { lsg::PlotMagnitude(p, "M", {Points({0, 20}, {0, 0})}); },
    "has x = 0 at index 0, but its logarithmic axis needs values above 0"},
   {"FrequencyAtZero", [](const std::string &p) { lsg::PlotFrequencyCurves(p, "D", "Delay (ms)", {Points({0, 20}, {1, 1})}); },
    "has x = 0 at index 0, but its logarithmic axis needs values above 0"},
   {"InfDb", [](const std::string &p) { lsg::PlotEnergyTime(p, "E", Points({0, 1}, {0, -INFINITY}), {}); },
    "not finite (1, -inf)"},
   {"BackwardWindow", [](const std::string &p) { lsg::PlotEnergyTime(p, "E", Points({0, 1}, {0, -10}), {{"H2", 0.5, 0.2}}); },
    "the window \"H2\" must run from a finite start to a later finite end, not from 0.5 to 0.2"},
   {"Range", [](const std::string &p) { lsg::PlotEnergyTime(p, "E", Points({0, 1}, {0, -10}), {}, 0.0); },
    "level range must be a finite number of dB above 0, not 0"},
   {"Size", [](const std::string &p) { lsg::PlotMagnitude(p, "M", {Points({10, 20}, {0, 0})}, PictureSize{0, 100}); },
    "16 to 8192 pixels each way, not 0 x 100"},
   {"BackwardView",
    [](const std::string &p) {
       lsg::EnergyTimeView view;
       view.fromS = 0.5;
       view.toS = 0.1;
       lsg::PlotEnergyTime(p, "E", Points({0, 1}, {0, -10}), {}, view);
    },
    "the energy-time curve's view must run from a finite start to a later finite end, not from 0.5 to 0.1 s"},
   {"NoDetailSpan",
    [](const std::string &p) {
       lsg::EnergyTimeView view;
       // Gives the view itself a length, so that the detail's span, left at its defaults of 0 to
       // 0, is what gets refused.
       view.toS = 1.0;
       view.detail = Points({0, 0.01}, {0, -10});
       lsg::PlotEnergyTime(p, "E", Points({0, 1}, {0, -10}), {}, view);
    },
    "the energy-time curve's detail must run from a finite start to a later finite end, not from 0 to 0 s"},
   {"DistortionBand",
    [](const std::string &p) {
       lsg::DistortionView view;
       // The curve itself is valid, so the band's lower end of 0 Hz is the only thing to refuse.
       view.curves = {Points({100, 200}, {-40, -40})};
       view.lowHz = 0;
       view.highHz = 20000;
       lsg::PlotDistortion(p, "D", view);
    },
    "band must run from a finite frequency above 0 Hz to a higher one, not from 0 to 20000 Hz"},
   {"NoBands", [](const std::string &p) { lsg::PlotDecays(p, "Decays", {}); }, "\"Decays\" has no band to draw"},
};

class PlotsRefuse : public ::testing::TestWithParam<BadPlot>
{
};

TEST_P(PlotsRefuse, WithAReasonAndNoFile)
{
   const fs::path path = Work() / (std::string("bad-") + GetParam().name + ".png");
   // Without this a file from an earlier run would fail the last check, or have the drawing
   // refused for the wrong reason.
   fs::remove(path);
   try
   {
      GetParam().draw(path.string());
      // Reached only if nothing was thrown; FAIL returns from the test at once. An exception of
      // another type passes the handler below and is reported by GoogleTest as a failure.
      FAIL() << "drawn";
   }
   catch (const lsg::PlotError &e)
   {
      EXPECT_NE(std::string(e.what()).find(GetParam().reason), std::string::npos) << e.what();
   }
   // Holds for a half-written file too: a refusal must leave nothing at the name.
   EXPECT_FALSE(fs::exists(path));
}

INSTANTIATE_TEST_SUITE_P(BadInput, PlotsRefuse, ::testing::ValuesIn(kBadPlots),
                         [](const ::testing::TestParamInfo<BadPlot> &info) { return std::string(info.param.name); });

// The picture goes to a new file only: a link (or a file) already at its name is left
// as it is, not written through.
TEST(PlotsRefuseTheFile, WhenALinkIsAtItsName)
{
   const fs::path victim = Work() / "victim.txt", path = Work() / "linked.png";
   // Removes the link itself, not what it points to. create_symlink below throws if the name is
   // still taken.
   fs::remove(path);
   // The unnamed stream is closed at the end of this statement, so the text is on disk before the
   // plot is tried.
   std::ofstream(victim) << "keep me\n";
   fs::create_symlink(victim, path);
   // The data is drawable, so the link is the only reason to throw.
   EXPECT_THROW(lsg::PlotMagnitude(path.string(), "M", {Points({10, 20}, {0, 0})}), lsg::PlotError);
   std::ifstream in(victim);
   std::string text;
   std::getline(in, text);
   EXPECT_EQ(text, "keep me");
   fs::remove(path);
}

TEST(PlotsRefuseTheFile, WhenItsFolderIsMissing)
{
   // Work() creates only its own folder, so this one below it stays missing, and the error must
   // come from opening the file rather than from the data.
   const fs::path path = Work() / "no such folder" / "m.png";
   try
   {
      lsg::PlotMagnitude(path.string(), "M", {Points({10, 20}, {0, 1})});
      FAIL() << "drawn";
   }
   catch (const lsg::PlotError &e)
   {
      EXPECT_NE(std::string(e.what()).find("cannot write the picture"), std::string::npos) << e.what();
   }
}

// The rows a curve's colour (the first curve's, 31 119 180) takes in the picture.
int RowsOfTheFirstCurve(const Pixels &p)
{
   // A row counts once, however many of its pixels match, hence the break. Only the exact colour
   // matches: pixels blended with the background at a line's edge are left out, and a picture
   // without the curve gives 0.
   int rows = 0;
   for (int y = 0; y < p.height; ++y)
      for (int x = 0; x < p.width; ++x)
      {
         const size_t at = 3 * (static_cast<size_t>(y) * static_cast<size_t>(p.width) + static_cast<size_t>(x));
         if (p.rgb[at] == 31 && p.rgb[at + 1] == 119 && p.rgb[at + 2] == 180)
         {
            ++rows;
            break;
         }
      }
   return rows;
}

// A system flat within 0.02 dB is drawn flat: the level axis spans at least 12 dB, so the
// curve takes a few rows of the 700, not the whole plot's height; residuals of 1e-8
// samples likewise lie on a line at 0 of an axis at least 0.2 samples high.
TEST(PlotsScale, FlatCurvesAreDrawnFlat)
{
   const fs::path magnitude = Work() / "flat-magnitude.png", timing = Work() / "flat-timing.png";
   fs::remove(magnitude);
   fs::remove(timing);
   // ln f runs from 3.0 to 9.9 over the band, more than a full turn of the sine, so the curve
   // really covers the whole ±0.01 dB.
   lsg::PlotMagnitude(magnitude.string(), "Magnitude",
                      {Line("", 20, 20000, 400, [](double f) { return -10.0 + 0.01 * std::sin(std::log(f)); })});
   lsg::PlotTimingResiduals(timing.string(), "Timing", {Linear("", 1, 3, 3, [](double i) { return 1e-8 * (i - 2); })});
   // 0.02 dB of a 12.6 dB axis on 560 rows: under a row, plus the line's width.
   EXPECT_LE(RowsOfTheFirstCurve(Decode(magnitude)), 6);
   // The line and its circles (1.5 times the symbol size) on an axis of 0.22 samples.
   EXPECT_LE(RowsOfTheFirstCurve(Decode(timing)), 30);
   // The upper limit alone would also hold if no curve had been drawn.
   EXPECT_GT(RowsOfTheFirstCurve(Decode(timing)), 0);
}

// The expected step is the smallest of the 1-2-5 series that divides the span into no more than
// the given intervals: 10.5 / 10 = 1.05 goes up to 2, and 3050 / 10 = 305 to 500. A quotient that
// is itself in the series is kept, as 7e-9 / 7 is, so rounding must not push it to the next step.
TEST(PlotsTicks, StepsOfOneTwoOrFiveTimesAPowerOfTen)
{
   struct Case { double span; int intervals; double step; };
   for (const Case &c : {Case{10.0, 10, 1.0}, Case{10.5, 10, 2.0}, Case{0.22, 8, 0.05}, Case{3050.0, 10, 500.0},
                         Case{105.0, 10, 20.0}, Case{0.6, 4, 0.2}, Case{1.0, 1, 1.0}, Case{7e-9, 7, 1e-9}})
      EXPECT_NEAR(lsg::TickStep(c.span, c.intervals), c.step, 1e-12 * c.step) << c.span << " / " << c.intervals;
}

// The step sets the decimals, so -0.1 in steps of 0.05 reads -0.10. Values such as 1e-17 or -1e-13
// stand for a zero reached by adding up steps; they must print as zero, without a minus sign.
TEST(PlotsTicks, LabelsShowTheStepsDecimalsWithoutAFactor)
{
   struct Case { double value, step; const char *label; };
   for (const Case &c : {Case{0.05, 0.05, "0.05"}, Case{-0.1, 0.05, "-0.10"}, Case{1e-17, 0.05, "0.00"},
                         Case{-2000.0, 500.0, "-2000"}, Case{-1e-13, 20.0, "0"}, Case{-10.0, 2.0, "-10"},
                         Case{0.002, 0.002, "0.002"}})
      EXPECT_EQ(lsg::TickLabel(c.value, c.step), c.label) << c.value << " by " << c.step;
}

TEST(PlotsTicks, FrequencyTicksFromTwentyHertzToTwentyKilohertz)
{
   const std::vector<double> all = lsg::FrequencyTicksHz(20.0, 20000.0);
   // Both ends of the band are ticks themselves, so rounding in the calculation must not lose 20
   // or 20000.
   const std::vector<double> expected{20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000};
   ASSERT_EQ(all.size(), expected.size());
   for (size_t i = 0; i < all.size(); ++i)
      EXPECT_NEAR(all[i], expected[i], 1e-9 * expected[i]);
   std::vector<std::string> labels;
   for (double f : all)
      labels.push_back(lsg::FrequencyLabel(f));
   EXPECT_EQ(labels, (std::vector<std::string>{"20", "50", "100", "200", "500", "1k", "2k", "5k", "10k", "20k"}));
   // From 22 Hz the tick at 20 drops out and none takes its place at the edge. This comparison is
   // exact, unlike the one above.
   EXPECT_EQ(lsg::FrequencyTicksHz(22.0, 22000.0), (std::vector<double>{50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000}));
   EXPECT_EQ(lsg::FrequencyLabel(2500.0), "2.5k");
   // A logarithmic axis cannot start at 0, so the answer is an empty list.
   EXPECT_TRUE(lsg::FrequencyTicksHz(0.0, 100.0).empty());
}

// The rows are the panels divided by the columns, rounded up: 9 panels in 6 columns take 2 rows.
// No panels still give a grid of 1 by 1, so neither number is ever 0 in these cases.
TEST(PlotsDecays, GridOfAtMostFourColumnsUpToEightBandsAndSixBeyond)
{
   struct Case { int panels, columns, rows; };
   for (const Case &c : {Case{1, 1, 1}, Case{3, 3, 1}, Case{8, 4, 2}, Case{9, 6, 2}, Case{24, 6, 4}, Case{0, 1, 1}})
   {
      const lsg::PanelGrid g = lsg::DecayGrid(c.panels);
      EXPECT_EQ(g.columns, c.columns) << c.panels;
      EXPECT_EQ(g.rows, c.rows) << c.panels;
   }
}

}
