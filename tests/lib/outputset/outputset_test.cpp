// The output set and the output folder on a real file system: commit and abandon, what
// is in the way of a target, planted links, another user's file in a shared folder
// (as root, through a child that takes another user's id), the folder swap, and
// children killed at any moment leaving one whole output.
#include "outputfolder.h"
#include "outputset.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using lsg::OutputFolder;
using lsg::OutputSet;

namespace
{
std::string Read(const fs::path &p)
{
   std::ifstream in(p, std::ios::binary);
   return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void Write(const fs::path &p, const std::string &text)
{
   std::ofstream(p, std::ios::binary) << text;
}

bool WriteAll(int fd, const std::string &text)
{
   const bool ok = fd >= 0 && write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
   return close(fd) == 0 && ok;
}

std::set<std::string> Names(const fs::path &folder)
{
   std::set<std::string> names;
   for (const auto &e : fs::directory_iterator(folder))
      names.insert(e.path().filename().string());
   return names;
}

std::map<std::string, std::string> Contents(const fs::path &folder)
{
   std::map<std::string, std::string> files;
   for (const auto &e : fs::directory_iterator(folder))
      files[e.path().filename().string()] = Read(e.path());
   return files;
}

// A fresh folder per test, under /tmp so that another user can reach it.
class OutputFilesTest : public testing::Test
{
protected:
   void SetUp() override
   {
      char name[] = "/tmp/lsg-outputset-XXXXXX";
      ASSERT_NE(mkdtemp(name), nullptr);
      dir = name;
      fs::permissions(dir, fs::perms::all);
   }
   void TearDown() override { fs::remove_all(dir); }
   std::string Path(const std::string &name) const { return (dir / name).string(); }
   bool Put(OutputSet &set, const std::string &name, const std::string &text, std::string &error)
   {
      FILE *f = set.ReserveText(Path(name), error);
      if (!f)
         return false;
      const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
      return std::fclose(f) == 0 && ok;
   }
   fs::path dir;
};

TEST_F(OutputFilesTest, CommitPutsEveryFileInPlaceAndAnAbandonedSetLeavesNone)
{
   Write(dir / "a.wav", "older a");
   std::string error;
   try
   {
      OutputSet set;
      ASSERT_TRUE(Put(set, "a.wav", "new a", error)) << error;
      ASSERT_TRUE(Put(set, "b.wav", "new b", error)) << error;
      EXPECT_EQ(Names(dir).size(), 3u) << "two hidden temporary files beside the target";
      throw std::runtime_error("the run fails");
   }
   catch (const std::runtime_error &)
   {
   }
   EXPECT_EQ(Contents(dir), (std::map<std::string, std::string>{{"a.wav", "older a"}}));

   OutputSet set;
   ASSERT_TRUE(Put(set, "a.wav", "new a", error)) << error;
   ASSERT_TRUE(Put(set, "b.wav", "new b", error)) << error;
   std::vector<std::string> written, leftOver;
   ASSERT_TRUE(set.Commit(written, leftOver, error)) << error;
   EXPECT_EQ(written, (std::vector<std::string>{Path("a.wav"), Path("b.wav")}));
   EXPECT_EQ(Contents(dir), (std::map<std::string, std::string>{{"a.wav", "new a"}, {"b.wav", "new b"}}));
   const mode_t mask = umask(0);
   umask(mask);
   struct stat st;
   ASSERT_EQ(stat(Path("b.wav").c_str(), &st), 0);
   EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);
}

// Whatever is in the way of one target fails the commit before the first rename: the
// other targets keep their earlier files and no temporary file stays.
TEST_F(OutputFilesTest, SomethingInTheWayOfOneTargetFailsTheSetBeforeAnyRename)
{
   struct Case
   {
      const char *what;
      void (*block)(const fs::path &target);
   };
   const Case cases[] = {
      {"an empty folder", [](const fs::path &t) { fs::create_directory(t); }},
      {"a folder with a file in it",
       [](const fs::path &t) {
          fs::create_directory(t);
          Write(t / "inside", "x");
       }},
   };
   for (const Case &c : cases)
   {
      SCOPED_TRACE(c.what);
      fs::remove_all(dir / "b.wav");
      Write(dir / "a.wav", "older a");
      {
         OutputSet set;
         std::string error;
         ASSERT_TRUE(Put(set, "a.wav", "new a", error)) << error;
         ASSERT_TRUE(Put(set, "b.wav", "new b", error)) << error;
         c.block(dir / "b.wav");   // after the reservation: another program, or a second run
         std::vector<std::string> written, leftOver;
         EXPECT_FALSE(set.Commit(written, leftOver, error));
         EXPECT_EQ(error, "cannot replace '" + Path("b.wav") + "': it is a folder");
         EXPECT_TRUE(written.empty());
         EXPECT_EQ(Read(dir / "a.wav"), "older a");
      }
      EXPECT_EQ(Names(dir), (std::set<std::string>{"a.wav", "b.wav"}));
      OutputSet again;
      std::string error;
      EXPECT_LT(again.Reserve(Path("b.wav"), error), 0) << "refused at once when already there";
   }
}

// A link at the target is replaced, never written through.
TEST_F(OutputFilesTest, ALinkAtTheTargetIsReplacedNotFollowed)
{
   Write(dir / "victim", "victim");
   fs::create_symlink(dir / "victim", dir / "a.wav");
   OutputSet set;
   std::string error;
   const int fd = set.Reserve(Path("a.wav"), error);
   ASSERT_GE(fd, 0) << error;
   struct stat st;
   ASSERT_EQ(fstat(fd, &st), 0);
   EXPECT_EQ(st.st_size, 0) << "a new file, not the link's target";
   ASSERT_TRUE(WriteAll(fd, "new a"));
   std::vector<std::string> written, leftOver;
   ASSERT_TRUE(set.Commit(written, leftOver, error)) << error;
   EXPECT_EQ(Read(dir / "victim"), "victim");
   EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / "a.wav")));
   EXPECT_EQ(Read(dir / "a.wav"), "new a");
}

