// A recording as plain samples: its rate and its channels, full scale 1.0. The simulator
// makes one, the measurement reads one from a file, and the analysis works on it.
#ifndef LSG_DSP_RECORDED_H
#define LSG_DSP_RECORDED_H

#include <vector>

namespace lsg
{
struct Recording
{
   int rateHz = 0;
   int integerBits = 0;   // bits of the integer samples it was stored as (16, 24, 32); 0 for floats
   std::vector<std::vector<float>> channels;   // [channel][frame], full scale 1.0
};

}  // namespace lsg

#endif
