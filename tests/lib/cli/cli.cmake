# The command-line kit on its own (every build: it has no toolkit): the option table's
# forms and errors, progress in a log and on a terminal, the stop handler.
add_executable(cli_tests ${CMAKE_CURRENT_LIST_DIR}/cli_test.cpp)
target_link_libraries(cli_tests PRIVATE lsg_cli lsg_warnings GTest::gtest GTest::gtest_main)
# A restarted read would block for ever: the timeout turns that into a failure.
gtest_discover_tests(cli_tests DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT 60)
