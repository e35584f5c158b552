# The image run outside the cacheable window, just below a 1 MiB boundary,
# so that the code which runs with the MMU on spans two sections: virt with
# 512 MiB and a tree that gives the kernel only the first 256 MiB, the image
# chain-loaded above that, entered in SVC and in HYP mode.
set(identity_window_dtb ${DROVI_IMAGES_DIR}/identity-window-tree.dtb)
add_custom_command(
  OUTPUT ${identity_window_dtb}
  COMMAND ${DTC} -q -I dts -O dtb -o ${identity_window_dtb}
          ${CMAKE_CURRENT_LIST_DIR}/identity_window_tree.dts
  DEPENDS ${CMAKE_CURRENT_LIST_DIR}/identity_window_tree.dts
  VERBATIM)
set_property(GLOBAL APPEND PROPERTY DROVI_QEMU_IMAGES ${identity_window_dtb})

drovi_qemu_scenarios(identity-window ${CMAKE_CURRENT_LIST_DIR}/identity_window_test.py)
