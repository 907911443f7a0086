# The signal-processing pieces one by one, each against a closed form or an independent
# computation written out in its test: the FFT layer, the high-pass, the resampler, the
# noise spectrum, the deconvolver, the correlation peak, the timing pulses and the
# parallel loop, the block spectra and the harmonics' places and bands (against the
# engine's own sweep, regenerated as the measurement does).
lsg_add_test(dsp_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/highpass_test.cpp ${CMAKE_CURRENT_LIST_DIR}/resample_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/noise_test.cpp ${CMAKE_CURRENT_LIST_DIR}/deconvolver_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/correlation_test.cpp ${CMAKE_CURRENT_LIST_DIR}/timing_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/parallel_test.cpp ${CMAKE_CURRENT_LIST_DIR}/spectra_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/harmonics_test.cpp ${CMAKE_CURRENT_LIST_DIR}/fft_test.cpp ${CMAKE_CURRENT_LIST_DIR}/rumble_test.cpp
  LIBS lsg_dsp lsg_measurement lsg_simulate PkgConfig::FFTW3 PkgConfig::SOXR TIMEOUT 300 WORK_DIR dsp-work)
