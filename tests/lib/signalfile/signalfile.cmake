# signal.json's library: written and read back against values computed in the test, and
# every refusal of a description. No toolkit and no analysis: it runs in every build.
add_executable(signalfile_tests ${CMAKE_CURRENT_LIST_DIR}/signalfile_test.cpp)
target_link_libraries(signalfile_tests PRIVATE lsg_signalfile lsg_engine nlohmann_json::nlohmann_json lsg_warnings
  GTest::gtest GTest::gtest_main)
target_compile_definitions(signalfile_tests PRIVATE LSG_TEST_WORK_DIR="${CMAKE_CURRENT_BINARY_DIR}/signalfile_work")
gtest_discover_tests(signalfile_tests DISCOVERY_MODE PRE_TEST)
# The test replaces operator new and delete with malloc and free (to make allocations
# fail on purpose); gcc sees the inlined pair as mismatched.
target_compile_options(signalfile_tests PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-mismatched-new-delete>)
