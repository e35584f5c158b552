# The random seed and PCI quiescing under EDK2 with real PCI devices.
foreach(scenario seed seed-carried-over pci-quiesce pci-untouched)
  drovi_qemu_test(uefi-${scenario} TIMEOUT 180
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/uefi_seed_pci_test.py
            ${DROVI_IMAGES_DIR} ${scenario})
endforeach()
