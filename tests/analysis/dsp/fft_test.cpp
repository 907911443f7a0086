// The FFT layer under a memory limit: buffers and plans it cannot have are a
// std::bad_alloc, which the programs report as a sentence, where FFTW's own allocator
// would assert and abort the process.
#include "fft.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <sys/wait.h>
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

// In a child process (FFTW's wisdom is the process's): with XDG_CACHE_HOME at `cache`,
// a measured forward and backward plan of n = 2^6 × 3^2 × 5 points transform a random
// block and back to n times itself, and the forward spectrum equals the DFT written out
// at a few bins; exits 0 when they do, 1 when not, 2 without plans.
void MeasuredPlansTransform(const std::string &cache)
{
   // The wisdom of the test's process (other tests' plans) is not this cache's.
   fftw_forget_wisdom();
   setenv("XDG_CACHE_HOME", cache.c_str(), 1);
   const std::size_t n = 2880;
   lsg::RealBuffer time(n), back(n);
   lsg::SpectrumBuffer spectrum(n / 2 + 1);
   const lsg::FftwPlan forward = lsg::MeasuredForwardPlan(n, time.data(), spectrum.data());
   const lsg::FftwPlan backward = lsg::MeasuredBackwardPlan(n, spectrum.data(), back.data());
   if (!forward || !backward)
      _exit(2);
   std::vector<double> x(n);
   unsigned seed = 12345;
   for (double &v : x)
      v = (seed = seed * 1103515245u + 12345u) / 4294967296.0 - 0.5;
   std::copy(x.begin(), x.end(), time.begin());
   fftw_execute(forward.get());
   const double kPi = 3.14159265358979323846;
   for (std::size_t k : {std::size_t{0}, std::size_t{1}, std::size_t{97}, n / 2})
   {
      std::complex<double> dft = 0;
      for (std::size_t i = 0; i < n; ++i)
         dft += x[i] * std::polar(1.0, -2.0 * kPi * static_cast<double>(k * i % n) / static_cast<double>(n));
      if (std::abs(dft - spectrum[k]) > 1e-10)
         _exit(1);
   }
   fftw_execute(backward.get());
   for (std::size_t i = 0; i < n; ++i)
      if (std::fabs(back[i] / static_cast<double>(n) - x[i]) > 1e-13)
         _exit(1);
   _exit(0);
}

class FftWisdom : public testing::Test
{
protected:
   void SetUp() override
   {
      cache = std::filesystem::path(LSG_TEST_WORK_DIR) / "wisdom" / testing::UnitTest::GetInstance()->current_test_info()->name();
      std::filesystem::remove_all(cache);
      std::filesystem::create_directories(cache);
      wisdom = cache / "lsg" / "fftw-wisdom";
   }
   // Whether `path` holds wisdom that FFTW reads back, in a child process.
   static bool Readable(const std::filesystem::path &path)
   {
      const pid_t pid = fork();
      if (pid == 0)
         _exit(fftw_import_wisdom_from_filename(path.c_str()) ? 0 : 1);
      int status = 0;
      waitpid(pid, &status, 0);
      return WIFEXITED(status) && WEXITSTATUS(status) == 0;
   }
   std::filesystem::path cache, wisdom;
};

// The first measured plan writes the wisdom file, whole, and no temporary beside it; the
// next process plans from it and transforms the same.
TEST_F(FftWisdom, MeasuredPlansAreKeptInTheCacheFolder)
{
   EXPECT_EXIT(MeasuredPlansTransform(cache.string()), testing::ExitedWithCode(0), "");
   ASSERT_TRUE(std::filesystem::exists(wisdom));
   EXPECT_TRUE(Readable(wisdom));
   // A file measured anew would be a new file renamed over this one.
   struct stat before{}, after{};
   ASSERT_EQ(stat(wisdom.c_str(), &before), 0);
   EXPECT_EXIT(MeasuredPlansTransform(cache.string()), testing::ExitedWithCode(0), "");
   ASSERT_EQ(stat(wisdom.c_str(), &after), 0);
   EXPECT_EQ(after.st_ino, before.st_ino) << "the known plans were measured again";
   for (const auto &e : std::filesystem::directory_iterator(wisdom.parent_path()))
      EXPECT_EQ(e.path().filename(), "fftw-wisdom") << "left behind: " << e.path();
}

// A corrupt wisdom file is no error: the plans are measured anew and the file replaced
// by one FFTW reads.
TEST_F(FftWisdom, ACorruptFileIsReplaced)
{
   std::filesystem::create_directories(wisdom.parent_path());
   std::ofstream(wisdom) << "(fftw-3.3.10 fftw_wisdom #x1 this is not wisdom";
   ASSERT_FALSE(Readable(wisdom));
   EXPECT_EXIT(MeasuredPlansTransform(cache.string()), testing::ExitedWithCode(0), "");
   EXPECT_TRUE(Readable(wisdom));
}

// Where the cache folder cannot be made (its place is a file) the plans are estimated and
// transform the same, and nothing is written.
TEST_F(FftWisdom, NoCacheFolderGivesEstimatedPlans)
{
   std::ofstream(cache / "lsg") << "a file where the folder would be";
   EXPECT_EXIT(MeasuredPlansTransform(cache.string()), testing::ExitedWithCode(0), "");
   EXPECT_TRUE(std::filesystem::is_regular_file(cache / "lsg"));
   EXPECT_EQ(std::distance(std::filesystem::directory_iterator(cache), std::filesystem::directory_iterator()), 1);
}
}
