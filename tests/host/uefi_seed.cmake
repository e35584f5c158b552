# The random seed table against the simulated firmware's random source.
include(${CMAKE_SOURCE_DIR}/tests/simfw/simfw.cmake)

add_executable(uefi_seed_test
  ${CMAKE_CURRENT_LIST_DIR}/uefi_seed.cpp
  ${CMAKE_CURRENT_LIST_DIR}/uefi_seed_sweep.cpp
  ${CMAKE_CURRENT_LIST_DIR}/uefi_road_support.cpp)
target_compile_definitions(uefi_seed_test PRIVATE
  ROAD_FIXTURES_DIR="${CMAKE_CURRENT_BINARY_DIR}/uefi_road_fixtures")
target_link_libraries(uefi_seed_test drovi_uefi_road drovi_simfw drovi_gtest)
gtest_discover_tests(uefi_seed_test TEST_PREFIX "uefi." DISCOVERY_TIMEOUT 30)
