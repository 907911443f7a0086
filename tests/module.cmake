# The effect module's tests. They start the toolkit in their own main (run them under
# xvfb-run). module_tests links the module's code directly to see the engine it holds;
# module_load_tests loads the built liblogsweep.so as the host does. NO_AT_BRIDGE: the
# toolkit's accessibility bridge is not needed, and its D-Bus connection keeps memory
# that the sanitizer build's leak check would report.
if(NOT TARGET logsweep OR NOT TARGET lsghost)
  return()
endif()

find_program(MSGFMT msgfmt REQUIRED)
set(_lsg_locale ${CMAKE_CURRENT_BINARY_DIR}/locale)
add_custom_command(OUTPUT ${_lsg_locale}/xx/LC_MESSAGES/lsgtest.mo
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_lsg_locale}/xx/LC_MESSAGES
  COMMAND ${MSGFMT} --check -o ${_lsg_locale}/xx/LC_MESSAGES/lsgtest.mo ${CMAKE_CURRENT_SOURCE_DIR}/lsgtest.po
  DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/lsgtest.po
  COMMENT "Compiling the test catalogue")
add_custom_target(lsg_test_catalogue DEPENDS ${_lsg_locale}/xx/LC_MESSAGES/lsgtest.mo)

add_executable(module_tests
  ${CMAKE_CURRENT_SOURCE_DIR}/module_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/module_support.h
  ${CMAKE_CURRENT_SOURCE_DIR}/dialog_test_main.cpp)
target_link_libraries(module_tests PRIVATE lsg_module_objects lsghost lsg_warnings GTest::gtest)
target_compile_definitions(module_tests PRIVATE LSG_TEST_LOCALE_DIR="${_lsg_locale}")
add_dependencies(module_tests lsg_test_catalogue)
gtest_discover_tests(module_tests DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT 120 RESOURCE_LOCK display
  ENVIRONMENT NO_AT_BRIDGE=1)

add_executable(module_load_tests
  ${CMAKE_CURRENT_SOURCE_DIR}/module_load_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/module_support.h
  ${CMAKE_CURRENT_SOURCE_DIR}/dialog_test_main.cpp)
target_link_libraries(module_load_tests PRIVATE lsghost wx ${CMAKE_DL_LIBS} lsg_warnings GTest::gtest)
target_compile_definitions(module_load_tests PRIVATE LSG_MODULE_PATH="$<TARGET_FILE:logsweep>")
add_dependencies(module_load_tests logsweep)
gtest_discover_tests(module_load_tests DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT 120 RESOURCE_LOCK display
  ENVIRONMENT NO_AT_BRIDGE=1)

# The host stand-in's tracks alone (no display, no module).
add_executable(host_track_tests ${CMAKE_CURRENT_SOURCE_DIR}/module/host_track_test.cpp)
target_link_libraries(host_track_tests PRIVATE lsghost lsg_warnings GTest::gtest GTest::gtest_main)
gtest_discover_tests(host_track_tests DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT 120)
