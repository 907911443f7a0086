// BlockStore: the block files of the host stand-in's tracks, all in one unnamed
// temporary file on disk. The host program makes one for a project that it writes out;
// the TrackFactory hands it to every track it makes, and a track writes each full block
// of its samples there and reads it back whenever its samples are asked for.
#ifndef LSG_BLOCKSTORE_H
#define LSG_BLOCKSTORE_H

#include "hostapi.h"

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

class LSG_HOST_API BlockStore
{
public:
   // Samples of one block: 1048576 floats, 4 MiB. Blocks sit one after another in the
   // file, block k at byte k × 4 MiB.
   static constexpr std::size_t kBlockSamples = std::size_t{1} << 20;

   // How the file is made: unnamed from the start (O_TMPFILE), or, where the file system
   // cannot make unnamed files, under a random name that is removed at once.
   enum class FileKind
   {
      Unnamed,
      NamedThenRemoved
   };

   // A store in a file of its own in `folder`, which nobody else can open and which
   // goes with the last descriptor, even when the process is killed. FileKind::Unnamed
   // falls back to NamedThenRemoved where unnamed files are not supported. Null with
   // one sentence in `error` when no file can be made there.
   static std::shared_ptr<BlockStore> Create(const std::string &folder, std::string &error,
                                             FileKind kind = FileKind::Unnamed);

   BlockStore(const BlockStore &) = delete;
   BlockStore &operator=(const BlockStore &) = delete;
   ~BlockStore();

   // A block nobody uses (one given back, or a new one at the end of the file); -1 when
   // the file could not count one more. The caller writes it before reading it.
   long long Acquire();
   // Gives `block` back for reuse.
   void Release(long long block);
   // Blocks acquired and not given back.
   long long BlocksInUse() const { return mEndBlock - static_cast<long long>(mFree.size()); }

   // Writes `count` samples into `block` from its sample `at` on (at + count ≤
   // kBlockSamples). 0 when all were written, otherwise the system's error code (ENOSPC
   // for a full disk, EFBIG past the file size limit).
   int Write(long long block, std::size_t at, const float *samples, std::size_t count);
   // Reads `count` samples of `block` from its sample `at` on into `out`; 0 or the
   // system's error code (EIO when the file ends early).
   int Read(long long block, std::size_t at, float *out, std::size_t count) const;

private:
   explicit BlockStore(int fd) : mFd(fd) {}

   int mFd;
   long long mEndBlock = 0;          // blocks the file has room for so far
   std::vector<long long> mFree;     // blocks given back, reused before the file grows
};

#endif
