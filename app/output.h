// The files lsg-host makes from a finished run: one audio file per generated track, the
// interleaved playback file and a PNG picture of the tracks. main() calls them only after a successful run; each
// file is written under a temporary name and renamed when complete.
#ifndef LSG_APP_OUTPUT_H
#define LSG_APP_OUTPUT_H

#include "audioformat.h"

#include <functional>
#include <string>
#include <vector>

class WaveTrack;

// A file name for a track name: path separators and control characters become '_',
// and a name that is empty or only dots becomes "Track".
std::string SafeFileName(const std::string &trackName);

// The samples of `track` for the writer and the pictures; the track must outlive it.
SampleSource TrackSource(const WaveTrack &track);

// Whether the module made `track` as its inverse filter (by the name it gives it, in the
// language the module's texts are shown in).
bool IsInverseFilter(const WaveTrack &track);
bool IsPulsesChannel(const WaveTrack &track);
// What is played of the generated tracks: all but the inverse filter, in order.
std::vector<const WaveTrack *> PlayedTracks(const std::vector<const WaveTrack *> &generated);

// The interleaved file of what is played: these tracks as its channels, in order.
struct PlaybackFile
{
   std::string path;   // empty: none
   std::vector<const WaveTrack *> channels;
};

// Writes each track as <dir>/<safe name><extension> at `rateHz` in `format` (a second
// track of the same name gets " (2)"; an empty `dir` writes no track files), and the
// playback file. Every file is checked first (clipping, size) and then written completely
// under a temporary name; only when all are complete are they renamed, so a failure
// leaves no file and replaces none. `stopRequested` is asked before each file and before
// the renames; when it says yes the temporary files are removed and `stopped` is set.
// Returns the paths written, or false with one sentence in `error` (or `stopped`).
bool WriteTrackFiles(const std::vector<const WaveTrack *> &tracks, const std::string &dir,
                     const PlaybackFile &playback, long rateHz, const AudioFormat &format,
                     const std::function<bool()> &stopRequested,
                     std::vector<std::string> &written, std::string &error, bool &stopped);

// Draws the tracks picture (picture.h) and saves it as PNG through a temporary file.
bool WritePicture(const std::vector<const WaveTrack *> &tracks, const std::string &path,
                  std::string &error);

// Draws the spectrogram of the generated tracks (spectrogram.h) through a temporary file.
bool WriteSpectrogramFile(const std::vector<const WaveTrack *> &generated, const std::string &path,
                          std::string &error);

#endif
