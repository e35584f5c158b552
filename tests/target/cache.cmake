# The cache routines' test programs: the image's own cache objects
# (drovi_cache) with a harness that checks what each entry point did.
# cache_test_low runs on versatilepb (RAM from 0) with every processor QEMU
# offers; cache_test_high on virt with 3 GiB (RAM up to 4 GiB), for the
# kernel addresses at the top. tests/qemu/cache.cmake runs them.
function(cache_test_program name base high)
  add_executable(${name}
    ${CMAKE_CURRENT_LIST_DIR}/cache_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/cache_harness.S
    ${CMAKE_SOURCE_DIR}/tests/support/semihosting.S
    ${CMAKE_SOURCE_DIR}/tests/support/report.cpp)
  target_compile_definitions(${name} PRIVATE CACHE_TEST_HIGH=${high})
  target_compile_options(${name} PRIVATE -fno-pic -fno-tree-loop-distribute-patterns)
  set_target_properties(${name} PROPERTIES SUFFIX ".elf")
  target_link_options(${name} PRIVATE -nostdlib -T ${CMAKE_CURRENT_LIST_DIR}/cache_test.ld
    -Wl,--defsym=cache_test_base=${base} -Wl,--build-id=none -Wl,--no-warn-rwx-segments)
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/cache_test.ld)
  target_link_libraries(${name} PRIVATE drovi_cache gcc)
endfunction()

cache_test_program(cache_test_low 0x00010000 0)
cache_test_program(cache_test_high 0x40010000 1)
