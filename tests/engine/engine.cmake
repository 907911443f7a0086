add_executable(engine_tests ${CMAKE_CURRENT_LIST_DIR}/engine_test.cpp)
target_link_libraries(engine_tests PRIVATE lsg_engine lsg_test_support lsg_warnings GTest::gtest GTest::gtest_main)
gtest_discover_tests(engine_tests DISCOVERY_MODE PRE_TEST)

add_executable(engine_dump ${CMAKE_CURRENT_LIST_DIR}/engine_dump.cpp)
target_link_libraries(engine_dump PRIVATE lsg_engine lsg_test_support lsg_warnings)

# The native build compares its samples with the 32-bit build's (build/i386 beside it).
if(CMAKE_SIZEOF_VOID_P EQUAL 8 AND NOT LSG_SANITIZE)
  set(LSG_I386_DUMP "${CMAKE_SOURCE_DIR}/build/i386/tests/engine_dump" CACHE FILEPATH
      "engine_dump of the 32-bit build")
  add_executable(cross_build_tests ${CMAKE_CURRENT_LIST_DIR}/cross_build_test.cpp)
  target_compile_definitions(cross_build_tests PRIVATE
    LSG_I386_DUMP="${LSG_I386_DUMP}" LSG_NATIVE_DUMP="$<TARGET_FILE:engine_dump>")
  target_link_libraries(cross_build_tests PRIVATE lsg_engine lsg_test_support lsg_warnings GTest::gtest GTest::gtest_main)
  add_dependencies(cross_build_tests engine_dump)
  gtest_discover_tests(cross_build_tests DISCOVERY_MODE PRE_TEST)
endif()
