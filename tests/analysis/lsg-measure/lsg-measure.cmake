# lsg-measure through dummy JACK servers the tests start themselves, with the stand-in
# room (a JACK client on the simulator) in place of loudspeakers and microphones; the
# check figures as plain maths.
add_executable(lsg-measure-standin ${CMAKE_CURRENT_LIST_DIR}/standin.cpp)
target_link_libraries(lsg-measure-standin PRIVATE lsg_simulate PkgConfig::JACK lsg_warnings)
find_program(JACKD jackd REQUIRED)
lsg_add_test(measure_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/measure_test.cpp
  LIBS lsg_measurement lsg_jackio PkgConfig::SNDFILE nlohmann_json::nlohmann_json util
  DEFINITIONS LSG_MEASURE_PATH="$<TARGET_FILE:lsg-measure>" LSG_STANDIN_PATH="$<TARGET_FILE:lsg-measure-standin>"
    LSG_ANALYZE_PATH="$<TARGET_FILE:lsg-analyze>" LSG_JACKD_PATH="${JACKD}"
  WORK_DIR measure_work DEPENDS lsg-measure lsg-measure-standin lsg-analyze JACK TIMEOUT 600)
lsg_add_test(measure_check_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/checks_test.cpp LIBS lsg_measure_checks)
