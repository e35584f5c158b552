# The TPM event log copy against the simulated firmware's TPM.
include(${CMAKE_SOURCE_DIR}/tests/simfw/simfw.cmake)

add_executable(uefi_tpm_test
  ${CMAKE_CURRENT_LIST_DIR}/uefi_tpm.cpp
  ${CMAKE_CURRENT_LIST_DIR}/uefi_road_support.cpp)
target_compile_definitions(uefi_tpm_test PRIVATE
  ROAD_FIXTURES_DIR="${CMAKE_CURRENT_BINARY_DIR}/uefi_road_fixtures")
target_link_libraries(uefi_tpm_test drovi_uefi_road drovi_simfw drovi_gtest)
gtest_discover_tests(uefi_tpm_test TEST_PREFIX "uefi." DISCOVERY_TIMEOUT 30)
