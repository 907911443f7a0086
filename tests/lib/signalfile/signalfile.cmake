# signal.json's library: written and read back against values computed in the test, and
# every refusal of a description. No toolkit and no analysis: it runs in every build.
lsg_add_test(signalfile_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/signalfile_test.cpp
  LIBS lsg_signalfile lsg_engine nlohmann_json::nlohmann_json WORK_DIR signalfile_work)
# The test replaces operator new and delete with malloc and free (to make allocations
# fail on purpose); gcc sees the inlined pair as mismatched.
target_compile_options(signalfile_tests PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-mismatched-new-delete>)
