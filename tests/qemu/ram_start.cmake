# The RAM start taken from the boot device tree: the image entered at
# 0x40010000 on virt through the chain loader with r2 at a tree of the
# test's own (loaded as data, so QEMU does not rewrite its memory nodes),
# and versatilepb with ATAGs in r2.
foreach(tree reg-above-estimate usable two-cells holds-estimate)
  set(dtb ${DROVI_IMAGES_DIR}/ram-start-${tree}.dtb)
  add_custom_command(
    OUTPUT ${dtb}
    COMMAND ${DTC} -q -I dts -O dtb -o ${dtb} ${CMAKE_SOURCE_DIR}/tests/fixtures/fdt/qemu-${tree}.dts
    DEPENDS ${CMAKE_SOURCE_DIR}/tests/fixtures/fdt/qemu-${tree}.dts
    VERBATIM)
  set_property(GLOBAL APPEND PROPERTY DROVI_QEMU_IMAGES ${dtb})
endforeach()

foreach(scenario tree-reg-above-estimate tree-usable tree-two-cells tree-holds-estimate no-tree
                 versatilepb-atags)
  drovi_qemu_test(ram-start-${scenario} TIMEOUT 120
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/ram_start_test.py ${DROVI_IMAGES_DIR} ${scenario})
endforeach()