// In a shared folder with the sticky bit another user's file cannot be replaced: the
// set says so before it renames anything. Run in a child with another user's id.
TEST_F(OutputFilesTest, AnotherUsersFileInAStickyFolderFailsTheSetBeforeAnyRename)
{
   if (geteuid() != 0)
      GTEST_SKIP() << "needs root to give files to other users";
   const uid_t owner = 1, me = 65534;   // daemon owns the file, nobody runs the set
   fs::permissions(dir, fs::perms::all | fs::perms::sticky_bit);
   const auto theirs = [this, owner] {
      Write(dir / "theirs.wav", "theirs");
      return chown((dir / "theirs.wav").c_str(), owner, owner) == 0;
   };
   int toParent[2], toChild[2];
   ASSERT_EQ(pipe(toParent), 0);
   ASSERT_EQ(pipe(toChild), 0);
   const pid_t child = fork();
   ASSERT_GE(child, 0);
   if (child == 0)
   {
      if (setgid(me) != 0 || setuid(me) != 0)
         _exit(10);
      int code = 0;
      {
         OutputSet set;
         std::string error;
         char byte = 0;
         // The other user's file comes after the reservation (the parent makes it).
         if (!Put(set, "mine.wav", "mine", error) || !Put(set, "theirs.wav", "new", error) ||
             write(toParent[1], "r", 1) != 1 || read(toChild[0], &byte, 1) != 1)
            code = 12;
         // The kernel itself refuses the rename: the fixture is what it claims.
         Write(dir / "probe", "probe");
         if (!code && (rename((dir / "probe").c_str(), (dir / "theirs.wav").c_str()) == 0 || errno != EPERM))
            code = 11;
         unlink((dir / "probe").c_str());
         std::vector<std::string> written, leftOver;
         const std::string expected = "cannot replace '" + Path("theirs.wav") +
                                      "': it belongs to another user in a shared folder where only its owner may replace it";
         if (!code && (set.Commit(written, leftOver, error) || !written.empty()))
            code = 13;
         else if (!code && error != expected)
            code = 14;
         // Refused at once when it is already there.
         OutputSet again;
         if (!code && (again.Reserve(Path("theirs.wav"), error) >= 0 || error != expected))
            code = 15;
      }
      _exit(code);
   }
   char byte = 0;
   const bool reserved = read(toParent[0], &byte, 1) == 1;
   const bool made = reserved && theirs();
   EXPECT_EQ(write(toChild[1], "m", 1), 1);
   int status = 0;
   ASSERT_EQ(waitpid(child, &status, 0), child);
   ASSERT_TRUE(made);
   ASSERT_TRUE(WIFEXITED(status));
   EXPECT_EQ(WEXITSTATUS(status), 0)
      << "10 ids, 11 fixture, 12 reserve, 13 commit went ahead, 14 message, 15 not refused at once";
   EXPECT_EQ(Contents(dir), (std::map<std::string, std::string>{{"theirs.wav", "theirs"}}));
}

