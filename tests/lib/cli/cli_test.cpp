// The command-line kit: the option table's forms and errors as one table of cases, the
// help it writes, progress in a log (no carriage return) and on a terminal, and the stop
// handler (the flag, a blocking read interrupted, a file-size limit as a write error).
#include "cli/exitcodes.h"
#include "cli/options.h"
#include "cli/plural.h"
#include "cli/progress.h"
#include "cli/stop.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

using namespace lsg;

namespace
{
// Receives what TableFor's options parse. An option that is not given leaves its default here, so
// these defaults have to match the empty strings, false and 0 that the rows of kParseCases expect.
struct Parsed
{
   bool quiet = false;
   std::string out;
   std::string signal;
   long threads = 0;
   std::vector<std::string> operands;
};

// A table like the programs': a flag with a short name, two options with values (one
// with an old name) and one whose value is checked.
OptionTable TableFor(Parsed &p)
{
   // The two handlers written out below capture p by reference, so p must outlive the returned
   // table.
   return OptionTable("prog", {
      Flag("--quiet", "no progress", p.quiet, "-q"),
      Text("--out", "DIR", "the result folder", p.out),
      {"--signal", "FILE", "the signal", "", {"--set"},
       [&p](const std::string &v, std::string &) {
          // Any text is accepted, so the old and the new name differ only in how they are spelled
          // on the command line.
          p.signal = v;
          return true;
       }},
      {"--threads", "N", "threads", "", {},
       [&p](const std::string &v, std::string &why) {
          // The empty text needs its own test, because find_first_not_of reports npos for it just
          // as for pure digits. A sign is no digit, so '-1' is refused here and never reaches
          // stol.
          if (v.empty() || v.find_first_not_of("0123456789") != std::string::npos)
          {
             // Only the end of the sentence: the full message expected for 'x' is "--threads takes
             // a whole number, not 'x'", with the option's name put in front by the table.
             why = "takes a whole number, not '" + v + "'";
             return false;
          }
          p.threads = std::stol(v);
          return true;
       }},
   });
}

// One command line and its outcome. When error is not empty the fields after it are not compared,
// so failing rows just fill them with defaults.
struct ParseCase
{
   // Becomes the end of the test's name, so it must be unique in the table and hold only letters,
   // digits and underscores.
   const char *what;
   std::vector<std::string> args;
   std::string error;   // empty: parses
   bool quiet;
   std::string out, signal;
   long threads;
   std::vector<std::string> operands;
};

// Empty on purpose: it only ties the parameter type to the suite's name.
class OptionTableParses : public ::testing::TestWithParam<ParseCase>
{
};

TEST_P(OptionTableParses, EveryFormAndEveryError)
{
   const ParseCase &c = GetParam();
   // Owns the characters that argv points to. It has to be complete before the first pointer is
   // taken, since a growing vector moves its strings. Element 0 stands for the program's name and
   // is not expected among the operands.
   std::vector<std::string> storage = {"prog"};
   storage.insert(storage.end(), c.args.begin(), c.args.end());
   std::vector<char *> argv;
   // No null pointer closes this array, unlike the argv of main, so the count passed to Parse is
   // its only bound.
   for (std::string &s : storage)
      argv.push_back(&s[0]);
   Parsed p;
   std::string error;
   const bool ok = TableFor(p).Parse(static_cast<int>(argv.size()), argv.data(), p.operands, error);
   // An empty expected message means that the line must parse; the next check then also requires
   // that a successful parse leaves no message behind.
   EXPECT_EQ(ok, c.error.empty()) << error;
   EXPECT_EQ(error, c.error);
   // What a refused command line has already stored in p is not part of the promise.
   if (!ok)
      return;
   EXPECT_EQ(p.quiet, c.quiet);
   EXPECT_EQ(p.out, c.out);
   EXPECT_EQ(p.signal, c.signal);
   EXPECT_EQ(p.threads, c.threads);
   EXPECT_EQ(p.operands, c.operands);
}

// Long options are split at the first equals sign: '--out=a=b' gives --out the value 'a=b', and
// '--bogus=1' is reported as '--bogus'. Short names are not split, so '-q=1' is unknown as a
// whole. A separate value is taken whatever it looks like ('--out -x'), and a missing value is
// reported under the name that was typed, old or new.
const ParseCase kParseCases[] = {
   {"nothing", {}, "", false, "", "", 0, {}},
   {"separate_value", {"--out", "r"}, "", false, "r", "", 0, {}},
   {"joined_value", {"--out=r"}, "", false, "r", "", 0, {}},
   {"joined_value_with_equals", {"--out=a=b"}, "", false, "a=b", "", 0, {}},
   {"value_that_starts_with_a_dash", {"--out", "-x"}, "", false, "-x", "", 0, {}},
   {"short_flag", {"-q"}, "", true, "", "", 0, {}},
   {"long_flag", {"--quiet"}, "", true, "", "", 0, {}},
   {"old_name", {"--set", "dir"}, "", false, "", "dir", 0, {}},
   {"old_name_joined", {"--set=dir"}, "", false, "", "dir", 0, {}},
   {"new_name", {"--signal=dir"}, "", false, "", "dir", 0, {}},
   {"checked_value", {"--threads=3"}, "", false, "", "", 3, {}},
   {"operands_between_options", {"a", "--quiet", "b"}, "", true, "", "", 0, {"a", "b"}},
   {"dash_alone_is_an_operand", {"-"}, "", false, "", "", 0, {"-"}},
   {"after_double_dash", {"--", "--quiet", "-q"}, "", false, "", "", 0, {"--quiet", "-q"}},
   {"last_one_wins", {"--out", "a", "--out=b"}, "", false, "b", "", 0, {}},
   {"unknown", {"--bogus"}, "unknown option '--bogus'", false, "", "", 0, {}},
   {"unknown_joined", {"--bogus=1"}, "unknown option '--bogus'", false, "", "", 0, {}},
   {"unknown_short", {"-x"}, "unknown option '-x'", false, "", "", 0, {}},
   {"short_name_takes_no_joined_value", {"-q=1"}, "unknown option '-q=1'", false, "", "", 0, {}},
   {"missing_value", {"--out"}, "option --out needs a value", false, "", "", 0, {}},
   {"missing_value_old_name", {"--set"}, "option --set needs a value", false, "", "", 0, {}},
   {"flag_with_value", {"--quiet=yes"}, "option --quiet takes no value, not 'yes'", false, "", "", 0, {}},
   {"empty_text", {"--out="}, "--out needs DIR, not an empty value", false, "", "", 0, {}},
   {"bad_value", {"--threads", "x"}, "--threads takes a whole number, not 'x'", false, "", "", 0, {}},
   {"bad_value_joined", {"--threads=-1"}, "--threads takes a whole number, not '-1'", false, "", "", 0, {}},
};

// Names each test after its row's text instead of its index, so a failure points at the row.
INSTANTIATE_TEST_SUITE_P(Forms, OptionTableParses, ::testing::ValuesIn(kParseCases),
                         [](const ::testing::TestParamInfo<ParseCase> &info) { return std::string(info.param.what); });

TEST(OptionTable, HelpListsEveryOptionWithItsValueShortAndOldNames)
{
   Parsed p;
   bool flag = false;
   // The null handler does no harm because this table only writes texts and never parses. The line
   // break in the first help text checks that the continuation is indented too.
   const OptionTable table("prog", {Flag("--quiet", "no progress\non standard error", p.quiet, "-q"),
                                    {"--signal", "FILE", "the signal", "", {"--set"}, nullptr},
                                    Flag("--a-name-longer-than-the-column", "help", flag)});
   // Help starts in column 23: '  --quiet, -q' is 13 characters and gets 10 spaces, '  --signal
   // FILE' is 15 and gets 8. A name that runs past the column is followed by two spaces and its
   // help on the same line.
   const std::string indent(23, ' ');
   EXPECT_EQ(table.Help(), "  --quiet, -q          no progress\n" + indent + "on standard error\n" +
                              "  --signal FILE        the signal\n" + indent + "(old name: --set)\n" +
                              "  --a-name-longer-than-the-column  help\n");
   EXPECT_EQ(table.UsageMessage("unknown option '--x'"), "prog: unknown option '--x'\nTry 'prog --help'.\n");
}

TEST(ExitCodes, AreTheDocumentedNumbers)
{
   // Scripts test these numbers: they may never move.
   EXPECT_EQ(kExitSuccess, 0);
   EXPECT_EQ(kExitFailed, 1);
   EXPECT_EQ(kExitUsage, 2);
   EXPECT_EQ(kExitCancelled, 3);
   EXPECT_EQ(kExitStopped, 4);
   EXPECT_EQ(kExitModule, 5);
}

// The rewind is needed twice over: the position is at the end after writing, and C requires a
// repositioning or a flush between writing to a stream and reading from it. The character stays an
// int until it is compared, so that a byte 0xFF is not taken for EOF.
std::string ReadAll(std::FILE *f)
{
   std::rewind(f);
   std::string text;
   for (int c; (c = std::fgetc(f)) != EOF;)
      text += static_cast<char>(c);
   return text;
}

// Makes 1001 calls for each label and moves to the second label without calling End, so a new
// label alone has to start a new stage. Steps 250, 500 and 750 give exactly 0.25, 0.5 and 0.75.
void RunTwoStages(Progress &progress)
{
   for (const char *label : {"track 1/2", "track 2/2"})
      for (int step = 0; step <= 1000; ++step)
         progress.Show(label, step / 1000.0);
}

TEST(Progress, InAPipeOrAFileIsAFewLinesWithoutCarriageReturns)
{
   int fds[2];
   ASSERT_EQ(pipe(fds), 0);
   // The stream takes over this descriptor and fclose closes it, which leaves only the reading end
   // to close by hand.
   std::FILE *pipeEnd = fdopen(fds[1], "w");
   EXPECT_EQ(StyleFor(pipeEnd, false), ProgressStyle::Lines);
   EXPECT_EQ(StyleFor(pipeEnd, true), ProgressStyle::Silent);
   std::fclose(pipeEnd);
   close(fds[0]);

   std::FILE *log = std::tmpfile();
   ASSERT_NE(log, nullptr);
   EXPECT_EQ(StyleFor(log, false), ProgressStyle::Lines);
   {
      // The scope ends the Progress before the log is read and closed, so anything its destructor
      // writes is part of the checked text.
      Progress progress(ProgressStyle::Lines, log);
      RunTwoStages(progress);
   }
   const std::string text = ReadAll(log);
   std::fclose(log);
   EXPECT_EQ(text.find('\r'), std::string::npos);
   // The 2002 calls shrink to ten lines, five for each stage.
   EXPECT_EQ(text, "track 1/2: 0%\ntrack 1/2: 25%\ntrack 1/2: 50%\ntrack 1/2: 75%\ntrack 1/2: 100%\n"
                   "track 2/2: 0%\ntrack 2/2: 25%\ntrack 2/2: 50%\ntrack 2/2: 75%\ntrack 2/2: 100%\n");
}

// Counts in the programs' sentences: the singular for one, the plural for any other.
TEST(Count, SaysOneThingAndManyThings)
{
   EXPECT_EQ(lsg::Count(1, "track", "tracks"), "1 track");
   EXPECT_EQ(lsg::Count(-1, "dB step", "dB steps"), "-1 dB step");
   // 21 and 11 end in 1 but take the plural, so the choice must depend on the whole number, not on
   // its last digit.
   for (long long n : {0LL, 2LL, 3LL, 11LL, 21LL, -2LL})
      EXPECT_EQ(lsg::Count(n, "channel", "channels"), std::to_string(n) + " channels");
   EXPECT_EQ(lsg::Count(1, "impulse response", "impulse responses"), "1 impulse response");
}

// A stage reported in a few large steps still gets its start and every quarter, each
// once: a track of two blocks (54 % and 100 %), one that starts at 30 %, and a step back.
TEST(Progress, InALogSaysTheStartAndEveryQuarterWhateverTheSteps)
{
   std::FILE *log = std::tmpfile();
   ASSERT_NE(log, nullptr);
   {
      Progress progress(ProgressStyle::Lines, log);
      // The first call, at 54.6 %, has to catch up on 0, 25 and 50 % at once; the second brings 75
      // and 100 %.
      for (double f : {0.546, 1.0})
         progress.Show("inverse", f);
      // 0.3 brings 0 and 25 %, its repetition and the step back to 0.2 bring nothing, 0.6 brings
      // 50 %, 0.74 nothing, 0.76 brings 75 % and 1.0 the last line.
      for (double f : {0.3, 0.3, 0.2, 0.6, 0.74, 0.76, 1.0})
         progress.Show("sweep", f);
   }
   const std::string text = ReadAll(log);
   std::fclose(log);
   EXPECT_EQ(text, "inverse: 0%\ninverse: 25%\ninverse: 50%\ninverse: 75%\ninverse: 100%\n"
                   "sweep: 0%\nsweep: 25%\nsweep: 50%\nsweep: 75%\nsweep: 100%\n");
}

TEST(Progress, OnATerminalIsABarRedrawnInPlace)
{
   std::FILE *out = std::tmpfile();
   ASSERT_NE(out, nullptr);
   {
      Progress progress(ProgressStyle::Bar, out);
      progress.Show("analysing", 0.5);
      progress.Show("analysing", 0.5);   // unchanged: not drawn again
      // A step back is drawn here, whereas the line style passes over it in silence.
      progress.Show("analysing", 0.25);
      progress.End();                    // a stage that ends early ends its line
      progress.Show("writing", 1.0);
   }
   const std::string text = ReadAll(out);
   std::fclose(out);
   // The bar has 40 cells, so 50 % fills 20 of them and 25 % fills 10.
   const std::string half = std::string(20, '#') + std::string(20, '.');
   const std::string quarter = std::string(10, '#') + std::string(30, '.');
   // The percentage is padded to the width of 100.0, which keeps redrawn lines equally long so
   // that no old characters stay on the screen. The last line ends in a line feed although End is
   // not called after it.
   EXPECT_EQ(text, "\ranalysing [" + half + "]  50.0%\ranalysing [" + quarter + "]  25.0%\n\rwriting [" +
                      std::string(40, '#') + "] 100.0%\n");
}

TEST(Progress, IsSilentWhenQuiet)
{
   std::FILE *out = std::tmpfile();
   ASSERT_NE(out, nullptr);
   {
      Progress progress(ProgressStyle::Silent, out);
      RunTwoStages(progress);
      progress.End();
   }
   EXPECT_EQ(ReadAll(out), "");
   std::fclose(out);
}

// The parameter is the signal to raise. The TEST_F tests below share the fixture without having a
// parameter, so they must not call GetParam.
class StopHandler : public ::testing::TestWithParam<int>
{
protected:
   void SetUp() override
   {
      // The stop request is not part of the fixture and would outlast a test, so it is cleared
      // before and after each one. The handler itself is not removed in TearDown.
      InstallStopHandler();
      ClearStopRequest();
   }
   void TearDown() override { ClearStopRequest(); }
};

TEST_P(StopHandler, ASignalSetsTheFlagInsteadOfEndingTheProcess)
{
   EXPECT_FALSE(StopRequested());
   EXPECT_EQ(StopSignal(), 0);
   // raise returns only after the handler has run in this thread, so the flag can be read without
   // waiting.
   ASSERT_EQ(raise(GetParam()), 0);
   EXPECT_TRUE(StopRequested());
   EXPECT_EQ(StopSignal(), GetParam());
}

// The default action of each of these signals ends the process, so a handler that is not installed
// would kill the whole test program instead of failing one check.
INSTANTIATE_TEST_SUITE_P(Signals, StopHandler, ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE));

