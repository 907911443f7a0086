// The one FFT layer: FFTW plans and the buffers they run on, plans made and destroyed
// under one lock. The deconvolution, the noise estimate, the pulse timing, the simulator,
// lsg-host's spectrogram and the bench make their plans here; workers of a parallel
// analysis then execute them at once (executing a plan is thread-safe, making one is not).
#ifndef LSG_ANALYSIS_FFT_H
#define LSG_ANALYSIS_FFT_H

#include <fftw3.h>

#include <complex>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

namespace lsg
{
// What every buffer is aligned to: enough for FFTW's widest SIMD code, so a plan made on
// one buffer runs on any other of the same kind (fftw_execute_dft_r2c and friends
// require that).
constexpr std::size_t kFftAlignmentBytes = 64;

// std::vector storage from our own aligned allocation rather than fftw_malloc, so that
// a buffer the memory cannot hold is a std::bad_alloc like any other allocation.
template <typename T>
struct FftwAllocator
{
   using value_type = T;
   FftwAllocator() = default;
   template <typename U>
   FftwAllocator(const FftwAllocator<U> &) noexcept
   {
   }
   T *allocate(std::size_t n)
   {
      if (n > static_cast<std::size_t>(-1) / sizeof(T))
         throw std::bad_alloc();
      return static_cast<T *>(::operator new(n * sizeof(T), std::align_val_t(kFftAlignmentBytes)));
   }
   void deallocate(T *p, std::size_t) noexcept { ::operator delete(p, std::align_val_t(kFftAlignmentBytes)); }
   template <typename U>
   bool operator==(const FftwAllocator<U> &) const noexcept
   {
      return true;
   }
   template <typename U>
   bool operator!=(const FftwAllocator<U> &) const noexcept
   {
      return false;
   }
};

using RealBuffer = std::vector<double, FftwAllocator<double>>;
using SpectrumBuffer = std::vector<std::complex<double>, FftwAllocator<std::complex<double>>>;

inline fftw_complex *AsFftw(std::complex<double> *x)
{
   return reinterpret_cast<fftw_complex *>(x);
}

struct FftwPlanDestroy
{
   void operator()(fftw_plan p) const;
};
using FftwPlan = std::unique_ptr<std::remove_pointer_t<fftw_plan>, FftwPlanDestroy>;

// Real-to-complex and complex-to-real plans of `size` points (FFTW_ESTIMATE: no planning
// time, and the same plan, so the same rounding, on every run; the bench measures its
// plans with FFTW_MEASURE). FFTW's planner asserts and aborts when one of its own
// allocations fails, so the memory it may take is asked for first: where it is not
// there, these throw std::bad_alloc instead.
FftwPlan ForwardPlan(std::size_t size, double *time, std::complex<double> *freq, unsigned flags = FFTW_ESTIMATE);
FftwPlan BackwardPlan(std::size_t size, std::complex<double> *freq, double *time, unsigned flags = FFTW_ESTIMATE);

// The same with FFTW_MEASURE plans for the transforms that are run many times (the
// deconvolution's): FFTW times candidate algorithms once and keeps the fastest as wisdom
// in the user's cache folder ($XDG_CACHE_HOME/lsg/fftw-wisdom, else ~/.cache/lsg/...),
// read at the first such plan and rewritten whole (a new file renamed over the old)
// after a plan was measured. Without a cache that can be written the plans are
// estimated, as they are where the wisdom file is unreadable or corrupt (then it is
// measured anew and replaced). Measuring runs the transform on the buffers: plan before
// filling them. Measured and estimated plans differ in rounding only (about 10^-15 of
// the largest value), never in what they compute.
FftwPlan MeasuredForwardPlan(std::size_t size, double *time, std::complex<double> *freq);
FftwPlan MeasuredBackwardPlan(std::size_t size, std::complex<double> *freq, double *time);

// Where the wisdom of the measured plans is kept (empty without HOME or
// XDG_CACHE_HOME), as the environment says now.
std::string FftWisdomPath();

// The smallest size of at least n whose only prime factors are 2, 3, 5 and 7.
int64_t FastFftSize(int64_t n);

}  // namespace lsg

#endif
