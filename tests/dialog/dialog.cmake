# The dialog tests need a display (run them under xvfb-run) and start the toolkit in
# their own main. The timeout ends a modal loop that a lost X event would otherwise
# leave waiting for ever.
lsg_add_test(dialog_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/dialog_test.cpp ${LSG_TEST_SUPPORT_DIR}/dialog_support.h
  LIBS lsg_dialog DEFINITIONS LSG_DIALOG_LOCALE_DIR="${CMAKE_CURRENT_BINARY_DIR}/dialog_locale"
  DEPENDS lsg_dialog_catalogue TOOLKIT DISPLAY TIMEOUT 120)

# A catalogue that changes the two number formats, for the translation test.
set(_lsg_dialog_locale ${CMAKE_CURRENT_BINARY_DIR}/dialog_locale)
add_custom_command(OUTPUT ${_lsg_dialog_locale}/xx/LC_MESSAGES/dialog_formats.mo
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_lsg_dialog_locale}/xx/LC_MESSAGES
  COMMAND ${MSGFMT} --check -o ${_lsg_dialog_locale}/xx/LC_MESSAGES/dialog_formats.mo
    ${CMAKE_CURRENT_LIST_DIR}/dialog_formats.po
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/dialog_formats.po
  COMMENT "Compiling the dialog's test catalogue")
add_custom_target(lsg_dialog_catalogue
  DEPENDS ${_lsg_dialog_locale}/xx/LC_MESSAGES/dialog_formats.mo)

# Shows the dialog and saves a picture of it (scripts/screenshot-dialog).
add_executable(dialog-shot ${CMAKE_CURRENT_LIST_DIR}/dialog_shot.cpp)
target_link_libraries(dialog-shot PRIVATE lsg_dialog lsg_test_support lsg_warnings)