// ---- the output folder

// Accepts a folder that holds only files named out*.txt.
bool OnlyOutputs(const std::string &folder, std::string &why)
{
   for (const auto &e : fs::directory_iterator(folder))
      if (e.path().filename().string().rfind("out", 0) != 0)
      {
         why = "it holds '" + e.path().filename().string() + "'";
         return false;
      }
   return true;
}

// Writes `count` files out1.txt... holding `text` into `folder` (opened).
bool Fill(OutputFolder &folder, int count, const std::string &text, std::string &error)
{
   for (int i = 1; i <= count; ++i)
      if (!WriteAll(folder.Create("out" + std::to_string(i) + ".txt", error), text))
         return false;
   return true;
}

TEST_F(OutputFilesTest, TheFolderIsRenamedInFirstAndThenSwappedWithTheOldContentsGone)
{
   const fs::path result = dir / "result";
   std::string error, warning;
   {
      OutputFolder folder(result.string(), OnlyOutputs);
      ASSERT_TRUE(folder.Open(error)) << error;
      ASSERT_TRUE(Fill(folder, 3, "first", error)) << error;
      EXPECT_FALSE(fs::exists(result)) << "nothing in place before the commit";
      ASSERT_TRUE(folder.Commit(error, warning)) << error;
      EXPECT_TRUE(warning.empty()) << warning;
   }
   EXPECT_EQ(Names(result), (std::set<std::string>{"out1.txt", "out2.txt", "out3.txt"}));
   const mode_t mask = umask(0);
   umask(mask);
   EXPECT_EQ(static_cast<mode_t>(fs::status(result).permissions() & fs::perms::all), 0777 & ~mask);
   {
      OutputFolder folder(result.string(), OnlyOutputs);
      ASSERT_TRUE(folder.Open(error)) << error;
      ASSERT_TRUE(Fill(folder, 1, "second", error)) << error;
      EXPECT_EQ(Read(result / "out1.txt"), "first") << "the old output until the commit";
      ASSERT_TRUE(folder.Commit(error, warning)) << error;
   }
   EXPECT_EQ(Contents(result), (std::map<std::string, std::string>{{"out1.txt", "second"}}));
   EXPECT_EQ(Names(dir), std::set<std::string>{"result"}) << "the old output is gone, no sibling stays";
   {
      OutputFolder folder(result.string(), OnlyOutputs);
      ASSERT_TRUE(folder.Open(error)) << error;
      ASSERT_TRUE(Fill(folder, 2, "abandoned", error)) << error;
   }
   EXPECT_EQ(Contents(result), (std::map<std::string, std::string>{{"out1.txt", "second"}}));
   EXPECT_EQ(Names(dir), std::set<std::string>{"result"}) << "an abandoned folder leaves nothing";
}

