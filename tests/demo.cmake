# Placeholder main job until the host program writes the tracks: the engine alone.
add_executable(engine_demo engine_demo.cpp)
target_link_libraries(engine_demo PRIVATE lsg_engine lsg_warnings)
