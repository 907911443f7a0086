// The files one run of a program writes beside other files of its user (lsg-host's
// --out folder, lsg-simulate's recording): each target gets an exclusive temporary file
// in its own folder, and the set is renamed into place only when every file is complete
// and every target can be replaced. The programs make one set per run, after their work.
#ifndef LSG_OUTPUTSET_H
#define LSG_OUTPUTSET_H

#include <sys/types.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace lsg
{
// The permissions a file made by open(..., 0666) gets under the current umask
// (mkostemp and mkdtemp make files private).
mode_t NewFileMode();
mode_t NewFolderMode();

// Whether `a` and `b` name the same file (device and inode; a link is followed);
// false when either does not exist.
bool IsSameFile(const std::string &a, const std::string &b);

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
   // sentence in `error`. The target's folder must exist; a target that cannot be
   // replaced (CheckTarget), or one named twice in the set, is refused here.
   int Reserve(const std::string &path, std::string &error);
   // The same as a stream for text (fclose it and check the result); null on failure.
   FILE *ReserveText(const std::string &path, std::string &error);

   // Files of an earlier set in the same folder, removed at Commit unless the new set
   // replaces them. Paths that are not plain files are left alone.
   void RemoveAtCommit(const std::string &path);

   // Renames every reserved file into place. Every target is checked first: when one
   // cannot be replaced nothing on disk changes. On a failure after that (a rename the
   // system refuses), `error` says what happened and `written` lists the targets that
   // were already replaced. Paths of earlier files that could not be removed go to
   // `leftOver`.
   bool Commit(std::vector<std::string> &written, std::vector<std::string> &leftOver,
               std::string &error);

   // Removes every temporary file now, as the destructor would; the set is then empty.
   void Discard();

   // The targets reserved so far, in order.
   std::vector<std::string> Targets() const;

   struct Temporary;

private:
   struct File
   {
      std::unique_ptr<Temporary, void (*)(Temporary *)> temporary;
      std::string target;
   };
   std::vector<File> mFiles;
   std::vector<std::string> mRemove;
};

// Whether a rename onto `path` would succeed: it is missing, or a file (or link) that
// this process may replace. False with one sentence naming the file when a folder is in
// the way or the file belongs to another user in a folder where only a file's owner
// may replace it (a shared folder with the sticky bit, such as /tmp).
bool CheckTarget(const std::string &path, std::string &error);

// Whether the existing `path` belongs to another user in a folder with the sticky bit
// that is not ours either, so that this process may not rename anything over it.
bool HeldInStickyFolder(const std::string &path);

}  // namespace lsg

#endif
