# Throughput of the XZ decoder against liblzma's single-call decoder on
# 20 MiB of ARM code compressed as the image's payload is. The host
# configuration runs it briefly as a test that only prints its figures.
find_package(benchmark REQUIRED)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
find_program(XZ xz REQUIRED)

set(xz_bench_data ${CMAKE_BINARY_DIR}/bench)
set(xz_payload_options --format=xz --check=crc32 --threads=1 --arm --lzma2=preset=6,dict=32MiB)
set(xz_bench_sets)
foreach(data_set IN ITEMS arm-code arm-libraries)
  set(option)
  if(data_set STREQUAL "arm-libraries")
    set(option --archives)
  endif()
  add_custom_command(
    OUTPUT ${xz_bench_data}/${data_set}.xz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${xz_bench_data}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tests/fixtures/xz/arm_code.py ${option}
            20971520 ${xz_bench_data}/${data_set}
    COMMAND ${XZ} -f -k ${xz_payload_options} ${xz_bench_data}/${data_set}
    DEPENDS ${CMAKE_SOURCE_DIR}/tests/fixtures/xz/arm_code.py
    COMMENT "Compressing 20 MiB of ARM code (${data_set}) for the XZ benchmark"
    VERBATIM)
  list(APPEND xz_bench_sets ${xz_bench_data}/${data_set}.xz)
endforeach()
add_custom_target(xz_bench_data ALL DEPENDS ${xz_bench_sets})

add_executable(xz_bench ${CMAKE_CURRENT_LIST_DIR}/xz_bench.cpp)
target_link_libraries(xz_bench PRIVATE drovi_xz benchmark::benchmark lzma)
target_compile_definitions(xz_bench PRIVATE XZ_BENCH_DATA="${xz_bench_data}")
add_dependencies(xz_bench xz_bench_data)
