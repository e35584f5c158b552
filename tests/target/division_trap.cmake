# A division by zero through the compiler's own division routine (libgcc's
# __aeabi_uidiv) into the image's trap (unpack/traps.cpp, built with the
# image's flags). tests/qemu/division_trap.cmake runs it.
add_executable(division_trap_test
  ${CMAKE_CURRENT_LIST_DIR}/division_trap_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/division_trap_start.S
  ${CMAKE_SOURCE_DIR}/unpack/traps.cpp
  ${CMAKE_SOURCE_DIR}/tests/support/semihosting.S
  ${CMAKE_SOURCE_DIR}/tests/support/report.cpp)
set_target_properties(division_trap_test PROPERTIES SUFFIX ".elf")
target_link_options(division_trap_test PRIVATE -nostdlib
  -T ${CMAKE_CURRENT_LIST_DIR}/division_trap.ld -Wl,--build-id=none -Wl,--no-warn-rwx-segments)
set_property(TARGET division_trap_test APPEND PROPERTY LINK_DEPENDS
  ${CMAKE_CURRENT_LIST_DIR}/division_trap.ld)
target_link_libraries(division_trap_test PRIVATE gcc)
