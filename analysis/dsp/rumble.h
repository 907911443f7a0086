// The steady low-frequency lines (rumble) a recording already holds at its first sample:
// found over its first seconds and taken out of the whole recording before its high-pass.
// The conditioning stage runs it on every microphone, the onset search on its copy.
#ifndef LSG_DSP_RUMBLE_H
#define LSG_DSP_RUMBLE_H

#include <cstdint>
#include <vector>

namespace lsg
{
// cosine × cos(2π hz m / rate) + sine × sin(2π hz m / rate), m the sample (0: the first).
struct Sinusoid
{
   double hz = 0, cosine = 0, sine = 0;
};

// The lines of x up to `belowHz` over its first `stretchSamples` (at most kMaxRumbleLines):
// the peaks of a Blackman-Harris windowed spectrum (sidelobes −92 dB) that stand
// kRumbleProminenceDb above the median of the band, apart from DC's main lobe; each
// frequency refined to the maximum of the windowed transform, then all of them with a
// constant fitted by least squares weighted by the same window over the stretch, phases
// against sample 0. A line is kept only when its amplitudes fitted over either half of
// the stretch agree within kRumbleSteadyDb: a steady rumble, not the low skirt of a
// sweep that begins there. None in a stretch of fewer than four periods of belowHz.
std::vector<Sinusoid> FindRumbleLines(const std::vector<float> &x, double rateHz, double belowHz,
                                      int64_t stretchSamples);
constexpr int kMaxRumbleLines = 4;
constexpr double kRumbleProminenceDb = 20.0;
constexpr double kRumbleSteadyDb = 1.0;

// Takes the lines at the frequencies `hz` out of x: fitted (as FindRumbleLines fits them)
// in blocks of `blockSamples` that overlap by half, each fit faded out as the next fades
// in (raised cosines that sum to 1), so that a rumble that changes slowly in amplitude
// or phase is followed. The fits run on `threads` threads; the result does not depend on
// their number.
void RemoveRumbleLines(std::vector<float> &x, const std::vector<double> &hz, double rateHz, int64_t blockSamples,
                       int threads = 1);

// HighPass (highpass.h, at `cornerHz`) of a recording that may begin in the middle of a
// steady rumble: its lines up to twice the corner over the first kRumbleStretchS seconds
// are taken out first (RemoveRumbleLines, in blocks as long), so that their switch-on
// at the first sample leaves nothing for the high-pass to ring with, and the late
// silences hold only the noise. Without such lines, HighPass alone. Gives the lines.
std::vector<Sinusoid> HighPassRecording(std::vector<float> &x, double rateHz, double cornerHz, int threads = 1);
constexpr double kRumbleStretchS = 4.0;
constexpr double kRumbleBandOverCorner = 2.0;

}  // namespace lsg

#endif
