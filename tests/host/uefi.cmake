# Host tests of the UEFI stub, run against the simulated firmware.
include(${CMAKE_SOURCE_DIR}/tests/simfw/simfw.cmake)

foreach(part format console options numbers memory simfw)
  add_executable(uefi_${part}_test ${CMAKE_CURRENT_LIST_DIR}/uefi_${part}.cpp)
  target_link_libraries(uefi_${part}_test drovi_uefi drovi_simfw drovi_gtest)
  gtest_discover_tests(uefi_${part}_test TEST_PREFIX "uefi." DISCOVERY_TIMEOUT 30 NO_PRETTY_VALUES)
endforeach()
