# The graphics step: the "video" items, the choice of output and mode, the
# mode list and the frame-buffer record, against simulated graphics outputs.
include(${CMAKE_SOURCE_DIR}/tests/simfw/simfw.cmake)

add_executable(uefi_graphics_test
  ${CMAKE_CURRENT_LIST_DIR}/uefi_graphics.cpp
  ${CMAKE_CURRENT_LIST_DIR}/uefi_graphics_options.cpp)
target_link_libraries(uefi_graphics_test drovi_uefi_road drovi_simfw drovi_gtest)
gtest_discover_tests(uefi_graphics_test TEST_PREFIX "uefi." DISCOVERY_TIMEOUT 30)
