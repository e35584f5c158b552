# Fuzz targets (libFuzzer) and benchmarks (Google Benchmark), 64-bit.
add_compile_options(-g -O2 -Wall -Wextra)
