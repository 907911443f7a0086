# The module: EffectLogSweepGenerator and ModuleDispatch with the dialog and the engine,
# as one shared library. The host's classes are not linked: they are resolved from the
# host process when the module is loaded (so no --no-undefined here).
add_library(lsg_module_objects OBJECT ${CMAKE_CURRENT_SOURCE_DIR}/module.cpp ${CMAKE_CURRENT_SOURCE_DIR}/module.h)
target_include_directories(lsg_module_objects PUBLIC ${CMAKE_CURRENT_SOURCE_DIR} ${CMAKE_SOURCE_DIR}/host)
target_link_libraries(lsg_module_objects PUBLIC lsg_dialog lsg_engine wx PRIVATE lsg_warnings)
set_target_properties(lsg_module_objects PROPERTIES POSITION_INDEPENDENT_CODE ON)
lsg_hide_symbols(lsg_module_objects)

add_library(logsweep SHARED $<TARGET_OBJECTS:lsg_module_objects>)
target_link_libraries(logsweep PRIVATE lsg_dialog lsg_engine wx ${CMAKE_DL_LIBS} lsg_warnings)
# Only ModuleDispatch is exported; the version script also hides what the static
# libraries and the toolkit's inline code would otherwise leave visible.
target_link_options(logsweep PRIVATE -Wl,--version-script=${CMAKE_CURRENT_SOURCE_DIR}/module.exports)
set_target_properties(logsweep PROPERTIES LINK_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/module.exports
  LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
