// The room figures in the analysis: a measured room whose response decays by a known
// rate gives that decay time for every response and average, and none without asking.
#include "analysis_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace lsg;
using namespace analysis_test;

namespace
{
// A response of energy e^{−kt} at every sample (random signs), falling 60 dB in t60.
std::vector<double> DecayingResponse(double t60, double lengthS, double rateHz)
{
   std::mt19937 random(5);
   const double k = 6.0 * std::log(10.0) / t60;
   std::vector<double> h(static_cast<std::size_t>(lengthS * rateHz));
   for (std::size_t n = 0; n < h.size(); ++n)
      h[n] = 0.3 * ((random() & 1) ? 1.0 : -1.0) * std::exp(-0.5 * k * static_cast<double>(n) / rateHz);
   return h;
}
}

TEST(AnalysisRoomFigures, EveryResponseAndAverageGetsTheRoomsDecayTime)
{
   SetParams p;
   p.silenceS = 1.5;
   p.repetitions = 2;
   const Set set = MakeSet(p);
   lsg::System system = IdentitySystem(1, 1);
   const double t60 = 0.6;
   system.responses = {{DecayingResponse(t60, 1.2, p.rateHz)}};
   AnalysisOptions options;
   EXPECT_FALSE(Measured(set, system, options).irs.at(0).room);
   options.roomBands = BandSet::Octave;
   const AnalysisResult r = Measured(set, system, options);
   ASSERT_EQ(r.irs.size(), 2u);
   ASSERT_EQ(r.averages.size(), 1u);
   std::vector<const RoomResponse *> rooms = {&*r.irs[0].room, &*r.irs[1].room, &*r.averages[0].room};
   for (const RoomResponse *room : rooms)
   {
      for (const RoomParameter q : {kEdt, kT20, kT30})
      {
         ASSERT_TRUE(room->broadband.values[q]) << kRoomParameters[q].key;
         EXPECT_NEAR(*room->broadband.values[q], t60, 0.05 * t60) << kRoomParameters[q].key;
      }
      ASSERT_EQ(room->bands.size(), 8u);
      for (const RoomBand &b : room->bands)
      {
         if (b.band.lowerHz < 2 * p.f1Hz || b.band.upperHz > p.f2Hz / 2)
            continue;   // the band edges of the sweep shape the lowest and highest octaves
         ASSERT_TRUE(b.figures.values[kT30]) << b.band.label;
         EXPECT_NEAR(*b.figures.values[kT30], t60, 0.05 * t60) << b.band.label;
      }
   }
}
