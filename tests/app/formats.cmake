# The audio file formats of lsg-host: the format unit on its own, and lsg-host writing
# every combination, the playback file, the pictures (tests/app/output_test.cpp).
add_executable(audioformat_tests ${CMAKE_CURRENT_LIST_DIR}/audioformat_test.cpp)
target_link_libraries(audioformat_tests PRIVATE lsg_audioformat lsg_warnings GTest::gtest GTest::gtest_main)
gtest_discover_tests(audioformat_tests DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT 120)
