// Quadruple precision (113-bit, libquadmath) for the signal model, for the accuracy
// tests: long double's 64-bit phase error of ~1e-14 rad at 1e5 rad would hide what they
// check near zero crossings. Link quadmath.
#ifndef LSG_TESTS_SIGNAL_MODEL_QUAD_H
#define LSG_TESTS_SIGNAL_MODEL_QUAD_H

#include "signal_model.h"

extern "C" {
#include <quadmath.h>
}

namespace model
{
using quad = __float128;

template <>
struct Maths<quad>
{
   static quad Pi() { return M_PIq; }
   static quad Sin(quad x) { return sinq(x); }
   static quad Cos(quad x) { return cosq(x); }
   static quad Exp(quad x) { return expq(x); }
   static quad Log(quad x) { return logq(x); }
   static quad Log2(quad x) { return log2q(x); }
   static quad Exp2(quad x) { return exp2q(x); }
   static quad Pow(quad x, quad y) { return powq(x, y); }
   static quad Sqrt(quad x) { return sqrtq(x); }
};
} // namespace model

#endif
