# Makes one man page at build time: `cmake -DPROGRAM=... -DNAME=... -DDESCRIPTION=...
# -DVERSION=... -DTEMPLATE=... -DOUTPUT=... -P LsgManPage.cmake`, run by the rule that
# lsg_install_program (LsgInstall.cmake) adds for each program. The page is the
# hand-written TEMPLATE (docs/man/NAME.1.in) with its placeholders filled in:
#   @LSG_MAN_NAME@ @LSG_MAN_DESCRIPTION@ @LSG_MAN_VERSION@ @LSG_MAN_DATE@
#   @LSG_MAN_OPTIONS@  the option table of `PROGRAM --help`, one .TP entry an option,
#                      so that the page lists exactly the options the program takes
#   @LSG_MAN_USAGE@    the text after "Usage: NAME "
#   @LSG_MAN_HELP_INTRO@ and @LSG_MAN_HELP_REST@  the help's text before and after the
#                      option table, kept line by line (for a page without a template)
cmake_policy(VERSION 3.16)
foreach(var PROGRAM NAME DESCRIPTION VERSION TEMPLATE OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "LsgManPage.cmake needs -D${var}=...")
  endif()
endforeach()

execute_process(COMMAND ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0 ${PROGRAM} --help
  OUTPUT_VARIABLE help RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${PROGRAM} --help failed (${status})")
endif()

# Text for a roff line: backslashes and minus signs escaped, and a line that would
# start with a control character guarded.
function(roff_text out text)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  if(text MATCHES "^[.']")
    set(text "\\&${text}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Lines of the help; semicolons would split a CMake list.
string(REPLACE ";" "\\;" help "${help}")
string(REPLACE "\n" ";" lines "${help}")

set(usage "")
set(intro "")
set(options "")
set(rest "")
set(part intro)   # intro, options, rest
set(entry_help "")
macro(flush_entry)
  if(NOT entry_help STREQUAL "")
    string(STRIP "${entry_help}" entry_help)
    roff_text(h "${entry_help}")
    string(APPEND options "${h}\n")
    set(entry_help "")
  endif()
endmacro()
foreach(line IN LISTS lines)
  string(REPLACE "\\;" ";" line "${line}")
  if(part STREQUAL "intro" AND line MATCHES "^Usage: ${NAME} (.*)$")
    set(usage "${CMAKE_MATCH_1}")
    continue()
  endif()
  # The table: an entry starts two spaces in, its text follows after two spaces or
  # more; continuation lines are indented further.
  # The table starts with an option ("  --name"); a second usage line ("  or:  ...")
  # before it is part of the intro.
  if(part STREQUAL "intro" AND NOT line MATCHES "^  -")
    roff_text(l "${line}")
    string(APPEND intro "${l}\n")
  elseif(NOT part STREQUAL "rest" AND line MATCHES "^  ([^ ]+( [^ ]+)*)  +([^ ].*)$")
    set(part options)
    flush_entry()
    roff_text(term "${CMAKE_MATCH_1}")
    set(entry_help "${CMAKE_MATCH_3}")
    string(APPEND options ".TP\n.B \"${term}\"\n")
  elseif(part STREQUAL "options" AND line MATCHES "^  ([^ ]+( [^ ]+)*)$")
    # An entry without text on its line ("  --spectrogram FILE.png" alone).
    flush_entry()
    roff_text(term "${CMAKE_MATCH_1}")
    string(APPEND options ".TP\n.B \"${term}\"\n")
  elseif(part STREQUAL "options" AND line MATCHES "^    +([^ ].*)$")
    string(APPEND entry_help " ${CMAKE_MATCH_1}")
  elseif(part STREQUAL "options")
    flush_entry()
    set(part rest)
    roff_text(l "${line}")
    string(APPEND rest "${l}\n")
  elseif(part STREQUAL "intro")
    roff_text(l "${line}")
    string(APPEND intro "${l}\n")
  else()
    roff_text(l "${line}")
    string(APPEND rest "${l}\n")
  endif()
endforeach()
flush_entry()
if(options STREQUAL "")
  message(FATAL_ERROR "${PROGRAM} --help lists no options")
endif()

string(TIMESTAMP date "%Y-%m-%d" UTC)
set(LSG_MAN_NAME "${NAME}")
roff_text(LSG_MAN_DESCRIPTION "${DESCRIPTION}")
set(LSG_MAN_VERSION "${VERSION}")
# SOURCE_DATE_EPOCH, when set, gives the same page for the same sources.
set(LSG_MAN_DATE "${date}")
set(LSG_MAN_OPTIONS "${options}")
roff_text(LSG_MAN_USAGE "${usage}")
string(STRIP "${intro}" LSG_MAN_HELP_INTRO)
string(STRIP "${rest}" LSG_MAN_HELP_REST)
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
