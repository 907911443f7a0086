// The command line of the three programs: each describes its options in one table (name,
// value or flag, help text, old spellings) and the table parses argv and writes the
// options part of --help. main() parses once, before it does anything else.
#ifndef LSG_CLI_OPTIONS_H
#define LSG_CLI_OPTIONS_H

#include <functional>
#include <string>
#include <vector>

namespace lsg
{
// Takes an option's value (empty for a flag); false with the reason in `why`, a phrase
// that follows the option's name ("must be a whole number, not 'x'"), or a whole
// sentence when it starts with "--".
using OptionAction = std::function<bool(const std::string &value, std::string &why)>;

struct Option
{
   std::string name;                    // "--rate"
   std::string value;                   // what the value is in the help ("HZ"); empty: a flag
   std::string help;                    // the help text; '\n' starts another line of it
   std::string shortName;               // "-q", or empty
   std::vector<std::string> oldNames;   // earlier spellings, still taken and documented
   OptionAction apply;
};

// A flag that sets `target`.
Option Flag(std::string name, std::string help, bool &target, std::string shortName = "");
// An option whose value goes into `target` as it is; an empty value is refused.
Option Text(std::string name, std::string value, std::string help, std::string &target);

class OptionTable
{
public:
   OptionTable(std::string program, std::vector<Option> options);

   // Takes "--name value", "--name=value", the short names and the old names; every
   // other argument is an operand, and so is everything after "--". False with one
   // sentence in `error` that names the option and the value.
   bool Parse(int argc, char **argv, std::vector<std::string> &operands, std::string &error) const;

   // The options part of --help: one entry an option, the help from column 24.
   std::string Help() const;

   // What a usage error prints on standard error: "PROGRAM: ERROR\nTry 'PROGRAM --help'.\n".
   std::string UsageMessage(const std::string &error) const;

private:
   const Option *Find(const std::string &spelling) const;

   std::string mProgram;
   std::vector<Option> mOptions;
};
}

#endif
