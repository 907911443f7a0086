# Loudspeaker results against closed forms: delays, minimum-phase filters, gates,
# smoothing, and the FRD and CSV text read back.
lsg_add_test(speaker_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/speaker_test.cpp LIBS lsg_speaker)
