// Checks of a sweep set as entered in the Log Sweep Generator's dialog: values that the
// module stores as its rules say but that no user would want written (a count that
// parses to 0 cycles, an amplitude that is not a number, peaks above full scale,
// frequencies above half the project rate, a negative silence). lsg-host runs them on
// the dialog's texts after a successful run, before it writes anything.
#ifndef LSG_APP_SETCHECK_H
#define LSG_APP_SETCHECK_H

#include <map>
#include <string>
#include <vector>

#include <wx/string.h>

// The effect whose dialog these checks know.
extern const char *const kSweepEffectIdentifier;

// One sentence per problem, naming the value and what it does to the signal.
// `texts`: the dialog's text fields by window ID, as they were when OK was pressed.
std::vector<std::string> CheckSweepSet(const std::map<int, wxString> &texts, double rateHz);

#endif
