// Decoding throughput of the XZ decoder in single-call mode against
// liblzma's single-call stream decoder (lzma_stream_buffer_decode), in the
// same run, on the same streams: 20 MiB of ARM code and 20 MiB of the ARM
// libraries as they are, each compressed as the image's payload is (ARM
// filter, LZMA2 with a 32 MiB dictionary, CRC32). Both decoders write into
// an output buffer that was already used once, so page faults on the output
// count for neither. Besides Google Benchmark's table it prints, for each
// data set, both decoders' throughput over their fastest iteration and the
// ratio: on a shared machine the fastest of many iterations, spread over the
// run by --benchmark_enable_random_interleaving, is the steadiest figure.
// Judges nothing.
#include <benchmark/benchmark.h>
#include <lzma.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "lib/xz/xz.h"

extern "C" void* work_area_alloc(std::int32_t size)
{
    return size < 0 ? nullptr : std::malloc(static_cast<std::size_t>(size));
}

extern "C" void work_area_free(void* block)
{
    std::free(block);
}

namespace {

using bytes = std::vector<std::uint8_t>;

bytes read_file(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        std::fprintf(stderr, "xz_bench: cannot read %s\n", path.c_str());
        std::exit(1);
    }
    return bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

struct data_set {
    bytes stream;
    bytes original;
};

data_set& load(const std::string& name)
{
    static std::map<std::string, data_set> sets;
    auto found = sets.find(name);
    if (found == sets.end()) {
        std::string base = std::string(XZ_BENCH_DATA) + "/" + name;
        found = sets.emplace(name, data_set{read_file(base + ".xz"), read_file(base)}).first;
    }
    return found->second;
}

// The fastest single decode of each benchmark, in seconds, and how many
// decodes it was the fastest of.
struct fastest {
    double seconds = 1e30;
    long iterations = 0;
};
std::map<std::string, fastest> timings;

bool decode_mine(const bytes& in, bytes& out)
{
    xz_dec* decoder = xz_dec_init(XZ_SINGLE, 0);
    xz_buf buffer{in.data(), 0, in.size(), out.data(), 0, out.size()};
    bool ok = decoder != nullptr && xz_dec_run(decoder, &buffer) == XZ_STREAM_END &&
              buffer.out_pos == out.size();
    xz_dec_end(decoder);
    return ok;
}

bool decode_liblzma(const bytes& in, bytes& out)
{
    std::uint64_t memlimit = UINT64_MAX;
    std::size_t in_pos = 0;
    std::size_t out_pos = 0;
    return lzma_stream_buffer_decode(&memlimit, 0, nullptr, in.data(), &in_pos, in.size(),
                                     out.data(), &out_pos, out.size()) == LZMA_OK &&
           out_pos == out.size();
}

void run(benchmark::State& state, const std::string& set_name, bool mine)
{
    data_set& set = load(set_name);
    bytes out(set.original.size());
    // Once outside the timing: checks the output and touches its pages.
    if (!(mine ? decode_mine(set.stream, out) : decode_liblzma(set.stream, out)) ||
        out != set.original) {
        state.SkipWithError("decoded output differs from the original");
        return;
    }
    fastest& f = timings[set_name + (mine ? "/decoder" : "/liblzma")];
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        bool ok = mine ? decode_mine(set.stream, out) : decode_liblzma(set.stream, out);
        benchmark::DoNotOptimize(ok);
        benchmark::ClobberMemory();
        double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        f.seconds = seconds < f.seconds ? seconds : f.seconds;
        ++f.iterations;
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(out.size()));
}

void decoder_arm_code(benchmark::State& state)
{
    run(state, "arm-code", true);
}
void liblzma_arm_code(benchmark::State& state)
{
    run(state, "arm-code", false);
}
void decoder_arm_libraries(benchmark::State& state)
{
    run(state, "arm-libraries", true);
}
void liblzma_arm_libraries(benchmark::State& state)
{
    run(state, "arm-libraries", false);
}

BENCHMARK(decoder_arm_code)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(liblzma_arm_code)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(decoder_arm_libraries)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(liblzma_arm_libraries)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    xz_crc32_init();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    for (const char* set : {"arm-code", "arm-libraries"}) {
        auto mine = timings.find(std::string(set) + "/decoder");
        auto reference = timings.find(std::string(set) + "/liblzma");
        if (mine == timings.end() || reference == timings.end()) {
            continue;
        }
        const double mib = static_cast<double>(load(set).original.size()) / (1024.0 * 1024.0);
        std::printf("%s: decoder %.1f MiB/s (fastest of %ld), liblzma %.1f MiB/s (fastest of "
                    "%ld), ratio %.3f (decoder / liblzma)\n",
                    set, mib / mine->second.seconds, mine->second.iterations,
                    mib / reference->second.seconds, reference->second.iterations,
                    reference->second.seconds / mine->second.seconds);
    }
    return 0;
}
