// The 32-bit build gives the same lengths as the native one and samples that agree
// within one float rounding step. Runs both builds' dump programs and compares.
#include "engine_ref.h"

#include "cross_build.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace
{
// Returns the program's raw standard output, or an empty vector when it can't be started or ends
// with a nonzero status.
std::vector<char> RunDump(const std::string &path)
{
   std::vector<char> out;
   FILE *p = popen(path.c_str(), "r");
   if (!p)
      return out;
   char buf[1 << 16];
   size_t got;
   while ((got = fread(buf, 1, sizeof buf, p)) > 0)
      out.insert(out.end(), buf, buf + got);
   // engine_dump may have written earlier records before it fails on a refused one, so partial
   // output is dropped.
   if (pclose(p) != 0)
      out.clear();
   return out;
}
} // namespace

TEST(CrossBuild, I386MatchesNative)
{
   const std::string i386 = LSG_I386_DUMP;
   if (!ThirtyTwoBitDumpIsThere(i386))
      return;
   std::vector<char> a = RunDump(LSG_NATIVE_DUMP), b = RunDump(i386);
   ASSERT_FALSE(a.empty());
   // Equal sizes let the single offset `at` index both dumps.
   ASSERT_EQ(a.size(), b.size());
   size_t at = 0, records = 0;
   while (at < a.size())
   {
      int64_t ha[3], hb[3];
      std::memcpy(ha, &a[at], sizeof ha);
      std::memcpy(hb, &b[at], sizeof hb);
      ASSERT_EQ(ha[0], hb[0]);
      ASSERT_EQ(ha[1], hb[1]);
      ASSERT_EQ(ha[2], hb[2]);
      at += sizeof ha;
      // The inverse filter channel has its own length, the others share the buffer length: a
      // header of 2, 864000, 480000 gives 480000 + 1 × 864000 = 1344000 samples.
      size_t samples = (size_t)(ha[2] + (ha[0] - 1) * ha[1]);
      size_t differing = 0;
      for (size_t k = 0; k < samples; ++k, at += sizeof(float))
      {
         float x, y;
         std::memcpy(&x, &a[at], sizeof x);
         std::memcpy(&y, &b[at], sizeof y);
         if (x != y)
         {
            ++differing;
            // nextafter reaches y only if the two floats are adjacent; a NaN on either side fails
            // too.
            ASSERT_TRUE(std::nextafter(x, y) == y) << "record " << records << " sample " << k << ": " << x << " vs " << y;
         }
      }
      ++records;
      std::printf("record %zu: %zu samples, %zu differ by one float step\n", records, samples, differing);
   }
   EXPECT_EQ(records, ref::CrossBuildRecords().size());
}
