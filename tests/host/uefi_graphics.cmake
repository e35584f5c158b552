# The graphics step: the "video" items, the choice of output and mode, the
# mode list and the frame-buffer record, against simulated graphics outputs.
include(${CMAKE_SOURCE_DIR}/tests/simfw/simfw.cmake)

add_executable(uefi_graphics_test
  ${CMAKE_CURRENT_LIST_DIR}/uefi_graphics.cpp
  ${CMAKE_CURRENT_LIST_DIR}/uefi_graphics_options.cpp)
target_link_libraries(uefi_graphics_test drovi_uefi_road drovi_simfw drovi_gtest)
gtest_discover_tests(uefi_graphics_test TEST_PREFIX "uefi." DISCOVERY_TIMEOUT 30)

# On the whole road, with the road's fixtures and stand-ins.
add_executable(uefi_graphics_road_test
  ${CMAKE_CURRENT_LIST_DIR}/uefi_graphics_road.cpp
  ${CMAKE_CURRENT_LIST_DIR}/uefi_road_support.cpp)
add_dependencies(uefi_graphics_road_test uefi_road_fixtures)
target_compile_definitions(uefi_graphics_road_test PRIVATE
  ROAD_FIXTURES_DIR="${CMAKE_CURRENT_BINARY_DIR}/uefi_road_fixtures")
target_link_libraries(uefi_graphics_road_test drovi_uefi_road drovi_simfw drovi_gtest)
gtest_discover_tests(uefi_graphics_road_test TEST_PREFIX "uefi." DISCOVERY_TIMEOUT 60)
