# The identity-table check, run ahead of the test kernel's report by
# wrapping its main (after kernel.cmake, which defines the target).
target_sources(test_kernel PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/identity_table.S
  ${CMAKE_CURRENT_LIST_DIR}/identity_table.cpp)
target_link_options(test_kernel PRIVATE -Wl,--wrap=test_kernel_main)
