// The output set; see outputset.h.
#include "outputset.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <set>

namespace lsg
{
// A temporary file of some set: removed when its set goes unless it was committed.
struct OutputSet::Temporary
{
   std::string path;
   bool live = true;
};

namespace
{
// Unlinks the file unless it was committed, and frees the node.
void Dismiss(OutputSet::Temporary *t)
{
   if (t->live)
      unlink(t->path.c_str());
   delete t;
}

std::string Quoted(const std::string &path)
{
   return "'" + path + "'";
}

std::string FolderOf(const std::string &path)
{
   const std::filesystem::path parent = std::filesystem::path(path).parent_path();
   return parent.empty() ? std::string(".") : parent.string();
}

mode_t Umask()
{
   // Read once: umask cannot be read without setting it, and threads may write files.
   static const mode_t mask = [] {
      const mode_t m = umask(0);
      umask(m);
      return m;
   }();
   return mask;
}
}

mode_t NewFileMode()
{
   return 0666 & ~Umask();
}

mode_t NewFolderMode()
{
   return 0777 & ~Umask();
}

bool IsSameFile(const std::string &a, const std::string &b)
{
   struct stat sa, sb;
   return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool CheckTarget(const std::string &path, std::string &error)
{
   struct stat st;
   if (lstat(path.c_str(), &st) != 0)
      return true;
   if (S_ISDIR(st.st_mode))
   {
      error = "cannot replace " + Quoted(path) + ": it is a folder";
      return false;
   }
   // In a folder with the sticky bit only the owner of a file (or of the folder) may
   // replace it; the rename would fail after the set's other files were renamed.
   if (HeldInStickyFolder(path))
   {
      error = "cannot replace " + Quoted(path) +
              ": it belongs to another user in a shared folder where only its owner may replace it";
      return false;
   }
   return true;
}

bool HeldInStickyFolder(const std::string &path)
{
   struct stat st, folder;
   const uid_t me = geteuid();
   // Root may (CAP_FOWNER).
   return me != 0 && lstat(path.c_str(), &st) == 0 && st.st_uid != me &&
          stat(FolderOf(path).c_str(), &folder) == 0 && (folder.st_mode & S_ISVTX) && folder.st_uid != me;
}

OutputSet::~OutputSet()
{
   Discard();
}

void OutputSet::Discard()
{
   mFiles.clear();
   mRemove.clear();
}

int OutputSet::Reserve(const std::string &path, std::string &error)
{
   for (const File &f : mFiles)
      if (f.target == path)
      {
         error = Quoted(path) + " is named twice in one output set";
         return -1;
      }
   if (!CheckTarget(path, error))
      return -1;
   const std::filesystem::path target(path);
   const std::string folder = FolderOf(path);
   // mkostemp opens with O_CREAT | O_EXCL: it never follows a link and never opens a
   // file that is already there, and its six random characters cannot be guessed.
   std::string name = (std::filesystem::path(folder) / ("." + target.filename().string() + ".XXXXXX")).string();
   auto node = std::make_unique<Temporary>();
   node->path = name;
   const int fd = mkostemp(node->path.data(), O_CLOEXEC);
   if (fd < 0)
   {
      error = "cannot create a file in " + Quoted(folder) + ": " + std::strerror(errno);
      return -1;
   }
   fchmod(fd, NewFileMode());
   mFiles.push_back({{node.release(), Dismiss}, path});
   return fd;
}

FILE *OutputSet::ReserveText(const std::string &path, std::string &error)
{
   const int fd = Reserve(path, error);
   if (fd < 0)
      return nullptr;
   FILE *file = fdopen(fd, "wb");
   if (!file)
   {
      error = "cannot write " + Quoted(path) + ": " + std::strerror(errno);
      close(fd);
   }
   return file;
}

void OutputSet::RemoveAtCommit(const std::string &path)
{
   mRemove.push_back(path);
}

std::vector<std::string> OutputSet::Targets() const
{
   std::vector<std::string> targets;
   for (const File &f : mFiles)
      targets.push_back(f.target);
   return targets;
}

bool OutputSet::Commit(std::vector<std::string> &written, std::vector<std::string> &leftOver,
                       std::string &error)
{
   written.clear();
   leftOver.clear();
   // Every target is checked before the first rename: a folder or a foreign file in the
   // way fails the set while nothing has been replaced yet.
   for (const File &f : mFiles)
      if (!CheckTarget(f.target, error))
         return false;
   for (File &f : mFiles)
   {
      if (std::rename(f.temporary->path.c_str(), f.target.c_str()) != 0)
      {
         error = "cannot rename " + Quoted(f.temporary->path) + " to " + Quoted(f.target) + ": " +
                 std::strerror(errno);
         return false;
      }
      f.temporary->live = false;
      written.push_back(f.target);
   }
   std::set<std::string> replaced(written.begin(), written.end());
   for (const std::string &path : mRemove)
   {
      struct stat st;
      if (replaced.count(path) || lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
         continue;
      if (unlink(path.c_str()) != 0)
         leftOver.push_back(path);
   }
   mFiles.clear();
   mRemove.clear();
   return true;
}

}  // namespace lsg
