// A fresh, empty folder for each test's files, below LSG_TEST_WORK_DIR and named after
// the test, and the names it holds. Used by the tests of lsg-host and its output.
#ifndef LSG_TESTS_WORK_FOLDER_H
#define LSG_TESTS_WORK_FOLDER_H

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>

class WorkFolderTest : public ::testing::Test
{
protected:
   // The folder a test of this name works in.
   static std::filesystem::path FolderOfThisTest()
   {
      const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
      return std::filesystem::path(LSG_TEST_WORK_DIR) /
             (std::string(info->test_suite_name()) + "." + info->name());
   }
   void SetUp() override
   {
      dir = FolderOfThisTest();
      std::filesystem::remove_all(dir);
      std::filesystem::create_directories(dir);
   }
   std::set<std::string> Files() const
   {
      std::set<std::string> names;
      for (const auto &entry : std::filesystem::directory_iterator(dir))
         names.insert(entry.path().filename().string());
      return names;
   }
   std::filesystem::path dir;
};

#endif
