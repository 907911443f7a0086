# Translation catalogues of the module's texts: each po/LANG.po becomes
# share/locale/LANG/LC_MESSAGES/logsweep.mo, which lsg-host loads for the user's language.
file(GLOB _lsg_po_files ${CMAKE_CURRENT_LIST_DIR}/*.po)
set(_lsg_mo_files "")
foreach(po IN LISTS _lsg_po_files)
  get_filename_component(lang ${po} NAME_WE)
  set(mo ${CMAKE_BINARY_DIR}/locale/${lang}/LC_MESSAGES/logsweep.mo)
  add_custom_command(OUTPUT ${mo}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/locale/${lang}/LC_MESSAGES
    COMMAND ${MSGFMT} --check -o ${mo} ${po}
    DEPENDS ${po} VERBATIM)
  list(APPEND _lsg_mo_files ${mo})
  install(FILES ${mo} DESTINATION ${CMAKE_INSTALL_LOCALEDIR}/${lang}/LC_MESSAGES)
endforeach()
add_custom_target(lsg_catalogues ALL DEPENDS ${_lsg_mo_files})
