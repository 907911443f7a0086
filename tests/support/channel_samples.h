// Reading a whole channel of the engine back, for the tests that compare its samples
// (engine, accuracy and dialog tests), after a successful Generate().
#ifndef LSG_TESTS_CHANNEL_SAMPLES_H
#define LSG_TESTS_CHANNEL_SAMPLES_H

#include "logswgen.h"

#include <cstddef>
#include <cstdint>
#include <vector>

// Every sample of channel `c`, through FillBlock as the effect reads them.
inline std::vector<float> ChannelSamples(LogSweepGenerator &g, int c)
{
   const int64_t len = g.ChannelLength(c);
   std::vector<float> out((std::size_t)len);
   g.FillBlock(out.data(), len, 0, c);
   return out;
}

#endif
