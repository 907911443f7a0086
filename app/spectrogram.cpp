// The spectrogram: short-time spectra through the FFT layer, panels drawn with PLplot; see
// spectrogram.h.
#include "spectrogram.h"

#include "output.h"
#include "picture.h"
#include "track.h"

#include "fft.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>

#if LSG_PLOTS
#include <plplot.h>
#include <wx/image.h>
#endif

namespace
{
const double kPi = 3.14159265358979323846;
const int kMinFrameSamples = 256;

const int kPictureWidthPx = 1200;
const int kTextPx = 12;
const int kBarWidthPx = 30, kBarGapPx = 24;

#if LSG_PLOTS
const int kSpectrogramColumns = 1000;
const int kSpectrogramRows = 400;
const double kLowestHz = 10.0;
const double kLevelStepDb = 20.0;   // colour bar ticks

// Frequency axis labels: the axis runs in log10(f); show f in Hz, thousands as "k".
void FrequencyLabel(PLINT axis, PLFLT value, char *label, PLINT length, PLPointer)
{
   if (axis != PL_Y_AXIS)
   {
      std::snprintf(label, static_cast<std::size_t>(length), "%g", value);
      return;
   }
   const double hz = std::pow(10.0, value);
   if (hz >= 1000)
      std::snprintf(label, static_cast<std::size_t>(length), "%gk", std::round(hz / 100) / 10);
   else
      std::snprintf(label, static_cast<std::size_t>(length), "%g", std::round(hz));
}

const char kDevice[] = "memcairo";

// Whether PLplot will find its cairo memory device: without it plinit asks on the terminal
// for another device and ends the process (and with no driver at all even the device
// list does). PLplot reads the driver folder from PLPLOT_DRV_DIR or else the one it was
// built with, and learns each driver's devices from its .driver_info file, a line
// "device:description:..." a device.
bool HasCairoDevice()
{
   const char *folder = std::getenv("PLPLOT_DRV_DIR");
   std::ifstream info(std::string(folder ? folder : LSG_PLPLOT_DRIVER_DIR) + "/cairo.driver_info");
   const std::string prefix = std::string(kDevice) + ":";
   for (std::string line; std::getline(info, line);)
      if (line.compare(0, prefix.size(), prefix) == 0)
         return true;
   return false;
}

// Dark for the floor, through blue, red and orange to pale yellow at full scale.
void SetLevelColours()
{
   const PLFLT position[] = {0.0, 0.25, 0.5, 0.75, 1.0};
   const PLFLT red[] = {0.0, 0.15, 0.75, 1.0, 1.0};
   const PLFLT green[] = {0.0, 0.0, 0.05, 0.6, 1.0};
   const PLFLT blue[] = {0.0, 0.5, 0.35, 0.0, 0.75};
   plscmap1n(256);
   plscmap1l(1, 5, position, red, green, blue, nullptr);
}
#endif
}

double Spectrogram::RowHz(int row) const
{
   return lowHz * std::pow(highHz / lowHz, (row + 0.5) / rows);
}

int SpectrogramFrameSamples(double rateHz)
{
   int n = kMinFrameSamples;
   while (n < rateHz / 8)
      n *= 2;
   return n;
}

