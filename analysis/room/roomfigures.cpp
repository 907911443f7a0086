// See roomfigures.h.
#include "roomfigures.h"

#include "decay.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace lsg
{

// Turns an impulse response into room-acoustic figures per band and broadband, then averages them
// over responses. OnsetSample finds the time origin on the unfiltered response; each band is
// filtered, squared from that origin and handed to AnalyseDecay, and FiguresOfDecay reads the
// figures or leaves them null with a flag. BandDecaysOf takes the same path but also keeps the
// decay and its fitted lines. AverageRooms sums the figures by band label, finishes the means, and
// only then derives the single numbers. The rows below stand in the order of RoomParameter.
const std::array<RoomParameterInfo, kRoomParameterCount> kRoomParameters = {{
   {"edt_s", "EDT", "s"},
   {"t20_s", "T20", "s"},
   {"t30_s", "T30", "s"},
   {"c50_db", "C50", "dB"},
   {"c80_db", "C80", "dB"},
   {"d50", "D50", ""},
   {"ts_s", "Ts", "s"},
   {"inr_db", "INR", "dB"},
   {"noise_db", "noise", "dB"},
   {"crossing_s", "crossing", "s"},
   {"curvature_pct", "curvature", "%"},
}};

namespace
{
std::string Format(const char *pattern, double value)
{
   // snprintf cuts a longer text at 159 characters; each pattern must take exactly one double.
   char text[160];
   std::snprintf(text, sizeof text, pattern, value);
   return text;
}

struct DecayTimeRule
{
   RoomParameter parameter;
   const char *name, *code;
   double fromDb, toDb, needsDb;
};
// BandDecaysOf walks this table and kDecayTimeParameters with one index, so both must keep the
// same order. Each needed range is the depth of the fit's lower end plus 10 dB, e.g. 35 + 10 = 45
// for T30.
const DecayTimeRule kDecayTimes[] = {
   {kEdt, "EDT", "edt_range", 0.0, -10.0, kEdtNeedsDb},
   {kT20, "T20", "t20_range", -5.0, -25.0, kT20NeedsDb},
   {kT30, "T30", "t30_range", -5.0, -35.0, kT30NeedsDb},
};

// Bands whose centres lie within [lowHz, highHz] (the octaves a single number covers).
std::optional<double> MeanOverBands(const RoomAverage &average, RoomParameter p, double lowHz, double highHz)
{
   double sum = 0;
   int count = 0;
   for (const RoomAverageBand &b : average.bands)
   {
      if (b.band.centerHz < lowHz || b.band.centerHz > highHz)
         continue;
      // One band in the range without a mean voids the whole number, rather than letting it rest
      // on the remaining bands.
      if (!b.values[p].mean)
         return std::nullopt;
      sum += *b.values[p].mean;
      ++count;
   }
   if (count == 0)
      return std::nullopt;
   return sum / count;
}

void Accumulate(std::array<Spread, kRoomParameterCount> &spread, std::array<double, kRoomParameterCount> &squares,
                const RoomFigures &figures)
{
   for (int p = 0; p < kRoomParameterCount; ++p)
      if (const std::optional<double> &v = figures.values[p])
      {
         // Until Finish runs, `mean` holds the running sum, not a mean.
         spread[p].mean = spread[p].mean.value_or(0.0) + *v;
         squares[p] += *v * *v;
         ++spread[p].count;
      }
}

void Finish(std::array<Spread, kRoomParameterCount> &spread, const std::array<double, kRoomParameterCount> &squares)
{
   for (int p = 0; p < kRoomParameterCount; ++p)
   {
      Spread &s = spread[p];
      // With no values, mean and deviation stay null, and the division by zero is avoided.
      if (s.count == 0)
         continue;
      const double n = s.count, mean = *s.mean / n;
      s.mean = mean;
      // Sample deviation from the sums: values 1 and 2 give (5 − 2 × 1.5²) / 1 = 0.5, so about
      // 0.71. The max keeps a rounding error below zero out of the root when the values are nearly
      // equal.
      s.deviation = s.count > 1 ? std::sqrt(std::max(0.0, (squares[p] - n * mean * mean) / (n - 1))) : 0.0;
   }
}
}

namespace
{
Decay DecayOf(const std::vector<double> &h, std::size_t origin, double rateHz)
{
   std::vector<double> e;
   // The min stops the unsigned subtraction from wrapping when `origin` lies past the end.
   e.reserve(h.size() - std::min(origin, h.size()));
   for (std::size_t n = origin; n < h.size(); ++n)
      e.push_back(h[n] * h[n]);
   return AnalyseDecay(e, rateHz);
}

RoomFigures FiguresOfDecay(const Decay &d, double bandwidthHz)
{
   RoomFigures f;
   // Clarity, Definition and CentreTime read edc[0], which exists only for a found decay, so this
   // return must come first.
   if (!d.found)
   {
      f.flags.push_back({"no_decay", "no decay found: the level does not fall from its peak to 10 dB above the noise"});
      return f;
   }
   // The late line at the origin above the noise, but never above the response's own
   // peak: a decay that ends in a cliff (a response cut short) would extrapolate a late
   // line far above anything the response held.
   const double inr = std::min(d.late.interceptDb, d.peakDb) - d.noiseDb;
   f.values[kInr] = inr;
   f.values[kNoise] = d.noiseDb;
   f.values[kCrossing] = d.crossingS;
   f.values[kC50] = Clarity(d, 0.050);
   f.values[kC80] = Clarity(d, 0.080);
   f.values[kD50] = Definition(d, 0.050);
   f.values[kTs] = CentreTime(d);
   for (const DecayTimeRule &rule : kDecayTimes)
   {
      // With the late line at −20 dB, the peak at −25 dB and the noise at −65 dB, the range is 40
      // dB: EDT and T20 are tried, T30 is flagged.
      if (inr < rule.needsDb)
      {
         f.flags.push_back({rule.code, std::string(rule.name) + " needs " + Format("%.0f", rule.needsDb) +
                                           " dB of decay range, this band has " + Format("%.0f dB", inr)});
         continue;
      }
      f.values[rule.parameter] = DecayTime(d, rule.fromDb, rule.toDb);
      // Enough range does not ensure a value: the fit also fails when the curve meets the noise
      // before reaching `toDb`.
      if (!f.values[rule.parameter])
         f.flags.push_back({rule.code, std::string(rule.name) + " needs the decay curve to fall " +
                                           Format("%.0f dB", -rule.toDb) + " before it meets the noise"});
   }
   // T20 = 2.0 s and T30 = 2.2 s give 10 %; a straight decay gives 0.
   if (f.values[kT20] && f.values[kT30])
      f.values[kCurvature] = 100.0 * (*f.values[kT30] / *f.values[kT20] - 1.0);
   // The figure keeps its value and is only flagged. The 125 Hz octave is about 89 Hz wide, so an
   // EDT of 0.15 s gives 13.3, below 16.
   if (bandwidthHz > 0)
      for (const DecayTimeRule &rule : kDecayTimes)
         if (f.values[rule.parameter] && bandwidthHz * *f.values[rule.parameter] < kLeastBandwidthTimesDecay)
         {
            f.flags.push_back({"bt_product", std::string("B·T of ") + rule.name + " is " +
                                                 Format("%.1f", bandwidthHz * *f.values[rule.parameter]) +
                                                 ", below 16: the band is too narrow for so short a decay"});
            // One such flag per band is enough, raised by the first decay time that falls short.
            break;
         }
   return f;
}
}

const std::array<RoomParameter, 3> kDecayTimeParameters = {kEdt, kT20, kT30};

RoomFigures FiguresOfBand(const std::vector<double> &h, std::size_t origin, double rateHz, double bandwidthHz)
{
   return FiguresOfDecay(DecayOf(h, origin, rateHz), bandwidthHz);
}

std::vector<BandDecay> BandDecaysOf(const std::vector<double> &h, double rateHz, BandSet set, double &originS)
{
   std::vector<BandDecay> decays;
   // Found once, before filtering, so that all bands share one time zero.
   const std::size_t origin = OnsetSample(h);
   originS = static_cast<double>(origin) / rateHz;
   for (const Band &band : StandardBands(set, rateHz))
   {
      BandDecay b;
      b.band = band;
      b.decay = DecayOf(FilterForward(h, BandPassSections(band, rateHz, kBandPassOrder)), origin, rateHz);
      b.figures = FiguresOfDecay(b.decay, band.upperHz - band.lowerHz);
      for (std::size_t k = 0; k < kDecayTimeParameters.size(); ++k)
      {
         const DecayTimeRule &rule = kDecayTimes[k];
         if (b.figures.values[rule.parameter])
            b.fits[k] = DecayFit(b.decay, rule.fromDb, rule.toDb);
      }
      decays.push_back(std::move(b));
   }
   return decays;
}

RoomResponse RoomFiguresOf(const std::vector<double> &h, double rateHz, BandSet set)
{
   RoomResponse r;
   r.rateHz = rateHz;
   const std::size_t origin = OnsetSample(h);
   r.originS = static_cast<double>(origin) / rateHz;
   for (const Band &band : StandardBands(set, rateHz))
   {
      const std::vector<double> filtered = FilterForward(h, BandPassSections(band, rateHz, kBandPassOrder));
      r.bands.push_back({band, FiguresOfBand(filtered, origin, rateHz, band.upperHz - band.lowerHz)});
   }
   r.broadband = FiguresOfBand(h, origin, rateHz, 0.0);
   return r;
}

RoomAverage AverageRooms(const std::vector<RoomResponse> &responses)
{
   RoomAverage a;
   // Runs parallel to a.bands: entry i holds the sums of squares of band i, so both grow together.
   std::vector<std::array<double, kRoomParameterCount>> squares;
   for (const RoomResponse &r : responses)
      for (const RoomBand &b : r.bands)
      {
         std::size_t i = 0;
         // Matching by label rather than position lets responses with different sets of bands be
         // averaged together.
         while (i < a.bands.size() && a.bands[i].band.label != b.band.label)
            ++i;
         if (i == a.bands.size())
         {
            a.bands.push_back({b.band, {}});
            squares.push_back({});
         }
         Accumulate(a.bands[i].values, squares[i], b.figures);
      }
   // Finish runs once per band after all responses are summed; a second run would divide the mean
   // again.
   for (std::size_t i = 0; i < a.bands.size(); ++i)
      Finish(a.bands[i].values, squares[i]);
   std::array<double, kRoomParameterCount> broadSquares{};
   for (const RoomResponse &r : responses)
      Accumulate(a.broadband, broadSquares, r.broadband);
   Finish(a.broadband, broadSquares);
   // The octaves' edges: 500 Hz and 1 kHz span 355-1413 Hz, 500 Hz to 2 kHz 355-2818 Hz.
   const double g = std::pow(10.0, 0.3);
   // For third octaves the first range takes the six bands from 400 Hz to 1.25 kHz, the second the
   // nine up to 2.5 kHz.
   const double lo500 = 1000.0 / g / std::sqrt(g), hi1k = 1000.0 * std::sqrt(g), hi2k = 1000.0 * g * std::sqrt(g);
   a.t30MidS = MeanOverBands(a, kT30, lo500, hi1k);
   a.edtMidS = MeanOverBands(a, kEdt, lo500, hi1k);
   a.c80MusicDb = MeanOverBands(a, kC80, lo500, hi2k);
   return a;
}

}  // namespace lsg
