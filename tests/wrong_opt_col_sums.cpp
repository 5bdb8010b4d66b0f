// Test-only kernels source: the real kernels, with an opt_col_sums that gets elements 2 and 5
// wrong, so the driver's cross-check can be seen to catch a faulty kernel.
#include "matvec.hpp"

int real_opt_col_sums(matrix_t mat, vector_t csums); // the real kernel, renamed at build time

int opt_col_sums(matrix_t mat, vector_t csums)
{
    const int status = real_opt_col_sums(mat, csums);
    const int64_t wrong[] = {2, 5};
    for (const int64_t j : wrong)
        if (j < csums.len)
            csums.data[j] = static_cast<int32_t>(static_cast<uint32_t>(csums.data[j]) + 1);
    return status;
}
