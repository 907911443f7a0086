// The one error type of the signal-processing pieces: a sentence that names the rule
// and the value, thrown where a piece is asked for what it cannot do (the resampler's
// refusal). The analysis lets it reach the user as it is.
#ifndef LSG_DSP_ERROR_H
#define LSG_DSP_ERROR_H

#include <stdexcept>

namespace lsg
{
struct DspError : std::runtime_error
{
   using std::runtime_error::runtime_error;
};

}  // namespace lsg

#endif
