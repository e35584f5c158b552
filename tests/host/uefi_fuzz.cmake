# Short bounded runs of the UEFI stub's fuzz targets, which the native
# configuration builds.
foreach(target uefi_format_fuzz uefi_options_fuzz)
  set(corpus ${CMAKE_BINARY_DIR}/fuzz/${target}-corpus)
  file(MAKE_DIRECTORY ${corpus})
  set(extra)
  if(target STREQUAL "uefi_format_fuzz")
    set(extra -dict=${CMAKE_SOURCE_DIR}/tests/fuzz/uefi_format.dict)
  endif()
  add_test(NAME ${target}
    COMMAND ${DROVI_NATIVE_DIR}/tests/fuzz/${target} -max_total_time=10 -timeout=10
            -rss_limit_mb=2048 -print_final_stats=1 ${extra} ${corpus})
  set_tests_properties(${target} PROPERTIES TIMEOUT 120)
endforeach()
