// The files lsg-host makes from a finished run, committed as one set: one audio file
// per generated track, the playback file, the pictures, and whatever else the run adds
// (a description of the set). main() writes them only after a successful run; every file goes into an
// exclusive temporary file beside its target, and the set is renamed into place only
// when all of them are complete.
#ifndef LSG_APP_OUTPUT_H
#define LSG_APP_OUTPUT_H

#include "audioformat.h"
#include "outputset.h"

#include <functional>
#include <string>
#include <vector>

class WaveTrack;

// A file name for a track name: path separators and control characters become '_',
// and a name that is empty or only dots becomes "Track".
std::string SafeFileName(const std::string &trackName);

// The files of one run, committed as one set (lib/outputset).
using lsg::OutputSet;

// The name of a set's description file inside its folder.
extern const char *const kSetDescriptionName;

// The files of the set written earlier into `dir`, as its description (DIR/signal.json)
// lists them: its tracks' files, its pictures and the description itself; plain names
// inside `dir` only. Empty without a description; a description that cannot be read
// gives no files and one sentence in `warning`.
std::vector<std::string> EarlierSetFiles(const std::string &dir, std::string &warning);

// The samples of `track` for the writer and the pictures; the track must outlive it.
SampleSource TrackSource(const WaveTrack &track);

// Whether the module made `track` as its inverse filter or its pulses channel (by the
// name it gives it, in the language the module's texts are shown in).
bool IsInverseFilter(const WaveTrack &track);
bool IsPulsesChannel(const WaveTrack &track);
// What is played of the generated tracks: all but the inverse filter, in order (the
// channels of the playback file).
std::vector<const WaveTrack *> PlayedTracks(const std::vector<const WaveTrack *> &generated);

// Whether `channels` fit in one file at `path` in `format` (audioformat.h: no clipping,
// no WAV past 4 GiB); false with one sentence in `error`. Asked before any file is made.
bool CheckSoundFile(const std::vector<const WaveTrack *> &channels, const AudioFormat &format,
                    const std::string &path, std::string &error);

// Writes `channels` interleaved in `format` at the first channel's rate to `fd` (closed
// in any case). Identical samples give identical bytes (audioformat.h). `stopRequested`
// is asked between blocks; a stop gives false with `stopped`.
bool WriteSoundFile(const std::vector<const WaveTrack *> &channels, const AudioFormat &format, int fd,
                    const std::string &path, const std::function<bool()> &stopRequested,
                    std::string &error, bool &stopped);
// WriteSoundFile of one track as a mono 32-bit float WAV.
bool WriteWav(const WaveTrack &track, int fd, const std::string &path,
              const std::function<bool()> &stopRequested, std::string &error, bool &stopped);

// Writes all of `bytes` to `fd` and closes it; false with one sentence naming `path`
// and the system's reason (a full disk, for instance).
bool WriteAllAndClose(int fd, const std::string &bytes, const std::string &path, std::string &error);


#endif
