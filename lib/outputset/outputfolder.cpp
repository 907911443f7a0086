// The output folder swapped in whole; see outputfolder.h.
#include "outputfolder.h"

#include "outputset.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

namespace lsg
{
namespace
{
namespace fs = std::filesystem;

const char kSiblingMark[] = ".lsg-partial-";
const std::size_t kRandomChars = 6;   // mkdtemp's XXXXXX

std::string Quoted(const std::string &path)
{
   return "'" + path + "'";
}

// The folder's own name and the folder it is in, without a trailing '/'.
fs::path Normal(const std::string &path)
{
   fs::path p = fs::path(path).lexically_normal();
   if (p.filename().empty() && p.has_parent_path())
      p = p.parent_path();
   return p;
}

fs::path ParentOf(const fs::path &p)
{
   return p.has_parent_path() ? p.parent_path() : fs::path(".");
}

std::string SiblingPrefix(const fs::path &p)
{
   return "." + p.filename().string() + kSiblingMark;
}

struct DirClose
{
   void operator()(DIR *d) const { closedir(d); }
};

// The names in `folder` but "." and ".."; `ok` false when it cannot be read.
std::vector<std::string> Entries(const std::string &folder, bool &ok)
{
   std::vector<std::string> names;
   std::unique_ptr<DIR, DirClose> dir(opendir(folder.c_str()));
   ok = dir != nullptr;
   if (!dir)
      return names;
   while (const dirent *e = readdir(dir.get()))
      if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0)
         names.push_back(e->d_name);
   return names;
}

// Why the folder `folder` could not be made, where mkdir's error alone misleads: the
// nearest part of the path that exists is a link to nothing ("File exists"), not a folder,
// on a read-only file system, or on one that makes no folders (/proc: "No such file or
// directory").
std::string WhyNoFolder(const fs::path &folder, const std::error_code &ec)
{
   fs::path at = folder;
   struct stat st;
   while (lstat(at.c_str(), &st) != 0 && at.has_parent_path() && at.parent_path() != at)
      at = at.parent_path();
   if (lstat(at.c_str(), &st) != 0)
      return ec.message();
   const std::string name = Quoted(at.string());
   if (S_ISLNK(st.st_mode))
   {
      std::error_code linkEc;
      const fs::path target = fs::read_symlink(at, linkEc);
      if (stat(at.c_str(), &st) != 0)
         return name + " is a link to " + Quoted(target.string()) + ", which does not exist";
   }
   if (!S_ISDIR(st.st_mode))
      return name + " is not a folder";
   struct statvfs vfs;
   if (statvfs(at.c_str(), &vfs) == 0 && (vfs.f_flag & ST_RDONLY))
      return name + " is on a read-only file system";
   if (ec == std::errc::no_such_file_or_directory)
      return "the file system of " + name + " makes no folders in it (" + ec.message() + ")";
   return ec.message();
}

// Removes the siblings that runs killed before their commit left beside `p`: folders
// of this user under the sibling name whose lock no running program holds (a lock
// goes with the process that held it, however it ended).
void RemoveLeftovers(const fs::path &p)
{
   const std::string prefix = SiblingPrefix(p), parent = ParentOf(p).string();
   bool ok = false;
   for (const std::string &name : Entries(parent, ok))
   {
      if (name.size() != prefix.size() + kRandomChars || name.compare(0, prefix.size(), prefix) != 0)
         continue;
      const std::string path = (fs::path(parent) / name).string();
      struct stat st;
      if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid())
         continue;
      const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (fd < 0)
         continue;
      if (flock(fd, LOCK_EX | LOCK_NB) == 0)
         RemoveFlatFolder(path);
      close(fd);
   }
}
}

bool RemoveFlatFolder(const std::string &folder)
{
   bool ok = false;
   for (const std::string &name : Entries(folder, ok))
   {
      const std::string path = (fs::path(folder) / name).string();
      struct stat st;
      if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
         unlink(path.c_str());
   }
   return ok && rmdir(folder.c_str()) == 0;
}

OutputFolder::OutputFolder(std::string path, Recognise recognise)
   : mPath(std::move(path)), mRecognise(std::move(recognise))
{
}

OutputFolder::~OutputFolder()
{
   if (!mCommitted && !mSibling.empty())
      RemoveFlatFolder(mSibling);
   if (mSiblingFd >= 0)
      close(mSiblingFd);
}

