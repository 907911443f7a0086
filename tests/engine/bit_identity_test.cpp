// The one comparison across builds: the 32-bit build's signals are the same bits as the
// native build's, and the native build's are the same with two-lane (SSE2) and
// four-lane (AVX2) vector loops, for every record of the engine tests (engine_records.h).
// Runs both builds' identity_dump programs and compares their lines.
#include "engine_records.h"
#include "run_program.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace
{
// True when the 32-bit program exists. Otherwise the calling test is skipped, or fails
// where scripts/test requires both builds (LSG_REQUIRE_CROSS_BUILD); the caller returns.
bool ThirtyTwoBitDumpIsThere(const std::string &path)
{
   struct stat st;
   if (stat(path.c_str(), &st) == 0)
      return true;
   if (std::getenv("LSG_REQUIRE_CROSS_BUILD"))
      ADD_FAILURE() << "the 32-bit dump program " << path << " is missing: build build/i386 first";
   else
      [&] { GTEST_SKIP() << "no 32-bit build at " << path; }();   // marks the test skipped
   return false;
}

// The lines an identity dump prints, none when it fails.
std::vector<std::string> RunDump(const std::string &program, const std::vector<std::string> &args = {})
{
   const lsg_test::ProgramResult r = lsg_test::RunProgram(program, args);
   std::vector<std::string> lines;
   if (r.code != 0)
   {
      ADD_FAILURE() << program << ": " << r.Describe();
      return lines;
   }
   std::istringstream in(r.out);
   for (std::string line; std::getline(in, line);)
      lines.push_back(line);
   return lines;
}

void ExpectSameLines(const std::vector<std::string> &a, const std::vector<std::string> &b, const char *what)
{
   ASSERT_EQ(a.size(), records::All().size()) << what;
   ASSERT_EQ(b.size(), a.size()) << what;
   for (size_t k = 0; k < a.size(); ++k)
      EXPECT_EQ(a[k], b[k]) << what << ", record " << k;
}
} // namespace

TEST(BitIdentity, TwoAndFourLaneLoopsAgree)
{
   std::vector<std::string> wide = RunDump(LSG_NATIVE_IDENTITY_DUMP);
   std::vector<std::string> narrow = RunDump(LSG_NATIVE_IDENTITY_DUMP, {"--narrow"});
   ExpectSameLines(wide, narrow, "AVX2 against SSE2");
}

TEST(BitIdentity, I386MatchesNativeExactly)
{
   const std::string i386 = LSG_I386_IDENTITY_DUMP;
   if (!ThirtyTwoBitDumpIsThere(i386))
      return;
   std::vector<std::string> native = RunDump(LSG_NATIVE_IDENTITY_DUMP);
   ExpectSameLines(native, RunDump(i386), "i386 against x86-64");
   ExpectSameLines(native, RunDump(i386, {"--narrow"}), "i386 SSE2 against x86-64");
}
