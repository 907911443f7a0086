// The frequency bands of room-acoustic parameters: octave or third-octave bands with the
// exact base-ten centres and edges, and the band-pass filter each band's response goes
// through. The room analysis (roomfigures.h) calls these once per response and band.
#ifndef LSG_ROOM_BANDS_H
#define LSG_ROOM_BANDS_H

#include <complex>
#include <string>
#include <vector>

namespace lsg
{

enum class BandSet
{
   Octave,   // 63 Hz to 8 kHz
   Third     // 50 Hz to 10 kHz
};

struct Band
{
   std::string label;   // the nominal centre, e.g. "63", "1k", "3.15k"
   double centerHz = 0, lowerHz = 0, upperHz = 0;
};

// "octave" or "third", as the programs' --bands takes them; false for any other text.
bool ParseBandSet(const std::string &text, BandSet &set);

// The bands of `set` whose upper edge lies at or below 0.45 × rateHz (above, the band-pass
// would be squeezed against the Nyquist frequency). Exact centres, base ten:
//   G = 10^(3/10),  fm = 1000 Hz × G^(x/b),  edges fm × G^(±1/(2b)),
// b = 1 for octaves and 3 for thirds, x an integer (IEC 61260-1:2014, 5.2-5.4).
std::vector<Band> StandardBands(BandSet set, double rateHz);

// One second-order section: (b0 + b1 z^-1 + b2 z^-2) / (1 + a1 z^-1 + a2 z^-2).
struct Section
{
   double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
};

// The band-pass of `band` at `rateHz`: an analog Butterworth band-pass of `order` (2 × order
// poles) on the band's edges prewarped, Ω = 2 fs tan(π f / fs), through the bilinear
// transform, as `order` sections. Its magnitude is exactly
//   |H(f)|² = 1 / (1 + ((Ω² − Ω0²) / (Ω B))^(2 order)),  Ω0² = Ω_lower Ω_upper,
//   B = Ω_upper − Ω_lower,
// 1 at the centre and −3.01 dB at both edges. Order 3 meets the class-1 attenuation limits
// of IEC 61260-1 for octave and third-octave bands.
std::vector<Section> BandPassSections(const Band &band, double rateHz, int order = 3);

// The sections' response at `hz`.
std::complex<double> SectionsResponse(const std::vector<Section> &sections, double hz, double rateHz);

// Runs x through the sections forwards only (causal): a zero-phase filter would move part
// of the direct sound before its arrival and bias the early-to-late energy ratios.
std::vector<double> FilterForward(const std::vector<double> &x, const std::vector<Section> &sections);

}  // namespace lsg

#endif
