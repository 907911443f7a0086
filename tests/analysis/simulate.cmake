# The simulator against closed forms: delays, drift, noise, the polynomial, the room.
add_executable(simulate_tests ${CMAKE_CURRENT_LIST_DIR}/simulate_test.cpp)
target_link_libraries(simulate_tests PRIVATE lsg_simulate lsg_warnings GTest::gtest GTest::gtest_main)
gtest_discover_tests(simulate_tests DISCOVERY_MODE PRE_TEST)
