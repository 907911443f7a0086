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

// What the effect's text field `id` takes, when `text` is not such a value as a whole
// (the dialog would store 0 for it): e.g. "a number of hertz, without a unit". Empty
// when the field takes it, and for any other control. lsg-host refuses such a --set.
std::string FieldRefusal(int id, const wxString &text);

// The fade choices' entry for a window typed in its usual spelling ("Blackman" for the
// entry "Blackmann", "Blackman-Harris" for "Black/Harris"); `typed` itself otherwise.
wxString ChoiceEntryFor(int id, const wxString &typed);

// The states of the effect's dialog when it closed: the text fields' texts, and the
// chosen item of each choice, 1 or 0 for each radio button and check box, by window ID.
struct DialogState
{
   std::map<int, wxString> texts;
   std::map<int, int> choices;
};

// Why the engine refuses the record that `state` gives at `rateHz`: the field, its text
// and the rule, as one sentence; empty when no rule of the record explains a refusal.
std::string ExplainRefusal(const DialogState &state, double rateHz);

// One sentence per problem, naming the value and what it does to the signal.
// `texts`: the dialog's text fields by window ID, as they were when OK was pressed.
std::vector<std::string> CheckSweepSet(const std::map<int, wxString> &texts, double rateHz);

#endif
