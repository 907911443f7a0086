# The audio file formats of lsg-host: the format unit on its own, and lsg-host writing
# every combination, the playback file, the pictures (tests/app/output_test.cpp).
add_executable(audioformat_tests ${CMAKE_CURRENT_LIST_DIR}/audioformat_test.cpp)
target_link_libraries(audioformat_tests PRIVATE lsg_audioformat lsg_warnings GTest::gtest GTest::gtest_main)
gtest_discover_tests(audioformat_tests DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT 120)

add_executable(output_tests ${CMAKE_CURRENT_LIST_DIR}/output_test.cpp)
target_link_libraries(output_tests PRIVATE PkgConfig::SNDFILE lsg_test_support lsg_warnings GTest::gtest GTest::gtest_main)
set(_lsg_output_work ${CMAKE_CURRENT_BINARY_DIR}/output_work)
file(MAKE_DIRECTORY ${_lsg_output_work})
target_compile_definitions(output_tests PRIVATE LSG_HOST_PATH="$<TARGET_FILE:lsg-host>"
  LSG_TEST_WORK_DIR="${_lsg_output_work}" LSG_PLOTS=$<BOOL:${LSG_PLOTS}>)
add_dependencies(output_tests lsg-host logsweep)
# lsg-host shows the dialog on the shared display.
gtest_discover_tests(output_tests DISCOVERY_MODE PRE_TEST
  PROPERTIES TIMEOUT 300 RESOURCE_LOCK display ENVIRONMENT NO_AT_BRIDGE=1)

# The picture and spectrogram units with the host's tracks and the toolkit, under the
# toolkit tests' main (toolkit started, assertions fail the test).
add_executable(picture_tests ${CMAKE_CURRENT_LIST_DIR}/picture_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/spectrogram_test.cpp ${LSG_TEST_SUPPORT_DIR}/toolkit_test_main.cpp)
target_link_libraries(picture_tests PRIVATE lsg_app lsg_warnings GTest::gtest)
set_target_properties(picture_tests PROPERTIES BUILD_RPATH $<TARGET_FILE_DIR:lsghost>)
gtest_discover_tests(picture_tests DISCOVERY_MODE PRE_TEST
  PROPERTIES TIMEOUT 120 RESOURCE_LOCK display ENVIRONMENT NO_AT_BRIDGE=1)
