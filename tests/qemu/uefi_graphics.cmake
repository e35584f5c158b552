# The graphics step under EDK2 with a real display: ramfb (a linear frame
# buffer, so a table for the kernel) and virtio-gpu (Blt only, so none).
foreach(scenario ramfb-list ramfb-resolution ramfb-invalid-mode virtio-gpu)
  drovi_qemu_test(uefi-graphics-${scenario} TIMEOUT 180
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/uefi_graphics_test.py
            ${DROVI_IMAGES_DIR} ${scenario})
endforeach()
