// The tracks' block file on disk; see blockstore.h.
#include "blockstore.h"

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

// Offsets past 2 GiB on the 32-bit build too (the toolkit's flags set 64-bit off_t).
static_assert(sizeof(off_t) == 8, "the block file needs 64-bit file offsets");

namespace
{
constexpr long long kBlockBytes = static_cast<long long>(BlockStore::kBlockSamples * sizeof(float));

off_t ByteOffset(long long block, std::size_t at)
{
   return static_cast<off_t>(block * kBlockBytes + static_cast<long long>(at * sizeof(float)));
}

// O_CREAT | O_EXCL with a random name, then the name goes at once: the file is there
// under its name only between these two calls.
int NamedThenRemoved(const std::string &folder)
{
   std::string name = (folder.empty() ? std::string(".") : folder) + "/.lsg-blocks.XXXXXX";
   std::vector<char> path(name.begin(), name.end());
   path.push_back('\0');
   const int fd = mkostemp(path.data(), O_CLOEXEC);
   if (fd >= 0 && unlink(path.data()) != 0)
   {
      // A file that keeps its name would outlive the run: the run fails and says why.
      const int code = errno;
      close(fd);
      errno = code;
      return -1;
   }
   return fd;
}
}

std::shared_ptr<BlockStore> BlockStore::Create(const std::string &folder, std::string &error,
                                               FileKind kind)
{
   const std::string dir = folder.empty() ? std::string(".") : folder;
   int fd = -1;
   if (kind == FileKind::Unnamed)
   {
      fd = open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
      // Kernels without O_TMPFILE read it as O_DIRECTORY (EISDIR); file systems without
      // unnamed files say EOPNOTSUPP.
      if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR))
         kind = FileKind::NamedThenRemoved;
   }
   if (kind == FileKind::NamedThenRemoved)
      fd = NamedThenRemoved(dir);
   if (fd < 0)
   {
      const int code = errno;
      error = "cannot keep the tracks in a temporary file in '" + dir + "': " + std::strerror(code);
      return nullptr;
   }
   try
   {
      return std::shared_ptr<BlockStore>(new BlockStore(fd));
   }
   catch (const std::bad_alloc &)
   {
      close(fd);
      error = "cannot keep the tracks in a temporary file in '" + dir + "': " + std::strerror(ENOMEM);
      return nullptr;
   }
}

BlockStore::~BlockStore()
{
   close(mFd);
}

long long BlockStore::Acquire()
{
   if (!mFree.empty())
   {
      const long long block = mFree.back();
      mFree.pop_back();
      return block;
   }
   if (mEndBlock >= std::numeric_limits<int64_t>::max() / kBlockBytes - 1)
      return -1;
   return mEndBlock++;
}

void BlockStore::Release(long long block)
{
   if (block < 0 || block >= mEndBlock)
      return;
   try
   {
      mFree.push_back(block);
   }
   catch (const std::bad_alloc &)
   {
      // Without room to note it the block stays unused: space on disk, not memory.
   }
}

namespace
{
// Moves `bytes` between memory and the file at `offset` with `io` (pread or pwrite),
// through short transfers and interruptions; 0 or the system's error code, `atEnd` when
// the file takes or gives no more.
template <typename Buffer, typename Io>
int Transfer(int fd, Buffer *bytes, std::size_t left, off_t offset, Io io, int atEnd)
{
   while (left > 0)
   {
      const ssize_t n = io(fd, bytes, left, offset);
      if (n < 0 && errno == EINTR)
         continue;
      if (n < 0)
         return errno;
      if (n == 0)
         return atEnd;
      bytes += n;
      left -= static_cast<std::size_t>(n);
      offset += n;
   }
   return 0;
}
}

int BlockStore::Write(long long block, std::size_t at, const float *samples, std::size_t count)
{
   return Transfer(mFd, reinterpret_cast<const char *>(samples), count * sizeof(float), ByteOffset(block, at),
                   pwrite, ENOSPC);
}

int BlockStore::Read(long long block, std::size_t at, float *out, std::size_t count) const
{
   return Transfer(mFd, reinterpret_cast<char *>(out), count * sizeof(float), ByteOffset(block, at), pread, EIO);
}
