# The engine's own tests: layout, lengths, plan, samples against the signal model.
add_executable(engine_tests ${CMAKE_CURRENT_LIST_DIR}/engine_test.cpp)
target_link_libraries(engine_tests PRIVATE lsg_engine lsg_test_support lsg_warnings GTest::gtest GTest::gtest_main)
gtest_discover_tests(engine_tests DISCOVERY_MODE PRE_TEST)
