// Processor time of each kernel against its plain counterpart on one 8000 x 8000 matrix (set
// another side with GRIDTALLY_BENCH_SIDE), side by side in one run; read the "_min" rows. Run it
// pinned and interleaved (taskset -c 12 build/kernels_bench
// --benchmark_enable_random_interleaving=true): run in blocks, the first kernel timed after the
// fill was seen at 49 ms in one run and 28 ms in the next.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "kernel_table.hpp"
#include "plain_kernels.hpp"

namespace {

// The plain counterpart of each kernel of kernel_table, in the same order.
const kernel_fn plain_kernels[] = {plain_row_sums, plain_col_sums, plain_opt_col_sums};
static_assert(std::size(plain_kernels) == kernel_count);

void measure(benchmark::State& state, matrix_t mat, kernel_fn kernel, bool by_column)
{
    std::vector<int32_t> out(static_cast<size_t>(by_column ? mat.cols : mat.rows));
    const vector_t vec{static_cast<int64_t>(out.size()), out.data()};
    for (auto _ : state) {
        benchmark::DoNotOptimize(kernel(mat, vec));
        benchmark::ClobberMemory();
    }
    state.counters["ns_per_element"] = benchmark::Counter(
        static_cast<double>(mat.rows * mat.cols),
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

double minimum(const std::vector<double>& v)
{
    return *std::min_element(v.begin(), v.end());
}

} // namespace

int main(int argc, char** argv)
{
    for (int a = 1; a < argc; ++a)
        if (std::strcmp(argv[a], "--help") == 0 || std::strcmp(argv[a], "-h") == 0) {
            std::printf("usage: kernels_bench [GOOGLE BENCHMARK OPTION...]\n\n"
                        "The three kernels and their plain loops on one square matrix, 7 repetitions each, as\n"
                        "Google Benchmark measures them; GRIDTALLY_BENCH_SIDE=N sets the side (default 8000).\n"
                        "Google Benchmark's \"library_build_type: debug\" is its own library's build (Debian\n"
                        "compiles it without NDEBUG), not the kernels': they are compiled with -Og -g on purpose,\n"
                        "the flags being the benchmark's subject.\n\n"
                        "Google Benchmark's own options:\n");
            std::fflush(stdout);
            break;
        }
    benchmark::Initialize(&argc, argv);
    const char* side_text = std::getenv("GRIDTALLY_BENCH_SIDE");
    const long side = side_text != nullptr ? std::strtol(side_text, nullptr, 10) : 8000;

    matrix_t mat;
    if (matrix_init(&mat, side, side) != 0)
        return 1;
    matrix_fill_sequential(mat);

    for (size_t k = 0; k < kernel_count; ++k) {
        const kernel_info& kernel = kernel_table[k];
        const std::string plain_name = std::string("plain_") + kernel.name;
        for (const auto& [name, fn] : {std::pair{std::string(kernel.name), kernel.fn},
                                       std::pair{plain_name, plain_kernels[k]}})
            benchmark::RegisterBenchmark(name.c_str(), measure, mat, fn, kernel.by_column)
                ->Unit(benchmark::kMillisecond)
                ->Repetitions(7)
                ->ComputeStatistics("min", minimum)
                ->ReportAggregatesOnly(true);
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    matrix_free_data(&mat);
    return 0;
}
