# The simulator (a recording of a signal set through a described system), its program
# lsg-simulate and the plot helpers. Kept in a file of its own beside the analysis.
find_package(PkgConfig REQUIRED)
pkg_check_modules(FFTW3 REQUIRED IMPORTED_TARGET GLOBAL fftw3)
pkg_check_modules(SOXR REQUIRED IMPORTED_TARGET GLOBAL soxr)

add_library(lsg_simulate STATIC ${CMAKE_CURRENT_SOURCE_DIR}/simulate.cpp ${CMAKE_CURRENT_SOURCE_DIR}/simulate.h)
target_include_directories(lsg_simulate PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(lsg_simulate PUBLIC PkgConfig::FFTW3 PkgConfig::SOXR PRIVATE lsg_warnings)
