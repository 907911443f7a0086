# The Debian package of this build, unpacked into a fresh root and run from there
# (tests/install/package_test.sh). The sanitizer build is not packaged: its binaries need
# the sanitizer runtime, which no user installs.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(_lsg_deb_arch i386)
else()
  set(_lsg_deb_arch amd64)
endif()
set(_lsg_deb_depends libwxgtk3.2-1 libsndfile1 libfftw3-double3)
if(LSG_PLOTS)
  list(APPEND _lsg_deb_depends libplplot17 plplot-driver-cairo)
endif()
find_program(DPKG_DEB dpkg-deb)
find_program(DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(LINTIAN lintian)
if(LSG_SANITIZE)
  add_test(NAME install.package COMMAND ${CMAKE_COMMAND} -E echo
    "install.package skipped: the sanitizer build is not packaged (run it in build/native or build/i386)")
  set_tests_properties(install.package PROPERTIES SKIP_REGULAR_EXPRESSION "skipped")
  message(STATUS "Tests left out: the package test (the sanitizer build is not packaged)")
elseif(NOT DPKG_DEB OR NOT DPKG_SHLIBDEPS OR NOT LINTIAN)
  message(STATUS "Tests left out: the package test (needs dpkg-deb, dpkg-shlibdeps and lintian: scripts/setup)")
else()
  add_test(NAME install.package COMMAND ${CMAKE_CURRENT_LIST_DIR}/package_test.sh
    ${CMAKE_BINARY_DIR} ${PROJECT_VERSION} ${_lsg_deb_arch} ${_lsg_deb_depends})
  # cpack and lintian take a while; the default set needs the display.
  set_tests_properties(install.package PROPERTIES TIMEOUT 300 RESOURCE_LOCK display)
endif()

# The man pages of every program lsg_install_program installs (LsgInstall.cmake).
find_program(LSG_MAN man)
find_program(LSG_GROFF groff)
get_property(_lsg_man_programs GLOBAL PROPERTY LSG_PROGRAMS)
if(LSG_MAN AND LSG_GROFF)
  add_test(NAME install.manpages COMMAND ${CMAKE_CURRENT_LIST_DIR}/manpages_test.sh
    ${CMAKE_BINARY_DIR} ${PROJECT_VERSION} ${_lsg_man_programs})
  set_tests_properties(install.manpages PROPERTIES TIMEOUT 60)
else()
  message(STATUS "Tests left out: the man page test (needs man and groff)")
endif()

# The library search path of every program and module the build makes (tests/install/
# runpath_test.sh): none searches the folder it is run from.
get_property(_lsg_programs GLOBAL PROPERTY LSG_PROGRAMS)
set(_lsg_elf_files $<TARGET_FILE:logsweep> $<TARGET_FILE:lsghost>)
foreach(_lsg_program IN LISTS _lsg_programs)
  list(APPEND _lsg_elf_files $<TARGET_FILE:${_lsg_program}>)
endforeach()
add_test(NAME install.runpath COMMAND ${CMAKE_CURRENT_LIST_DIR}/runpath_test.sh ${_lsg_elf_files})
