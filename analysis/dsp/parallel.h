// Runs the independent tasks of the analysis (one per microphone, one per deconvolved
// cycle) on a few threads. Analyze calls it; each task writes only its own result, so
// the outcome is the same on any number of threads.
#ifndef LSG_ANALYSIS_PARALLEL_H
#define LSG_ANALYSIS_PARALLEL_H

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <unistd.h>

namespace lsg
{
// The threads an analysis uses when it is not told: the machine's, at most 6, and no
// more than a quarter of the memory holds at `bytesPerThread` each (what a deconvolving
// thread keeps in buffers).
inline int DefaultAnalysisThreads(double bytesPerThread)
{
   const unsigned cores = std::clamp(std::thread::hardware_concurrency(), 1u, 6u);
   const long pages = sysconf(_SC_PHYS_PAGES), pageBytes = sysconf(_SC_PAGESIZE);
   if (pages <= 0 || pageBytes <= 0 || !(bytesPerThread > 0))
      return static_cast<int>(cores);
   const double fit = 0.25 * static_cast<double>(pages) * static_cast<double>(pageBytes) / bytesPerThread;
   return static_cast<int>(std::clamp(fit, 1.0, static_cast<double>(cores)));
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
