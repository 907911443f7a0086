# The measurement analysis: on simulated recordings (in process), signal.json from
# lsg-host regenerated sample by sample, and lsg-analyze as a program on bad input.
add_executable(analysis_tests ${CMAKE_CURRENT_LIST_DIR}/analysis_test.cpp ${CMAKE_CURRENT_LIST_DIR}/analysis_support.h)
target_link_libraries(analysis_tests PRIVATE lsg_analysis lsg_simulate PkgConfig::FFTW3 lsg_warnings GTest::gtest GTest::gtest_main)
gtest_discover_tests(analysis_tests DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT 300)