// A folder with someone else's files is never swapped away: refused before the work,
// and again at the commit when such a file came meanwhile. Links are refused too.
TEST_F(OutputFilesTest, AFolderThatIsNotAnEarlierOutputIsRefusedAndKept)
{
   const fs::path result = dir / "result";
   fs::create_directory(result);
   Write(result / "out1.txt", "old");
   Write(result / "notes.txt", "mine");
   std::string error, warning;
   {
      OutputFolder folder(result.string(), OnlyOutputs);
      EXPECT_FALSE(folder.Check(error));
      EXPECT_EQ(error, "cannot use '" + result.string() + "' as the result folder: it holds 'notes.txt'");
      EXPECT_FALSE(folder.Open(error));
   }
   fs::remove(result / "notes.txt");
   {
      OutputFolder folder(result.string(), OnlyOutputs);
      ASSERT_TRUE(folder.Open(error)) << error;
      ASSERT_TRUE(Fill(folder, 2, "new", error)) << error;
      Write(result / "notes.txt", "mine");
      EXPECT_FALSE(folder.Commit(error, warning));
      EXPECT_NE(error.find("it holds 'notes.txt'"), std::string::npos) << error;
   }
   EXPECT_EQ(Contents(result), (std::map<std::string, std::string>{{"out1.txt", "old"}, {"notes.txt", "mine"}}));
   EXPECT_EQ(Names(dir), std::set<std::string>{"result"});

   fs::create_directory_symlink(result, dir / "link");
   OutputFolder link((dir / "link").string(), OnlyOutputs);
   EXPECT_FALSE(link.Check(error));
   EXPECT_NE(error.find("it is a link"), std::string::npos) << error;
}

// Another user's RESULT in a shared folder with the sticky bit cannot be swapped away:
// refused by its check, in a child with another user's id.
TEST_F(OutputFilesTest, AnotherUsersFolderInAStickyFolderIsRefused)
{
   if (geteuid() != 0)
      GTEST_SKIP() << "needs root to give files to other users";
   const uid_t owner = 1, me = 65534;
   fs::permissions(dir, fs::perms::all | fs::perms::sticky_bit);
   const fs::path result = dir / "result";
   fs::create_directory(result);
   fs::permissions(result, fs::perms::all);
   ASSERT_EQ(chown(result.c_str(), owner, owner), 0);
   const pid_t child = fork();
   ASSERT_GE(child, 0);
   if (child == 0)
   {
      if (setgid(me) != 0 || setuid(me) != 0)
         _exit(10);
      // The kernel itself refuses to swap it: the fixture is what it claims.
      const fs::path mine = dir / "mine";
      if (mkdir(mine.c_str(), 0777) != 0)
         _exit(11);
      const bool swapped = renameat2(AT_FDCWD, mine.c_str(), AT_FDCWD, result.c_str(), RENAME_EXCHANGE) == 0;
      rmdir(mine.c_str());
      if (swapped || errno != EPERM)
         _exit(11);
      OutputFolder folder(result.string(), OnlyOutputs);
      std::string error;
      if (folder.Check(error) || folder.Open(error))
         _exit(12);
      if (error != "cannot use '" + result.string() +
                      "' as the result folder: it belongs to another user in a shared folder where only its owner "
                      "may replace it")
         _exit(13);
      _exit(0);
   }
   int status = 0;
   ASSERT_EQ(waitpid(child, &status, 0), child);
   ASSERT_TRUE(WIFEXITED(status));
   EXPECT_EQ(WEXITSTATUS(status), 0) << "10 ids, 11 fixture, 12 not refused, 13 message";
   EXPECT_EQ(Names(dir), std::set<std::string>{"result"});
}

