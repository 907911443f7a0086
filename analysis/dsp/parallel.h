// Runs the independent tasks of the analysis (one per microphone, one per deconvolved
// cycle) on a few threads. Analyze calls it; each task writes only its own result, so
// the outcome is the same on any number of threads.
#ifndef LSG_ANALYSIS_PARALLEL_H
#define LSG_ANALYSIS_PARALLEL_H

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <fstream>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace lsg
{
// The processors this process may run on (its CPU affinity, as taskset or a container
// sets it), at least 1; the machine's when the affinity cannot be read.
inline int UsableProcessors()
{
   cpu_set_t set;
   CPU_ZERO(&set);
   if (sched_getaffinity(0, sizeof set, &set) == 0)
      return std::max(1, CPU_COUNT(&set));
   return static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
}

// Bytes the address space limit (RLIMIT_AS, ulimit -v) still allows this process beyond
// what it has mapped now (/proc/self/statm), or a negative value when there is no limit.
inline double AddressSpaceLeftBytes()
{
   rlimit limit{};
   if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
      return -1.0;
   double pages = 0.0;
   std::ifstream statm("/proc/self/statm");
   statm >> pages;
   const double used = pages * static_cast<double>(sysconf(_SC_PAGESIZE));
   return std::max(0.0, static_cast<double>(limit.rlim_cur) - used);
}

// What a thread takes beyond the buffers it is given: its stack's reservation and the
// address space of its own allocator arena, bytes (glibc: 8 MiB and 64 MiB).
constexpr double kThreadOverheadBytes = 72.0 * 1048576.0;

// The threads an analysis uses when it is not told: the processors it may run on, at
// most 6; no more than a quarter of the memory holds at `bytesPerThread` each (what a
// deconvolving thread keeps in buffers); and under an address space limit only as many
// as it leaves room for beside the one thread the analysis needs anyway, so that where
// one thread fits the default fits too.
inline int DefaultAnalysisThreads(double bytesPerThread)
{
   const int cores = std::clamp(UsableProcessors(), 1, 6);
   double fit = static_cast<double>(cores);
   const long pages = sysconf(_SC_PHYS_PAGES), pageBytes = sysconf(_SC_PAGESIZE);
   if (pages > 0 && pageBytes > 0 && bytesPerThread > 0)
      fit = std::min(fit, 0.25 * static_cast<double>(pages) * static_cast<double>(pageBytes) / bytesPerThread);
   const double left = AddressSpaceLeftBytes();
   if (left >= 0 && bytesPerThread > 0)
      fit = std::min(fit, 1.0 + std::floor((left - bytesPerThread) / (bytesPerThread + kThreadOverheadBytes)));
   return static_cast<int>(std::clamp(std::floor(fit), 1.0, static_cast<double>(cores)));
}

// Runs task(worker, i) for i = 0 … count−1 on `threads` threads (worker: 0 … threads−1,
// for per-thread buffers), tasks taken in order. `poll` is called on the calling thread
// now and then with the tasks done so far; when it returns false no further task starts.
// Returns false when `poll` stopped the run. A task that throws stops the run too, and
// once every started task has ended the exception of the first failed task (in task
// order, so the same as on one thread) is thrown here.
inline bool ParallelFor(std::size_t count, int threads, const std::function<void(int, std::size_t)> &task,
                        const std::function<bool(std::size_t)> &poll = nullptr)
{
   threads = std::max(1, std::min<int>(threads, static_cast<int>(std::max<std::size_t>(count, 1))));
   std::vector<std::exception_ptr> errors(count);
   std::atomic<std::size_t> next{0};
   std::atomic<bool> stop{false};
   std::size_t done = 0;
   std::mutex lock;
   std::condition_variable progressed;
   auto work = [&](int worker) {
      for (;;)
      {
         if (stop.load())
            return;
         const std::size_t i = next.fetch_add(1);
         if (i >= count)
            return;
         try
         {
            task(worker, i);
         }
         catch (...)
         {
            errors[i] = std::current_exception();
            stop.store(true);
         }
         {
            const std::lock_guard<std::mutex> hold(lock);
            ++done;
         }
         progressed.notify_one();
      }
   };
   bool stopped = false;
   std::vector<std::thread> pool;
   if (threads > 1)
      for (int w = 0; w < threads; ++w)
         try
         {
            pool.emplace_back(work, w);
         }
         catch (const std::system_error &)
         {
            break;   // no more threads to be had: the ones made do the work
         }
   if (pool.empty())
   {
      // On the calling thread: poll before each task.
      for (std::size_t i = 0; i < count && !stop.load(); ++i)
      {
         if (poll && !poll(i))
         {
            stopped = true;
            break;
         }
         try
         {
            task(0, i);
         }
         catch (...)
         {
            errors[i] = std::current_exception();
            stop.store(true);
         }
      }
   }
   else
   {
      {
         std::unique_lock<std::mutex> hold(lock);
         while (done < count && !stop.load())
         {
            const std::size_t seen = done;
            hold.unlock();
            if (poll && !poll(seen))
            {
               stopped = true;
               stop.store(true);
            }
            hold.lock();
            progressed.wait(hold, [&] { return done != seen || stop.load(); });
         }
      }
      for (std::thread &t : pool)
         t.join();
   }
   for (const std::exception_ptr &e : errors)
      if (e)
         std::rethrow_exception(e);
   return !stopped;
}

}  // namespace lsg

#endif
