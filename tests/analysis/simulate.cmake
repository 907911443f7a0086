# The simulator against closed forms: delays, drift, noise, the polynomial, the room.
add_executable(simulate_tests ${CMAKE_CURRENT_LIST_DIR}/simulate_test.cpp)
target_link_libraries(simulate_tests PRIVATE lsg_simulate lsg_warnings GTest::gtest GTest::gtest_main)
gtest_discover_tests(simulate_tests DISCOVERY_MODE PRE_TEST)

# lsg-simulate as a separate process, on small sets written by the test.
set(_lsg_simulate_work ${CMAKE_CURRENT_BINARY_DIR}/simulate_work)
file(MAKE_DIRECTORY ${_lsg_simulate_work})
add_executable(simulate_cli_tests ${CMAKE_CURRENT_LIST_DIR}/simulate_cli_test.cpp)
target_link_libraries(simulate_cli_tests PRIVATE PkgConfig::SNDFILE lsg_test_support lsg_version lsg_warnings GTest::gtest GTest::gtest_main)
target_compile_definitions(simulate_cli_tests PRIVATE
  LSG_SIMULATE_PATH="$<TARGET_FILE:lsg-simulate>" LSG_TEST_WORK_DIR="${_lsg_simulate_work}")
add_dependencies(simulate_cli_tests lsg-simulate)
gtest_discover_tests(simulate_cli_tests DISCOVERY_MODE PRE_TEST)

# The plot helpers; the pictures are read back by ImageMagick's identify as well.
add_executable(plots_tests ${CMAKE_CURRENT_LIST_DIR}/plots_test.cpp)
target_link_libraries(plots_tests PRIVATE lsg_plots lsg_warnings GTest::gtest GTest::gtest_main)
target_compile_definitions(plots_tests PRIVATE LSG_TEST_WORK_DIR="${_lsg_simulate_work}")
gtest_discover_tests(plots_tests DISCOVERY_MODE PRE_TEST)