bool OutputFolder::Check(std::string &error) const
{
   const std::string use = "cannot use " + Quoted(mPath) + " as the result folder: ";
   const fs::path p = Normal(mPath);
   if (p.filename() == "." || p.filename() == ".." || p.filename().empty())
   {
      error = use + "name a folder of its own";
      return false;
   }
   struct stat st;
   if (lstat(p.c_str(), &st) != 0)
   {
      if (errno == ENOENT)
         return true;
      const std::error_code ec(errno, std::generic_category());
      error = use + (errno == ENOTDIR ? WhyNoFolder(ParentOf(p), ec) : ec.message());
      return false;
   }
   if (S_ISLNK(st.st_mode))
   {
      error = use + "it is a link; name the folder itself";
      return false;
   }
   if (!S_ISDIR(st.st_mode))
   {
      error = use + "it is not a folder";
      return false;
   }
   if (HeldInStickyFolder(p.string()))
   {
      error = use + "it belongs to another user in a shared folder where only its owner may replace it";
      return false;
   }
   bool readable = false;
   const std::vector<std::string> names = Entries(p.string(), readable);
   if (!readable)
   {
      error = use + std::strerror(errno);
      return false;
   }
   std::string why;
   if (!names.empty() && !(mRecognise && mRecognise(p.string(), why)))
   {
      error = use + (why.empty() ? std::string("it holds files that are not an earlier result") : why);
      return false;
   }
   return true;
}

bool OutputFolder::Open(std::string &error)
{
   if (!Check(error))
      return false;
   const fs::path p = Normal(mPath);
   std::error_code ec;
   fs::create_directories(ParentOf(p), ec);
   if (ec)
   {
      error = "cannot create the folder " + Quoted(ParentOf(p).string()) + ": " + WhyNoFolder(ParentOf(p), ec);
      return false;
   }
   RemoveLeftovers(p);
   std::string name = (ParentOf(p) / (SiblingPrefix(p) + std::string(kRandomChars, 'X'))).string();
   if (!mkdtemp(name.data()))
   {
      error = "cannot create a folder in " + Quoted(ParentOf(p).string()) + ": " + std::strerror(errno);
      return false;
   }
   mSibling = name;
   mSiblingFd = open(mSibling.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
   // Held until the process ends: a later run sees that this sibling is in use.
   if (mSiblingFd < 0 || flock(mSiblingFd, LOCK_EX) != 0)
   {
      error = "cannot open the folder " + Quoted(mSibling) + ": " + std::strerror(errno);
      return false;
   }
   return true;
}

int OutputFolder::Create(const std::string &name, std::string &error)
{
   if (mSiblingFd < 0 || name.empty() || name.find('/') != std::string::npos)
   {
      error = "cannot create " + Quoted(name) + " in the result folder";
      return -1;
   }
   const int fd = openat(mSiblingFd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
   if (fd < 0)
      error = "cannot create " + Quoted(PathOf(name)) + ": " + std::strerror(errno);
   return fd;
}

FILE *OutputFolder::CreateText(const std::string &name, std::string &error)
{
   const int fd = Create(name, error);
   if (fd < 0)
      return nullptr;
   FILE *file = fdopen(fd, "wb");
   if (!file)
   {
      error = "cannot write " + Quoted(PathOf(name)) + ": " + std::strerror(errno);
      close(fd);
   }
   return file;
}

std::string OutputFolder::PathOf(const std::string &name) const
{
   return (fs::path(mSibling) / name).string();
}

bool OutputFolder::Swap(std::string &error)
{
   const std::string target = Normal(mPath).string();
   const std::string cannot = "cannot put the result folder " + Quoted(mPath) + " in place: ";
   for (int attempt = 0; attempt < 2; ++attempt)
   {
      struct stat st;
      if (lstat(target.c_str(), &st) != 0)
      {
         if (renameat2(AT_FDCWD, mSibling.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
            return true;
         if (errno == EEXIST || errno == ENOTEMPTY)
            continue;   // made meanwhile: swap with it
         error = cannot + std::strerror(errno);
         return false;
      }
      if (!Check(error))
         return false;
      if (renameat2(AT_FDCWD, mSibling.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0)
         return true;   // the sibling's name now holds the earlier output
      error = cannot + std::strerror(errno);
      return false;
   }
   error = cannot + "it keeps changing";
   return false;
}

bool OutputFolder::Commit(std::string &error, std::string &warning)
{
   if (mSiblingFd < 0)
   {
      error = "the result folder " + Quoted(mPath) + " was not opened";
      return false;
   }
   // A result folder gets the permissions of any new folder, as mkdir would give it.
   fchmod(mSiblingFd, NewFolderMode());
   if (!Swap(error))
      return false;
   mCommitted = true;
   struct stat st;
   if (lstat(mSibling.c_str(), &st) == 0 && !RemoveFlatFolder(mSibling))
      warning = "the earlier result could not be removed from " + Quoted(mSibling);
   return true;
}

}  // namespace lsg
