# The audio file formats of lsg-host: the format unit on its own, and lsg-host writing
# every combination, the playback file, the pictures (tests/app/output_test.cpp).
lsg_add_test(audioformat_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/audioformat_test.cpp LIBS lsg_audioformat
  TIMEOUT 120)

# lsg-host shows the dialog on the shared display.
lsg_add_test(output_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/output_test.cpp LIBS PkgConfig::SNDFILE
  DEFINITIONS LSG_HOST_PATH="$<TARGET_FILE:lsg-host>" LSG_PLOTS=$<BOOL:${LSG_PLOTS}>
  WORK_DIR output_work DEPENDS lsg-host logsweep DISPLAY TIMEOUT 300)

# The picture and spectrogram units with the host's tracks and the toolkit, under the
# toolkit tests' main (toolkit started, assertions fail the test).
lsg_add_test(picture_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/picture_test.cpp ${CMAKE_CURRENT_LIST_DIR}/spectrogram_test.cpp
  LIBS lsg_app TOOLKIT DISPLAY TIMEOUT 120)
set_target_properties(picture_tests PROPERTIES BUILD_RPATH $<TARGET_FILE_DIR:lsghost>)
