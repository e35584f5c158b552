# The BSS clear, observed in the real image: memory where BSS and the
# stack will lie is poisoned before the boot, and a kernel that only spins
# lets the monitor read what the clear left. Two images: the image as built
# (BSS a multiple of 16 bytes) and the same code with 8 bytes more BSS, whose
# last 16-byte step writes 8 bytes past the end.
set(bss_kernel ${DROVI_IMAGES_DIR}/spin-kernel.bin)
add_custom_command(
  OUTPUT ${bss_kernel}
  COMMAND ${Python3_EXECUTABLE} -c
          "import sys; open(sys.argv[1], 'wb').write(bytes.fromhex('feffffea'))" ${bss_kernel}
  COMMENT "A kernel that branches to itself"
  VERBATIM)
drovi_boot_image(bss-clear-as-built KERNEL ${bss_kernel})

# The edge-case image: tools/build-image over a copy of the target build's
# inputs, the image's code linked with bss_tail.S.
set(edge_inputs ${DROVI_IMAGES_DIR}/bss-clear-edge-inputs)
file(MAKE_DIRECTORY ${edge_inputs})
add_custom_command(
  OUTPUT ${edge_inputs}/image-code.o ${edge_inputs}/image.ld
  COMMAND arm-none-eabi-gcc -c ${CMAKE_CURRENT_LIST_DIR}/bss_tail.S -o ${edge_inputs}/bss_tail.o
  COMMAND arm-none-eabi-ld -r ${DROVI_TARGET_DIR}/image-code.o ${edge_inputs}/bss_tail.o
          -o ${edge_inputs}/image-code.o
  COMMAND ${CMAKE_COMMAND} -E copy ${DROVI_TARGET_DIR}/image.ld ${edge_inputs}/image.ld
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/bss_tail.S ${DROVI_IMAGE_INPUTS} target_build
  VERBATIM)
add_custom_command(
  OUTPUT ${DROVI_IMAGES_DIR}/bss-clear-edge.img ${DROVI_IMAGES_DIR}/bss-clear-edge.elf
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/build-image --kernel ${bss_kernel}
          --output ${DROVI_IMAGES_DIR}/bss-clear-edge.img --elf ${DROVI_IMAGES_DIR}/bss-clear-edge.elf
          --target-build ${edge_inputs}
  DEPENDS ${bss_kernel} ${edge_inputs}/image-code.o ${edge_inputs}/image.ld
          ${CMAKE_SOURCE_DIR}/tools/build-image
  VERBATIM)
set_property(GLOBAL APPEND PROPERTY DROVI_QEMU_IMAGES
  ${DROVI_IMAGES_DIR}/bss-clear-edge.img ${DROVI_IMAGES_DIR}/bss-clear-edge.elf)

foreach(image as-built edge)
  drovi_qemu_test(bss-clear-${image} TIMEOUT 60
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/bss_clear_test.py
            ${DROVI_IMAGES_DIR} bss-clear-${image})
endforeach()
