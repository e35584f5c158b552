# The chain loader that the QEMU tests use to load the image at an address
# of their choosing.
add_executable(chainload ${CMAKE_SOURCE_DIR}/tests/chainload/chainload.S)
set_target_properties(chainload PROPERTIES SUFFIX ".elf")
target_link_options(chainload PRIVATE -nostdlib -T ${CMAKE_SOURCE_DIR}/tests/chainload/chainload.ld
  -Wl,--build-id=none -Wl,--no-warn-rwx-segments)
set_property(TARGET chainload APPEND PROPERTY LINK_DEPENDS ${CMAKE_SOURCE_DIR}/tests/chainload/chainload.ld)
add_custom_command(TARGET chainload POST_BUILD
  COMMAND ${CMAKE_OBJCOPY} -O binary $<TARGET_FILE:chainload> ${CMAKE_BINARY_DIR}/chainload.bin
  VERBATIM)
