# Where an installed copy keeps its files under the prefix, and lsg_install_program, which
# installs a program with its man page (docs/man, its options from its own --help). Included once
# by the top-level CMakeLists.txt before the subfolders; each program's folder calls
# lsg_install_program for it. The Debian packages are made from these rules (LsgPackage).
include(GNUInstallDirs)

# A program's RUNPATH in the build tree is its build folders, with no padding: CMake's own
# ELF editor can only shorten a RUNPATH at install time, so it pads the build tree's with
# empty entries (':') up to the installed one's length, and the loader reads an empty
# entry as the current folder: a libsndfile.so.1 in the folder a user runs a program from
# would be loaded. Relinking at install time (cpack and `make install` do it in their
# preinstall step) leaves nothing to pad. tests/install/runpath_test.sh checks it.
set(CMAKE_NO_BUILTIN_CHRPATH ON)

# A host looks for plug-in modules here; lsg-host loads liblogsweep.so from it when the
# module is not beside the program (as it is in a build folder).
set(LSG_MODULE_DIR "lib/lsg/modules" CACHE STRING
  "Folder under the install prefix where plug-in modules are installed and looked for")
# The host stand-in library is private to the programs (not for other packages), so it
# lives in the package's own folder under lib/, one level down: a library directly in
# lib/lsg would have the package run ldconfig for a folder ldconfig never reads.
set(LSG_PRIVATE_LIB_DIR "lib/lsg/host")
# The same folders seen from the programs' folder, for RUNPATH ($ORIGIN) and for
# finding the module at run time; both stay valid when the whole tree is moved.
file(RELATIVE_PATH LSG_BIN_TO_PRIVATE_LIB "/prefix/${CMAKE_INSTALL_BINDIR}" "/prefix/${LSG_PRIVATE_LIB_DIR}")
file(RELATIVE_PATH LSG_BIN_TO_MODULE_DIR "/prefix/${CMAKE_INSTALL_BINDIR}" "/prefix/${LSG_MODULE_DIR}")
set(LSG_DOC_DIR "${CMAKE_INSTALL_DATAROOTDIR}/doc/lsg")

find_program(GZIP gzip REQUIRED)

# lsg_install_program(TARGET "one line for the man page's NAME section")
# Installs TARGET into bin/ with a RUNPATH that finds the host library of the installed
# tree, and builds and installs its man page TARGET.1.gz: the hand-written
# docs/man/TARGET.1.in, or for a program without one docs/man/program.1.in (its --help
# line by line), with the options filled in from `TARGET --help` (LsgManPage.cmake), so
# that the page lists every option the program takes. The programs are listed in the
# global property LSG_PROGRAMS (each has its page), and with their descriptions in
# LSG_PROGRAM_LINES, for the package's description.
function(lsg_install_program target description)
  # Every installed program, for the tests that check them all.
  set_property(GLOBAL APPEND PROPERTY LSG_PROGRAMS ${target})
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "\$ORIGIN/${LSG_BIN_TO_PRIVATE_LIB}")
  install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  set(page ${CMAKE_BINARY_DIR}/man/${target}.1)
  set(template ${PROJECT_SOURCE_DIR}/docs/man/${target}.1.in)
  if(NOT EXISTS ${template})
    message(STATUS "Man page of ${target}: no docs/man/${target}.1.in, made from its --help")
    set(template ${PROJECT_SOURCE_DIR}/docs/man/program.1.in)
  endif()
  # The page runs the program just built; the sanitizer build must not fail it for the
  # toolkit's caches that live until exit.
  add_custom_command(OUTPUT ${page}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND ${CMAKE_COMMAND} -DPROGRAM=$<TARGET_FILE:${target}> -DNAME=${target}
            -DDESCRIPTION=${description} -DVERSION=${PROJECT_VERSION} -DTEMPLATE=${template}
            -DOUTPUT=${page} -P ${PROJECT_SOURCE_DIR}/cmake/LsgManPage.cmake
    COMMAND ${GZIP} -9nf ${page}
    DEPENDS ${target} ${template} ${PROJECT_SOURCE_DIR}/cmake/LsgManPage.cmake
    COMMENT "Man page of ${target}"
    VERBATIM)
  add_custom_target(${target}_manpage ALL DEPENDS ${page}.gz)
  install(FILES ${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # The package's description names every program with this line (LsgPackage.cmake).
  set_property(GLOBAL APPEND PROPERTY LSG_PROGRAM_LINES "${target}: ${description}")
endfunction()
