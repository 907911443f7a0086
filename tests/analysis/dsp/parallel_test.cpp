// The parallel loop of the analysis: a failed task is reported as it would be on one
// thread, the first in task order, whichever thread count and whichever task failed
// first in time; and every task before it ran.
#include "parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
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
}
