# The simulator (a recording of a signal set through a described system), its program
# lsg-simulate and the plot helpers. Kept in a file of its own beside the analysis.
find_package(PkgConfig REQUIRED)
find_package(nlohmann_json REQUIRED)
pkg_check_modules(FFTW3 REQUIRED IMPORTED_TARGET GLOBAL fftw3)
pkg_check_modules(SOXR REQUIRED IMPORTED_TARGET GLOBAL soxr)
if(NOT TARGET PkgConfig::SNDFILE)
  pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET GLOBAL sndfile)
endif()

# Simulate() itself is plain maths on vectors; simulate_io reads and writes the files.
add_library(lsg_simulate STATIC
  ${CMAKE_CURRENT_LIST_DIR}/simulate.cpp ${CMAKE_CURRENT_LIST_DIR}/simulate.h
  ${CMAKE_CURRENT_LIST_DIR}/simulate_io.cpp ${CMAKE_CURRENT_LIST_DIR}/simulate_io.h)
target_include_directories(lsg_simulate PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(lsg_simulate PUBLIC PkgConfig::FFTW3 PkgConfig::SOXR
  PRIVATE PkgConfig::SNDFILE nlohmann_json::nlohmann_json lsg_warnings)

add_executable(lsg-simulate ${CMAKE_CURRENT_LIST_DIR}/lsg_simulate.cpp)
target_link_libraries(lsg-simulate PRIVATE lsg_simulate lsg_version lsg_warnings)
set_target_properties(lsg-simulate PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

# Pictures of results through PLplot's cairo PNG driver.
pkg_check_modules(PLPLOT REQUIRED IMPORTED_TARGET GLOBAL plplot)
add_library(lsg_plots STATIC ${CMAKE_CURRENT_LIST_DIR}/plots.cpp ${CMAKE_CURRENT_LIST_DIR}/plots.h)
target_include_directories(lsg_plots PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(lsg_plots PRIVATE PkgConfig::PLPLOT lsg_warnings)
lsg_install_program(lsg-simulate "record a sweep signal set through a described system of loudspeakers, room and microphones")
