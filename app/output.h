// The files lsg-host makes from a finished run: one 32-bit float WAV per generated track
// and a PNG picture of the tracks. main() calls them only after a successful run; each
// file is written under a temporary name and renamed when complete.
#ifndef LSG_APP_OUTPUT_H
#define LSG_APP_OUTPUT_H

#include <functional>
#include <string>
#include <vector>

class WaveTrack;

// A file name for a track name: path separators and control characters become '_',
// and a name that is empty or only dots becomes "Track".
std::string SafeFileName(const std::string &trackName);

// Writes each track as <dir>/<safe name>.wav at `rateHz` (a second track of the same
// name gets " (2)"). Every file is first written completely under a temporary name;
// only when all are complete are they renamed, so a failure leaves no file and replaces
// none. `stopRequested` is asked before each file and before the renames; when it says
// yes the temporary files are removed and `stopped` is set. Returns the paths written,
// or false with one sentence in `error` (or `stopped`).
bool WriteWavFiles(const std::vector<const WaveTrack *> &tracks, const std::string &dir,
                   long rateHz, const std::function<bool()> &stopRequested,
                   std::vector<std::string> &written, std::string &error, bool &stopped);

// Draws one row a track: its name and the envelope (minimum and maximum per pixel
// column) of its samples, and saves it as PNG through a temporary file.
bool WritePicture(const std::vector<const WaveTrack *> &tracks, const std::string &path,
                  std::string &error);

#endif
