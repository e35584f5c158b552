# Differential fuzzing of the XZ decoder against liblzma (libFuzzer, with
# AddressSanitizer). The host configuration runs it briefly as a test.
add_executable(xz_fuzz ${CMAKE_CURRENT_LIST_DIR}/xz_fuzz.cpp ${DROVI_XZ_SOURCES})
target_compile_options(xz_fuzz PRIVATE -fsanitize=fuzzer,address -fno-omit-frame-pointer)
target_link_options(xz_fuzz PRIVATE -fsanitize=fuzzer,address)
target_link_libraries(xz_fuzz PRIVATE lzma)
