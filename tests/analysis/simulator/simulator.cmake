# The simulator against closed forms: delays, drift, noise, the polynomial, the room.
lsg_add_test(simulate_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/simulate_test.cpp LIBS lsg_simulate)
