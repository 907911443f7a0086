# Tests of lsg-host as a separate process (run them under xvfb-run): one table of every
# fault (modules, arguments, signals, full, read-only and hostile folders; it mounts
# small file systems where it may), --set, a person's key presses through xdotool, WAV
# files read back with libsndfile.
# Two libraries lsg-host must refuse: one without ModuleDispatch, one whose symbols no
# host provides (linked without --no-undefined, as modules are).
add_library(lsg_test_no_dispatch SHARED ${CMAKE_CURRENT_LIST_DIR}/module_without_dispatch.cpp)
add_library(lsg_test_unresolved SHARED ${CMAKE_CURRENT_LIST_DIR}/module_unresolved.cpp)
# And one whose ModuleDispatch registers no effect.
add_library(lsg_test_no_effect SHARED ${CMAKE_CURRENT_LIST_DIR}/reliability_no_effect.cpp)

set(_lsg_app_work ${CMAKE_CURRENT_BINARY_DIR}/app_work)
file(MAKE_DIRECTORY ${_lsg_app_work})
file(WRITE ${_lsg_app_work}/not-a-library.so "this is a text file, not a shared library\n")

add_executable(app_tests ${CMAKE_CURRENT_LIST_DIR}/app_test.cpp ${LSG_TEST_SUPPORT_DIR}/signal_model.h)
target_link_libraries(app_tests PRIVATE PkgConfig::SNDFILE nlohmann_json::nlohmann_json lsg_test_support lsg_version lsg_warnings
  GTest::gtest GTest::gtest_main)
target_compile_definitions(app_tests PRIVATE
  LSG_HOST_PATH="$<TARGET_FILE:lsg-host>"
  LSG_NO_DISPATCH_MODULE="$<TARGET_FILE:lsg_test_no_dispatch>"
  LSG_UNRESOLVED_MODULE="$<TARGET_FILE:lsg_test_unresolved>"
  LSG_NO_EFFECT_MODULE="$<TARGET_FILE:lsg_test_no_effect>"
  LSG_TEST_WORK_DIR="${_lsg_app_work}")
add_dependencies(app_tests lsg-host logsweep lsg_test_no_dispatch lsg_test_unresolved lsg_test_no_effect)
# Every test shows windows on the shared display; the one with a person's key presses
# needs the keyboard focus, so it runs alone. NO_AT_BRIDGE as for the module tests.
gtest_discover_tests(app_tests DISCOVERY_MODE PRE_TEST TEST_FILTER "-PersonAtTheDialog.*"
  PROPERTIES TIMEOUT 300 RESOURCE_LOCK display
  ENVIRONMENT NO_AT_BRIDGE=1)
add_test(NAME PersonAtTheDialog.TypesValuesAndPressesOk
  COMMAND app_tests --gtest_filter=PersonAtTheDialog.*)
set_tests_properties(PersonAtTheDialog.TypesValuesAndPressesOk PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE
  ENVIRONMENT NO_AT_BRIDGE=1)


# lsg-host's parts called directly: options, the exit rule, the set checks, the output set.
add_executable(app_unit_tests ${CMAKE_CURRENT_LIST_DIR}/app_units_test.cpp)
target_link_libraries(app_unit_tests PRIVATE lsg_app lsg_test_support lsg_warnings GTest::gtest GTest::gtest_main)
target_compile_definitions(app_unit_tests PRIVATE LSG_TEST_WORK_DIR="${_lsg_app_work}")
gtest_discover_tests(app_unit_tests DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT 120)
