// The option table; see options.h.
#include "options.h"

#include <utility>

namespace
{
// Help text starts after 23 characters. Help keeps two spaces before it, so a name part of up to
// 21 characters still lines up.
const std::size_t kHelpColumn = 23;   // characters before the help text

bool IsOptionLike(const std::string &arg)
{
   // A lone "-" fails the size test and so counts as an operand, while "--" passes it and is dealt
   // with by Parse before the lookup.
   return arg.size() > 1 && arg[0] == '-';
}
}

namespace lsg
{
Option Flag(std::string name, std::string help, bool &target, std::string shortName)
{
   // The empty value string is what marks a flag for Parse and Help. The action holds a reference
   // to `target`, so that variable must outlive the table.
   return {std::move(name), "", std::move(help), std::move(shortName), {}, [&target](const std::string &, std::string &) {
              target = true;
              return true;
           }};
}

Option Text(std::string name, std::string value, std::string help, std::string &target)
{
   // Copied before `value` is moved from below, because the action needs the word later for its
   // message.
   const std::string what = value;
   return {std::move(name), std::move(value), std::move(help), "", {},
           [&target, what](const std::string &v, std::string &why) {
              if (v.empty())
              {
                 why = "needs " + what + ", not an empty value";
                 return false;
              }
              target = v;
              return true;
           }};
}

OptionTable::OptionTable(std::string program, std::vector<Option> options)
   : mProgram(std::move(program)), mOptions(std::move(options))
{
}

const Option *OptionTable::Find(const std::string &spelling) const
{
   // The first match in table order wins. The pointer returned is into mOptions, so it lasts no
   // longer than the table.
   for (const Option &o : mOptions)
   {
      if (spelling == o.name || (!o.shortName.empty() && spelling == o.shortName))
         return &o;
      for (const std::string &old : o.oldNames)
         if (spelling == old)
            return &o;
   }
   return nullptr;
}

bool OptionTable::Parse(int argc, char **argv, std::vector<std::string> &operands, std::string &error) const
{
   bool optionsEnded = false;
   for (int i = 1; i < argc; ++i)
   {
      const std::string arg = argv[i];
      if (optionsEnded || !IsOptionLike(arg))
      {
         operands.push_back(arg);
         continue;
      }
      if (arg == "--")
      {
         optionsEnded = true;
         continue;
      }
      // "--name=value": only long names take a value that way.
      const std::size_t eq = arg.compare(0, 2, "--") == 0 ? arg.find('=') : std::string::npos;
      // Without a '=' `eq` is npos and substr keeps the whole argument. "--rate=44100" gives `eq`
      // 6, so the spelling is "--rate". The search stops at the first '=', so a value may contain
      // more of them.
      const std::string spelling = arg.substr(0, eq);
      const Option *option = Find(spelling);
      if (!option)
      {
         error = "unknown option '" + spelling + "'";
         return false;
      }
      std::string value;
      if (option->value.empty() && eq != std::string::npos)
      {
         error = "option " + spelling + " takes no value, not '" + arg.substr(eq + 1) + "'";
         return false;
      }
      if (!option->value.empty())
      {
         // "--name=" passes an empty value on to the action instead of taking the next argument. A
         // separate value is taken whatever it looks like, so in "--rate -5" the value is "-5".
         if (eq != std::string::npos)
            value = arg.substr(eq + 1);
         else if (i + 1 < argc)
            value = argv[++i];
         else
         {
            error = "option " + spelling + " needs a value";
            return false;
         }
      }
      std::string why;
      // Actions run as the arguments are read, so when a later argument fails, the targets set
      // before it keep their new values.
      if (!option->apply(value, why))
      {
         error = why.compare(0, 2, "--") == 0 ? why : spelling + " " + why;
         return false;
      }
   }
   return true;
}

std::string OptionTable::Help() const
{
   std::string text;
   const std::string indent(kHelpColumn, ' ');
   for (const Option &o : mOptions)
   {
      std::string head = "  " + o.name + (o.value.empty() ? "" : " " + o.value);
      if (!o.shortName.empty())
         head += ", " + o.shortName;
      std::string help = o.help;
      for (const std::string &old : o.oldNames)
         help += "\n(old name: " + old + ")";
      // The first line of the help beside the name when it fits, else on the next line.
      text += head.size() + 2 <= kHelpColumn ? head + std::string(kHelpColumn - head.size(), ' ') : head + "  ";
      // `<=` lets an empty help text run the loop once, which writes the newline that ends the
      // entry. For "a\nb" (size 3) `at` goes 0, 2, then 4, which stops it.
      for (std::size_t at = 0, end; at <= help.size(); at = end + 1)
      {
         end = help.find('\n', at);
         if (end == std::string::npos)
            end = help.size();
         text += (at == 0 ? "" : indent) + help.substr(at, end - at) + "\n";
      }
   }
   return text;
}

std::string OptionTable::UsageMessage(const std::string &error) const
{
   return mProgram + ": " + error + "\nTry '" + mProgram + " --help'.\n";
}
}
