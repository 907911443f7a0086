add_executable(engine_tests engine_test.cpp)
target_link_libraries(engine_tests PRIVATE lsg_engine lsg_warnings GTest::gtest GTest::gtest_main)
gtest_discover_tests(engine_tests DISCOVERY_MODE PRE_TEST)
