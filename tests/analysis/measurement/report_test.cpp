// report.json as lsg-analyze writes it: a value that is not a finite number (a level of
// silence, a timing that could not be fitted) is written as null, never as a number or
// as a word no JSON reader takes, and every finite value is kept as it was.
#include "report.h"

#include "work_folder.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>
#include <limits>
#include <string>

using namespace lsg;
using nlohmann::json;

namespace
{
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// One response with a harmonic, one average, two pulses: each field that holds a
// double either finite or not, as `bad` says.
AnalysisResult Result(double bad)
{
   AnalysisResult r;
   r.rateHz = 48000;
   r.startHz = 20;
   r.endHz = 20000;
   r.latencySamples = bad;
   r.driftPpm = -bad;
   r.irSamples = 4;
   r.pulses = {{1, bad, 0.25}, {2, 96000.5, -bad}};
   IrResult ir;
   ir.channel = ir.cycle = ir.mic = 1;
   ir.levelDb = -bad;
   ir.peakToNoiseDb = bad;
   ir.ir = {1, 0, 0, 0};
   HarmonicResult h;
   h.order = 2;
   h.ir = {0.5f, 0, 0, 0};
   h.freqHz = {100, bad};
   h.levelDb = {-bad, -40};
   ir.harmonics.push_back(h);
   r.irs.push_back(ir);
   AverageResult a;
   a.channel = a.mic = 1;
   a.levelDb = -6;
   a.cycles = {1};
   a.ir = {1, 0, 0, 0};
   a.spreadDb = bad;
   r.averages.push_back(a);
   return r;
}

using ReportFile = WorkFolderTest;

TEST_F(ReportFile, NonFiniteValuesAreNullAndFiniteOnesKept)
{
   for (double bad : {kNaN, kInf, -kInf, 3.5})
   {
      SCOPED_TRACE(testing::Message() << "value " << bad);
      const std::filesystem::path result = dir / "result";
      std::filesystem::remove_all(result);
      {
         // As lsg-analyze writes it: into the folder's sibling, then swapped in.
         OutputFolder folder(result.string(), IsEarlierAnalysis);
         std::string error, warning;
         ASSERT_TRUE(folder.Open(error)) << error;
         WriteResults(Result(bad), folder, {});
         ASSERT_TRUE(folder.Commit(error, warning)) << error;
      }
      std::ifstream in(result / "report.json");
      ASSERT_TRUE(in) << "no report.json";
      const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      // Strict JSON: NaN, Infinity and the like do not parse.
      json report;
      ASSERT_NO_THROW(report = json::parse(text)) << text;
      for (const char *word : {"nan", "NaN", "inf", "Inf"})
         EXPECT_EQ(text.find(word), std::string::npos) << word << " in\n" << text;

      // Each place, with what a finite `bad` must give there.
      const bool finite = std::isfinite(bad);
      const json &ir = report.at("irs").at(0), &harmonic = ir.at("harmonics").at(0);
      const std::vector<std::pair<const json *, double>> places = {
         {&report.at("latency_samples"), bad},
         {&report.at("drift_ppm"), -bad},
         {&report.at("pulses").at(0).at("start_sample"), bad},
         {&report.at("pulses").at(1).at("residual_samples"), -bad},
         {&ir.at("level_db"), -bad},
         {&ir.at("peak_to_noise_db"), bad},
         {&harmonic.at("freq_hz").at(1), bad},
         {&harmonic.at("level_db").at(0), -bad},
         {&report.at("averages").at(0).at("spread_db"), bad},
      };
      for (std::size_t i = 0; i < places.size(); ++i)
      {
         if (finite)
         {
            EXPECT_EQ(*places[i].first, json(places[i].second)) << "place " << i;
         }
         else
         {
            EXPECT_TRUE(places[i].first->is_null()) << "place " << i << ": " << *places[i].first;
         }
      }
      // The finite values beside them are numbers still.
      EXPECT_EQ(report.at("pulses").at(0).at("residual_samples"), json(0.25));
      EXPECT_EQ(report.at("pulses").at(1).at("start_sample"), json(96000.5));
      EXPECT_EQ(harmonic.at("freq_hz").at(0), json(100.0));
      EXPECT_EQ(harmonic.at("level_db").at(1), json(-40.0));
      EXPECT_EQ(report.at("averages").at(0).at("level_db"), json(-6.0));
   }
}
}
