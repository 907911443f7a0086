# The effect module's tests. They start the toolkit in their own main (run them under
# xvfb-run). module_tests links the module's code directly to see the engine it holds;
# module_load_tests loads the built liblogsweep.so as the host does. NO_AT_BRIDGE: the
# toolkit's accessibility bridge is not needed, and its D-Bus connection keeps memory
# that the sanitizer build's leak check would report.
find_program(MSGFMT msgfmt REQUIRED)
set(_lsg_locale ${CMAKE_CURRENT_BINARY_DIR}/locale)
add_custom_command(OUTPUT ${_lsg_locale}/xx/LC_MESSAGES/lsgtest.mo
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_lsg_locale}/xx/LC_MESSAGES
  COMMAND ${MSGFMT} --check -o ${_lsg_locale}/xx/LC_MESSAGES/lsgtest.mo ${CMAKE_CURRENT_LIST_DIR}/lsgtest.po
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/lsgtest.po
  COMMENT "Compiling the test catalogue")
add_custom_target(lsg_test_catalogue DEPENDS ${_lsg_locale}/xx/LC_MESSAGES/lsgtest.mo)

add_executable(module_tests
  ${CMAKE_CURRENT_LIST_DIR}/module_test.cpp
  ${LSG_TEST_SUPPORT_DIR}/module_support.h
  ${LSG_TEST_SUPPORT_DIR}/toolkit_test_main.cpp)
target_link_libraries(module_tests PRIVATE lsg_module_objects lsghost lsg_person lsg_test_support lsg_warnings GTest::gtest)
target_compile_definitions(module_tests PRIVATE LSG_TEST_LOCALE_DIR="${_lsg_locale}")
add_dependencies(module_tests lsg_test_catalogue)
gtest_discover_tests(module_tests DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT 120 RESOURCE_LOCK display
  ENVIRONMENT NO_AT_BRIDGE=1)

add_executable(module_load_tests
  ${CMAKE_CURRENT_LIST_DIR}/module_load_test.cpp
  ${LSG_TEST_SUPPORT_DIR}/module_support.h
  ${LSG_TEST_SUPPORT_DIR}/toolkit_test_main.cpp)
target_link_libraries(module_load_tests PRIVATE lsghost lsg_person wx ${CMAKE_DL_LIBS} lsg_test_support lsg_warnings GTest::gtest)
target_compile_definitions(module_load_tests PRIVATE LSG_MODULE_PATH="$<TARGET_FILE:logsweep>")
add_dependencies(module_load_tests logsweep)
gtest_discover_tests(module_load_tests DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT 120 RESOURCE_LOCK display
  ENVIRONMENT NO_AT_BRIDGE=1)

# The module in one long-lived host process: a hundred uses, and buffers that do not fit.
add_executable(reliability_tests ${CMAKE_CURRENT_LIST_DIR}/reliability_test.cpp
  ${LSG_TEST_SUPPORT_DIR}/module_support.h ${LSG_TEST_SUPPORT_DIR}/toolkit_test_main.cpp)
target_link_libraries(reliability_tests PRIVATE lsghost lsg_person wx ${CMAKE_DL_LIBS} lsg_test_support lsg_warnings GTest::gtest)
target_compile_definitions(reliability_tests PRIVATE LSG_MODULE_PATH="$<TARGET_FILE:logsweep>")
# The dialog header for its control IDs; the module is not linked.
target_include_directories(reliability_tests PRIVATE ${CMAKE_SOURCE_DIR}/src/dialog)
add_dependencies(reliability_tests logsweep)
# The uses show the effect's dialog on the shared display: they take its lock, so that
# their windows do not take the clicks and keys of the dialog tests.
gtest_discover_tests(reliability_tests DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT 300
  RESOURCE_LOCK display ENVIRONMENT NO_AT_BRIDGE=1)

# The hundred uses under memcheck: any invalid access, and any leak whose allocating
# frames are not all inside the toolkit's libraries (tests/support/valgrind.supp), fails.
# They take minutes, so they get a virtual display of their own instead of the lock.
find_program(VALGRIND valgrind)
if(VALGRIND AND NOT LSG_SANITIZE AND CMAKE_SIZEOF_VOID_P EQUAL 8)
  add_test(NAME reliability.valgrind_hundred_uses COMMAND ${CMAKE_COMMAND} -E env --unset=DISPLAY
    ${CMAKE_SOURCE_DIR}/scripts/with-display ${VALGRIND} --tool=memcheck
    --error-exitcode=97 --leak-check=full --show-leak-kinds=definite,indirect
    --errors-for-leak-kinds=definite,indirect --num-callers=40
    --suppressions=${LSG_TEST_SUPPORT_DIR}/valgrind.supp
    $<TARGET_FILE:reliability_tests> --gtest_filter=EffectRuns.HundredUsesInOneProcess)
  # glibc's AVX2 wide-string compare reads whole 32-byte words past the end of short
  # strings, which memcheck reports; the baseline version it then picks is exact.
  set_tests_properties(reliability.valgrind_hundred_uses PROPERTIES TIMEOUT 1200
    ENVIRONMENT "GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2")
endif()

# The host stand-in's tracks alone (no display, no module), in memory and on disk.
# Their block files go to a folder of their own.
set(_lsg_track_work ${CMAKE_CURRENT_BINARY_DIR}/track_work)
file(MAKE_DIRECTORY ${_lsg_track_work})
add_executable(host_track_tests ${CMAKE_CURRENT_LIST_DIR}/host_track_test.cpp ${LSG_TEST_SUPPORT_DIR}/work_folder.h)
target_link_libraries(host_track_tests PRIVATE lsghost lsg_test_support lsg_warnings GTest::gtest GTest::gtest_main)
target_compile_definitions(host_track_tests PRIVATE LSG_TEST_WORK_DIR="${_lsg_track_work}")
gtest_discover_tests(host_track_tests DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT 120)
