# The measurement analysis: on simulated recordings (in process), signal.json from
# lsg-host regenerated sample by sample, and lsg-analyze as a program on bad input.
add_executable(analysis_tests ${CMAKE_CURRENT_LIST_DIR}/analysis_test.cpp ${CMAKE_CURRENT_LIST_DIR}/analysis_support.h
  ${CMAKE_CURRENT_LIST_DIR}/timing_test.cpp ${CMAKE_CURRENT_LIST_DIR}/filters_test.cpp)
target_link_libraries(analysis_tests PRIVATE lsg_measurement lsg_simulate PkgConfig::FFTW3 PkgConfig::SOXR lsg_warnings
  GTest::gtest GTest::gtest_main)
gtest_discover_tests(analysis_tests DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT 300)

# signal.json from lsg-host and lsg-analyze as a program. lsg-host shows its dialog on
# the test display, like the app tests.
if(TARGET lsg-host AND TARGET logsweep)
  set(_lsg_analysis_work ${CMAKE_CURRENT_BINARY_DIR}/analysis_work)
  file(MAKE_DIRECTORY ${_lsg_analysis_work})
  add_executable(analyze_cli_tests ${CMAKE_CURRENT_LIST_DIR}/analyze_cli_test.cpp)
  target_link_libraries(analyze_cli_tests PRIVATE lsg_measurement lsg_test_support lsg_version PkgConfig::SNDFILE lsg_warnings GTest::gtest GTest::gtest_main)
  target_compile_definitions(analyze_cli_tests PRIVATE
    LSG_HOST_PATH="$<TARGET_FILE:lsg-host>" LSG_ANALYZE_PATH="$<TARGET_FILE:lsg-analyze>"
    LSG_TEST_WORK_DIR="${_lsg_analysis_work}")
  add_dependencies(analyze_cli_tests lsg-host logsweep lsg-analyze)
  gtest_discover_tests(analyze_cli_tests DISCOVERY_MODE PRE_TEST
    PROPERTIES TIMEOUT 300 RESOURCE_LOCK display ENVIRONMENT NO_AT_BRIDGE=1)
endif()
