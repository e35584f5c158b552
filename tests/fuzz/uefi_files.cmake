# The "dtb=" file loader under libFuzzer, with the simulated file system;
# the host configuration runs it briefly (tests/host/uefi_files_fuzz.cmake).
include(${CMAKE_SOURCE_DIR}/tests/simfw/simfw.cmake)

add_executable(uefi_files_fuzz ${CMAKE_CURRENT_LIST_DIR}/uefi_files_fuzz.cpp
  ${CMAKE_SOURCE_DIR}/uefi/files.cpp)
target_compile_options(uefi_files_fuzz PRIVATE -fsanitize=fuzzer,address,undefined
  -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
target_link_options(uefi_files_fuzz PRIVATE -fsanitize=fuzzer,address,undefined
  -fno-sanitize-recover=undefined)
target_link_libraries(uefi_files_fuzz PRIVATE drovi_uefi_fuzzed)
