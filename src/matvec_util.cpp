// Storage operations of the matvec library: init, release and sequential fill of descriptors.
// Reports refused counts on standard output and passes the failure up as a status.

#include <cstdlib>

#include "matvec.hpp"

namespace {

constexpr uint64_t element_bytes = sizeof(int32_t);

// Obtains an uncleared block for count elements, or nullptr with *why set when the byte count
// does not fit a 64-bit size or the heap refuses it. count is at least 1.
int32_t* allocate_elements(uint64_t count, const char** why)
{
    if (count > UINT64_MAX / element_bytes) {
        *why = "size exceeds 64 bits";
        return nullptr;
    }
    void* block = std::malloc(count * element_bytes);
    if (block == nullptr)
        *why = "out of memory";
    return static_cast<int32_t*>(block);
}

// Element p receives p modulo 2^32: the position wraps through the unsigned counter, and the
// conversion to int32_t is modular.
void fill_positions(int32_t* data, int64_t count)
{
    uint32_t c = 0;
    for (int64_t p = 0; p < count; ++p)
        data[p] = static_cast<int32_t>(c++);
}

} // namespace

int vector_init(vector_t* vec, int64_t len)
{
    if (len <= 0) {
        std::printf("Invalid length: %ld\n", len);
        return 1;
    }
    const char* why = nullptr;
    int32_t* data = allocate_elements(static_cast<uint64_t>(len), &why);
    if (data == nullptr) {
        std::printf("Cannot allocate %ld x 1 vector: %s\n", len, why);
        return 1;
    }
    vec->data = data;
    vec->len = len;
    return 0;
}

int matrix_init(matrix_t* mat, int64_t rows, int64_t cols)
{
    if (rows <= 0 || cols <= 0) {
        std::printf("Invalid rows or cols: %ld %ld\n", rows, cols);
        return 1;
    }
    const char* why = "size exceeds 64 bits";
    int32_t* data = nullptr;
    // rows x cols itself must fit before the byte count is formed from it.
    if (static_cast<uint64_t>(rows) <= UINT64_MAX / static_cast<uint64_t>(cols))
        data = allocate_elements(static_cast<uint64_t>(rows) * static_cast<uint64_t>(cols), &why);
    if (data == nullptr) {
        std::printf("Cannot allocate %ld x %ld matrix: %s\n", rows, cols, why);
        return 1;
    }
    mat->data = data;
    mat->rows = rows;
    mat->cols = cols;
    return 0;
}

void vector_free_data(vector_t* vec)
{
    std::free(vec->data);
    vec->len = -1;
}

void matrix_free_data(matrix_t* mat)
{
    std::free(mat->data);
    mat->rows = -1;
    mat->cols = -1;
}

void vector_fill_sequential(vector_t vec)
{
    fill_positions(vec.data, vec.len);
}

void matrix_fill_sequential(matrix_t mat)
{
    if (mat.rows <= 0 || mat.cols <= 0)
        return;
    fill_positions(mat.data, mat.rows * mat.cols);
}
