# The boot matrix of the cache routines: the test kernel, small and large
# (the large one moves the image), on every machine and processor pair of
# tests/qemu/cache_matrix_test.py, which names its scenarios itself.
drovi_qemu_scenarios(cache-boot ${CMAKE_CURRENT_LIST_DIR}/cache_matrix_test.py)
