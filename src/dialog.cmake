# The parameter dialog: layout (dialogs) and behaviour (gui), linked into the module's
# shared library, hence position-independent with hidden symbols.
add_library(lsg_dialog STATIC
  ${CMAKE_CURRENT_SOURCE_DIR}/dialogs.cpp ${CMAKE_CURRENT_SOURCE_DIR}/dialogs.h
  ${CMAKE_CURRENT_SOURCE_DIR}/gui.cpp ${CMAKE_CURRENT_SOURCE_DIR}/gui.h)
target_include_directories(lsg_dialog PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(lsg_dialog PUBLIC lsg_engine wx PRIVATE lsg_warnings)
set_target_properties(lsg_dialog PROPERTIES POSITION_INDEPENDENT_CODE ON)
lsg_hide_symbols(lsg_dialog)
