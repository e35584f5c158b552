# The UEFI road: the boot-loader road's images started as UEFI applications,
# by EDK2 (Debian's AAVMF for virt) and by U-Boot's bootefi.
foreach(scenario
    edk2-small edk2-large edk2-novamap edk2-no-initrd edk2-noinitrd-option
    edk2-long-command-line edk2-quiet uboot-small uboot-large)
  drovi_qemu_test(uefi-${scenario} TIMEOUT 180
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/uefi_test.py ${DROVI_IMAGES_DIR} ${scenario})
endforeach()
