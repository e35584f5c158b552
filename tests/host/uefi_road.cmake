# The UEFI boot road against the simulated firmware: each step's rows, the
# road's order, and a failure sweep over every firmware call of whole roads.
include(${CMAKE_SOURCE_DIR}/tests/simfw/simfw.cmake)

set(road_fixtures_dir ${CMAKE_CURRENT_BINARY_DIR}/uefi_road_fixtures)
drovi_dtb_fixtures(uefi_road_fixtures firmware-tree no-chosen)

add_executable(uefi_road_test
  ${CMAKE_CURRENT_LIST_DIR}/uefi_road_support.cpp
  ${CMAKE_CURRENT_LIST_DIR}/uefi_road_arm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/uefi_road_exit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/uefi_road_tree.cpp
  ${CMAKE_CURRENT_LIST_DIR}/uefi_road_initrd.cpp
  ${CMAKE_CURRENT_LIST_DIR}/uefi_road_entry.cpp
  ${CMAKE_CURRENT_LIST_DIR}/uefi_road_sweep.cpp
  ${CMAKE_CURRENT_LIST_DIR}/uefi_road_steps.cpp
  ${CMAKE_SOURCE_DIR}/tests/simfw/load_file2.cpp)
add_dependencies(uefi_road_test uefi_road_fixtures)
target_compile_definitions(uefi_road_test PRIVATE ROAD_FIXTURES_DIR="${road_fixtures_dir}")
target_link_libraries(uefi_road_test drovi_uefi_road drovi_simfw drovi_gtest)
gtest_discover_tests(uefi_road_test DISCOVERY_TIMEOUT 60)
