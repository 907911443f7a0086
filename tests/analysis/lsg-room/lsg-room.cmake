# lsg-room as a separate process, on response files written by the test.
lsg_add_test(room_cli_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/room_cli_test.cpp
  LIBS PkgConfig::SNDFILE nlohmann_json::nlohmann_json lsg_version DEFINITIONS LSG_ROOM_PATH="$<TARGET_FILE:lsg-room>"
  WORK_DIR room_work DEPENDS lsg-room)
