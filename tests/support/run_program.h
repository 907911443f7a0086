// A program run by a test as a separate process: its arguments, environment and standard
// input, its standard output and error captured, how it ended (exit status or signal),
// and a time limit after which it is killed. Every test that runs a program (lsg-host,
// lsg-analyze, lsg-simulate, identify, the 32-bit identity dump) runs it through here.
#ifndef LSG_TESTS_RUN_PROGRAM_H
#define LSG_TESTS_RUN_PROGRAM_H

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

extern char **environ;

namespace lsg_test
{
struct ProgramOptions
{
   // Variables set ("NAME=value") and removed in the program's environment; the rest
   // is the test's own.
   std::vector<std::string> setEnv, unsetEnv;
   // The folder it runs in; empty: the test's.
   std::string workDir;
   // Written to standard input, which then ends; without it standard input is /dev/null.
   std::optional<std::string> input;
   // A run that has not ended by then is waiting for somebody, which is the fault: it
   // is killed (SIGKILL) and reported as hung.
   int timeoutS = 60;
   bool closeStdout = false;      // started with descriptor 1 closed (>&-)
   bool stderrTerminal = false;   // standard error is a terminal (a pseudo-terminal)
   // Run in the new process just before the program replaces it (its PID is the
   // program's): resource limits, files planted under its PID.
   std::function<void()> inChild;
   // Run in the test next to the process once it has started (for example xdotool).
   std::function<void()> beside;
   // Called with the standard output or error read so far; may act on the process.
   std::function<void(pid_t, const std::string &)> onOutput, onError;
   // Called every few milliseconds while the process runs.
   std::function<void(pid_t)> onTick;
};

struct ProgramResult
{
   int code = -1;       // the exit status; -1 when a signal ended it
   int signal = 0;      // the signal that ended it, 0 when it exited
   bool hung = false;   // killed at the time limit
   bool started = false;
   std::string out, err;

