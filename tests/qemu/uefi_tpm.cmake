# The TPM event log under EDK2 with a software TPM 2.0 (swtpm).
foreach(scenario event-log)
  drovi_qemu_test(uefi-tpm-${scenario} TIMEOUT 240
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/uefi_tpm_test.py
            ${DROVI_IMAGES_DIR} ${scenario})
endforeach()
