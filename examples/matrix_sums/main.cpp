// matrix_sums FILE: reads a matrix file and prints the matrix, its row sums and its column sums
// in the display form, each sum vector under a label. An example of a program built on the installed matvec package.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

#include <matvec.hpp>

namespace {

// The library's writers report nothing and leave the stream to its owner, so the owner checks
// it: a failed write sets the error flag, and a flush of the buffer's rest (which glibc retries
// after such a failure) gives the reason. Output that was not completely written is a failure.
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
    std::fprintf(stderr, "matrix_sums: standard output: %s\n",
                 reason != 0 ? std::strerror(reason) : "write error");
    return 1;
}

int print_sums(char* fname)
{
    // The library's reader reports a file it cannot open without its name; say which one.
    if (std::FILE* probe = std::fopen(fname, "r"); probe == nullptr) {
        std::fprintf(stderr, "matrix_sums: %s: %s\n", fname, std::strerror(errno));
        return 1;
    } else {
        std::fclose(probe);
    }
    matrix_t mat;
    if (matrix_read_from_file(fname, &mat) != 0)
        return 1;
    vector_t rsums;
    vector_t csums;
    int status = vector_init(&rsums, mat.rows);
    if (status == 0) {
        status = vector_init(&csums, mat.cols);
        if (status == 0) {
            row_sums(mat, rsums);
            col_sums(mat, csums);
            matrix_write(stdout, mat);
            std::fputs("row sums:\n", stdout);
            vector_write(stdout, rsums);
            std::fputs("column sums:\n", stdout);
            vector_write(stdout, csums);
            vector_free_data(&csums);
        }
        vector_free_data(&rsums);
    }
    matrix_free_data(&mat);
    return status;
}

} // namespace

int main(int argc, char* argv[])
{
    // Past a file-size limit a write then fails with EFBIG, reported like any lost output,
    // instead of the process being killed halfway through its display.
    std::signal(SIGXFSZ, SIG_IGN);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <matrix file>\n", argv[0]);
        return 2;
    }
    return finish_standard_output(print_sums(argv[1]));
}
