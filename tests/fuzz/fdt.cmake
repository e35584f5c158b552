# The device-tree library against libfdt on arbitrary bytes. libfdt is
# Debian's amd64 runtime, linked by its file name: the amd64 -dev package
# conflicts with the i386 one that the host tests use, and the header is the
# same.
find_library(DROVI_LIBFDT_RUNTIME NAMES libfdt.so.1 REQUIRED)
file(GLOB fdt_fuzz_library_sources ${CMAKE_SOURCE_DIR}/lib/fdt/*.cpp)
add_executable(fdt_fuzz fdt_fuzz.cpp ${fdt_fuzz_library_sources})
target_compile_options(fdt_fuzz PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all)
target_link_options(fdt_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
target_link_libraries(fdt_fuzz PRIVATE ${DROVI_LIBFDT_RUNTIME})
