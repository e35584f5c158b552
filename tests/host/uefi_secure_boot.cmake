# The Secure Boot state against the simulated firmware's variables.
include(${CMAKE_SOURCE_DIR}/tests/simfw/simfw.cmake)

add_executable(uefi_secure_boot_test ${CMAKE_CURRENT_LIST_DIR}/uefi_secure_boot.cpp)
target_link_libraries(uefi_secure_boot_test drovi_uefi_road drovi_simfw drovi_gtest)
gtest_discover_tests(uefi_secure_boot_test TEST_PREFIX "uefi." DISCOVERY_TIMEOUT 30)
