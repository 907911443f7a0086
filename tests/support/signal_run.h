// A program run as a separate process while the test acts on it: the test is called when
// the run starts and whenever standard error grows, until it says it is done (it sends a
// stop signal when the run has got far enough). The command-line tests of lsg-analyze
// and lsg-simulate use it for their stop cases.
#ifndef LSG_TEST_SIGNAL_RUN_H
#define LSG_TEST_SIGNAL_RUN_H

#include <sys/types.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace lsg::test
{
struct SignalledRun
{
   int code = -1;           // the exit status; -1 when a signal ended the process
   int killedBy = 0;        // that signal
   std::string out, err;
};

// `act(pid, errSoFar)` returns true once it has done what it came for.
inline SignalledRun RunActing(const std::string &program, const std::vector<std::string> &args,
                              const std::string &work, const std::function<bool(pid_t, const std::string &)> &act)
{
   int errPipe[2], outPipe[2];
   SignalledRun r;
   if (pipe(errPipe) != 0 || pipe(outPipe) != 0)
      return r;
   const pid_t pid = fork();
   if (pid == 0)
   {
      dup2(outPipe[1], 1);
      dup2(errPipe[1], 2);
      close(outPipe[0]);
      close(errPipe[0]);
      const int null = open("/dev/null", O_RDONLY);
      dup2(null, 0);
      std::vector<char *> argv = {const_cast<char *>(program.c_str())};
      for (const std::string &a : args)
         argv.push_back(const_cast<char *>(a.c_str()));
      argv.push_back(nullptr);
      if (chdir(work.c_str()) == 0)
         execv(program.c_str(), argv.data());
      _exit(127);
   }
   close(outPipe[1]);
   close(errPipe[1]);
   bool done = act(pid, r.err);
   char buffer[4096];
   for (ssize_t n; (n = read(errPipe[0], buffer, sizeof buffer)) > 0;)
   {
      r.err.append(buffer, static_cast<std::size_t>(n));
      if (!done)
         done = act(pid, r.err);
   }
   for (ssize_t n; (n = read(outPipe[0], buffer, sizeof buffer)) > 0;)
      r.out.append(buffer, static_cast<std::size_t>(n));
   close(outPipe[0]);
   close(errPipe[0]);
   int status = 0;
   waitpid(pid, &status, 0);
   if (WIFEXITED(status))
      r.code = WEXITSTATUS(status);
   else if (WIFSIGNALED(status))
      r.killedBy = WTERMSIG(status);
   return r;
}
}

#endif
