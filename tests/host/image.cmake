# The built image read field by field, and the image builder's behaviour.
set(images ${CMAKE_BINARY_DIR}/images)
add_test(NAME image_format_small
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/image_format_test.py
          ${images}/boot-small.img ${images}/boot-small.elf ${images}/test-kernel-small.bin)
add_test(NAME image_format_large
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/image_format_test.py
          ${images}/boot-large.img ${images}/boot-large.elf ${images}/test-kernel-large.bin)
add_test(NAME build_image
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/build_image_test.py
          ${DROVI_TARGET_DIR} ${images}/test-kernel-small.bin)
set_tests_properties(image_format_small image_format_large build_image PROPERTIES
  ENVIRONMENT "PYTHONDONTWRITEBYTECODE=1")
