# Reliability checks: the fuzz targets (libFuzzer, clang, -DLSG_FUZZ=ON) and, in every
# build, their corpus replayed as regression tests, the leak run under valgrind and the
# allocation-failure and host-program fault tests.
option(LSG_FUZZ "Build the libFuzzer targets (needs clang++ as the C++ compiler)" OFF)
set(LSG_FUZZ_DIR ${CMAKE_CURRENT_SOURCE_DIR}/fuzz)

if(LSG_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "LSG_FUZZ needs clang++ (CMAKE_CXX_COMPILER=clang++)")
  endif()
  # scripts/fuzz builds only these targets; the instrumentation of the code under test
  # (-fsanitize=fuzzer-no-link with LSG_SANITIZE) comes from its configure line.
  add_executable(engine_fuzz ${LSG_FUZZ_DIR}/engine_fuzz.cpp ${LSG_FUZZ_DIR}/fuzz_bytes.h)
  target_link_libraries(engine_fuzz PRIVATE lsg_engine lsg_warnings)
  target_link_options(engine_fuzz PRIVATE -fsanitize=fuzzer)
  if(TARGET lsg_dialog AND EXISTS ${LSG_FUZZ_DIR}/dialog_fuzz.cpp)
    add_executable(dialog_fuzz ${LSG_FUZZ_DIR}/dialog_fuzz.cpp ${LSG_FUZZ_DIR}/fuzz_bytes.h)
    target_link_libraries(dialog_fuzz PRIVATE lsg_dialog lsg_engine wx lsg_warnings)
    target_link_options(dialog_fuzz PRIVATE -fsanitize=fuzzer)
  endif()
  if(LSG_ANALYSIS)
    foreach(t signal analysis)
      add_executable(${t}_fuzz ${LSG_FUZZ_DIR}/${t}_fuzz.cpp ${LSG_FUZZ_DIR}/fuzz_bytes.h ${LSG_FUZZ_DIR}/fuzz_budget.h)
      target_link_libraries(${t}_fuzz PRIVATE lsg_analysis lsg_engine lsg_warnings)
      target_link_options(${t}_fuzz PRIVATE -fsanitize=fuzzer)
    endforeach()
  endif()
  return()
endif()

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

if(TARGET lsg_dialog AND EXISTS ${LSG_FUZZ_DIR}/dialog_fuzz.cpp)
  add_executable(dialog_fuzz_replay ${LSG_FUZZ_DIR}/dialog_fuzz.cpp ${LSG_FUZZ_DIR}/fuzz_bytes.h
    ${LSG_FUZZ_DIR}/replay_main.cpp)
  target_link_libraries(dialog_fuzz_replay PRIVATE lsg_dialog lsg_engine wx lsg_warnings)
  add_test(NAME fuzz_replay.dialog COMMAND dialog_fuzz_replay
    ${LSG_FUZZ_DIR}/corpus/dialog ${LSG_FUZZ_DIR}/crashes/dialog)
  set_tests_properties(fuzz_replay.dialog PROPERTIES RESOURCE_LOCK display TIMEOUT 120)
endif()

# The analysis reads files from other programs and devices: signal.json as any bytes,
# and recordings of a few small signal sets.
if(LSG_ANALYSIS)
  foreach(t signal analysis)
    add_executable(${t}_fuzz_replay ${LSG_FUZZ_DIR}/${t}_fuzz.cpp ${LSG_FUZZ_DIR}/fuzz_bytes.h
      ${LSG_FUZZ_DIR}/fuzz_budget.h ${LSG_FUZZ_DIR}/replay_main.cpp)
    target_link_libraries(${t}_fuzz_replay PRIVATE lsg_analysis lsg_engine lsg_warnings)
    add_test(NAME fuzz_replay.${t} COMMAND ${t}_fuzz_replay ${LSG_FUZZ_DIR}/corpus/${t} ${LSG_FUZZ_DIR}/crashes/${t})
    set_tests_properties(fuzz_replay.${t} PROPERTIES TIMEOUT 120)
  endforeach()
endif()

# The module in one long-lived host process: a hundred uses, and buffers that do not fit.
if(TARGET logsweep AND TARGET lsghost)
  add_executable(reliability_tests ${CMAKE_CURRENT_SOURCE_DIR}/reliability_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/module_support.h ${CMAKE_CURRENT_SOURCE_DIR}/dialog_test_main.cpp)
  target_link_libraries(reliability_tests PRIVATE lsghost wx ${CMAKE_DL_LIBS} lsg_warnings GTest::gtest)
  target_compile_definitions(reliability_tests PRIVATE LSG_MODULE_PATH="$<TARGET_FILE:logsweep>")
  add_dependencies(reliability_tests logsweep)
  gtest_discover_tests(reliability_tests DISCOVERY_MODE PRE_TEST PROPERTIES TIMEOUT 300)

  # The hundred uses under memcheck: any invalid access, and any leak whose allocating
  # frames are not all inside the toolkit's libraries (tests/valgrind.supp), fails.
  find_program(VALGRIND valgrind)
  if(VALGRIND AND NOT LSG_SANITIZE AND CMAKE_SIZEOF_VOID_P EQUAL 8)
    add_test(NAME reliability.valgrind_hundred_uses COMMAND ${VALGRIND} --tool=memcheck
      --error-exitcode=97 --leak-check=full --show-leak-kinds=definite,indirect
      --errors-for-leak-kinds=definite,indirect --num-callers=40
      --suppressions=${CMAKE_CURRENT_SOURCE_DIR}/valgrind.supp
      $<TARGET_FILE:reliability_tests> --gtest_filter=EffectRuns.HundredUsesInOneProcess)
    # glibc's AVX2 wide-string compare reads whole 32-byte words past the end of short
    # strings, which memcheck reports; the baseline version it then picks is exact.
    set_tests_properties(reliability.valgrind_hundred_uses PROPERTIES TIMEOUT 1200
      ENVIRONMENT "GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX2")
  endif()
endif()

# Faults around the host program (needs a display; mounts small file systems when it may).
if(TARGET lsg-host AND TARGET logsweep)
  add_library(lsg_test_no_effect SHARED ${CMAKE_CURRENT_SOURCE_DIR}/reliability_no_effect.cpp)
  if(TARGET lsg_test_no_dispatch)
    set(_lsg_no_dispatch $<TARGET_FILE:lsg_test_no_dispatch>)
  else()
    set(_lsg_no_dispatch ${CMAKE_CURRENT_SOURCE_DIR}/reliability_no_effect.cpp)
  endif()
  add_test(NAME reliability.host_faults COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/reliability_host.sh
    $<TARGET_FILE:lsg-host> $<TARGET_FILE:logsweep> ${_lsg_no_dispatch}
    $<TARGET_FILE:lsg_test_no_effect> ${CMAKE_CURRENT_BINARY_DIR}/reliability_host_work)
  set_tests_properties(reliability.host_faults PROPERTIES TIMEOUT 900 RESOURCE_LOCK lsg_display)
endif()
