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

// Draws one panel a track, 1200 x 300 pixels each, and gives the PNG file's bytes.
// False with the reason in `error`, also in a build without PLplot.
bool DrawSpectrogram(const std::vector<const WaveTrack *> &tracks, std::string &png, std::string &error);

#endif
