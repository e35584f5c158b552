# "dtb=" under EDK2, whose kernel-loader file system on the image's device
# offers QEMU's -initrd as the file "initrd".
add_custom_command(
  OUTPUT ${DROVI_IMAGES_DIR}/uefi-files-tree.dtb
  COMMAND ${DTC} -I dts -O dtb -o ${DROVI_IMAGES_DIR}/uefi-files-tree.dtb
          ${CMAKE_CURRENT_LIST_DIR}/uefi_files_tree.dts
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/uefi_files_tree.dts
  VERBATIM)
set_property(GLOBAL APPEND PROPERTY DROVI_QEMU_IMAGES ${DROVI_IMAGES_DIR}/uefi-files-tree.dtb)

foreach(scenario dtb-file dtb-file-twice dtb-file-split dtb-directory)
  drovi_qemu_test(uefi-${scenario} TIMEOUT 180
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/uefi_files_test.py
            ${DROVI_IMAGES_DIR} ${scenario})
endforeach()
