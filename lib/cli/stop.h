// The stop request of a command-line program: a handler of the signals that would end
// the process sets a flag, and the program's stages poll StopRequested() and unwind
// (their writers remove the temporary files), ending in kExitStopped. main() calls
// InstallStopHandler() first thing.
#ifndef LSG_CLI_STOP_H
#define LSG_CLI_STOP_H

namespace lsg
{
// SIGINT, SIGTERM, SIGHUP (the terminal closed) and the other catchable signals whose
// default ends the process (SIGQUIT, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM) set the flag.
// Installed without SA_RESTART: a blocking open or read (a FIFO as the recording) returns
// EINTR, so that a program waiting for input still stops. SIGXFSZ is ignored: past a
// file-size limit a write fails with EFBIG, reported as any write error.
void InstallStopHandler();

bool StopRequested();

// The signal that asked for the stop; 0 while none did.
int StopSignal();

// Forgets a stop request: for a program that has handled one and carries on.
void ClearStopRequest();
}

#endif
