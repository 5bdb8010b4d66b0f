// libFuzzer target: arbitrary bytes as a vector file and as a matrix file, and the same bytes
// after a header that claims as many elements as they hold runs of non-blank bytes (so that long
// inputs reach the readers' 64-byte block scan). Every read must either fail leaving the
// descriptor as it was, or succeed and agree exactly with the standard conversions (fscanf) that
// the input form is defined by; and it must succeed exactly when a plain byte-by-byte reading of
// the contract says it should, with the same elements. The sanitizers watch the rest.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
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

// The contract read one byte at a time from the file's bytes: white space skipped, an optional
// sign, one or more digits; a magnitude above limit (limit + 1 after a minus) refused.
struct contract_cursor {
    const uint8_t* p;
    const uint8_t* end;

    bool number(uint64_t limit, int64_t* value)
    {
        while (p != end && (*p == ' ' || (*p >= '\t' && *p <= '\r')))
            ++p;
        bool negative = false;
        if (p != end && (*p == '+' || *p == '-')) {
            negative = *p == '-';
            ++p;
        }
        if (p == end || *p < '0' || *p > '9')
            return false;
        uint64_t mag = 0;
        bool over = false;
        for (; p != end && *p >= '0' && *p <= '9'; ++p) {
            if (mag > (limit + 1) / 10)
                over = true;
            else
                mag = mag * 10 + (*p - unsigned{'0'});
            over = over || mag > limit + 1;
        }
        if (over || mag > limit + (negative ? 1 : 0))
            return false;
        *value = static_cast<int64_t>(negative ? 0 - mag : mag);
        return true;
    }
};

// Whether a read of the size bytes at bytes must succeed, and if so the counts and elements.
bool contract_read(const uint8_t* bytes, size_t size, bool matrix, int64_t* rows, int64_t* cols,
                   std::vector<int32_t>* out)
{
    contract_cursor c{bytes, bytes + size};
    *cols = 1;
    if (!c.number(INT64_MAX, rows) || (matrix && !c.number(INT64_MAX, cols)) || *rows <= 0 || *cols <= 0)
        return false;
    // The room check: every element but the last takes a digit and a separator.
    const auto left = static_cast<uint64_t>(c.end - c.p);
    const auto r = static_cast<uint64_t>(*rows);
    const auto n = static_cast<uint64_t>(*cols);
    if (r > UINT64_MAX / n || r * n > (left + 1) / 2)
        return false;
    for (uint64_t k = 0; k < r * n; ++k) {
        int64_t v = 0;
        if (!c.number(INT32_MAX, &v))
            return false;
        out->push_back(static_cast<int32_t>(v));
    }
    return true;
}

void check(char* path, bool matrix, const uint8_t* bytes, size_t size)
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
    std::vector<int32_t> promised;
    int64_t promised_rows = 0;
    int64_t promised_cols = 0;
    const bool must_succeed = contract_read(bytes, size, matrix, &promised_rows, &promised_cols, &promised);
    require((status == 0) == must_succeed, status == 0 ? "the reader accepted a file the contract refuses"
                                                       : "the reader refused a file the contract accepts");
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
    require(rows == promised_rows && cols == promised_cols && expected == promised,
            "fscanf and the contract differ");
    if (matrix)
        matrix_free_data(&mat);
    else
        vector_free_data(&vec);
}

// Reads the bytes as a vector file and as a matrix file, through a memory file named in procfs.
void check_both(const uint8_t* bytes, size_t size)
{
    const int fd = memfd_create("fuzz-input", 0);
    require(fd >= 0, "memfd_create failed");
    require(write(fd, bytes, size) == static_cast<ssize_t>(size), "writing the input failed");
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    check(path, false, bytes, size);
    check(path, true, bytes, size);
    close(fd);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size)
{
    check_both(bytes, size);
    // The bytes after the header "N 1 ", N the number of runs of non-blank bytes in them: a vector
    // of N elements (the 1, then N - 1 from the bytes) and an N x 1 matrix of elements from them.
    auto blank = [](uint8_t b) { return b == ' ' || (b >= '\t' && b <= '\r'); };
    size_t runs = 0;
    for (size_t i = 0; i < size; ++i)
        runs += !blank(bytes[i]) && (i == 0 || blank(bytes[i - 1]));
    std::string text = std::to_string(runs > 0 ? runs : 1) + " 1 ";
    text.append(reinterpret_cast<const char*>(bytes), size);
    check_both(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    return 0;
}
