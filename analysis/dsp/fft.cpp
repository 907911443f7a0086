// FFTW plans under one lock; see fft.h.
#include "fft.h"

#include "error.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <system_error>

#include <filesystem>

#include <fcntl.h>
#include <unistd.h>

namespace lsg
{
namespace
{
// FFTW's planner keeps global state: one plan is made or destroyed at a time.
std::mutex &PlannerLock()
{
   static std::mutex lock;
   return lock;
}

// Beyond the caller's buffers a plan of n points takes twiddle factors and work arrays
// (a prime size's Rader step the most): about 35 bytes per point when measured with
// FFTW 3.3, so 64 bytes per point are asked for and given back just before planning.
const std::size_t kPlannerBytesPerPoint = 64;

void ReservePlannerMemory(std::size_t size)
{
   if (size > static_cast<std::size_t>(-1) / kPlannerBytesPerPoint)
      throw std::bad_alloc();
   // Through a volatile pointer, so that the allocation is made and not optimised away.
   void *volatile probe = ::operator new(size * kPlannerBytesPerPoint);
   ::operator delete(probe);
}

// Measuring a plan of the deconvolution's size (about 10^6 points) takes FFTW a few
// seconds; past this it keeps the fastest found so far, seconds (a plan, the first time).
const double kMeasureLimitSeconds = 5.0;

// The wisdom file's state in this process, under the planner lock.
struct Wisdom
{
   bool read = false;       // the file was looked for
   bool writable = false;   // its folder takes a new file: plans are measured
   std::string path;
};

Wisdom &TheWisdom()
{
   static Wisdom wisdom;
   return wisdom;
}

std::string WisdomPathFromEnvironment()
{
   const char *cache = std::getenv("XDG_CACHE_HOME");
   if (cache && *cache == '/')
      return std::string(cache) + "/lsg/fftw-wisdom";
   const char *home = std::getenv("HOME");
   if (home && *home == '/')
      return std::string(home) + "/.cache/lsg/fftw-wisdom";
   return {};
}

// Under the planner lock: reads the wisdom file once (again when the environment names
// another), and finds out whether its folder takes a new file (made and removed here).
Wisdom &ReadWisdom()
{
   Wisdom &w = TheWisdom();
   const std::string path = WisdomPathFromEnvironment();
   if (w.read && path == w.path)
      return w;
   w.read = true;
   w.writable = false;
   w.path = path;
   if (w.path.empty())
      return w;
   std::error_code ignored;
   const std::filesystem::path folder = std::filesystem::path(w.path).parent_path();
   std::filesystem::create_directories(folder, ignored);
   std::string probe = (folder / "fftw-wisdom.XXXXXX").string();
   const int fd = mkstemp(probe.data());
   if (fd >= 0)
   {
      close(fd);
      unlink(probe.c_str());
      w.writable = true;
   }
   // A corrupt file may have left some of itself in FFTW: none of it is kept.
   if (access(w.path.c_str(), R_OK) == 0 && !fftw_import_wisdom_from_filename(w.path.c_str()))
      fftw_forget_wisdom();
   return w;
}

// Under the planner lock: the wisdom of this process (what the file held and what was
// measured since, merged with what another process wrote meanwhile) into a new file
// renamed over the old, so that a reader sees the old file or the new, never half of one.
void WriteWisdom(const Wisdom &w)
{
   if (access(w.path.c_str(), R_OK) == 0)
      fftw_import_wisdom_from_filename(w.path.c_str());
   std::string temporary = w.path + ".XXXXXX";
   const int fd = mkstemp(temporary.data());
   if (fd < 0)
      return;
   FILE *out = fdopen(fd, "w");
   if (!out)
   {
      close(fd);
      unlink(temporary.c_str());
      return;
   }
   fftw_export_wisdom_to_file(out);
   const bool written = std::fflush(out) == 0 && fsync(fd) == 0;
   if (std::fclose(out) != 0 || !written || std::rename(temporary.c_str(), w.path.c_str()) != 0)
      unlink(temporary.c_str());
}

// A plan from wisdom when there is some for it, else measured (and the wisdom written),
// or estimated where no wisdom can be kept. Under the planner lock.
template <typename Make>
fftw_plan Measured(const Make &make)
{
   Wisdom &w = ReadWisdom();
   if (!w.writable)
      return make(FFTW_ESTIMATE);
   if (fftw_plan known = make(FFTW_MEASURE | FFTW_WISDOM_ONLY))
      return known;
   fftw_set_timelimit(kMeasureLimitSeconds);
   fftw_plan plan = make(FFTW_MEASURE);
   fftw_set_timelimit(FFTW_NO_TIMELIMIT);
   if (plan)
      WriteWisdom(w);
   return plan;
}

FftwPlan Checked(fftw_plan plan, std::size_t size)
{
   // FFTW returns no plan for a size or flags it cannot handle (none of ours).
   if (!plan)
      throw DspError("FFTW makes no plan of " + std::to_string(size) + " points");
   return FftwPlan(plan);
}
}

void FftwPlanDestroy::operator()(fftw_plan p) const
{
   const std::lock_guard<std::mutex> hold(PlannerLock());
   fftw_destroy_plan(p);
}

FftwPlan ForwardPlan(std::size_t size, double *time, std::complex<double> *freq, unsigned flags)
{
   const std::lock_guard<std::mutex> hold(PlannerLock());
   ReservePlannerMemory(size);
   return Checked(fftw_plan_dft_r2c_1d(static_cast<int>(size), time, AsFftw(freq), flags), size);
}

FftwPlan BackwardPlan(std::size_t size, std::complex<double> *freq, double *time, unsigned flags)
{
   const std::lock_guard<std::mutex> hold(PlannerLock());
   ReservePlannerMemory(size);
   return Checked(fftw_plan_dft_c2r_1d(static_cast<int>(size), AsFftw(freq), time, flags), size);
}

FftwPlan MeasuredForwardPlan(std::size_t size, double *time, std::complex<double> *freq)
{
   const std::lock_guard<std::mutex> hold(PlannerLock());
   ReservePlannerMemory(size);
   const int n = static_cast<int>(size);
   return Checked(Measured([&](unsigned flags) { return fftw_plan_dft_r2c_1d(n, time, AsFftw(freq), flags); }), size);
}

FftwPlan MeasuredBackwardPlan(std::size_t size, std::complex<double> *freq, double *time)
{
   const std::lock_guard<std::mutex> hold(PlannerLock());
   ReservePlannerMemory(size);
   const int n = static_cast<int>(size);
   return Checked(Measured([&](unsigned flags) { return fftw_plan_dft_c2r_1d(n, AsFftw(freq), time, flags); }), size);
}

std::string FftWisdomPath()
{
   const std::lock_guard<std::mutex> hold(PlannerLock());
   return ReadWisdom().path;
}

int64_t FastFftSize(int64_t n)
{
   for (int64_t m = std::max<int64_t>(n, 1);; ++m)
   {
      int64_t r = m;
      for (int64_t p : {2, 3, 5, 7})
         while (r % p == 0)
            r /= p;
      if (r == 1)
         return m;
   }
}

}  // namespace lsg
