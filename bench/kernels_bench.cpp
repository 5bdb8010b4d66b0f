// Processor time of each kernel against its plain counterpart on one 8000 x 8000 matrix (set
// another side with GRIDTALLY_BENCH_SIDE), side by side in one run; read the "_min" rows.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "plain_kernels.hpp"

namespace {

using kernel_fn = int (*)(matrix_t, vector_t);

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
    benchmark::Initialize(&argc, argv);
    const char* side_text = std::getenv("GRIDTALLY_BENCH_SIDE");
    const long side = side_text != nullptr ? std::strtol(side_text, nullptr, 10) : 8000;

    matrix_t mat;
    if (matrix_init(&mat, side, side) != 0)
        return 1;
    matrix_fill_sequential(mat);

    struct entry {
        const char* name;
        kernel_fn fn;
        bool by_column;
    };
    const entry entries[] = {
        {"row_sums", row_sums, false},         {"plain_row_sums", plain_row_sums, false},
        {"col_sums", col_sums, true},          {"plain_col_sums", plain_col_sums, true},
        {"opt_col_sums", opt_col_sums, true},  {"plain_opt_col_sums", plain_opt_col_sums, true},
    };
    for (const entry& e : entries)
        benchmark::RegisterBenchmark(e.name, measure, mat, e.fn, e.by_column)
            ->Unit(benchmark::kMillisecond)
            ->Repetitions(7)
            ->ComputeStatistics("min", minimum)
            ->ReportAggregatesOnly(true);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    matrix_free_data(&mat);
    return 0;
}
