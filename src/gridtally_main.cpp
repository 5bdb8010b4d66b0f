// gridtally ROWS COLS: times the three sum kernels on one matrix holding 0, 1, 2, ... in storage
// order and cross-checks the two column-sum results. Only this program reads the clock.

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "matvec.hpp"

namespace {

// Standard output is fully buffered when it is not a terminal, so a full disk or a closed
// descriptor usually shows only when the buffer is written here; an earlier failed write leaves
// the error flag, and the flush retries it for its reason. A run whose lines were lost is a
// failure, said on standard error so that standard output holds nothing but its own lines.
int finish_standard_output(int status)
{
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    int reason = errno;
    const bool clean = std::ferror(stdout) == 0;
    errno = 0;
    const bool closed = std::fclose(stdout) == 0;
    if (reason == 0)
        reason = errno;
    if (flushed && clean && closed)
        return status;
    std::fprintf(stderr, "gridtally: standard output: %s\n",
                 reason != 0 ? std::strerror(reason) : "write error");
    return 1;
}

int run_benchmark(int argc, char* argv[])
{
    if (argc <= 2) {
        std::printf("usage: %s <rows> <cols>\n", argv[0]);
        return 1;
    }
    // As atoi converts: strtol's clamped 64-bit value, narrowed to its low 32 bits.
    const int rows = static_cast<int>(std::strtol(argv[1], nullptr, 10));
    const int cols = static_cast<int>(std::strtol(argv[2], nullptr, 10));

    matrix_t mat;
    const int ret = matrix_init(&mat, rows, cols);
    if (ret != 0)
        return ret;
    matrix_fill_sequential(mat);

    vector_t rsums;
    vector_t csums;
    vector_t ocsums;
    struct measurement {
        int (*kernel)(matrix_t, vector_t);
        vector_t* vec;
        int64_t len;
        const char* label;
    };
    const measurement runs[] = {
        {row_sums, &rsums, mat.rows, "row_sums"},
        {col_sums, &csums, mat.cols, "col_sums"},
        {opt_col_sums, &ocsums, mat.cols, "opt_col_sums"},
    };

    int status = 0;
    int live = 0; // vectors of runs[] set up so far, all to be released
    for (const measurement& run : runs) {
        if (vector_init(run.vec, run.len) != 0) {
            status = 1;
            break;
        }
        ++live;
        vector_fill_sequential(*run.vec);
        const clock_t begin = std::clock();
        run.kernel(mat, *run.vec);
        const clock_t end = std::clock();
        const double cpu_time = static_cast<double>(end - begin) / CLOCKS_PER_SEC;
        std::printf("%14s CPU usage: %.4e sec\n", run.label, cpu_time);
    }

    if (status == 0) {
        for (int i = 0; i < csums.len; ++i) {
            const int cs = csums.data[i];
            const int os = ocsums.data[i];
            if (cs != os) {
                std::puts("ERROR: opt_col_sums produced incorrect results");
                std::printf("Element %d: expect %d  actual %d\n", i, cs, os);
                status = 1;
                break;
            }
        }
    }

    matrix_free_data(&mat);
    for (int k = 0; k < live; ++k)
        vector_free_data(runs[k].vec);
    return status;
}

} // namespace

int main(int argc, char* argv[])
{
    // Past a file-size limit a write then fails with EFBIG, reported like any lost output,
    // instead of the process being killed with its lines cut short.
    std::signal(SIGXFSZ, SIG_IGN);
    return finish_standard_output(run_benchmark(argc, argv));
}
