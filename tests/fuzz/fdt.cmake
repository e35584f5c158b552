# The device-tree library against libfdt on arbitrary bytes. libfdt is
# Debian's amd64 runtime, linked directly: its amd64 -dev package conflicts
# with the i386 one that the host tests use, and the header is the same.
file(GLOB fdt_fuzz_library_sources ${CMAKE_SOURCE_DIR}/lib/fdt/*.cpp)
add_executable(fdt_fuzz fdt_fuzz.cpp ${fdt_fuzz_library_sources})
target_compile_options(fdt_fuzz PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all)
target_link_options(fdt_fuzz PRIVATE -fsanitize=fuzzer,address,undefined)
target_link_libraries(fdt_fuzz PRIVATE /usr/lib/x86_64-linux-gnu/libfdt.so.1)
