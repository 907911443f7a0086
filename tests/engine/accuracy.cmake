# Accuracy of the engine's synthesis and of its own maths against quadruple-precision
# closed forms, and the one comparison across builds: bit identity of the signals of
# every engine-test record between the 32-bit and the 64-bit build and vector widths.
lsg_add_test(accuracy_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/accuracy_test.cpp ${CMAKE_CURRENT_LIST_DIR}/sweepmath_test.cpp
  LIBS lsg_engine quadmath DISCOVERY_TIMEOUT 60)
# Quadruple-precision literals (0.53836Q) are a GNU extension.
target_compile_options(accuracy_tests PRIVATE -fext-numeric-literals)

add_executable(identity_dump ${CMAKE_CURRENT_LIST_DIR}/identity_dump.cpp)
target_link_libraries(identity_dump PRIVATE lsg_engine lsg_test_support lsg_warnings)

if(CMAKE_SIZEOF_VOID_P EQUAL 8 AND NOT LSG_SANITIZE)
  set(LSG_I386_IDENTITY_DUMP "${CMAKE_SOURCE_DIR}/build/i386/tests/identity_dump" CACHE FILEPATH
      "identity_dump of the 32-bit build")
  lsg_add_test(bit_identity_tests SOURCES ${CMAKE_CURRENT_LIST_DIR}/bit_identity_test.cpp LIBS lsg_engine
    DEFINITIONS LSG_I386_IDENTITY_DUMP="${LSG_I386_IDENTITY_DUMP}" LSG_NATIVE_IDENTITY_DUMP="$<TARGET_FILE:identity_dump>"
    DEPENDS identity_dump)
else()
  message(STATUS "Tests left out: the bit identity of the 32-bit and the 64-bit signals (run in the native build)")
endif()
