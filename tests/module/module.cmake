# The effect module's tests. They start the toolkit in their own main (run them under
# xvfb-run). module_tests links the module's code directly to see the engine it holds;
# module_load_tests loads the built liblogsweep.so as the host does. NO_AT_BRIDGE: the
# toolkit's accessibility bridge is not needed, and its D-Bus connection keeps memory
# that the sanitizer build's leak check would report.
set(_lsg_locale ${CMAKE_CURRENT_BINARY_DIR}/locale)
add_custom_command(OUTPUT ${_lsg_locale}/xx/LC_MESSAGES/lsgtest.mo
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_lsg_locale}/xx/LC_MESSAGES
  COMMAND ${MSGFMT} --check -o ${_lsg_locale}/xx/LC_MESSAGES/lsgtest.mo ${CMAKE_CURRENT_LIST_DIR}/lsgtest.po
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/lsgtest.po
  COMMENT "Compiling the test catalogue")
add_custom_target(lsg_test_catalogue DEPENDS ${_lsg_locale}/xx/LC_MESSAGES/lsgtest.mo)

lsg_add_test(module_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/module_test.cpp ${LSG_TEST_SUPPORT_DIR}/module_support.h
  LIBS lsg_module_objects lsghost lsg_person DEFINITIONS LSG_TEST_LOCALE_DIR="${_lsg_locale}"
  DEPENDS lsg_test_catalogue TOOLKIT DISPLAY TIMEOUT 120)

lsg_add_test(module_load_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/module_load_test.cpp ${LSG_TEST_SUPPORT_DIR}/module_support.h
  LIBS lsghost lsg_person wx ${CMAKE_DL_LIBS} DEFINITIONS LSG_MODULE_PATH="$<TARGET_FILE:logsweep>"
  DEPENDS logsweep TOOLKIT DISPLAY TIMEOUT 120)

# The module in one long-lived host process: a hundred uses, and buffers that do not fit.
# The uses show the effect's dialog on the shared display: they take its lock, so that
# their windows do not take the clicks and keys of the dialog tests.
lsg_add_test(reliability_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/reliability_test.cpp ${LSG_TEST_SUPPORT_DIR}/module_support.h
  LIBS lsghost lsg_person wx ${CMAKE_DL_LIBS} DEFINITIONS LSG_MODULE_PATH="$<TARGET_FILE:logsweep>"
  DEPENDS logsweep TOOLKIT DISPLAY TIMEOUT 300)
# The dialog header for its control IDs; the module is not linked.
target_include_directories(reliability_tests PRIVATE ${CMAKE_SOURCE_DIR}/src/dialog)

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
else()
  message(STATUS "Tests left out: the hundred uses under valgrind (needs valgrind, the 64-bit build, no sanitizer)")
endif()

# The host stand-in's tracks alone (no display, no module), in memory and on disk.
# Their block files go to a folder of their own.
lsg_add_test(host_track_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/host_track_test.cpp ${LSG_TEST_SUPPORT_DIR}/work_folder.h
  LIBS lsghost WORK_DIR track_work TIMEOUT 120)
