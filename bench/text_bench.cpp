// Reading and writing a 2000 x 2000 matrix of random 32-bit values (about 44 MB of text): the
// library's reader against a loop of fscanf calls, its writer against a loop of fprintf calls,
// side by side in one run. Read the "_min" rows; the byte rates come out as bytes_per_second.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "matvec.hpp"

namespace {

constexpr int64_t side = 2000;

std::string input_path;
int64_t input_bytes = 0;

void make_input()
{
    char dir[] = "/tmp/gridtally-text-bench-XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        std::perror("mkdtemp");
        std::exit(1);
    }
    input_path = std::string(dir) + "/matrix.txt";
    FILE* f = std::fopen(input_path.c_str(), "w");
    if (f == nullptr) {
        std::perror(input_path.c_str());
        std::exit(1);
    }
    std::mt19937 rng(42);
    std::fprintf(f, "%ld %ld\n", side, side);
    for (int64_t i = 0; i < side; ++i)
        for (int64_t j = 0; j < side; ++j)
            std::fprintf(f, "%d%c", static_cast<int32_t>(rng()), j + 1 < side ? ' ' : '\n');
    input_bytes = std::ftell(f);
    std::fclose(f);
}

void remove_input()
{
    std::remove(input_path.c_str());
    std::remove(input_path.substr(0, input_path.rfind('/')).c_str());
}

void read_library(benchmark::State& state)
{
    for (auto _ : state) {
        matrix_t mat;
        if (matrix_read_from_file(input_path.data(), &mat) != 0) {
            state.SkipWithError("read failed");
            break;
        }
        benchmark::DoNotOptimize(mat.data[side * side - 1]);
        matrix_free_data(&mat);
    }
    state.SetBytesProcessed(state.iterations() * input_bytes);
}

void read_fscanf(benchmark::State& state)
{
    std::vector<int32_t> data(static_cast<size_t>(side * side));
    for (auto _ : state) {
        FILE* f = std::fopen(input_path.c_str(), "r");
        long rows = 0;
        long cols = 0;
        bool ok = f != nullptr && std::fscanf(f, "%ld %ld", &rows, &cols) == 2;
        for (size_t k = 0; ok && k < data.size(); ++k)
            ok = std::fscanf(f, "%d", &data[k]) == 1;
        if (f != nullptr)
            std::fclose(f);
        if (!ok) {
            state.SkipWithError("fscanf failed");
            break;
        }
        benchmark::DoNotOptimize(data.back());
    }
    state.SetBytesProcessed(state.iterations() * input_bytes);
}

// The writers print to /dev/null so that only the formatting is timed.
template <typename Write>
void time_writer(benchmark::State& state, Write write)
{
    matrix_t mat;
    if (matrix_read_from_file(input_path.data(), &mat) != 0) {
        state.SkipWithError("read failed");
        return;
    }
    FILE* out = std::fopen("/dev/null", "w");
    if (out == nullptr) {
        state.SkipWithError("cannot open /dev/null");
    } else {
        for (auto _ : state)
            write(out, mat);
        std::fclose(out);
    }
    matrix_free_data(&mat);
}

void write_library(benchmark::State& state)
{
    time_writer(state, matrix_write);
}

void write_fprintf(benchmark::State& state)
{
    time_writer(state, [](FILE* out, matrix_t mat) {
        std::fprintf(out, "%ld x %ld matrix\n", mat.rows, mat.cols);
        for (int64_t i = 0; i < mat.rows; ++i) {
            std::fprintf(out, "%4d: ", static_cast<int>(i));
            for (int64_t j = 0; j < mat.cols; ++j)
                std::fprintf(out, "%4d ", mat.data[i * mat.cols + j]);
            std::fputc('\n', out);
        }
    });
}

double minimum(const std::vector<double>& v)
{
    return *std::min_element(v.begin(), v.end());
}

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    make_input();
    struct entry {
        const char* name;
        void (*fn)(benchmark::State&);
    };
    const entry entries[] = {{"read/matvec", read_library}, {"read/fscanf", read_fscanf},
                             {"write/matvec", write_library}, {"write/fprintf", write_fprintf}};
    for (const entry& e : entries)
        benchmark::RegisterBenchmark(e.name, e.fn)
            ->Unit(benchmark::kMillisecond)
            ->Repetitions(5)
            ->ComputeStatistics("min", minimum)
            ->ReportAggregatesOnly(true);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    remove_input();
    return 0;
}
