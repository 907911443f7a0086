// The steady low-frequency lines (rumble) a recording already holds at its first sample,
// found as sinusoids over its first seconds. The conditioning stage and the onset search
// high-pass each microphone with them as the past the recording did not capture.
#ifndef LSG_DSP_RUMBLE_H
#define LSG_DSP_RUMBLE_H

#include "highpass.h"

#include <cstdint>
#include <vector>

namespace lsg
{
// The lines of x up to `belowHz` over its first `stretchSamples` (at most kMaxRumbleLines):
// the peaks of a Blackman-Harris windowed spectrum (sidelobes −92 dB) that stand
// kRumbleProminenceDb above the median of the band, apart from DC's main lobe; each
// frequency refined to the maximum of the windowed transform, then all of them with a
// constant fitted by least squares weighted by the same window over the stretch, phases
// against sample 0. A line is
// kept only when its amplitudes fitted over either half of the stretch agree within
// kRumbleSteadyDb: a steady rumble, not the low skirt of a sweep that begins there.
std::vector<Sinusoid> FindRumbleLines(const std::vector<float> &x, double rateHz, double belowHz,
                                      int64_t stretchSamples);
constexpr int kMaxRumbleLines = 4;
constexpr double kRumbleProminenceDb = 20.0;
constexpr double kRumbleSteadyDb = 1.0;

// HighPass (at `cornerHz`) of a recording that may begin in the middle of a steady
// rumble: its lines up to twice the corner over the first kRumbleStretchS seconds (or the
// whole recording) are the past the cascade starts from, so that their switch-on at the
// first sample leaves no transient (the responses are as with a long lead-in before the
// signal). Without such lines, HighPass as it is.
void HighPassRecording(std::vector<float> &x, double rateHz, double cornerHz, int threads = 1);
constexpr double kRumbleStretchS = 4.0;
constexpr double kRumbleBandOverCorner = 2.0;

}  // namespace lsg

#endif
