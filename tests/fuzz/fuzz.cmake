# The fuzz targets (libFuzzer, clang, -DLSG_FUZZ=ON: scripts/fuzz) and, in every build,
# their corpus and kept crash inputs replayed as regression tests.
set(LSG_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})

if(LSG_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "LSG_FUZZ needs clang++ (CMAKE_CXX_COMPILER=clang++)")
  endif()
  # scripts/fuzz builds only these targets; the instrumentation of the code under test
  # (-fsanitize=fuzzer-no-link with LSG_SANITIZE) comes from its configure line.
  add_executable(engine_fuzz ${LSG_FUZZ_DIR}/engine_fuzz.cpp ${LSG_FUZZ_DIR}/fuzz_bytes.h
    ${LSG_FUZZ_DIR}/fuzz_budget.h)
  target_link_libraries(engine_fuzz PRIVATE lsg_engine lsg_warnings)
  target_link_options(engine_fuzz PRIVATE -fsanitize=fuzzer)
  add_executable(dialog_fuzz ${LSG_FUZZ_DIR}/dialog_fuzz.cpp ${LSG_FUZZ_DIR}/fuzz_bytes.h)
  target_link_libraries(dialog_fuzz PRIVATE lsg_dialog lsg_engine wx lsg_warnings)
  target_link_options(dialog_fuzz PRIVATE -fsanitize=fuzzer)
  if(LSG_ANALYSIS)
    foreach(t signal analysis)
      add_executable(${t}_fuzz ${LSG_FUZZ_DIR}/${t}_fuzz.cpp ${LSG_FUZZ_DIR}/fuzz_bytes.h
        ${LSG_FUZZ_DIR}/fuzz_budget.h)
      target_link_libraries(${t}_fuzz PRIVATE lsg_measurement lsg_engine lsg_warnings)
      target_link_options(${t}_fuzz PRIVATE -fsanitize=fuzzer)
    endforeach()
  endif()
  return()
endif()
message(STATUS "Fuzz targets left out: they need clang++ and LSG_FUZZ=ON (scripts/fuzz); the corpus is replayed here")

# The corpus and, separately, every crash input found, once each, through the same target
# code. A crash input may be one that made the code under test hang: the timeouts guard
# against that (the whole corpus takes a few seconds even in the sanitizer build).
add_executable(engine_fuzz_replay ${LSG_FUZZ_DIR}/engine_fuzz.cpp ${LSG_FUZZ_DIR}/fuzz_bytes.h
  ${LSG_FUZZ_DIR}/fuzz_budget.h ${LSG_FUZZ_DIR}/replay_main.cpp)
target_link_libraries(engine_fuzz_replay PRIVATE lsg_engine lsg_warnings)
add_test(NAME fuzz_replay.engine_corpus COMMAND engine_fuzz_replay ${LSG_FUZZ_DIR}/corpus/engine)
add_test(NAME fuzz_replay.engine_crashes COMMAND engine_fuzz_replay ${LSG_FUZZ_DIR}/crashes/engine)
set_tests_properties(fuzz_replay.engine_corpus PROPERTIES TIMEOUT 120)
set_tests_properties(fuzz_replay.engine_crashes PROPERTIES TIMEOUT 30)

add_executable(dialog_fuzz_replay ${LSG_FUZZ_DIR}/dialog_fuzz.cpp ${LSG_FUZZ_DIR}/fuzz_bytes.h
  ${LSG_FUZZ_DIR}/replay_main.cpp)
target_link_libraries(dialog_fuzz_replay PRIVATE lsg_dialog lsg_engine wx lsg_warnings)
add_test(NAME fuzz_replay.dialog COMMAND dialog_fuzz_replay
  ${LSG_FUZZ_DIR}/corpus/dialog ${LSG_FUZZ_DIR}/crashes/dialog)
set_tests_properties(fuzz_replay.dialog PROPERTIES RESOURCE_LOCK display TIMEOUT 120)

# The analysis reads files from other programs and devices: signal.json as any bytes,
# and recordings of a few small signal sets.
if(LSG_ANALYSIS)
  foreach(t signal analysis)
    add_executable(${t}_fuzz_replay ${LSG_FUZZ_DIR}/${t}_fuzz.cpp ${LSG_FUZZ_DIR}/fuzz_bytes.h
      ${LSG_FUZZ_DIR}/fuzz_budget.h ${LSG_FUZZ_DIR}/replay_main.cpp)
    target_link_libraries(${t}_fuzz_replay PRIVATE lsg_measurement lsg_engine lsg_warnings)
    add_test(NAME fuzz_replay.${t} COMMAND ${t}_fuzz_replay ${LSG_FUZZ_DIR}/corpus/${t}
      ${LSG_FUZZ_DIR}/crashes/${t})
    set_tests_properties(fuzz_replay.${t} PROPERTIES TIMEOUT 120 ENVIRONMENT XDG_CACHE_HOME=${CMAKE_BINARY_DIR}/test-cache)
  endforeach()
endif()
