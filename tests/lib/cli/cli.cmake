# The command-line kit on its own (every build: it has no toolkit): the option table's
# forms and errors, progress in a log and on a terminal, the stop handler. A restarted
# read would block for ever: the timeout turns that into a failure.
lsg_add_test(cli_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/cli_test.cpp LIBS lsg_cli TIMEOUT 60)
