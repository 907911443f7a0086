// A count in the programs' own sentences, "1 track" or "3 tracks". lsg-host,
// lsg-analyze and lsg-simulate call it wherever a message says how many of a thing
// there are (the module's own texts are its own).
#ifndef LSG_CLI_PLURAL_H
#define LSG_CLI_PLURAL_H

#include <string>

namespace lsg
{
// `n` and the noun: `one` for exactly 1 (and -1), `many` for every other count.
inline std::string Count(long long n, const std::string &one, const std::string &many)
{
   return std::to_string(n) + " " + (n == 1 || n == -1 ? one : many);
}
}

#endif
