# The HYP call gate's test programs, each with the gate (boot/hyp.S, built
# with the image's flags) in it. tests/qemu/hyp_gate.cmake runs them.
function(hyp_test_program name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEFINITIONS" ${ARGN})
  list(TRANSFORM ARG_SOURCES PREPEND ${CMAKE_CURRENT_LIST_DIR}/)
  add_executable(${name}
    ${ARG_SOURCES}
    ${CMAKE_CURRENT_LIST_DIR}/hyp_gate_helpers.S
    ${CMAKE_SOURCE_DIR}/boot/hyp.S
    ${CMAKE_SOURCE_DIR}/tests/support/semihosting.S
    ${CMAKE_SOURCE_DIR}/tests/support/report.cpp
    ${CMAKE_SOURCE_DIR}/lib/string/string.cpp)
  target_compile_definitions(${name} PRIVATE ${ARG_DEFINITIONS})
  target_compile_options(${name} PRIVATE -fno-tree-loop-distribute-patterns)
  set_target_properties(${name} PROPERTIES SUFFIX ".elf")
  target_link_options(${name} PRIVATE -nostdlib -T ${CMAKE_CURRENT_LIST_DIR}/hyp_gate.ld
    -Wl,--build-id=none -Wl,--no-warn-rwx-segments)
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/hyp_gate.ld)
  target_link_libraries(${name} PRIVATE gcc)
endfunction()

hyp_test_program(hyp_gate_test SOURCES hyp_gate_test.cpp hyp_final.S)
hyp_test_program(hyp_hang_hvc SOURCES hyp_hang_test.cpp DEFINITIONS HANG_OFFSET=0x08)
hyp_test_program(hyp_hang_undefined SOURCES hyp_hang_test.cpp DEFINITIONS HANG_OFFSET=0x04)
