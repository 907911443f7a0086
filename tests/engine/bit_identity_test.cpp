// The 32-bit build's signals are the same bits as the native build's, and the native
// build's are the same with two-lane (SSE2) and four-lane (AVX2) vector loops: for the
// benchmark's cases and the engine tests' parameter sets (identity_records.h).
#include "identity_records.h"

#include "cross_build.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace
{
std::vector<std::string> RunDump(const std::string &command)
{
   std::vector<std::string> lines;
   FILE *p = popen(command.c_str(), "r");
   if (!p)
      return lines;
   std::string text;
   char buf[1 << 14];
   size_t got;
   while ((got = fread(buf, 1, sizeof buf, p)) > 0)
      text.append(buf, got);
   if (pclose(p) != 0)
      return {};
   std::istringstream in(text);
   for (std::string line; std::getline(in, line);)
      lines.push_back(line);
   return lines;
}

void ExpectSameLines(const std::vector<std::string> &a, const std::vector<std::string> &b, const char *what)
{
   ASSERT_EQ(a.size(), identity::Records().size()) << what;
   ASSERT_EQ(b.size(), a.size()) << what;
   for (size_t k = 0; k < a.size(); ++k)
      EXPECT_EQ(a[k], b[k]) << what << ", record " << k;
}
} // namespace

TEST(BitIdentity, TwoAndFourLaneLoopsAgree)
{
   std::vector<std::string> wide = RunDump(LSG_NATIVE_IDENTITY_DUMP);
   std::vector<std::string> narrow = RunDump(std::string(LSG_NATIVE_IDENTITY_DUMP) + " --narrow");
   ExpectSameLines(wide, narrow, "AVX2 against SSE2");
}

TEST(BitIdentity, I386MatchesNativeExactly)
{
   const std::string i386 = LSG_I386_IDENTITY_DUMP;
   if (!ThirtyTwoBitDumpIsThere(i386))
      return;
   std::vector<std::string> native = RunDump(LSG_NATIVE_IDENTITY_DUMP);
   ExpectSameLines(native, RunDump(i386), "i386 against x86-64");
   ExpectSameLines(native, RunDump(i386 + " --narrow"), "i386 SSE2 against x86-64");
}
