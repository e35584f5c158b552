# The boot-loader road: the test kernel, small (no move) and large (the
# image moves itself), through QEMU's loader and the chain loader, and
# damaged payloads that must halt.
drovi_test_kernel(test-kernel-small)
drovi_test_kernel(test-kernel-large SIZE 0x1500000)
drovi_boot_image(boot-small KERNEL ${DROVI_IMAGES_DIR}/test-kernel-small.bin)
drovi_boot_image(boot-large KERNEL ${DROVI_IMAGES_DIR}/test-kernel-large.bin)

add_custom_command(
  OUTPUT ${DROVI_IMAGES_DIR}/test-kernel-small.xz
  COMMAND ${XZ} --format=xz --check=crc32 --threads=1 --arm --lzma2=preset=6,dict=32MiB
          -c ${DROVI_IMAGES_DIR}/test-kernel-small.bin > ${DROVI_IMAGES_DIR}/test-kernel-small.xz
  DEPENDS ${DROVI_IMAGES_DIR}/test-kernel-small.bin)
foreach(damage flipped-byte truncated wrong-magic)
  add_custom_command(
    OUTPUT ${DROVI_IMAGES_DIR}/payload-${damage}.xz
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/damage-payload
            ${DROVI_IMAGES_DIR}/test-kernel-small.xz ${DROVI_IMAGES_DIR}/payload-${damage}.xz ${damage}
    DEPENDS ${DROVI_IMAGES_DIR}/test-kernel-small.xz ${CMAKE_CURRENT_LIST_DIR}/damage-payload
    VERBATIM)
  drovi_boot_image(boot-${damage} KERNEL ${DROVI_IMAGES_DIR}/test-kernel-small.bin
                   PAYLOAD ${DROVI_IMAGES_DIR}/payload-${damage}.xz)
endforeach()

# Size words that no kernel can have: the kernel, or the image moved above
# it, would reach past 4 GiB. IMAGE.img is BASE.img with that size word;
# BASE.elf has its symbols.
function(drovi_size_word_image name base value)
  add_custom_command(
    OUTPUT ${DROVI_IMAGES_DIR}/${name}.img
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/damage-payload
            ${DROVI_IMAGES_DIR}/${base}.img ${DROVI_IMAGES_DIR}/${name}.img size-word=${value}
    DEPENDS ${DROVI_IMAGES_DIR}/${base}.img ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/damage-payload
    VERBATIM)
  set_property(GLOBAL APPEND PROPERTY DROVI_QEMU_IMAGES ${DROVI_IMAGES_DIR}/${name}.img)
endfunction()
# At 0x40008000: the end wraps to 0x8000, below the running code.
drovi_size_word_image(boot-size-wraps boot-large 0xc0000000)
# The end 0xffff8000 fits, but the image cannot move above it.
drovi_size_word_image(boot-size-wraps-move boot-large 0xbfff0000)
# The end 0xfffff800 fits, but the destination 0x900 above it wraps.
drovi_size_word_image(boot-size-wraps-destination boot-large 0xbfff7800)
# A kernel address above the image: no move is asked about.
drovi_size_word_image(boot-size-wraps-small boot-small 0xc0000000)

# RAM that reaches 4 GiB, the image at its top and a kernel sized to end
# just past the image's boot_continue (top_of_ram.py).
set(top_of_ram ${CMAKE_CURRENT_LIST_DIR}/top_of_ram.py)
add_custom_command(
  OUTPUT ${DROVI_IMAGES_DIR}/test-kernel-top-of-ram.bin
         ${DROVI_IMAGES_DIR}/boot-top-of-ram.img ${DROVI_IMAGES_DIR}/boot-top-of-ram.elf
  COMMAND ${Python3_EXECUTABLE} ${top_of_ram} --build ${DROVI_IMAGES_DIR} ${DROVI_TARGET_DIR}
          ${DROVI_TEST_KERNEL} ${DROVI_ARM_FILLER}
  DEPENDS ${top_of_ram} ${DROVI_TEST_KERNEL} ${DROVI_IMAGE_INPUTS} target_build
          ${CMAKE_SOURCE_DIR}/tests/kernel/make-kernel ${CMAKE_SOURCE_DIR}/tools/build-image
  VERBATIM)
add_custom_command(
  OUTPUT ${DROVI_IMAGES_DIR}/top-of-ram-tree.dtb
  COMMAND ${DTC} -q -I dts -O dtb -o ${DROVI_IMAGES_DIR}/top-of-ram-tree.dtb
          ${CMAKE_CURRENT_LIST_DIR}/top_of_ram_tree.dts
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/top_of_ram_tree.dts
  VERBATIM)
set_property(GLOBAL APPEND PROPERTY DROVI_QEMU_IMAGES
  ${DROVI_IMAGES_DIR}/boot-top-of-ram.img ${DROVI_IMAGES_DIR}/boot-top-of-ram.elf
  ${DROVI_IMAGES_DIR}/top-of-ram-tree.dtb)

# Entries in the other privileged modes hand a tree whose RAM start is not
# the image's estimate, so that losing r2 on the way to SVC mode shows.
set(entry_tree ${DROVI_IMAGES_DIR}/entry-mode-tree.dtb)
add_custom_command(
  OUTPUT ${entry_tree}
  COMMAND ${DTC} -q -I dts -O dtb -o ${entry_tree}
          ${CMAKE_SOURCE_DIR}/tests/fixtures/fdt/qemu-reg-above-estimate.dts
  DEPENDS ${CMAKE_SOURCE_DIR}/tests/fixtures/fdt/qemu-reg-above-estimate.dts
  VERBATIM)
set_property(GLOBAL APPEND PROPERTY DROVI_QEMU_IMAGES ${entry_tree})

foreach(scenario
    virt-small virt-large versatilepb-small versatilepb-large
    chain-virt-2mib-small chain-virt-2mib-large chain-virt-unaligned-large
    chain-virt-estimate-above-ram-start
    chain-versatilepb-zero-small chain-versatilepb-zero-large chain-virt-user-mode
    chain-virt-fiq-mode chain-virt-irq-mode chain-virt-abt-mode chain-virt-und-mode
    chain-virt-sys-mode chain-virt-top-of-ram
    halt-flipped-byte halt-truncated halt-wrong-magic
    halt-size-wraps halt-size-wraps-move halt-size-wraps-destination
    halt-size-wraps-above-image)
  drovi_qemu_test(boot-${scenario}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/boot_test.py ${DROVI_IMAGES_DIR} ${scenario})
endforeach()

# Figures, not assertions: sizes and the instructions the boot takes.
drovi_qemu_test(boot-measure
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/measure_boot.py ${DROVI_IMAGES_DIR}
          boot-small boot-large)
