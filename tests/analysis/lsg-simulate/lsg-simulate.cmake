# lsg-simulate as a separate process, on small sets written by the test.
lsg_add_test(simulate_cli_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/simulate_cli_test.cpp
  LIBS PkgConfig::SNDFILE lsg_version DEFINITIONS LSG_SIMULATE_PATH="$<TARGET_FILE:lsg-simulate>"
  WORK_DIR simulate_work DEPENDS lsg-simulate)
