# The image's string routines against the C library's: lib/string builds them
# for the host under other names (tests/host/string_names.h).
add_executable(string_test ${CMAKE_CURRENT_LIST_DIR}/string_test.cpp)
target_link_libraries(string_test PRIVATE drovi_string drovi_gtest)
gtest_discover_tests(string_test)

# The cross-built routines, read back from the target sub-build.
find_program(DROVI_ARM_OBJDUMP arm-none-eabi-objdump REQUIRED)
add_executable(string_calls_test ${CMAKE_CURRENT_LIST_DIR}/string_calls_test.cpp)
target_compile_definitions(string_calls_test PRIVATE
  DROVI_ARM_OBJDUMP="${DROVI_ARM_OBJDUMP}"
  DROVI_STRING_ARCHIVE="${DROVI_TARGET_DIR}/lib/string/libdrovi_string.a")
target_link_libraries(string_calls_test PRIVATE drovi_gtest)
add_dependencies(string_calls_test target_build)
gtest_discover_tests(string_calls_test)
