// The stop handler; see stop.h.
#include "stop.h"

#include <csignal>
#include <cstring>
#include <initializer_list>

namespace
{
// This type is one that the language lets a signal handler write; volatile makes each poll read it
// afresh.
volatile std::sig_atomic_t gStopSignal = 0;

extern "C" void OnStopSignal(int signalNumber)
{
   // A later signal overwrites an earlier one, so StopSignal gives the latest.
   gStopSignal = signalNumber;
}
}

namespace lsg
{
void InstallStopHandler()
{
   struct sigaction action;
   std::memset(&action, 0, sizeof action);
   action.sa_handler = OnStopSignal;
   sigemptyset(&action.sa_mask);
   action.sa_flags = 0;   // no SA_RESTART: see stop.h
   for (int signalNumber : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM})
      sigaction(signalNumber, &action, nullptr);
   std::signal(SIGXFSZ, SIG_IGN);
}

bool StopRequested()
{
   return gStopSignal != 0;
}

int StopSignal()
{
   return gStopSignal;
}

void ClearStopRequest()
{
   // This also drops a signal that came in after the caller's last poll.
   gStopSignal = 0;
}
}
