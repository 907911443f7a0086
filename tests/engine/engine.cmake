# The engine's own tests: layout, lengths, plan, samples against the signal model.
lsg_add_test(engine_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/engine_test.cpp LIBS lsg_engine)
