// The plot helpers: each draws a PNG of the asked size that decodes and holds more than
// the background, and refuses data it cannot draw with a reason, writing nothing.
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

fs::path Work()
{
   const fs::path dir = fs::path(LSG_TEST_WORK_DIR) / "plots";
   fs::create_directories(dir);
   return dir;
}

uint32_t BigEndian(const std::vector<unsigned char> &b, size_t at)
{
   return (uint32_t(b[at]) << 24) | (uint32_t(b[at + 1]) << 16) | (uint32_t(b[at + 2]) << 8) | uint32_t(b[at + 3]);
}

// Checks the PNG signature, the IHDR chunk's size and the IEND chunk at the end.
void ExpectPng(const fs::path &path, int width, int height)
{
   std::ifstream in(path, std::ios::binary);
   const std::vector<unsigned char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
   ASSERT_GT(b.size(), 45u) << path;
   const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
   EXPECT_TRUE(std::equal(signature, signature + 8, b.begin())) << path;
   EXPECT_EQ(std::string(b.begin() + 12, b.begin() + 16), "IHDR");
   EXPECT_EQ(BigEndian(b, 16), static_cast<uint32_t>(width));
   EXPECT_EQ(BigEndian(b, 20), static_cast<uint32_t>(height));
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

using Draw = std::function<void(const std::string &path, PictureSize size)>;

struct Picture
{
   const char *name;
   Draw draw;
};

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
};

class Plots : public ::testing::TestWithParam<Picture>
{
};

TEST_P(Plots, WriteAPngOfTheAskedSize)
{
   for (PictureSize size : {PictureSize{}, PictureSize{640, 480}, PictureSize{333, 1001}})
   {
      const fs::path path = Work() / (std::string(GetParam().name) + std::to_string(size.widthPx) + ".png");
      fs::remove(path);
      GetParam().draw(path.string(), size);
      ExpectPng(path, size.widthPx, size.heightPx);
   }
}

INSTANTIATE_TEST_SUITE_P(EachPicture, Plots, ::testing::ValuesIn(kPictures),
                         [](const ::testing::TestParamInfo<Picture> &info) { return std::string(info.param.name); });

struct BadPlot
{
   const char *name;
   std::function<void(const std::string &path)> draw;
   const char *reason;
};

Series Points(std::vector<double> x, std::vector<double> y, const std::string &label = "curve")
{
   return Series{label, std::move(x), std::move(y)};
}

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
};

class PlotsRefuse : public ::testing::TestWithParam<BadPlot>
{
};

TEST_P(PlotsRefuse, WithAReasonAndNoFile)
{
   const fs::path path = Work() / (std::string("bad-") + GetParam().name + ".png");
   fs::remove(path);
   try
   {
      GetParam().draw(path.string());
      FAIL() << "drawn";
   }
   catch (const lsg::PlotError &e)
   {
      EXPECT_NE(std::string(e.what()).find(GetParam().reason), std::string::npos) << e.what();
   }
   EXPECT_FALSE(fs::exists(path));
}

INSTANTIATE_TEST_SUITE_P(BadInput, PlotsRefuse, ::testing::ValuesIn(kBadPlots),
                         [](const ::testing::TestParamInfo<BadPlot> &info) { return std::string(info.param.name); });

// The picture goes to a new file only: a link (or a file) already at its name is left
// as it is, not written through.
TEST(PlotsRefuseTheFile, WhenALinkIsAtItsName)
{
   const fs::path victim = Work() / "victim.txt", path = Work() / "linked.png";
   fs::remove(path);
   std::ofstream(victim) << "keep me\n";
   fs::create_symlink(victim, path);
   EXPECT_THROW(lsg::PlotMagnitude(path.string(), "M", {Points({10, 20}, {0, 0})}), lsg::PlotError);
   std::ifstream in(victim);
   std::string text;
   std::getline(in, text);
   EXPECT_EQ(text, "keep me");
   fs::remove(path);
}

TEST(PlotsRefuseTheFile, WhenItsFolderIsMissing)
{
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

}
