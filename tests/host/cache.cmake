# processor_cache_table read out of the built boot image (and its linked
# ELF for the symbols the slots branch to).
add_executable(cache_table_test ${CMAKE_CURRENT_LIST_DIR}/cache_table_test.cpp)
target_compile_definitions(cache_table_test PRIVATE
  CACHE_TABLE_IMAGE="${CMAKE_BINARY_DIR}/images/boot-small.img"
  CACHE_TABLE_ELF="${CMAKE_BINARY_DIR}/images/boot-small.elf")
target_link_libraries(cache_table_test PRIVATE drovi_gtest)
gtest_discover_tests(cache_table_test)
