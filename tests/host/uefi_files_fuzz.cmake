# A short bounded run of the "dtb=" loader's fuzz target, which the native
# configuration builds.
set(corpus ${CMAKE_BINARY_DIR}/fuzz/uefi_files_fuzz-corpus)
file(MAKE_DIRECTORY ${corpus})
add_test(NAME uefi_files_fuzz
  COMMAND ${DROVI_NATIVE_DIR}/tests/fuzz/uefi_files_fuzz -max_total_time=10 -timeout=10
          -rss_limit_mb=2048 -print_final_stats=1
          -dict=${CMAKE_SOURCE_DIR}/tests/fuzz/uefi_files.dict ${corpus})
set_tests_properties(uefi_files_fuzz PROPERTIES TIMEOUT 120)
