# The UEFI hand-off entry in its four ways: the harness of
# tests/target/handoff.cmake calls the real image's uefi_stub_handoff.
add_custom_command(
  OUTPUT ${DROVI_IMAGES_DIR}/uefi-handoff-tree.dtb
  COMMAND ${DTC} -I dts -O dtb -S 0x2000 -o ${DROVI_IMAGES_DIR}/uefi-handoff-tree.dtb
          ${CMAKE_CURRENT_LIST_DIR}/uefi_handoff_tree.dts
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/uefi_handoff_tree.dts
  VERBATIM)
set_property(GLOBAL APPEND PROPERTY DROVI_QEMU_IMAGES ${DROVI_IMAGES_DIR}/uefi-handoff-tree.dtb)

foreach(way hyp-mmu-on hyp-mmu-off svc-mmu-off svc-mmu-on)
  drovi_qemu_test(uefi-handoff-${way} TIMEOUT 90
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/uefi_handoff_test.py
            ${DROVI_TARGET_DIR}/tests/target/handoff_harness.elf ${DROVI_IMAGES_DIR} ${way})
endforeach()
