# Fuzz targets of the UEFI stub (libFuzzer with AddressSanitizer and
# UndefinedBehaviorSanitizer). The host configuration runs each briefly as a
# test (tests/host/uefi_fuzz.cmake).
include(${CMAKE_SOURCE_DIR}/tests/simfw/simfw.cmake)
get_property(uefi_sources GLOBAL PROPERTY DROVI_UEFI_SOURCES)

set(uefi_fuzz_flags -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
  -fno-omit-frame-pointer)
add_library(drovi_uefi_fuzzed STATIC ${uefi_sources} ${DROVI_SIMFW_SOURCES})
target_compile_options(drovi_uefi_fuzzed PRIVATE -fvisibility=hidden
  -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
  -fno-omit-frame-pointer)

foreach(target uefi_format_fuzz uefi_options_fuzz)
  add_executable(${target} ${CMAKE_CURRENT_LIST_DIR}/${target}.cpp)
  target_compile_options(${target} PRIVATE ${uefi_fuzz_flags})
  target_link_options(${target} PRIVATE ${uefi_fuzz_flags})
  target_link_libraries(${target} PRIVATE drovi_uefi_fuzzed)
endforeach()
