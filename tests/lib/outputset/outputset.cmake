# The output set and the output folder (lib/outputset) on a real file system, in every
# build.
lsg_add_test(outputset_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/outputset_test.cpp LIBS lsg_outputset TIMEOUT 120)
