# The dialog tests need a display (run them under xvfb-run) and start the toolkit in
# their own main, so they do not use gtest_main.
add_executable(dialog_tests
  ${CMAKE_CURRENT_LIST_DIR}/dialog_test.cpp
  ${LSG_TEST_SUPPORT_DIR}/toolkit_test_main.cpp
  ${LSG_TEST_SUPPORT_DIR}/dialog_support.h)
target_link_libraries(dialog_tests PRIVATE lsg_dialog lsg_test_support lsg_warnings GTest::gtest)

# A catalogue that changes the two number formats, for the translation test.
find_program(MSGFMT msgfmt REQUIRED)
set(_lsg_dialog_locale ${CMAKE_CURRENT_BINARY_DIR}/dialog_locale)
add_custom_command(OUTPUT ${_lsg_dialog_locale}/xx/LC_MESSAGES/dialog_formats.mo
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_lsg_dialog_locale}/xx/LC_MESSAGES
  COMMAND ${MSGFMT} --check -o ${_lsg_dialog_locale}/xx/LC_MESSAGES/dialog_formats.mo
    ${CMAKE_CURRENT_LIST_DIR}/dialog_formats.po
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/dialog_formats.po
  COMMENT "Compiling the dialog's test catalogue")
add_custom_target(lsg_dialog_catalogue
  DEPENDS ${_lsg_dialog_locale}/xx/LC_MESSAGES/dialog_formats.mo)
add_dependencies(dialog_tests lsg_dialog_catalogue)
target_compile_definitions(dialog_tests PRIVATE LSG_DIALOG_LOCALE_DIR="${_lsg_dialog_locale}")
# The tests move the one pointer and type on the one keyboard of the shared display, so
# no two of them may run at once (ctest -j); tests elsewhere that use the pointer or
# the keyboard should take the same lock. The timeout ends a modal loop that a lost X
# event would otherwise leave waiting for ever.
gtest_discover_tests(dialog_tests DISCOVERY_MODE PRE_TEST
  PROPERTIES TIMEOUT 120 RESOURCE_LOCK display)

# Shows the dialog and saves a picture of it (scripts/screenshot-dialog).
add_executable(dialog-shot ${CMAKE_CURRENT_LIST_DIR}/dialog_shot.cpp)
target_link_libraries(dialog-shot PRIVATE lsg_dialog lsg_test_support lsg_warnings)
