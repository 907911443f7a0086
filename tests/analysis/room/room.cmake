# Room-acoustic figures against closed forms.
lsg_add_test(room_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/room_test.cpp LIBS lsg_room)
