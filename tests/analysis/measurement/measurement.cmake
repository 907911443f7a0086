# The measurement on simulated recordings (in process), and a recording read in parts.
lsg_add_test(analysis_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/analyze_test.cpp ${CMAKE_CURRENT_LIST_DIR}/analysis_support.h
  ${CMAKE_CURRENT_LIST_DIR}/recording_test.cpp ${CMAKE_CURRENT_LIST_DIR}/harmonics_noise_test.cpp
  LIBS lsg_measurement lsg_simulate PkgConfig::FFTW3 PkgConfig::SOXR TIMEOUT 300)
