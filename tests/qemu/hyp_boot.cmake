# The boot-loader road entered in HYP mode: the images of boot.cmake on
# virt with the virtualization extensions on. Their SVC-mode boots are
# boot.cmake's boot-virt-* tests.
foreach(scenario
    virt-small virt-large chain-2mib-small chain-2mib-large chain-32-byte-large
    chain-estimate-above-ram-start chain-aborts-unmasked)
  drovi_qemu_test(hyp-boot-${scenario}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/hyp_boot_test.py
            ${DROVI_IMAGES_DIR} ${scenario})
endforeach()
