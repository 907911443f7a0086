// The helpers the tests run programs and set limits with, on the shell and a few
// standard tools: what they pass in (arguments, environment, input, folder, limits)
// and what they report back (output, error, exit status, signal, a hang).
#include "resource_limit.h"
#include "run_program.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace
{
using lsg_test::ProgramOptions;
using lsg_test::ProgramResult;
using lsg_test::RunProgram;

TEST(RunProgram, ArgumentsReachTheProgramAsTheyAre)
{
   // No shell between: spaces, quotes and a dollar are one argument each.
   const ProgramResult r = RunProgram("printf", {"%s|", "two words", "it's", "$HOME", ""});
   ASSERT_EQ(r.code, 0) << r.Describe();
   EXPECT_EQ(r.out, "two words|it's|$HOME||");
   EXPECT_EQ(r.err, "");
   EXPECT_EQ(r.signal, 0);
   EXPECT_FALSE(r.hung);
}

TEST(RunProgram, OutputErrorAndExitStatusApart)
{
   const ProgramResult r = RunProgram("/bin/sh", {"-c", "echo out; echo err >&2; exit 3"});
   EXPECT_EQ(r.code, 3);
   EXPECT_EQ(r.out, "out\n");
   EXPECT_EQ(r.err, "err\n");
}

TEST(RunProgram, EnvironmentSetRemovedAndKept)
{
   setenv("LSG_TEST_KEPT", "kept", 1);
   setenv("LSG_TEST_GONE", "gone", 1);
   setenv("LSG_TEST_CHANGED", "before", 1);
   ProgramOptions options;
   options.setEnv = {"LSG_TEST_CHANGED=after", "LSG_TEST_NEW=a=b"};
   options.unsetEnv = {"LSG_TEST_GONE"};
   const ProgramResult r = RunProgram(
      "/bin/sh", {"-c", "echo \"$LSG_TEST_KEPT ${LSG_TEST_GONE-unset} $LSG_TEST_CHANGED $LSG_TEST_NEW\""}, options);
   ASSERT_EQ(r.code, 0) << r.Describe();
   EXPECT_EQ(r.out, "kept unset after a=b\n");
   // The test's own environment is as it was.
   EXPECT_STREQ(std::getenv("LSG_TEST_GONE"), "gone");
   EXPECT_STREQ(std::getenv("LSG_TEST_CHANGED"), "before");
}

TEST(RunProgram, InputIsGivenThenEnds)
{
   // More than a pipe holds, so that writing and reading must go together.
   std::string input;
   for (int i = 0; i < 200000; ++i)
      input += std::to_string(i) + "\n";
   ProgramOptions options;
   options.input = input;
   const ProgramResult r = RunProgram("cat", {}, options);
   ASSERT_EQ(r.code, 0) << r.err;
   EXPECT_EQ(r.out, input);
   // Without input, standard input is empty at once.
   EXPECT_EQ(RunProgram("cat", {}).out, "");
   // A program that reads none of it does not stop the test.
   const ProgramResult early = RunProgram("/bin/sh", {"-c", "exec 0<&-; echo done"}, options);
   EXPECT_EQ(early.code, 0);
   EXPECT_EQ(early.out, "done\n");
}

TEST(RunProgram, SignalHangAndMissingProgram)
{
   const ProgramResult killed = RunProgram("/bin/sh", {"-c", "kill -TERM $$"});
   EXPECT_EQ(killed.code, -1);
   EXPECT_EQ(killed.signal, SIGTERM);
   EXPECT_FALSE(killed.hung);

   ProgramOptions options;
   options.timeoutS = 1;
   const ProgramResult hung = RunProgram("sleep", {"60"}, options);
   EXPECT_TRUE(hung.hung);
   EXPECT_EQ(hung.signal, SIGKILL);
   // Its output closed but the process still there: held to the limit as well.
   const ProgramResult quiet = RunProgram("/bin/sh", {"-c", "exec >&- 2>&-; sleep 60"}, options);
   EXPECT_TRUE(quiet.hung);

   EXPECT_EQ(RunProgram("/nonexistent/program", {}).code, 127);
}

TEST(RunProgram, FolderHooksAndClosedOutput)
{
   const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("lsg-run-" + std::to_string(getpid()));
   std::filesystem::create_directories(dir);
   ProgramOptions options;
   options.workDir = dir.string();
   options.inChild = [] { std::ofstream("planted") << getpid(); };
   const ProgramResult r = RunProgram("/bin/sh", {"-c", "pwd; echo $$; cat planted"}, options);
   ASSERT_EQ(r.code, 0) << r.Describe();
   std::ifstream in(dir / "planted");
   std::string planted;
   in >> planted;
   // Run in the folder; the hook ran in the program's own process, before it.
   EXPECT_EQ(r.out, std::filesystem::canonical(dir).string() + "\n" + planted + "\n" + planted);
   std::filesystem::remove_all(dir);

   ProgramOptions closed;
   closed.closeStdout = true;
   const ProgramResult c = RunProgram("/bin/sh", {"-c", "echo x || echo 'no standard output' >&2"}, closed);
   EXPECT_EQ(c.out, "");
   EXPECT_NE(c.err.find("no standard output"), std::string::npos) << c.err;

   ProgramOptions terminal;
   terminal.stderrTerminal = true;
   const ProgramResult t = RunProgram("/bin/sh", {"-c", "test -t 2 && echo terminal >&2"}, terminal);
   EXPECT_EQ(t.code, 0);
   EXPECT_EQ(t.err, "terminal\n");
}

TEST(ResourceLimit, SetWhileItLivesAndRestoredAfter)
{
   rlimit before{};
   ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
   {
      lsg_test::ScopedResourceLimit limit(RLIMIT_NOFILE, 64);
      ASSERT_TRUE(limit.Set());
      rlimit now{};
      getrlimit(RLIMIT_NOFILE, &now);
      EXPECT_EQ(now.rlim_cur, 64u);
      EXPECT_EQ(now.rlim_max, before.rlim_max);
   }
   rlimit after{};
   getrlimit(RLIMIT_NOFILE, &after);
   EXPECT_EQ(after.rlim_cur, before.rlim_cur);

   // In a program's process only: a file size limit of 1 KiB there, and none here.
   ProgramOptions options;
   options.inChild = lsg_test::LimitInChild(RLIMIT_FSIZE, 1024);
   const ProgramResult r = RunProgram("/bin/sh", {"-c", "ulimit -f"}, options);
   ASSERT_EQ(r.code, 0) << r.Describe();
   EXPECT_EQ(std::stoll(r.out) * 512, 1024) << r.out;   // the shell counts 512-byte blocks
   rlimit here{};
   getrlimit(RLIMIT_FSIZE, &here);
   EXPECT_NE(here.rlim_cur, 1024u);
}
}
