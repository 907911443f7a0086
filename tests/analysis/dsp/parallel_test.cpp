// The parallel loop of the analysis: a failed task is reported as it would be on one
// thread, the first in task order, whichever thread count and whichever task failed
// first in time; and every task before it ran.
#include "parallel.h"

#include "../../support/resource_limit.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace lsg;

namespace
{
TEST(ParallelFor, FirstErrorInTaskOrderWhateverTheThreads)
{
   // Tasks 7 and 23 fail. Task 7 takes a while first, so that on several threads task
   // 23 has failed before it; on one thread 23 never starts.
   const std::size_t count = 60, first = 7, later = 23;
   for (int threads : {1, 2, 3, 8, 64})
   {
      SCOPED_TRACE(testing::Message() << threads << " threads");
      std::vector<std::atomic<int>> ran(count);
      std::atomic<bool> laterFailed{false};
      try
      {
         ParallelFor(count, threads, [&](int worker, std::size_t i) {
            EXPECT_GE(worker, 0);
            EXPECT_LT(worker, threads);
            ++ran[i];
            if (i == first)
            {
               for (int wait = 0; wait < 200 && !laterFailed.load() && threads > 1; ++wait)
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
               throw std::runtime_error("task " + std::to_string(i));
            }
            if (i == later)
            {
               laterFailed.store(true);
               throw std::runtime_error("task " + std::to_string(i));
            }
         });
         ADD_FAILURE() << "no error reported";
      }
      catch (const std::runtime_error &e)
      {
         EXPECT_EQ(std::string(e.what()), "task 7");
      }
      for (std::size_t i = 0; i <= first; ++i)
         EXPECT_EQ(ran[i].load(), 1) << "task " << i;
      for (std::size_t i = 0; i < count; ++i)
         EXPECT_LE(ran[i].load(), 1) << "task " << i << " ran twice";
      if (threads == 1)
      {
         EXPECT_EQ(ran[later].load(), 0) << "a task ran after the one that failed";
      }
   }
}

TEST(ParallelFor, EveryTaskOnceWithoutErrors)
{
   for (int threads : {1, 4})
      for (std::size_t count : {std::size_t{0}, std::size_t{1}, std::size_t{1000}})
      {
         SCOPED_TRACE(testing::Message() << threads << " threads, " << count << " tasks");
         std::vector<std::atomic<int>> ran(count);
         EXPECT_TRUE(ParallelFor(count, threads, [&](int, std::size_t i) { ++ran[i]; }));
         for (std::size_t i = 0; i < count; ++i)
            ASSERT_EQ(ran[i].load(), 1) << "task " << i;
      }
}

#if defined(__SANITIZE_ADDRESS__)
#define LSG_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LSG_UNDER_ASAN 1
#endif
#endif

// While it lives the test's process runs on the first `count` of the processors it may
// use (taskset -c), and the mask before it is restored however the test ends.
class ScopedAffinity
{
public:
   explicit ScopedAffinity(int count)
   {
      CPU_ZERO(&mBefore);
      if (sched_getaffinity(0, sizeof mBefore, &mBefore) != 0)
         return;
      cpu_set_t some;
      CPU_ZERO(&some);
      for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; ++cpu)
         if (CPU_ISSET(cpu, &mBefore))
         {
            CPU_SET(cpu, &some);
            ++taken;
         }
      mSet = sched_setaffinity(0, sizeof some, &some) == 0;
   }
   ScopedAffinity(const ScopedAffinity &) = delete;
   ScopedAffinity &operator=(const ScopedAffinity &) = delete;
   ~ScopedAffinity()
   {
      if (mSet)
         sched_setaffinity(0, sizeof mBefore, &mBefore);
   }
   bool Set() const { return mSet; }

private:
   cpu_set_t mBefore;
   bool mSet = false;
};

// A thread's buffers in these tests: small beside any memory, large beside the room a
// tight address space limit leaves.
const double kThreadBytes = 256.0 * 1048576.0;

// Under taskset -c 0,1 the analysis starts 2 threads, under one processor 1, whatever
// the machine has; never more than 6.
TEST(DefaultThreads, FollowTheProcessorsTheProcessMayUse)
{
   cpu_set_t all;
   CPU_ZERO(&all);
   ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
   const int usable = CPU_COUNT(&all);
   EXPECT_EQ(UsableProcessors(), usable);
   EXPECT_EQ(DefaultAnalysisThreads(1.0), std::min(usable, 6));
   if (usable < 2)
      GTEST_SKIP() << "the test runs on one processor";
   for (int count : {1, 2})
   {
      const ScopedAffinity only(count);
      ASSERT_TRUE(only.Set());
      EXPECT_EQ(UsableProcessors(), count);
      EXPECT_EQ(DefaultAnalysisThreads(1.0), count);
   }
}

// Under an address space limit (ulimit -v) the threads are as many as leave room for
// their buffers beside what the process has mapped: one where one thread's buffers fit
// and a second's would not, none more where the limit leaves room for just two, and
// never none (the analysis tries one thread wherever it is refused).
TEST(DefaultThreads, FitTheAddressSpaceLimit)
{
#ifdef LSG_UNDER_ASAN
   GTEST_SKIP() << "the address sanitizer reserves more address space than any limit here allows";
#endif
   if (UsableProcessors() < 3)
      GTEST_SKIP() << "the test needs three processors";
   EXPECT_LT(AddressSpaceLeftBytes(), 0.0) << "the test runs under an address space limit already";
   struct Case
   {
      double roomBytes;   // beyond what is mapped now
      int threads;
   };
   const double perThread = kThreadBytes + kThreadOverheadBytes;
   for (const Case &c : {Case{0.5 * kThreadBytes, 1}, Case{1.5 * kThreadBytes, 1},
                         Case{kThreadBytes + 2.2 * perThread, 3}, Case{kThreadBytes + 1.2 * perThread, 2}})
   {
      SCOPED_TRACE(testing::Message() << c.roomBytes / 1048576.0 << " MiB of room");
      std::ifstream statm("/proc/self/statm");
      double pages = 0;
      statm >> pages;
      const double mapped = pages * static_cast<double>(sysconf(_SC_PAGESIZE));
      const lsg_test::ScopedResourceLimit limit(RLIMIT_AS, static_cast<rlim_t>(mapped + c.roomBytes));
      ASSERT_TRUE(limit.Set());
      EXPECT_NEAR(AddressSpaceLeftBytes(), c.roomBytes, 16.0 * 1048576.0);
      EXPECT_EQ(DefaultAnalysisThreads(kThreadBytes), c.threads);
   }
   EXPECT_LT(AddressSpaceLeftBytes(), 0.0) << "the limit was not restored";
}
}
