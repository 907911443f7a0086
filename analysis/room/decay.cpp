// See decay.h.
#include "decay.h"

#include <algorithm>
#include <functional>
#include <cmath>
#include <numeric>

namespace lsg
{

namespace
{
const double kLn10 = 2.302585092994046;
const double kOnsetBelowPeakDb = 20.0;
const double kFirstIntervalS = 0.010;
const double kNoiseTailFraction = 0.1;
// The first line runs from the peak to this far above the noise.
const double kFirstLineAboveNoiseDb = 10.0;
const int kIntervalsPer10Db = 5;
// The noise is taken from where the line lies this far below it.
const double kNoiseAfterCrossingDb = 10.0;
// The late line spans this range above the noise.
const double kLateLineLowDb = 5.0, kLateLineHighDb = 25.0;
const int kMaxIterations = 5;

double Db(double e)
{
   return 10.0 * std::log10(std::max(e, 1e-300));
}

double MeanOf(const std::vector<double> &e, std::size_t from, std::size_t to)
{
   if (to <= from)
      return 0.0;
   return std::accumulate(e.begin() + static_cast<std::ptrdiff_t>(from), e.begin() + static_cast<std::ptrdiff_t>(to), 0.0) /
          static_cast<double>(to - from);
}

struct Interval
{
   double tS, levelDb;
};

std::vector<Interval> IntervalLevels(const std::vector<double> &e, std::size_t length, double rateHz)
{
   std::vector<Interval> levels;
   for (std::size_t from = 0; from + length <= e.size(); from += length)
      levels.push_back({(static_cast<double>(from) + 0.5 * static_cast<double>(length)) / rateHz, Db(MeanOf(e, from, from + length))});
   return levels;
}

// Least squares through (t, level) points; false with fewer than two distinct times.
bool FitLine(const std::vector<Interval> &points, DecayLine &line)
{
   if (points.size() < 2)
      return false;
   double st = 0, sl = 0;
   for (const Interval &p : points)
      st += p.tS, sl += p.levelDb;
   const double n = static_cast<double>(points.size()), mt = st / n, ml = sl / n;
   double stt = 0, stl = 0;
   for (const Interval &p : points)
      stt += (p.tS - mt) * (p.tS - mt), stl += (p.tS - mt) * (p.levelDb - ml);
   if (!(stt > 0))
      return false;
   line.slopeDbPerS = stl / stt;
   line.interceptDb = ml - line.slopeDbPerS * mt;
   return true;
}

// The intervals from the loudest one down to the first below `floorDb`, those above `topDb`
// left out.
std::vector<Interval> DecayStretch(const std::vector<Interval> &levels, double floorDb, double topDb)
{
   std::vector<Interval> stretch;
   const auto peak = std::max_element(levels.begin(), levels.end(),
                                      [](const Interval &a, const Interval &b) { return a.levelDb < b.levelDb; });
   for (auto it = peak; it != levels.end() && it->levelDb > floorDb; ++it)
      if (it->levelDb <= topDb)
         stretch.push_back(*it);
   return stretch;
}

double Crossing(const DecayLine &line, double noiseDb, double lengthS)
{
   return std::clamp((noiseDb - line.interceptDb) / line.slopeDbPerS, 0.0, lengthS);
}
}

std::size_t OnsetSample(const std::vector<double> &h)
{
   double peak = 0;
   for (double v : h)
      peak = std::max(peak, v * v);
   const double threshold = peak * std::pow(10.0, -kOnsetBelowPeakDb / 10.0);
   for (std::size_t n = 0; n < h.size(); ++n)
      if (h[n] * h[n] >= threshold && peak > 0)
         return n;
   return 0;
}

double Decay::TailEnergy(double fromS) const
{
   const double k = -late.slopeDbPerS * kLn10 / 10.0;
   return rateHz * std::pow(10.0, late.At(fromS) / 10.0) / k;
}

double Decay::EnergyAfter(double tS) const
{
   const double n = tS * rateHz;
   if (n < static_cast<double>(edc.size()))
      return edc[static_cast<std::size_t>(std::max(0.0, n))];
   return TailEnergy(tS);
}

Decay AnalyseDecay(const std::vector<double> &e, double rateHz)
{
   Decay d;
   d.rateHz = rateHz;
   const std::size_t n = e.size();
   const double lengthS = static_cast<double>(n) / rateHz;
   const std::size_t tail = std::max<std::size_t>(1, static_cast<std::size_t>(kNoiseTailFraction * static_cast<double>(n)));
   double noiseDb = Db(MeanOf(e, n - std::min(tail, n), n));
   std::size_t interval = std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(kFirstIntervalS * rateHz)));
   DecayLine line;
   const std::vector<Interval> first = IntervalLevels(e, interval, rateHz);
   if (first.empty())
      return d;
   d.peakDb = std::max_element(first.begin(), first.end(), [](const Interval &a, const Interval &b) {
                 return a.levelDb < b.levelDb;
              })->levelDb;
   if (!FitLine(DecayStretch(first, noiseDb + kFirstLineAboveNoiseDb, 1e300), line) ||
       !(line.slopeDbPerS < 0))
      return d;
   double crossingS = Crossing(line, noiseDb, lengthS);
   for (int i = 0; i < kMaxIterations; ++i)
   {
      // Five intervals per 10 dB of the line, but none shorter than the first: the direct
      // sound steepens the first line, and intervals of a few samples of noise scatter by
      // more than the range they are meant to resolve.
      const double intervalS = std::max(kFirstIntervalS, 10.0 / -line.slopeDbPerS / kIntervalsPer10Db);
      interval = std::max<std::size_t>(1, static_cast<std::size_t>(std::lround(intervalS * rateHz)));
      const double noiseFromS = std::min(crossingS + kNoiseAfterCrossingDb / -line.slopeDbPerS, (1.0 - kNoiseTailFraction) * lengthS);
      noiseDb = Db(MeanOf(e, static_cast<std::size_t>(noiseFromS * rateHz), n));
      DecayLine next;
      if (!FitLine(DecayStretch(IntervalLevels(e, interval, rateHz), noiseDb + kLateLineLowDb, noiseDb + kLateLineHighDb), next) ||
          !(next.slopeDbPerS < 0))
         break;
      line = next;
      const double moved = std::abs(Crossing(line, noiseDb, lengthS) - crossingS);
      crossingS = Crossing(line, noiseDb, lengthS);
      if (moved < intervalS)
         break;
   }
   d.found = true;
   d.noiseDb = noiseDb;
   d.late = line;
   d.crossingS = crossingS;
   const std::size_t nc = std::min(n, static_cast<std::size_t>(crossingS * rateHz));
   d.energy.assign(e.begin(), e.begin() + static_cast<std::ptrdiff_t>(nc));
   d.edc.resize(nc);
   double sum = d.TailEnergy(static_cast<double>(nc) / rateHz);
   for (std::size_t m = nc; m-- > 0;)
      d.edc[m] = (sum += e[m]);
   if (d.edc.empty() || !(d.edc[0] > 0))
   {
      d.found = false;
      return d;
   }
   d.edcDb.resize(nc);
   for (std::size_t m = 0; m < nc; ++m)
      d.edcDb[m] = Db(d.edc[m] / d.edc[0]);
   return d;
}