   // For a failed expectation: how it ended and what it wrote.
   std::string Describe() const
   {
      std::string how = !started  ? "not started"
                        : hung    ? "killed: it did not end"
                        : signal ? "ended by signal " + std::to_string(signal) + " (" + strsignal(signal) + ")"
                                  : "exit " + std::to_string(code);
      return how + "\n--- stdout\n" + out + "\n--- stderr\n" + err;
   }
};

namespace detail
{
// The test's environment with `options`' changes, as "NAME=value" strings.
inline std::vector<std::string> ProgramEnvironment(const ProgramOptions &options)
{
   auto named = [](const std::string &entry, const std::string &name) {
      return entry.compare(0, name.size(), name) == 0 && entry.size() > name.size() && entry[name.size()] == '=';
   };
   std::vector<std::string> env;
   for (char **e = environ; *e; ++e)
   {
      const std::string entry = *e;
      bool replaced = false;
      for (const std::string &n : options.unsetEnv)
         replaced = replaced || named(entry, n);
      for (const std::string &s : options.setEnv)
         replaced = replaced || named(entry, s.substr(0, s.find('=')));
      if (!replaced)
         env.push_back(entry);
   }
   env.insert(env.end(), options.setEnv.begin(), options.setEnv.end());
   return env;
}

inline std::vector<char *> Pointers(std::vector<std::string> &strings)
{
   std::vector<char *> p;
   for (std::string &s : strings)
      p.push_back(s.data());
   p.push_back(nullptr);
   return p;
}

// Writes what it can of `input` from `written` on without blocking; SIGPIPE (the
// program closed its standard input) is kept from the test and ends the writing.
inline bool WriteSome(int fd, const std::string &input, std::size_t &written)
{
   sigset_t pipeSignal, before;
   sigemptyset(&pipeSignal);
   sigaddset(&pipeSignal, SIGPIPE);
   pthread_sigmask(SIG_BLOCK, &pipeSignal, &before);
   const ssize_t n = write(fd, input.data() + written, input.size() - written);
   const int error = errno;
   if (n < 0 && error == EPIPE)
   {
      const timespec now{0, 0};
      sigtimedwait(&pipeSignal, nullptr, &now);
   }
   pthread_sigmask(SIG_SETMASK, &before, nullptr);
   if (n > 0)
      written += static_cast<std::size_t>(n);
   return n >= 0 || error == EAGAIN || error == EINTR;
}
}  // namespace detail

// Runs `program` (a path, or a name looked up in PATH) with `args`.
inline ProgramResult RunProgram(const std::string &program, const std::vector<std::string> &args,
                                const ProgramOptions &options = ProgramOptions())
{
   ProgramResult result;
   // Everything the new process needs is made before it exists.
   std::vector<std::string> argStrings{program};
   argStrings.insert(argStrings.end(), args.begin(), args.end());
   std::vector<std::string> envStrings = detail::ProgramEnvironment(options);
   std::vector<char *> argv = detail::Pointers(argStrings), envp = detail::Pointers(envStrings);
   int outPipe[2], errPipe[2], inPipe[2] = {-1, -1};
   if (pipe2(outPipe, O_CLOEXEC) != 0)
      return result;
   if (pipe2(errPipe, O_CLOEXEC) != 0)
   {
      close(outPipe[0]);
      close(outPipe[1]);
      return result;
   }
   if (options.input && pipe2(inPipe, O_CLOEXEC) != 0)
      inPipe[0] = inPipe[1] = -1;
   std::string terminal;
   if (options.stderrTerminal)
   {
      // The pseudo-terminal's master replaces the pipe's reading end.
      const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
      if (master >= 0 && grantpt(master) == 0 && unlockpt(master) == 0)
      {
         terminal = ptsname(master);
         close(errPipe[0]);
         errPipe[0] = master;
      }
   }

   const pid_t pid = fork();
   if (pid == 0)
   {
      const int in = options.input ? inPipe[0] : open("/dev/null", O_RDONLY | O_CLOEXEC);
      dup2(in, 0);
      if (options.closeStdout)
         close(1);
      else
         dup2(outPipe[1], 1);
      int err = errPipe[1];
      if (!terminal.empty())
      {
         err = open(terminal.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
         termios mode;
         tcgetattr(err, &mode);
         cfmakeraw(&mode);
         tcsetattr(err, TCSANOW, &mode);
      }
      dup2(err, 2);
      // The program starts with the signals as any program does, whatever the test set.
      signal(SIGPIPE, SIG_DFL);
      sigset_t none;
      sigemptyset(&none);
      sigprocmask(SIG_SETMASK, &none, nullptr);
      if (!options.workDir.empty() && chdir(options.workDir.c_str()) != 0)
         _exit(127);
      if (options.inChild)
         options.inChild();
      if (program.find('/') == std::string::npos)
         execvpe(program.c_str(), argv.data(), envp.data());
      else
         execve(program.c_str(), argv.data(), envp.data());
      _exit(127);
   }
   close(outPipe[1]);
   close(errPipe[1]);
   if (inPipe[0] >= 0)
   {
      close(inPipe[0]);
      fcntl(inPipe[1], F_SETFL, O_NONBLOCK);
   }
   if (pid < 0)
   {
      close(outPipe[0]);
      close(errPipe[0]);
      if (inPipe[1] >= 0)
         close(inPipe[1]);
      return result;
   }
   result.started = true;
   if (options.beside)
      options.beside();

   const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options.timeoutS);
   bool outOpen = true, errOpen = true;
   int inFd = inPipe[1];
   std::size_t written = 0;
   if (inFd >= 0 && options.input->empty())
   {
      close(inFd);
      inFd = -1;
   }
   while (outOpen || errOpen)
   {
      if (std::chrono::steady_clock::now() > deadline)
      {
         result.hung = true;
         kill(pid, SIGKILL);
         break;
      }
      if (options.onTick)
         options.onTick(pid);
      pollfd fds[3] = {{outOpen ? outPipe[0] : -1, POLLIN, 0}, {errOpen ? errPipe[0] : -1, POLLIN, 0}, {inFd, POLLOUT, 0}};
      if (poll(fds, 3, options.onTick ? 5 : 200) <= 0)
         continue;
      if (inFd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP)))
         if (!detail::WriteSome(inFd, *options.input, written) || written == options.input->size())
         {
            close(inFd);
            inFd = -1;
         }
      char buffer[4096];
      for (int i = 0; i < 2; ++i)
      {
         if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
         const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
         bool &open = i == 0 ? outOpen : errOpen;
         // A pseudo-terminal whose last user is gone reads as an error (EIO).
         if (n <= 0)
         {
            open = false;
            continue;
         }
         (i == 0 ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
         if (i == 0 && options.onOutput)
            options.onOutput(pid, result.out);
         if (i == 1 && options.onError)
            options.onError(pid, result.err);
      }
   }
   if (inFd >= 0)
      close(inFd);
   close(outPipe[0]);
   close(errPipe[0]);
   // Its output may end before it does: it is still held to the time limit.
   int status = 0;
   for (;;)
   {
      const pid_t ended = waitpid(pid, &status, result.hung ? 0 : WNOHANG);
      if (ended == pid || (ended < 0 && errno != EINTR))
         break;
      if (std::chrono::steady_clock::now() > deadline)
      {
         result.hung = true;
         kill(pid, SIGKILL);
         continue;
      }
      if (options.onTick)
         options.onTick(pid);
      poll(nullptr, 0, 5);
   }
   if (WIFEXITED(status))
      result.code = WEXITSTATUS(status);
   else if (WIFSIGNALED(status))
      result.signal = WTERMSIG(status);
   return result;
}

}  // namespace lsg_test

#endif