TEST_F(StopHandler, InterruptsABlockingRead)
{
   // A read from a pipe that nobody writes to blocks until a signal arrives; with
   // SA_RESTART it would be restarted and block for ever.
   int fds[2];
   ASSERT_EQ(pipe(fds), 0);
   itimerval timer{};
   // The interval stays zero from the initialisation above, which is what makes the timer fire
   // only once.
   timer.it_value.tv_usec = 50000;   // 50 ms, then SIGALRM once
   ASSERT_EQ(setitimer(ITIMER_REAL, &timer, nullptr), 0);
   char byte = 0;
   // The writing end must still be open here: with no writer left, read would return 0 at once
   // instead of blocking.
   const ssize_t n = read(fds[0], &byte, 1);
   // Kept before the calls to close, which may change errno.
   const int error = errno;
   close(fds[0]);
   close(fds[1]);
   EXPECT_EQ(n, -1);
   EXPECT_EQ(error, EINTR);
   // SIGALRM is not in the list of signals above, so this also shows that it counts as a stop
   // request.
   EXPECT_TRUE(StopRequested());
}

TEST_F(StopHandler, AFileSizeLimitIsAWriteErrorNotADeath)
{
   // In a child, so that the limit stays there: 1 KiB, then a 4 KiB write.
   const pid_t child = fork();
   ASSERT_GE(child, 0);
   // The child reports through its exit code, 10 for a failed set-up and 11 for a wrong result. It
   // leaves by _exit, so it neither runs the rest of the test program nor flushes buffers copied
   // from the parent.
   if (child == 0)
   {
      const rlimit limit{1024, RLIM_INFINITY};
      std::FILE *f = std::tmpfile();
      if (!f || setrlimit(RLIMIT_FSIZE, &limit) != 0)
         _exit(10);
      const std::string block(4096, 'x');
      // write is called directly, as a buffered stream would hide how many bytes got through: 1024
      // of the 4096.
      const ssize_t first = write(fileno(f), block.data(), block.size());   // short: up to the limit
      // The file is now at its limit, so the kernel raises SIGXFSZ, whose default action ends the
      // process. Only when that signal is handled or ignored does the call return with EFBIG.
      const ssize_t second = write(fileno(f), block.data(), block.size());
      _exit(first == 1024 && second == -1 && errno == EFBIG ? 0 : 11);
   }
   int status = 0;
   ASSERT_EQ(waitpid(child, &status, 0), child);
   // Checked before the exit code, which means nothing for a child that a signal has ended.
   ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
   EXPECT_EQ(WEXITSTATUS(status), 0);
}
}
