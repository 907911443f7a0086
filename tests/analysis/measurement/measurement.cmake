# The measurement on simulated recordings (in process): its harmonics and noise, its flags
# and the timing it finds; a recording read in parts, and report.json's values.
lsg_add_test(analysis_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/analyze_test.cpp ${CMAKE_CURRENT_LIST_DIR}/analysis_support.h
  ${CMAKE_CURRENT_LIST_DIR}/recording_test.cpp ${CMAKE_CURRENT_LIST_DIR}/report_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/harmonics_noise_test.cpp ${CMAKE_CURRENT_LIST_DIR}/flags_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/room_stage_test.cpp ${CMAKE_CURRENT_LIST_DIR}/speaker_stage_test.cpp
  LIBS lsg_measurement lsg_simulate PkgConfig::FFTW3 PkgConfig::SOXR WORK_DIR measurement_work TIMEOUT 300)
