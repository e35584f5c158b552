# The test kernel: a position-independent ARM payload that reports what the
# image handed it. The host configuration pads it and records its CRC.
add_executable(test_kernel
  ${CMAKE_CURRENT_LIST_DIR}/entry.S
  ${CMAKE_CURRENT_LIST_DIR}/main.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/semihosting.S
    ${CMAKE_SOURCE_DIR}/tests/support/report.cpp
  ${CMAKE_SOURCE_DIR}/lib/string/string.cpp)
target_compile_options(test_kernel PRIVATE -fvisibility=hidden -fno-tree-loop-distribute-patterns)
set_target_properties(test_kernel PROPERTIES SUFFIX ".elf")
target_link_options(test_kernel PRIVATE -nostdlib -T ${CMAKE_CURRENT_LIST_DIR}/kernel.ld
  -Wl,--build-id=none -Wl,--no-warn-rwx-segments)
set_property(TARGET test_kernel APPEND PROPERTY LINK_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/kernel.ld)
target_link_libraries(test_kernel PRIVATE gcc)
add_custom_command(TARGET test_kernel POST_BUILD
  COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:test_kernel> ${CMAKE_BINARY_DIR}/test-kernel.bin
  VERBATIM)
