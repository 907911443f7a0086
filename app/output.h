// The files lsg-host makes from a finished run, committed as one set: one WAV per
// generated track, the picture, and whatever else the run adds (a description of the
// set). main() writes them only after a successful run; every file goes into an
// exclusive temporary file beside its target, and the set is renamed into place only
// when all of them are complete.
#ifndef LSG_APP_OUTPUT_H
#define LSG_APP_OUTPUT_H

#include <functional>
#include <string>
#include <vector>

class WaveTrack;

// A file name for a track name: path separators and control characters become '_',
// and a name that is empty or only dots becomes "Track".
std::string SafeFileName(const std::string &trackName);

// The files of one output set. Reserve gives each target a temporary file of its own
// in the target's folder, created exclusively (never through a link an attacker
// planted, never over an existing file) with a name nobody can predict; the writer
// fills it through the descriptor. Commit first checks that every target can be
// replaced, then renames the temporary files over their targets and removes the files
// of the earlier set that the new one does not replace. Whatever is not committed is
// removed when the set is destroyed, so a failed or stopped run leaves no file behind.
class OutputSet
{
public:
   OutputSet() = default;
   OutputSet(const OutputSet &) = delete;
   OutputSet &operator=(const OutputSet &) = delete;
   ~OutputSet();

   // A temporary file for the target `path`: its descriptor (write-only, close-on-exec,
   // owned by the caller from here on: close it and check the result) or -1 with one
   // sentence in `error`. The target's folder must exist; a target that is a folder, or
   // named twice in the set, is refused here.
   int Reserve(const std::string &path, std::string &error);

   // Files of an earlier set in the same folder, removed at Commit unless the new set
   // replaces them. Paths that are not plain files are left alone.
   void RemoveAtCommit(const std::string &path);

   // Renames every reserved file into place. On failure, `error` says what happened and
   // `written` lists the targets that were already replaced (empty when none was: then
   // nothing on disk changed). Paths of earlier files that could not be removed go to
   // `leftOver`.
   bool Commit(std::vector<std::string> &written, std::vector<std::string> &leftOver,
               std::string &error);

   // Removes every temporary file now, as the destructor would; the set is then empty.
   void Discard();

   // The targets reserved so far, in order.
   std::vector<std::string> Targets() const;

private:
   struct File
   {
      std::string temporary;
      std::string target;
   };
   std::vector<File> mFiles;
   std::vector<std::string> mRemove;
   bool mCommitted = false;
};

// The name of a set's description file inside its folder.
extern const char *const kSetDescriptionName;

// The files of the set written earlier into `dir`, as its description (DIR/signal.json)
// lists them: its tracks' files, its pictures and the description itself; plain names
// inside `dir` only. Empty without a description; a description that cannot be read
// gives no files and one sentence in `warning`.
std::vector<std::string> EarlierSetFiles(const std::string &dir, std::string &warning);

// Writes `track` as a mono 32-bit float WAV at the track's own rate to `fd` (closed in
// any case). Identical samples give identical bytes: no time-stamped chunk is written.
// `stopRequested` is asked between runs of samples; a stop gives false with `stopped`.
bool WriteWav(const WaveTrack &track, int fd, const std::string &path,
              const std::function<bool()> &stopRequested, std::string &error, bool &stopped);

// Writes all of `bytes` to `fd` and closes it; false with one sentence naming `path`
// and the system's reason (a full disk, for instance).
bool WriteAllAndClose(int fd, const std::string &bytes, const std::string &path, std::string &error);

// Draws one row a track: its name and the envelope (minimum and maximum per pixel
// column) of its samples, and gives the PNG file's bytes; false with a reason when the
// tracks cannot be drawn.
bool DrawPicture(const std::vector<const WaveTrack *> &tracks, std::string &png, std::string &error);

#endif