// A child that commits generation after generation (each n files holding its number)
// is killed at many moments: RESULT always holds one whole generation, and the next
// run removes what the killed one left beside it.
TEST_F(OutputFilesTest, AKilledChildLeavesOneWholeOutput)
{
   const fs::path result = dir / "result";
   const int files = 40;
   for (int delayUs : {0, 300, 1000, 2000, 3500, 5000, 8000, 13000, 21000})
   {
      SCOPED_TRACE(delayUs);
      int ready[2];
      ASSERT_EQ(pipe(ready), 0);
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0)
      {
         close(ready[0]);
         for (int generation = 1;; ++generation)
         {
            OutputFolder folder(result.string(), OnlyOutputs);
            std::string error, warning;
            if (!folder.Open(error) || !Fill(folder, files, std::to_string(generation), error) ||
                !folder.Commit(error, warning))
               _exit(1);
            if (generation == 1 && write(ready[1], "x", 1) != 1)   // one whole output exists
               _exit(1);
         }
      }
      close(ready[1]);
      char byte = 0;
      const ssize_t got1 = read(ready[0], &byte, 1);
      close(ready[0]);
      usleep(static_cast<useconds_t>(delayUs));
      kill(child, SIGKILL);   // before any assertion: the child would run on
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      ASSERT_EQ(got1, 1) << "the first output was not made";
      ASSERT_TRUE(WIFSIGNALED(status)) << "the child failed on its own";
      const std::map<std::string, std::string> got = Contents(result);
      ASSERT_EQ(got.size(), static_cast<std::size_t>(files));
      for (const auto &f : got)
         EXPECT_EQ(f.second, got.begin()->second) << f.first << ": files of two generations";
      // The next run clears what the killed one left beside RESULT.
      OutputFolder next(result.string(), OnlyOutputs);
      std::string error, warning;
      ASSERT_TRUE(next.Open(error)) << error;
      ASSERT_TRUE(Fill(next, 1, "next", error)) << error;
      ASSERT_TRUE(next.Commit(error, warning)) << error;
      EXPECT_EQ(Names(dir), std::set<std::string>{"result"});
   }
}

// Leftovers are removed only when no running program holds them and they are folders
// of this user: a sibling in use, a link under a sibling's name and anything else stay.
TEST_F(OutputFilesTest, OnlyLeftoversOfEndedRunsAreRemoved)
{
   const fs::path result = dir / "result";
   int release[2];
   ASSERT_EQ(pipe(release), 0);
   const pid_t busy = fork();
   ASSERT_GE(busy, 0);
   if (busy == 0)
   {
      close(release[1]);
      OutputFolder folder(result.string(), OnlyOutputs);
      std::string error;
      if (!folder.Open(error) || !Fill(folder, 1, "busy", error))
         _exit(1);
      char byte;
      (void)!read(release[0], &byte, 1);   // until the parent is done
      _exit(0);                             // no destructor: its sibling stays
   }
   close(release[0]);
   // Wait for the busy child's sibling to appear.
   for (int i = 0; i < 2000 && Names(dir).empty(); ++i)
      usleep(1000);
   ASSERT_EQ(Names(dir).size(), 1u);
   const std::string busySibling = *Names(dir).begin();
   Write(dir / "victim", "victim");
   fs::create_symlink(dir / "victim", dir / ".result.lsg-partial-LINKED");
   fs::create_directory(dir / ".result.lsg-partial-ENDED1");
   Write(dir / ".result.lsg-partial-ENDED1" / "out1.txt", "ended");
   fs::create_directory(dir / ".result.lsg-partial-ALIENS");
   Write(dir / ".result.lsg-partial-ALIENS" / "out1.txt", "theirs");
   if (geteuid() == 0)
      ASSERT_EQ(chown((dir / ".result.lsg-partial-ALIENS").c_str(), 1, 1), 0);
   else
      fs::remove_all(dir / ".result.lsg-partial-ALIENS");
   {
      OutputFolder folder(result.string(), OnlyOutputs);
      std::string error, warning;
      ASSERT_TRUE(folder.Open(error)) << error;
      ASSERT_TRUE(folder.Commit(error, warning)) << error;
   }
   std::set<std::string> expected = {"result", busySibling, ".result.lsg-partial-LINKED", "victim"};
   if (geteuid() == 0)
      expected.insert(".result.lsg-partial-ALIENS");
   EXPECT_EQ(Names(dir), expected);
   EXPECT_EQ(Read(dir / busySibling / "out1.txt"), "busy");
   EXPECT_EQ(Read(dir / "victim"), "victim");
   close(release[1]);
   int status = 0;
   ASSERT_EQ(waitpid(busy, &status, 0), busy);
   EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}
}
