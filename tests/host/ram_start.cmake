# The RAM start selection on trees made by dtc, built with AddressSanitizer:
# each tree's allocation ends where the tree does.
include(${CMAKE_SOURCE_DIR}/tests/fixtures/fdt/fixtures.cmake)

set(ram_start_sources ${CMAKE_SOURCE_DIR}/boot/ram_start.cpp)
foreach(source header.cpp structure.cpp read.cpp edit.cpp create.cpp)
  list(APPEND ram_start_sources ${CMAKE_SOURCE_DIR}/lib/fdt/${source})
endforeach()
add_executable(ram_start_test ram_start_test.cpp ${ram_start_sources})
target_compile_options(ram_start_test PRIVATE -fsanitize=address -fno-omit-frame-pointer)
target_link_options(ram_start_test PRIVATE -fsanitize=address)
target_link_libraries(ram_start_test PRIVATE drovi_gtest)
target_compile_definitions(ram_start_test PRIVATE DROVI_FDT_FIXTURE_DIR="${DROVI_FDT_FIXTURE_DIR}")

foreach(tree one-cell unaligned-start two-cells above-4g 4g-size mixed-cells mixed-cells-2-1 usable
             usable-empty usable-short several cells-0 cells-3 address-cells-3 default-cells
             partial-cells zero-size at-zero at-top no-memory type-unterminated)
  drovi_fdt_fixture(ram_start_test ram-${tree} ram-${tree}.dts)
endforeach()

gtest_discover_tests(ram_start_test DISCOVERY_TIMEOUT 60)
