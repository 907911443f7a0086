# The Debian package of an installed tree: CPack's DEB generator, one package per build
# (amd64 from the native build, i386 from the 32-bit one), run by scripts/package.
# Included last by the top-level CMakeLists.txt, after every install rule.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lsg)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# CPack's DEB generator needs a contact for the Maintainer field; the project has no
# address to give, so the field names the project alone.
set(CPACK_PACKAGE_CONTACT "Log Sweep Generator developers")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "sine-sweep signal sets for impulse-response measurement")
# Every program this build installs, each with its man page's line (LsgInstall.cmake).
get_property(_lsg_program_lines GLOBAL PROPERTY LSG_PROGRAM_LINES)
# Each program's line wrapped at 72 columns, its continuation indented under the text:
# lines indented twice are shown as they are, and lintian wants them within 80.
set(_lsg_programs "")
foreach(line IN LISTS _lsg_program_lines)
  string(REPLACE " " ";" words "${line}")
  set(current " ")
  foreach(word IN LISTS words)
    string(LENGTH "${current} ${word}" length)
    if(length GREATER 72 AND NOT current STREQUAL " ")
      string(APPEND _lsg_programs "\n${current}")
      set(current "   ")
    endif()
    string(APPEND current " ${word}")
  endforeach()
  string(APPEND _lsg_programs "\n${current}")
endforeach()
# CPack puts the summary first and indents these lines; an empty line becomes " .";
# the program lines, indented once more, are shown as they are.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "Measures rooms, loudspeakers and audio devices with sine sweeps: a plug-in
module for a host audio editor that adds the generator effect Log Sweep
Generator (one to eight sweep channels played one after another, each
repeated with a level step between cycles; linear, logarithmic or pink
sweeps; fades with nine window shapes; the inverse filter of the sweep;
optional timing pulses for a loopback), and the programs of the
measurement:
${_lsg_programs}

The README, the pictures it shows and an example system description for
lsg-simulate are in /usr/share/doc/lsg.")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# No Homepage field: the project has none.
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Dependencies from the libraries the binaries really link, as dpkg-shlibdeps finds
# them; the host library is the package's own.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# PLplot loads its PNG driver at run time, so no linked library names it.
if(LSG_PLOTS)
  set(CPACK_DEBIAN_PACKAGE_DEPENDS plplot-driver-cairo)
endif()
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/bin)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS OFF)
set(CPACK_STRIP_FILES ON)
# Files 0644 and folders 0755 whatever the umask of the build.
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
  OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE i386)
else()
  set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE amd64)
endif()
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
include(CPack)
