// Finding the 32-bit build's dump programs from the native build's comparison tests.
// Used by the cross-build and bit-identity tests before they run both builds' dumps.
#ifndef CROSS_BUILD_H
#define CROSS_BUILD_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <sys/stat.h>

// True when the 32-bit program exists. Otherwise the calling test is skipped, or fails
// where scripts/test requires both builds (LSG_REQUIRE_CROSS_BUILD); the caller returns.
inline bool ThirtyTwoBitDumpIsThere(const std::string &path)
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

#endif
