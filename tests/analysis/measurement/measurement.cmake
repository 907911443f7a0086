# The measurement on simulated recordings (in process), a recording read in parts,
# report.json's values, and the harmonics' noise.
lsg_add_test(analysis_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/analyze_test.cpp ${CMAKE_CURRENT_LIST_DIR}/analysis_support.h
  ${CMAKE_CURRENT_LIST_DIR}/recording_test.cpp ${CMAKE_CURRENT_LIST_DIR}/report_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/harmonics_noise_test.cpp
  LIBS lsg_measurement lsg_simulate PkgConfig::FFTW3 PkgConfig::SOXR WORK_DIR measurement_work TIMEOUT 300)
