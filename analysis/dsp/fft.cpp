// FFTW plans under one lock; see fft.h.
#include "fft.h"

#include <algorithm>
#include <mutex>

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
}

void FftwPlanDestroy::operator()(fftw_plan p) const
{
   const std::lock_guard<std::mutex> hold(PlannerLock());
   fftw_destroy_plan(p);
}

FftwPlan ForwardPlan(std::size_t size, double *time, std::complex<double> *freq)
{
   const std::lock_guard<std::mutex> hold(PlannerLock());
   return FftwPlan(fftw_plan_dft_r2c_1d(static_cast<int>(size), time, AsFftw(freq), FFTW_ESTIMATE));
}

FftwPlan BackwardPlan(std::size_t size, std::complex<double> *freq, double *time)
{
   const std::lock_guard<std::mutex> hold(PlannerLock());
   return FftwPlan(fftw_plan_dft_c2r_1d(static_cast<int>(size), AsFftw(freq), time, FFTW_ESTIMATE));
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
