# The hand-off harness: calls the real image's uefi_stub_handoff in each of
# its four processor states. tests/qemu/uefi_handoff.cmake runs it.
add_executable(handoff_harness
  ${CMAKE_CURRENT_LIST_DIR}/handoff_harness.S
  ${CMAKE_CURRENT_LIST_DIR}/handoff_harness.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/semihosting.S
    ${CMAKE_SOURCE_DIR}/tests/support/report.cpp)
target_compile_options(handoff_harness PRIVATE
  $<$<COMPILE_LANGUAGE:CXX>:-march=armv7-a> -fno-tree-loop-distribute-patterns)
set_target_properties(handoff_harness PROPERTIES SUFFIX ".elf")
target_link_options(handoff_harness PRIVATE -nostdlib -T ${CMAKE_CURRENT_LIST_DIR}/handoff.ld
  -Wl,--build-id=none -Wl,--no-warn-rwx-segments)
set_property(TARGET handoff_harness APPEND PROPERTY LINK_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/handoff.ld)
