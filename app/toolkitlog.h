// The toolkit's own messages and assertions in a run without a person: lsg-host's main
// installs this once the toolkit is up (assertions before). A log window or an
// assertion dialog would wait for somebody to close it; instead each message goes to
// standard error, and every error, warning or failed assertion counts against the run.
#ifndef LSG_APP_TOOLKITLOG_H
#define LSG_APP_TOOLKITLOG_H

// Failed assertions from now on go to standard error and are counted.
void CountToolkitAssertions();
// Log messages from now on go to standard error; errors and warnings are counted.
void CountToolkitLogErrors();
// Failed assertions, errors and warnings so far.
int ToolkitFailures();

#endif
