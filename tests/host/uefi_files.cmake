# Files named on the command line: the loader against the simulated file
# system, and the boot road with a "dtb=" tree (its trees made by dtc).
include(${CMAKE_SOURCE_DIR}/tests/simfw/simfw.cmake)

add_executable(uefi_files_test ${CMAKE_CURRENT_LIST_DIR}/uefi_files.cpp)
target_link_libraries(uefi_files_test drovi_uefi_road drovi_simfw drovi_gtest)
gtest_discover_tests(uefi_files_test TEST_PREFIX "uefi." DISCOVERY_TIMEOUT 30)

set(files_fixtures_dir ${CMAKE_CURRENT_BINARY_DIR}/uefi_files_fixtures)
drovi_dtb_fixtures(uefi_files_fixtures board firmware)

add_executable(uefi_files_road_test
  ${CMAKE_CURRENT_LIST_DIR}/uefi_files_road.cpp
  ${CMAKE_CURRENT_LIST_DIR}/uefi_road_support.cpp
  ${CMAKE_SOURCE_DIR}/tests/simfw/load_file2.cpp)
add_dependencies(uefi_files_road_test uefi_files_fixtures)
target_compile_definitions(uefi_files_road_test PRIVATE ROAD_FIXTURES_DIR="${files_fixtures_dir}")
target_link_libraries(uefi_files_road_test drovi_uefi_road drovi_simfw drovi_gtest)
gtest_discover_tests(uefi_files_road_test TEST_PREFIX "uefi." DISCOVERY_TIMEOUT 60)
