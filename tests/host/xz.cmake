# The XZ decoder against liblzma: streams made by xz at build time, damaged
# streams (under AddressSanitizer, with buffers that end at a guard page),
# its memory on the image's work-area allocator, and short runs of the fuzz
# target and the benchmark of the native build.
set(xz_fixtures ${CMAKE_BINARY_DIR}/fixtures/xz)
set(xz_fixture_scripts ${CMAKE_SOURCE_DIR}/tests/fixtures/xz/make_fixtures.py
                       ${CMAKE_SOURCE_DIR}/tests/fixtures/xz/arm_code.py)
add_custom_command(
  OUTPUT ${xz_fixtures}/manifest.tsv
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${xz_fixtures}
  COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/fixtures/xz/make_fixtures.py ${xz_fixtures}
  DEPENDS ${xz_fixture_scripts}
  COMMENT "Making XZ test streams"
  VERBATIM)
add_custom_target(xz_fixtures DEPENDS ${xz_fixtures}/manifest.tsv)

set(xz_sanitize -fsanitize=address -fno-omit-frame-pointer)
add_executable(xz_test ${CMAKE_CURRENT_LIST_DIR}/xz_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xz_support.cpp ${DROVI_XZ_SOURCES})
target_compile_options(xz_test PRIVATE ${xz_sanitize})
target_link_options(xz_test PRIVATE ${xz_sanitize})
target_compile_definitions(xz_test PRIVATE XZ_FIXTURES="${xz_fixtures}")
target_link_libraries(xz_test PRIVATE drovi_gtest lzma)
add_dependencies(xz_test xz_fixtures)
# The parameterised tests are named by their case, and ctest takes gtest's
# names as they are: a printed parameter would put bytes of the record (heap
# addresses) into the name.
gtest_discover_tests(xz_test DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES PROPERTIES TIMEOUT 300)
# Those names must select their tests: one fixture's by its manifest name.
add_test(NAME xz_test_names
  COMMAND ${CMAKE_CTEST_COMMAND} --test-dir ${CMAKE_BINARY_DIR} -N -R "^Xz/Xz(Fixture|Damage)\\.")
set_tests_properties(xz_test_names PROPERTIES
  PASS_REGULAR_EXPRESSION "Test +#[0-9]+: Xz/XzFixture\\.DecodesAsLiblzmaDoes/arm_preset0\n.*Test +#[0-9]+: Xz/XzDamage\\.EveryByteFlipped/damage_no_check\n"
  FAIL_REGULAR_EXPRESSION "GetParam")

add_executable(xz_work_area_test ${CMAKE_CURRENT_LIST_DIR}/xz_work_area_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/xz_support.cpp ${DROVI_XZ_SOURCES}
  ${CMAKE_SOURCE_DIR}/unpack/work_area.cpp ${CMAKE_SOURCE_DIR}/unpack/expand_xz.cpp)
target_compile_options(xz_work_area_test PRIVATE ${xz_sanitize})
target_link_options(xz_work_area_test PRIVATE ${xz_sanitize})
target_compile_definitions(xz_work_area_test PRIVATE XZ_FIXTURES="${xz_fixtures}")
target_link_libraries(xz_work_area_test PRIVATE drovi_gtest lzma)
add_dependencies(xz_work_area_test xz_fixtures)
gtest_discover_tests(xz_work_area_test DISCOVERY_TIMEOUT 60)

# The native build's fuzz target, for a bounded run from the fixtures'
# seeds into a fresh corpus, and its benchmark, whose figures are printed
# and never judged.
set(xz_corpus ${CMAKE_BINARY_DIR}/fuzz/xz-corpus)
add_test(NAME xz_fuzz_corpus COMMAND sh -c "rm -rf '${xz_corpus}' && mkdir -p '${xz_corpus}'")
set_tests_properties(xz_fuzz_corpus PROPERTIES FIXTURES_SETUP xz_corpus)
add_test(NAME xz_fuzz_short
  COMMAND ${DROVI_NATIVE_DIR}/tests/fuzz/xz_fuzz -max_total_time=25 -timeout=10
          -artifact_prefix=${xz_corpus}/ -print_final_stats=1 ${xz_corpus} ${xz_fixtures}/seeds)
set_tests_properties(xz_fuzz_short PROPERTIES TIMEOUT 120 FIXTURES_REQUIRED xz_corpus)
add_test(NAME xz_bench_short
  COMMAND ${DROVI_NATIVE_DIR}/tests/bench/xz_bench --benchmark_min_time=0.3
          --benchmark_repetitions=4 --benchmark_enable_random_interleaving=true)
set_tests_properties(xz_bench_short PROPERTIES TIMEOUT 300 RUN_SERIAL ON)
