# The Debian package of an installed tree: CPack's DEB generator, one package per build
# (amd64 from the native build, i386 from the 32-bit one), run by scripts/package.
# Included last by the top-level CMakeLists.txt, after every install rule.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lsg)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_CONTACT "Log Sweep Generator developers <lsg-devel@lists.example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "sine-sweep signal sets for impulse-response measurement")
# CPack puts the summary first and indents these lines; an empty line becomes " .".
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "A plug-in module for a host audio editor that adds the generator effect
Log Sweep Generator: one to eight sweep channels played one after
another, each repeated with a level step between cycles; linear, logarithmic
or pink sweeps; fades with nine window shapes; the inverse filter of the
sweep; optional timing pulses.

The package also holds lsg-host, a small host program that runs the effect
and writes the tracks as audio files (WAV, RF64, W64, FLAC or CAF), with a
picture of the tracks and a spectrogram of the sweeps.")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://lsg.example.org/")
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
