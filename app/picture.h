// The picture of a project's tracks that lsg-host draws for --picture: one row a track
// with its name, length and peak level in dBFS, its waveform and a time axis in seconds.
// The output code calls DrawPicture after a successful run and writes the PNG; the
// layout and the axis steps are plain functions so that they can be checked alone.
#ifndef LSG_APP_PICTURE_H
#define LSG_APP_PICTURE_H

#include <string>
#include <vector>

class WaveTrack;
class wxImage;

// Row k spans [marginPx + k * rowHeightPx, marginPx + (k + 1) * rowHeightPx); its plot
// starts at the row's top, plotHeightPx high, with the time axis on the plot's lower
// edge. A margin of marginPx keeps the rows off the picture's top and bottom edges.
struct PictureLayout
{
   int widthPx = 0, heightPx = 0;
   int marginPx = 0;
   int rowHeightPx = 0;
   int RowTopPx(int row) const { return marginPx + row * rowHeightPx; }
   int plotLeftPx = 0, plotWidthPx = 0, plotHeightPx = 0;
   bool compact = false;   // rows too low for their own axis labels: only the last has them
};

// The layout for `rows` tracks: full rows while the picture stays at most
// kPictureMaxHeightPx high, lower rows down to a minimum beyond that. False with one
// sentence in `error` when even the lowest rows would not fit.
bool LayOutPicture(int rows, PictureLayout &layout, std::string &error);

// Tick spacing of a time axis of `durationS` seconds: 1, 2 or 5 times a power of ten,
// the smallest that gives at most `maxTicks` intervals.
double TimeTickStepS(double durationS, int maxTicks);

// A tick label: the time in seconds with as many decimals as the step needs.
std::string TimeTickLabel(double timeS, double stepS);

// Draws the tracks (the longest spans the plot; every row has the same time scale in
// seconds at each track's rate) and gives the PNG file's bytes. Each row's waveform
// fills the row at full scale and louder tracks are scaled down to fit; the inverse
// filter's row is scaled to its own peak. False with one sentence in `error` when the
// picture cannot be laid out or made.
bool DrawPicture(const std::vector<const WaveTrack *> &tracks, std::string &png, std::string &error);

// The bytes of `image` as a PNG file (also for the spectrogram).
bool EncodePng(const wxImage &image, std::string &png, std::string &error);

#endif