std::optional<double> DecayTime(const Decay &decay, double fromDb, double toDb)
{
   const std::optional<DecayLine> line = DecayFit(decay, fromDb, toDb);
   if (!line)
      return std::nullopt;
   return -60.0 / line->slopeDbPerS;
}

std::optional<DecayLine> DecayFit(const Decay &decay, double fromDb, double toDb)
{
   if (!decay.found)
      return std::nullopt;
   // The curve falls monotonically: the first point at or below `fromDb` and the first
   // below `toDb` by bisection.
   const auto first = static_cast<std::size_t>(
      std::lower_bound(decay.edcDb.begin(), decay.edcDb.end(), fromDb, std::greater<double>()) - decay.edcDb.begin());
   const auto end = static_cast<std::size_t>(
      std::lower_bound(decay.edcDb.begin(), decay.edcDb.end(), toDb, std::greater_equal<double>()) - decay.edcDb.begin());
   if (end >= decay.edcDb.size())
      return std::nullopt;   // the curve does not reach `toDb` before the crossing
   // Least squares through (m / fs, L_m), m in [first, end).
   double st = 0, sl = 0;
   for (std::size_t m = first; m < end; ++m)
      st += static_cast<double>(m), sl += decay.edcDb[m];
   const double n = static_cast<double>(end - first);
   if (n < 2)
      return std::nullopt;
   const double mt = st / n, ml = sl / n;
   double stt = 0, stl = 0;
   for (std::size_t m = first; m < end; ++m)
   {
      const double dt = static_cast<double>(m) - mt;
      stt += dt * dt, stl += dt * (decay.edcDb[m] - ml);
   }
   const double slopeDbPerS = stl / stt * decay.rateHz;
   if (!(slopeDbPerS < 0))
      return std::nullopt;
   // Through the mean point (mt / fs, ml).
   return DecayLine{ml - slopeDbPerS * mt / decay.rateHz, slopeDbPerS};
}

double Clarity(const Decay &decay, double splitS)
{
   const double late = decay.EnergyAfter(splitS);
   return 10.0 * std::log10((decay.edc[0] - late) / late);
}

double Definition(const Decay &decay, double splitS)
{
   return (decay.edc[0] - decay.EnergyAfter(splitS)) / decay.edc[0];
}

double CentreTime(const Decay &decay)
{
   double moment = 0;
   for (std::size_t m = 0; m < decay.energy.size(); ++m)
      moment += static_cast<double>(m) / decay.rateHz * decay.energy[m];
   const double tc = static_cast<double>(decay.energy.size()) / decay.rateHz;
   const double k = -decay.late.slopeDbPerS * kLn10 / 10.0;
   moment += decay.TailEnergy(tc) * (tc + 1.0 / k);   // A e^{−k tc}/k × (tc + 1/k)
   return moment / decay.edc[0];
}

}  // namespace lsg
