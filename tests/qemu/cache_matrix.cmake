# The boot matrix of the cache routines: the test kernel, small and large
# (the large one moves the image), on every machine and processor pair of
# tests/qemu/cache_matrix_test.py, which names its scenarios itself.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_LIST_DIR}/cache_matrix_test.py)
execute_process(
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/cache_matrix_test.py --list
  OUTPUT_VARIABLE cache_matrix_scenarios
  OUTPUT_STRIP_TRAILING_WHITESPACE
  COMMAND_ERROR_IS_FATAL ANY)
foreach(scenario IN LISTS cache_matrix_scenarios)
  drovi_qemu_test(cache-boot-${scenario} TIMEOUT 120
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_LIST_DIR}/cache_matrix_test.py
            ${DROVI_IMAGES_DIR} ${scenario})
endforeach()
