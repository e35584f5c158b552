# Secure Boot on under EDK2: keys made and enrolled at test time, the image
# signed with the db key; an unsigned image refused by the firmware.
foreach(scenario signed unsigned-refused)
  drovi_qemu_test(uefi-secure-boot-${scenario} TIMEOUT 300
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/uefi_secure_boot_test.py
            ${DROVI_IMAGES_DIR} ${scenario})
endforeach()
