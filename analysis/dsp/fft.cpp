// FFTW plans under one lock; see fft.h.
#include "fft.h"

#include "error.h"

#include <algorithm>
#include <mutex>
#include <string>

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