Spectrogram ComputeSpectrogram(const SampleSource &source, double rateHz, int maxColumns, int rows,
                               double lowHz)
{
   Spectrogram s;
   s.rateHz = rateHz;
   s.rows = rows;
   s.frameSamples = SpectrogramFrameSamples(rateHz);
   s.lowHz = lowHz;
   s.highHz = rateHz / 2;
   const int n = s.frameSamples;
   const long long length = source.length;
   s.hopSamples = std::max<long long>(n / 4, (length + maxColumns - 1) / std::max(1, maxColumns));
   s.columns = length > 0 ? static_cast<int>((length - 1) / s.hopSamples + 1) : 0;
   s.levelDb.assign(static_cast<std::size_t>(s.columns) * rows, kSpectrogramFloorDb);
   if (s.columns == 0 || rows <= 0)
      return s;

   // Periodic Hann window; its sum is n / 2, so a sine of amplitude A gives |X| = A n / 4
   // at its bin and 2 |X| / sum = A.
   std::vector<double> window(static_cast<std::size_t>(n));
   double windowSum = 0;
   for (int i = 0; i < n; ++i)
      windowSum += window[static_cast<std::size_t>(i)] = 0.5 * (1 - std::cos(2 * kPi * i / n));
   lsg::RealBuffer in(static_cast<std::size_t>(n));
   lsg::SpectrumBuffer out(static_cast<std::size_t>(n / 2 + 1));
   const lsg::FftwPlan plan = lsg::ForwardPlan(static_cast<std::size_t>(n), in.data(), out.data());

   // Each row takes the strongest bin within its band, or the bin nearest its centre
   // where the band is narrower than a bin (low frequencies).
   const double binHz = rateHz / n;
   std::vector<std::pair<int, int>> bins(static_cast<std::size_t>(rows));
   for (int r = 0; r < rows; ++r)
   {
      const double from = lowHz * std::pow(s.highHz / lowHz, static_cast<double>(r) / rows);
      const double to = lowHz * std::pow(s.highHz / lowHz, static_cast<double>(r + 1) / rows);
      int first = static_cast<int>(std::ceil(from / binHz));
      int last = static_cast<int>(std::ceil(to / binHz)) - 1;
      if (last < first)
         first = last = static_cast<int>(std::lround(s.RowHz(r) / binHz));
      bins[static_cast<std::size_t>(r)] = {std::clamp(first, 0, n / 2), std::clamp(last, 0, n / 2)};
   }

   std::vector<double> power(static_cast<std::size_t>(n / 2 + 1));
   std::vector<float> frame(static_cast<std::size_t>(n));
   for (int c = 0; c < s.columns; ++c)
   {
      // The frame around sample c * hop; zeros where it reaches past either end.
      const long long first = c * s.hopSamples - n / 2;
      const long long from = std::max(0LL, first), to = std::min(length, first + n);
      std::fill(frame.begin(), frame.end(), 0.0f);
      source.read(from, static_cast<std::size_t>(to - from), frame.data() + (from - first));
      for (int i = 0; i < n; ++i)
         in[static_cast<std::size_t>(i)] = frame[static_cast<std::size_t>(i)] * window[static_cast<std::size_t>(i)];
      fftw_execute(plan.get());
      for (int k = 0; k <= n / 2; ++k)
      {
         const double re = out[static_cast<std::size_t>(k)].real(), im = out[static_cast<std::size_t>(k)].imag();
         const double amplitude = 2 * std::sqrt(re * re + im * im) / windowSum;
         power[static_cast<std::size_t>(k)] = amplitude * amplitude;
      }
      for (int r = 0; r < rows; ++r)
      {
         double strongest = 0;
         for (int k = bins[static_cast<std::size_t>(r)].first; k <= bins[static_cast<std::size_t>(r)].second; ++k)
            strongest = std::max(strongest, power[static_cast<std::size_t>(k)]);
         s.levelDb[static_cast<std::size_t>(c) * rows + r] =
            strongest > 0 ? std::max(kSpectrogramFloorDb, 10 * std::log10(strongest)) : kSpectrogramFloorDb;
      }
   }
   return s;
}

std::vector<const WaveTrack *> SpectrogramTracks(const std::vector<const WaveTrack *> &generated)
{
   std::vector<const WaveTrack *> shown;
   for (const WaveTrack *track : generated)
      if (!IsPulsesChannel(*track))
         shown.push_back(track);
   return shown;
}

bool SpectrogramAvailable(std::string &why)
{
#if !LSG_PLOTS
   why = "this lsg-host was built without PLplot (LSG_PLOTS=OFF, as for the 32-bit build)";
   return false;
#else
   if (HasCairoDevice())
      return true;
   why = "PLplot has no cairo driver (install plplot-driver-cairo)";
   return false;
#endif
}

SpectrogramLayout LayOutSpectrogram(int panels)
{
   panels = std::max(1, panels);
   SpectrogramLayout l;
   l.widthPx = kPictureWidthPx;
   l.textPx = kTextPx;
   const int panelPx = panels <= 3 ? 300 : panels <= 5 ? 260 : 230;
   l.heightPx = panels * panelPx;
   const auto lines = [](double n) { return static_cast<int>(std::lround(n * kTextPx)); };
   for (int k = 0; k < panels; ++k)
   {
      SpectrogramPanel p;
      p.topPx = k * panelPx;
      p.bottomPx = p.topPx + panelPx;
      p.plotTopPx = p.topPx + lines(kSpectrogramTitleLines);
      p.plotBottomPx = p.bottomPx - lines(kSpectrogramAxisLines);
      l.panels.push_back(p);
   }
   l.plotLeftPx = lines(kSpectrogramLeftLines);
   l.barLabelsRightPx = l.widthPx - kTextPx;
   l.barRightPx = l.barLabelsRightPx - lines(kSpectrogramBarLabelLines);
   l.barLeftPx = l.barRightPx - kBarWidthPx;
   l.plotRightPx = l.barLeftPx - kBarGapPx;
   return l;
}

