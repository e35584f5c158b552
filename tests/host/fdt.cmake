# The device-tree library against libfdt (Debian's i386 build, the oracle):
# trees made by dtc, random edit sequences, malformed trees. Built with
# AddressSanitizer: the trees under test end where their allocation ends.
include(${CMAKE_SOURCE_DIR}/tests/fixtures/fdt/fixtures.cmake)

set(fdt_sources header.cpp structure.cpp read.cpp edit.cpp create.cpp)
list(TRANSFORM fdt_sources PREPEND ${CMAKE_SOURCE_DIR}/lib/fdt/)
add_executable(fdt_test fdt_test.cpp ${fdt_sources})
target_compile_options(fdt_test PRIVATE -fsanitize=address -fno-omit-frame-pointer)
target_link_options(fdt_test PRIVATE -fsanitize=address)
target_link_libraries(fdt_test PRIVATE drovi_gtest fdt)
target_compile_definitions(fdt_test PRIVATE DROVI_FDT_FIXTURE_DIR="${DROVI_FDT_FIXTURE_DIR}")

drovi_fdt_fixture(fdt_test tree tree.dts)
drovi_fdt_fixture(fdt_test tree-v16 tree.dts -V 16)
drovi_fdt_fixture(fdt_test tree-v3 tree.dts -V 3)
drovi_fdt_fixture(fdt_test tree-v2 tree.dts -V 2)
drovi_fdt_fixture(fdt_test tree-v1 tree.dts -V 1)
drovi_fdt_fixture(fdt_test tree-padded tree.dts -p 300)
drovi_fdt_fixture(fdt_test tree-spare-reservations tree.dts -R 3)
drovi_fdt_fixture(fdt_test empty empty.dts)
drovi_fdt_fixture(fdt_test deep deep.dts)
drovi_fdt_fixture(fdt_test deep-v16 deep.dts -V 16)

gtest_discover_tests(fdt_test DISCOVERY_TIMEOUT 60)

# A short bounded run of the fuzz target (built in the native configuration),
# from the dtc-made trees; what it adds to its corpus stays in the build tree.
set(fdt_fuzz_corpus ${CMAKE_CURRENT_BINARY_DIR}/fdt_fuzz_corpus)
file(MAKE_DIRECTORY ${fdt_fuzz_corpus})
add_test(NAME fdt_fuzz
  COMMAND ${DROVI_NATIVE_DIR}/tests/fuzz/fdt_fuzz -max_total_time=30 -timeout=10 -rss_limit_mb=2048
          -print_final_stats=1 -artifact_prefix=${CMAKE_CURRENT_BINARY_DIR}/fdt_fuzz_
          ${fdt_fuzz_corpus} ${DROVI_FDT_FIXTURE_DIR})
set_tests_properties(fdt_fuzz PROPERTIES TIMEOUT 120)
