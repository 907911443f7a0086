# The output set and the output folder (lib/outputset), in every build.
add_executable(outputset_tests ${CMAKE_CURRENT_LIST_DIR}/outputset_test.cpp)
target_link_libraries(outputset_tests PRIVATE lsg_outputset lsg_warnings GTest::gtest GTest::gtest_main)
gtest_discover_tests(outputset_tests DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT 120)