double SpectrogramDurationS(const std::vector<const WaveTrack *> &tracks)
{
   double longest = 0;
   for (const WaveTrack *t : tracks)
      if (t->GetRate() > 0)
         longest = std::max(longest, std::max(1.0, static_cast<double>(t->GetNumSamples())) / t->GetRate());
   return longest > 0 ? longest : 1.0;
}

#if LSG_PLOTS
namespace
{
// One track's panel: its spectrogram image in the plot, the axes on the shared time
// scale, the title above and the colour bar right of it.
void DrawPanel(const WaveTrack &track, const SpectrogramLayout &l, const SpectrogramPanel &p, double durationS)
{
   const double rate = track.GetRate();
   const Spectrogram s = ComputeSpectrogram(TrackSource(track), rate, kSpectrogramColumns, kSpectrogramRows,
                                            std::max(kLowestHz, rate / SpectrogramFrameSamples(rate)));
   const double w = l.widthPx, h = l.heightPx;
   plvpor(l.plotLeftPx / w, l.plotRightPx / w, 1.0 - p.plotBottomPx / h, 1.0 - p.plotTopPx / h);
   plwind(0, durationS, std::log10(s.lowHz), std::log10(s.highHz));
   if (s.columns > 0)
   {
      std::vector<const PLFLT *> columns(static_cast<std::size_t>(s.columns));
      for (int c = 0; c < s.columns; ++c)
         columns[static_cast<std::size_t>(c)] = &s.levelDb[static_cast<std::size_t>(c) * s.rows];
      plimagefr(columns.data(), s.columns, s.rows, 0, s.ColumnS(s.columns - 1) + s.hopSamples / rate,
                std::log10(s.lowHz), std::log10(s.highHz), kSpectrogramFloorDb, 0, kSpectrogramFloorDb, 0, nullptr,
                nullptr);
   }
   plcol0(1);
   plbox("bcnst", 0, 0, "bcnstlov", 0, 0);
   const std::string title = std::string(track.GetName().utf8_str());
   pllab("time (s)", "frequency (Hz)", title.c_str());

   const double plotWidth = l.plotRightPx - l.plotLeftPx;
   PLFLT barWidth = 0, barHeight = 0;
   const PLINT labelOptions[] = {PL_COLORBAR_LABEL_TOP};
   const char *labels[] = {"dBFS"};
   const char *axisOptions[] = {"bcvtm"};
   const PLFLT ticks[] = {kLevelStepDb};
   const PLINT subTicks[] = {0};
   const PLINT valueCounts[] = {2};
   const PLFLT range[] = {kSpectrogramFloorDb, 0.0};
   const PLFLT *values[] = {range};
   plcolorbar(&barWidth, &barHeight, PL_COLORBAR_IMAGE, PL_POSITION_RIGHT | PL_POSITION_OUTSIDE | PL_POSITION_VIEWPORT,
              (l.barLeftPx - l.plotRightPx) / plotWidth, 0.0, kBarWidthPx / plotWidth, 1.0, 0, 1, 1, 0, 0, 0, 0, 1,
              labelOptions, labels, 1, axisOptions, ticks, subTicks, valueCounts, values);
}
}
#endif

bool DrawSpectrogram(const std::vector<const WaveTrack *> &tracks, std::string &png, std::string &error)
{
   if (!SpectrogramAvailable(error))
      return false;
#if LSG_PLOTS
   if (tracks.empty())
   {
      error = "no track to draw a spectrogram of";
      return false;
   }
   // PLplot draws into memory (RGB, white to begin with); the toolkit makes the PNG, so
   // that no file of PLplot's own is opened and the caller decides where the bytes go.
   const SpectrogramLayout layout = LayOutSpectrogram(static_cast<int>(tracks.size()));
   std::vector<unsigned char> rgb(static_cast<std::size_t>(layout.widthPx) * layout.heightPx * 3, 255);
   plsdev(kDevice);
   plsmem(layout.widthPx, layout.heightPx, rgb.data());
   plscolbg(255, 255, 255);
   plscol0(1, 0, 0, 0);
   plinit();
   pladv(0);
   // A character kTextPx pixels high: the page's millimetres to pixels.
   PLFLT x0 = 0, x1 = 0, y0 = 0, y1 = 0;
   plgspa(&x0, &x1, &y0, &y1);
   plschr(kTextPx * (y1 - y0) / layout.heightPx, 1.0);
   SetLevelColours();
   plslabelfunc(FrequencyLabel, nullptr);
   const double durationS = SpectrogramDurationS(tracks);
   for (std::size_t p = 0; p < tracks.size(); ++p)
      DrawPanel(*tracks[p], layout, layout.panels[p], durationS);
   plend();

   return EncodePng(wxImage(layout.widthPx, layout.heightPx, rgb.data(), true), png, error);
#else
   (void)tracks;
   (void)png;
   return false;
#endif
}
