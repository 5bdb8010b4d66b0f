// Processor time of the column-walk forms of col_walk_forms.cpp beside the shipped col_sums and
// the plain loop, on square matrices (default 2048, 4096 and 8000 on a side). Each repetition
// runs every form once, in an order rotated by one place per repetition, so that a slow stretch
// of a shared machine falls on all forms alike; the table gives the minimum and the median of the
// repetitions and both as ratios to the fastest form and to the plain loop. Run it pinned:
//   taskset -c 12 build/col_walk_bench [--reps N] [SIDE ...]        (N at least 15 by default)
// --once runs each form once on a 400 x 400 matrix and times nothing, for instruction counts:
//   valgrind --tool=callgrind --callgrind-out-file=cg.out build/col_walk_bench --once
//   callgrind_annotate --inclusive=yes cg.out | grep -E 'col_walk_|col_sums'
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <vector>

#include "col_walk_forms.hpp"
#include "cpu_clock.hpp"
#include "plain_kernels.hpp"
#include "sequential_sums.hpp"

namespace {

struct form {
    const char* name;
    int (*fn)(matrix_t, vector_t);
};

const form forms[] = {
    {"col_sums", col_sums},
    {"plain_col_sums", plain_col_sums},
    {"row_counter", col_walk_row_counter},
    {"position_bound", col_walk_position_bound},
    {"index_multiply", col_walk_index_multiply},
    {"column_pointer", col_walk_column_pointer},
    {"byte_offset", col_walk_byte_offset},
    {"count_down", col_walk_count_down},
    {"restrict", col_walk_restrict},
    {"row_offset", col_walk_row_offset},
    {"row_pointer", col_walk_row_pointer},
};
constexpr size_t form_count = std::size(forms);

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Runs every form once on a side x side matrix filled 0, 1, 2, ... and checks every sum against
// its closed form, so that no form is timed that does not compute the column sums.
bool run_and_check(matrix_t mat, std::vector<int32_t>& out)
{
    const vector_t vec{mat.cols, out.data()};
    for (const form& f : forms) {
        std::fill(out.begin(), out.end(), -1);
        if (f.fn(mat, vec) != 0)
            return false;
        for (int64_t j = 0; j < mat.cols; ++j)
            if (out[static_cast<size_t>(j)] != sequential_col_sum(mat.rows, mat.cols, j)) {
                std::fprintf(stderr, "%s: wrong sum in column %ld\n", f.name, j);
                return false;
            }
    }
    return true;
}

bool measure(long side, int reps)
{
    matrix_t mat;
    if (matrix_init(&mat, side, side) != 0)
        return false;
    matrix_fill_sequential(mat);
    std::vector<int32_t> out(static_cast<size_t>(side));
    const vector_t vec{mat.cols, out.data()};
    bool ok = run_and_check(mat, out);
    std::vector<std::vector<double>> ms(form_count);
    for (int r = 0; ok && r < reps; ++r)
        for (size_t k = 0; k < form_count; ++k) {
            const size_t at = (k + static_cast<size_t>(r)) % form_count;
            const double start = cpu_seconds();
            benchmark::DoNotOptimize(forms[at].fn(mat, vec));
            benchmark::ClobberMemory();
            ms[at].push_back((cpu_seconds() - start) * 1e3);
        }
    matrix_free_data(&mat);
    if (!ok)
        return false;

    std::vector<double> mins(form_count);
    std::vector<double> medians(form_count);
    for (size_t k = 0; k < form_count; ++k) {
        mins[k] = *std::min_element(ms[k].begin(), ms[k].end());
        medians[k] = median(ms[k]);
    }
    const double fastest = *std::min_element(mins.begin(), mins.end());
    const double fastest_median = *std::min_element(medians.begin(), medians.end());
    std::printf("%ld x %ld, %d repetitions: ms, and ratios to the fastest form and to plain_col_sums\n",
                side, side, reps);
    std::printf("%-16s %9s %9s %8s %8s %8s %8s\n", "form", "min", "median", "min/best", "med/best",
                "min/plain", "med/plain");
    for (size_t k = 0; k < form_count; ++k)
        std::printf("%-16s %9.2f %9.2f %8.3f %8.3f %9.3f %9.3f\n", forms[k].name, mins[k], medians[k],
                    mins[k] / fastest, medians[k] / fastest_median, mins[k] / mins[1],
                    medians[k] / medians[1]);
    std::printf("\n");
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    int reps = 15;
    std::vector<long> sides;
    bool once = false;
    for (int a = 1; a < argc; ++a) {
        char* end = nullptr;
        if (std::strcmp(argv[a], "--help") == 0 || std::strcmp(argv[a], "-h") == 0) {
            std::printf("usage: col_walk_bench [--reps N] [SIDE ...]\n"
                        "       col_walk_bench --once\n\n"
                        "Processor time of the column-walk forms beside the shipped col_sums and the plain loop on\n"
                        "square matrices of SIDE on a side (default 2048, 4096 and 8000), N repetitions each\n"
                        "(default 15), every form once per repetition in a rotating order. Run it pinned:\n"
                        "  taskset -c 12 col_walk_bench\n"
                        "--once runs each form once on a 400 x 400 matrix and times nothing, for instruction counts.\n");
            return 0;
        }
        if (std::strcmp(argv[a], "--once") == 0) {
            once = true;
        } else if (std::strcmp(argv[a], "--reps") == 0 && a + 1 < argc) {
            reps = static_cast<int>(std::strtol(argv[++a], &end, 10));
            if (*end != '\0' || reps < 1) {
                std::fprintf(stderr, "col_walk_bench: --reps %s: give a whole number of repetitions, 1 or more\n", argv[a]);
                return 2;
            }
        } else {
            sides.push_back(std::strtol(argv[a], &end, 10));
            if (*end != '\0' || sides.back() < 1) {
                std::fprintf(stderr, "col_walk_bench: '%s': give a side of 1 or more, --reps N or --once (see --help)\n",
                             argv[a]);
                return 2;
            }
        }
    }
    if (once) {
        matrix_t mat;
        if (matrix_init(&mat, 400, 400) != 0)
            return 1;
        matrix_fill_sequential(mat);
        std::vector<int32_t> out(400);
        const bool ok = run_and_check(mat, out);
        matrix_free_data(&mat);
        return ok ? 0 : 1;
    }
    if (sides.empty())
        sides = {2048, 4096, 8000};
    for (const long side : sides)
        if (side < 1 || !measure(side, reps))
            return 1;
    return 0;
}
