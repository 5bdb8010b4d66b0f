// libFuzzer target: arbitrary bytes as a vector file and as a matrix file. Every read must either
// fail leaving the descriptor as it was, or succeed and agree exactly with the standard
// conversions (fscanf) that the input form is defined by; the sanitizers watch the rest.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "matvec.hpp"

namespace {

void require(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "fuzz_readers: %s\n", what);
        std::abort();
    }
}

// What fscanf reads from path: the header, then every element the header asks for.
bool fscanf_elements(char* path, bool matrix, int64_t* rows, int64_t* cols, std::vector<int32_t>* out)
{
    FILE* f = std::fopen(path, "r");
    if (f == nullptr)
        return false;
    long r = 0;
    long c = 1;
    bool ok = matrix ? std::fscanf(f, "%ld %ld", &r, &c) == 2 : std::fscanf(f, "%ld", &r) == 1;
    for (long k = 0; ok && k < r * c; ++k) {
        int v = 0;
        ok = std::fscanf(f, "%d", &v) == 1;
        out->push_back(v);
    }
    std::fclose(f);
    *rows = r;
    *cols = c;
    return ok;
}

void check(char* path, bool matrix)
{
    int32_t mark = 0;
    int64_t rows = -7;
    int64_t cols = -7;
    const int32_t* data = &mark;
    int status;
    matrix_t mat{-7, -7, &mark};
    vector_t vec{-7, &mark};
    if (matrix) {
        status = matrix_read_from_file(path, &mat);
        rows = mat.rows;
        cols = mat.cols;
        data = mat.data;
    } else {
        status = vector_read_from_file(path, &vec);
        rows = vec.len;
        cols = status == 0 ? 1 : -7;
        data = vec.data;
    }
    if (status != 0) {
        require(status == 1, "a failed read returned a status other than 1");
        require(rows == -7 && cols == -7 && data == &mark, "a failed read changed the descriptor");
        return;
    }
    require(rows > 0 && cols > 0, "a successful read gave a count below 1");
    std::vector<int32_t> expected;
    int64_t want_rows = 0;
    int64_t want_cols = 0;
    require(fscanf_elements(path, matrix, &want_rows, &want_cols, &expected),
            "the reader accepted a file that fscanf cannot read");
    require(rows == want_rows && cols == want_cols, "counts differ from fscanf's");
    require(std::vector<int32_t>(data, data + rows * cols) == expected, "elements differ from fscanf's");
    if (matrix)
        matrix_free_data(&mat);
    else
        vector_free_data(&vec);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    const int fd = memfd_create("fuzz-input", 0);
    require(fd >= 0, "memfd_create failed");
    require(write(fd, bytes, size) == static_cast<ssize_t>(size), "writing the input failed");
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    check(path, false);
    check(path, true);
    close(fd);
    return 0;
}
