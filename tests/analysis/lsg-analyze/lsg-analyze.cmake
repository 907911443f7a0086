# lsg-analyze as a program, on signal.json from lsg-host (which shows its dialog on the
# test display, like the app tests) and on bad input.
lsg_add_test(analyze_cli_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/analyze_cli_test.cpp
  LIBS lsg_measurement lsg_version PkgConfig::SNDFILE
  DEFINITIONS LSG_HOST_PATH="$<TARGET_FILE:lsg-host>" LSG_ANALYZE_PATH="$<TARGET_FILE:lsg-analyze>"
  WORK_DIR analysis_work DEPENDS lsg-host logsweep lsg-analyze DISPLAY TIMEOUT 300)
# What lsg-analyze's pictures show (the library lsg_pictures), without drawing them.
lsg_add_test(pictures_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/pictures_test.cpp LIBS lsg_pictures)
