// The room-acoustic figures of impulse responses (ISO 3382-1 and -2): per band and
// broadband, EDT, T20, T30, C50, C80, D50, Ts, the decay range and the noise, each null
// with a flag where it cannot be measured honestly; and the average over several
// responses. lsg-room calls RoomFiguresOf once per response, then AverageRooms.
#ifndef LSG_ROOM_ROOMFIGURES_H
#define LSG_ROOM_ROOMFIGURES_H

#include "bands.h"
#include "decay.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace lsg
{

enum RoomParameter
{
   kEdt, kT20, kT30, kC50, kC80, kD50, kTs, kInr, kNoise, kCrossing, kCurvature, kRoomParameterCount
};

struct RoomParameterInfo
{
   const char *key;     // in the JSON report
   const char *label;   // in the table
   const char *unit;
};
extern const std::array<RoomParameterInfo, kRoomParameterCount> kRoomParameters;

struct RoomFlag
{
   std::string code;      // no_decay, edt_range, t20_range, t30_range, bt_product
   std::string message;   // one sentence
};

struct RoomFigures
{
   std::array<std::optional<double>, kRoomParameterCount> values;
   std::vector<RoomFlag> flags;
};

struct RoomBand
{
   Band band;
   RoomFigures figures;
};

struct RoomResponse
{
   std::string file;
   double rateHz = 0;
   int channel = 1;   // 1-based
   double originS = 0;   // the time origin in the file
   std::vector<RoomBand> bands;
   RoomFigures broadband;
};

// The decay range each decay time needs (the late line at the origin above the noise).
const double kEdtNeedsDb = 20.0, kT20NeedsDb = 35.0, kT30NeedsDb = 45.0;
// Below this product of bandwidth and decay time the band filter's own ringing shows.
const double kLeastBandwidthTimesDecay = 16.0;
const int kBandPassOrder = 3;

// The figures of one response: bands of `set` (those its rate holds), filtered forwards
// from the first sample, all read from the time origin of the unfiltered response.
RoomResponse RoomFiguresOf(const std::vector<double> &h, double rateHz, BandSet set);

// The figures of one band's (or the broadband) response, from sample `origin`.
// `bandwidthHz` 0: broadband (no B·T check).
RoomFigures FiguresOfBand(const std::vector<double> &h, std::size_t origin, double rateHz, double bandwidthHz);

// The decay of one band with the lines its decay times were read from (EDT, T20, T30 in
// that order; none where the figure is none), for the decay pictures.
struct BandDecay
{
   Band band;
   Decay decay;
   RoomFigures figures;
   std::array<std::optional<DecayLine>, 3> fits;
};
extern const std::array<RoomParameter, 3> kDecayTimeParameters;   // kEdt, kT20, kT30

// The decays of the bands RoomFiguresOf measures (the same filters and time origin);
// `originS` is set to the time origin in the response.
std::vector<BandDecay> BandDecaysOf(const std::vector<double> &h, double rateHz, BandSet set, double &originS);

struct Spread
{
   std::optional<double> mean, deviation;   // the standard deviation over the responses
   int count = 0;                           // responses with a value
};

struct RoomAverageBand
{
   Band band;
   std::array<Spread, kRoomParameterCount> values;
};

// ISO 3382-2's average over positions: each figure averaged over the responses that have
// it, with its spread; the single numbers: T30 and EDT over the 500 Hz and 1 kHz octaves,
// C80 over 500 Hz to 2 kHz (the bands whose centres lie within those octaves).
struct RoomAverage
{
   std::vector<RoomAverageBand> bands;
   std::array<Spread, kRoomParameterCount> broadband;
   std::optional<double> t30MidS, edtMidS, c80MusicDb;
};

RoomAverage AverageRooms(const std::vector<RoomResponse> &responses);

}  // namespace lsg

#endif
