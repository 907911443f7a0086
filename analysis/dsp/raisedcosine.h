// π and the raised-cosine rise that the analysis's windows, fades and band edges share,
// in one place: the dsp pieces, the measurement's windows and the room's bands include
// it wherever they shape a window.
#ifndef LSG_DSP_RAISEDCOSINE_H
#define LSG_DSP_RAISEDCOSINE_H

#include <cmath>

namespace lsg
{
constexpr double kPi = 3.14159265358979323846;

// The raised cosine from 0 at x ≤ 0 to 1 at x ≥ 1: (1 − cos πx) / 2.
inline double RaisedCosine(double x)
{
   return x <= 0 ? 0.0 : x >= 1 ? 1.0 : 0.5 - 0.5 * std::cos(kPi * x);
}

}  // namespace lsg

#endif
