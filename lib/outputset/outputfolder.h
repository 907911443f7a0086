// A folder that a program owns as a whole (lsg-analyze's RESULT): built as a hidden
// sibling beside it and swapped in at once, so that the folder always holds one whole
// output, the old one or the new one, even when the program is killed. lsg-analyze
// makes one per run, checks it before its work and commits it when every file is done.
#ifndef LSG_OUTPUTFOLDER_H
#define LSG_OUTPUTFOLDER_H

#include <cstdio>
#include <functional>
#include <string>

namespace lsg
{
class OutputFolder
{
public:
   // Whether an existing folder holds only an earlier output of this program (`why`
   // names what does not belong to one). An empty folder is taken without asking.
   using Recognise = std::function<bool(const std::string &folder, std::string &why)>;

   // The folder `path`, to be replaced only when `recognise` accepts what it holds.
   OutputFolder(std::string path, Recognise recognise);
   OutputFolder(const OutputFolder &) = delete;
   OutputFolder &operator=(const OutputFolder &) = delete;
   // Removes the sibling and everything in it unless the folder was committed.
   ~OutputFolder();

   // Whether the folder can be replaced: missing, or a folder (not a link) that is
   // empty or holds an earlier output; false with one sentence in `error`.
   bool Check(std::string &error) const;

   // Makes the parent folders when missing and the hidden sibling
   // (".NAME.lsg-partial-XXXXXX", private until the commit), after removing such
   // siblings that earlier runs left behind when killed (only folders of this user
   // that no running program holds). False with one sentence in `error`.
   bool Open(std::string &error);

   // A new file `name` in the sibling, created exclusively: its descriptor (write-only,
   // close-on-exec, the caller closes it and checks the result) or -1 with one sentence
   // in `error`.
   int Create(const std::string &name, std::string &error);
   FILE *CreateText(const std::string &name, std::string &error);
   // The path of `name` in the sibling, for a library that opens files by name: it
   // must create the file exclusively itself.
   std::string PathOf(const std::string &name) const;

   // Swaps the sibling in for the folder (a plain rename when there is none yet) after
   // checking the folder again, then removes the earlier output. False with one
   // sentence in `error` when the folder cannot be replaced; then nothing changed. An
   // earlier output that could not be removed is named in `warning`.
   bool Commit(std::string &error, std::string &warning);

   // Whether Open made the sibling (and it is not committed yet).
   bool IsOpen() const { return mSiblingFd >= 0 && !mCommitted; }

   // The final folder, as given.
   const std::string &Path() const { return mPath; }

private:
   bool Swap(std::string &error);
   std::string mPath;
   Recognise mRecognise;
   std::string mSibling;
   int mSiblingFd = -1;   // open and locked while the sibling is ours
   bool mCommitted = false;
};

// Removes the regular files in `folder` and then the folder itself; links and
// sub-folders are left, and then so is the folder. False when anything remains.
bool RemoveFlatFolder(const std::string &folder);

}  // namespace lsg

#endif
