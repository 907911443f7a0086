// The spectrogram lsg-host draws for --spectrogram: for each sweep channel and the
// inverse filter, the level over time (seconds) and log frequency (Hz), with a colour bar
// in dBFS. The output code calls DrawSpectrogram after a successful run and writes the
// PNG it gives. The analysis
// (FFTW) is apart from the drawing (PLplot, only in builds with LSG_PLOTS), so that it can
// be checked against a sine and a sweep of known frequency.
#ifndef LSG_APP_SPECTROGRAM_H
#define LSG_APP_SPECTROGRAM_H

#include "audioformat.h"

#include <string>
#include <vector>

class WaveTrack;

// Levels of one signal on a grid: column c is the frame centred on sample c * hop, row r
// the frequency lowHz * (highHz / lowHz)^((r + 0.5) / rows).
struct Spectrogram
{
   int columns = 0, rows = 0;
   double rateHz = 0;
   long long hopSamples = 0;
   int frameSamples = 0;
   double lowHz = 0, highHz = 0;
   std::vector<double> levelDb;   // columns x rows, column-major; at least kFloorDb

   double At(int column, int row) const { return levelDb[static_cast<std::size_t>(column) * rows + row]; }
   double RowHz(int row) const;
   double ColumnS(int column) const { return column * static_cast<double>(hopSamples) / rateHz; }
};

// The floor of the level scale: silence and anything below shows as this.
constexpr double kSpectrogramFloorDb = -120.0;

// Frame length in samples for a rate: the power of two at or above rateHz / 8 (an eighth
// of a second or a little more; 8192 at 48000 Hz), at least 256.
int SpectrogramFrameSamples(double rateHz);

// Short-time spectrum of the samples of `source` at `rateHz` with a Hann window of
// SpectrogramFrameSamples(rateHz), at most `maxColumns` frames spread over the signal and
// `rows` log-spaced frequencies from lowHz to the Nyquist frequency. Levels are in dBFS:
// a full-scale sine at a bin's frequency reads 0 dB (the window's gain is divided out).
Spectrogram ComputeSpectrogram(const SampleSource &source, double rateHz, int maxColumns, int rows,
                               double lowHz);

// What the spectrogram shows of the generated tracks: the sweep channels and the inverse
// filter, not the pulses.
std::vector<const WaveTrack *> SpectrogramTracks(const std::vector<const WaveTrack *> &generated);

// Whether this lsg-host can draw a spectrogram: built with PLplot, and PLplot's cairo
// PNG driver installed. False with the reason in `why`.
bool SpectrogramAvailable(std::string &why);

// Where the spectrogram's parts go, in pixels from the picture's top left: one panel a
// track stacked from the top, each a band for its title (and the colour bar's unit)
// above its plot and one for the time axis's ticks and label below it; the frequency
// axis's labels left of the plots, the colour bars right of them. All panels share one
// time axis, so that the sweeps and the inverse filter line up.
struct SpectrogramPanel
{
   int topPx = 0, plotTopPx = 0, plotBottomPx = 0, bottomPx = 0;
};
struct SpectrogramLayout
{
   int widthPx = 0, heightPx = 0;
   int textPx = 0;               // a character's height, the unit of the lines below
   int plotLeftPx = 0, plotRightPx = 0;
   int barLeftPx = 0, barRightPx = 0, barLabelsRightPx = 0;
   std::vector<SpectrogramPanel> panels;
};

// The text the layout keeps room for, in lines of text: the title above a plot, the tick
// labels and the axis label below it, the frequency labels and axis label left of it, the
// colour bar's labels ("-120") right of the bar.
constexpr double kSpectrogramTitleLines = 3.0, kSpectrogramAxisLines = 4.4, kSpectrogramLeftLines = 7.0,
                 kSpectrogramBarLabelLines = 4.0;

// The layout for `panels` panels (at least 1): 300-pixel panels for up to three, lower
// ones for more (the picture grows less than the panel count), 1200 pixels wide.
SpectrogramLayout LayOutSpectrogram(int panels);

// Draws one panel a track laid out by LayOutSpectrogram and gives the PNG file's bytes.
// False with the reason in `error`, also in a build without PLplot.
bool DrawSpectrogram(const std::vector<const WaveTrack *> &tracks, std::string &png, std::string &error);

// The shared time axis's end in seconds: the longest track's duration (at least one
// sample).
double SpectrogramDurationS(const std::vector<const WaveTrack *> &tracks);

#endif
