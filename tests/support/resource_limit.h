// A resource limit (setrlimit) for part of a test: around a call in the test's own
// process, restored however the test ends, or for a program the test runs (through
// ProgramOptions::inChild of run_program.h). The tests of full disks and of memory
// that cannot be had use it.
#ifndef LSG_TESTS_RESOURCE_LIMIT_H
#define LSG_TESTS_RESOURCE_LIMIT_H

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

namespace lsg_test
{
// While it lives, the soft limit of `resource` (setrlimit) is `soft`, and the limit
// before it is restored when it goes, however the test ends (a failed assertion
// included). In a test's own process around what must meet the limit; a program gets
// its limit through ProgramOptions::inChild and LimitInChild. With `ignoreFileSizeSignal`
// SIGXFSZ does not end the test's process: a write past a file size limit fails with
// EFBIG, as one on a full disk fails with ENOSPC.
class ScopedResourceLimit
{
public:
   ScopedResourceLimit(int resource, rlim_t soft, bool ignoreFileSizeSignal = false)
      : mResource(resource), mIgnoring(ignoreFileSizeSignal)
   {
      if (getrlimit(mResource, &mBefore) != 0)
         return;
      rlimit limit = mBefore;
      limit.rlim_cur = mBefore.rlim_max == RLIM_INFINITY ? soft : std::min(soft, mBefore.rlim_max);
      if (mIgnoring)
         mSignalBefore = signal(SIGXFSZ, SIG_IGN);
      mSet = setrlimit(mResource, &limit) == 0;
   }
   ScopedResourceLimit(const ScopedResourceLimit &) = delete;
   ScopedResourceLimit &operator=(const ScopedResourceLimit &) = delete;
   ~ScopedResourceLimit()
   {
      if (mSet)
         setrlimit(mResource, &mBefore);
      if (mIgnoring)
         signal(SIGXFSZ, mSignalBefore);
   }
   // False when the limit could not be set: the test cannot meet it.
   bool Set() const { return mSet; }

private:
   int mResource;
   bool mIgnoring;
   rlimit mBefore{};
   void (*mSignalBefore)(int) = SIG_DFL;
   bool mSet = false;
};

// For ProgramOptions::inChild: the program starts with the soft limit of `resource` at
// `soft` (its signals as any program's: a write past a file size limit raises SIGXFSZ
// unless the program deals with it). Its process ends with it, so nothing is restored.
inline std::function<void()> LimitInChild(int resource, rlim_t soft)
{
   return [resource, soft] {
      rlimit limit{};
      if (getrlimit(resource, &limit) != 0)
         _exit(126);
      limit.rlim_cur = limit.rlim_max == RLIM_INFINITY ? soft : std::min(soft, limit.rlim_max);
      if (setrlimit(resource, &limit) != 0)
         _exit(126);
   };
}

}  // namespace lsg_test

#endif
