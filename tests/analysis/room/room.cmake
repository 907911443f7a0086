# Room-acoustic figures against closed forms.
add_executable(room_tests ${CMAKE_CURRENT_LIST_DIR}/room_test.cpp)
target_link_libraries(room_tests PRIVATE lsg_room lsg_warnings GTest::gtest GTest::gtest_main)
gtest_discover_tests(room_tests DISCOVERY_MODE PRE_TEST)
