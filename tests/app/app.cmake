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

file(WRITE ${CMAKE_CURRENT_BINARY_DIR}/app_work/not-a-library.so "this is a text file, not a shared library\n")

# Every test shows windows on the shared display; the one with a person's key presses
# needs the keyboard focus, so it runs alone.
lsg_add_test(app_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_test.cpp ${LSG_TEST_SUPPORT_DIR}/signal_model.h
  LIBS PkgConfig::SNDFILE nlohmann_json::nlohmann_json lsg_version
  DEFINITIONS LSG_HOST_PATH="$<TARGET_FILE:lsg-host>"
    LSG_NO_DISPATCH_MODULE="$<TARGET_FILE:lsg_test_no_dispatch>"
    LSG_UNRESOLVED_MODULE="$<TARGET_FILE:lsg_test_unresolved>"
    LSG_NO_EFFECT_MODULE="$<TARGET_FILE:lsg_test_no_effect>"
  WORK_DIR app_work
  DEPENDS lsg-host logsweep lsg_test_no_dispatch lsg_test_unresolved lsg_test_no_effect
  DISPLAY TIMEOUT 300 TEST_FILTER "-PersonAtTheDialog.*")
add_test(NAME PersonAtTheDialog.TypesValuesAndPressesOk
  COMMAND app_tests --gtest_filter=PersonAtTheDialog.*)
set_tests_properties(PersonAtTheDialog.TypesValuesAndPressesOk PROPERTIES TIMEOUT 300 RUN_SERIAL TRUE
  ENVIRONMENT NO_AT_BRIDGE=1)

# lsg-host's parts called directly: options, the exit rule, the set checks, the output set.
lsg_add_test(app_unit_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/app_units_test.cpp LIBS lsg_app
  WORK_DIR app_work TIMEOUT 120)

# scripts/run from another folder: the caller's relative paths. It draws the
# spectrogram by default, which needs PLplot.
if(LSG_PLOTS)
  add_test(NAME scripts.run_from_another_folder
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/run_script_test.sh ${PROJECT_SOURCE_DIR} ${CMAKE_BINARY_DIR})
  set_tests_properties(scripts.run_from_another_folder PROPERTIES TIMEOUT 120 RESOURCE_LOCK display
    ENVIRONMENT NO_AT_BRIDGE=1)
endif()
