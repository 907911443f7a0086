// The FFT layer under a memory limit: buffers and plans it cannot have are a
// std::bad_alloc, which the programs report as a sentence, where FFTW's own allocator
// would assert and abort the process.
#include "fft.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <new>
#include <sys/resource.h>
#include <unistd.h>

namespace
{
// The process's address space now, in bytes.
double AddressSpaceBytes()
{
   std::ifstream statm("/proc/self/statm");
   double pages = 0.0;
   statm >> pages;
   return pages * static_cast<double>(sysconf(_SC_PAGE_SIZE));
}

// In a child process: room for the buffers of a 16-million-point transform (256 MB) and
// 24 MB more, which FFTW's planner needs more than; exits 0 on std::bad_alloc from the
// plan, 1 if the plan was made, 2 if the buffers could not be had.
void PlanUnderALimit()
{
   const std::size_t n = 16000000;
   const double limit = AddressSpaceBytes() + 280e6;
   const rlimit cap{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
   setrlimit(RLIMIT_AS, &cap);
   try
   {
      lsg::RealBuffer time(n);
      lsg::SpectrumBuffer spectrum(n / 2 + 1);
      try
      {
         const lsg::FftwPlan plan = lsg::ForwardPlan(n, time.data(), spectrum.data());
         _exit(1);
      }
      catch (const std::bad_alloc &)
      {
         _exit(0);
      }
   }
   catch (const std::bad_alloc &)
   {
      _exit(2);
   }
}

#if defined(__SANITIZE_ADDRESS__)
#define LSG_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LSG_UNDER_ASAN 1
#endif
#endif

TEST(FftLayer, APlanWithoutTheMemoryForItIsABadAlloc)
{
#ifdef LSG_UNDER_ASAN
   GTEST_SKIP() << "the address sanitizer reserves more address space than any limit here allows";
#endif
   EXPECT_EXIT(PlanUnderALimit(), ::testing::ExitedWithCode(0), "");
}

TEST(FftLayer, ABufferBeyondTheMemoryIsABadAlloc)
{
#ifdef LSG_UNDER_ASAN
   GTEST_SKIP() << "the address sanitizer's operator new aborts where it cannot allocate";
#endif
   // 2^44 values: 128 TiB and more, past any machine's address space.
   const std::size_t values = std::size_t(1) << (sizeof(std::size_t) == 8 ? 44 : 29);
   EXPECT_THROW(lsg::RealBuffer buffer(values), std::bad_alloc);
   EXPECT_THROW(lsg::SpectrumBuffer buffer(values), std::bad_alloc);
}

// Every buffer has the alignment a plan made on another buffer needs, and a plan runs on
// it: the transform of a unit impulse at sample 1 is e^(−2πjk/n).
TEST(FftLayer, BuffersAreAlignedAndPlansTransform)
{
   const std::size_t n = 48;
   lsg::RealBuffer time(n, 0.0);
   lsg::SpectrumBuffer spectrum(n / 2 + 1);
   EXPECT_EQ(reinterpret_cast<std::uintptr_t>(time.data()) % lsg::kFftAlignmentBytes, 0u);
   EXPECT_EQ(reinterpret_cast<std::uintptr_t>(spectrum.data()) % lsg::kFftAlignmentBytes, 0u);
   const lsg::FftwPlan plan = lsg::ForwardPlan(n, time.data(), spectrum.data());
   time[1] = 1.0;
   fftw_execute(plan.get());
   const double kPi = 3.14159265358979323846;
   for (std::size_t k = 0; k <= n / 2; ++k)
   {
      EXPECT_NEAR(spectrum[k].real(), std::cos(2.0 * kPi * static_cast<double>(k) / n), 1e-12) << k;
      EXPECT_NEAR(spectrum[k].imag(), -std::sin(2.0 * kPi * static_cast<double>(k) / n), 1e-12) << k;
   }
}
}
