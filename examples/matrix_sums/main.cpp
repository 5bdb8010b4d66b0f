// matrix_sums FILE: reads a matrix file and prints the matrix, its row sums and its column sums
// in the display form. An example of a program built on the installed matvec package.
#include <cstdio>

#include <matvec.hpp>

int main(int argc, char* argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <matrix file>\n", argv[0]);
        return 2;
    }
    matrix_t mat;
    if (matrix_read_from_file(argv[1], &mat) != 0)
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
            vector_write(stdout, rsums);
            vector_write(stdout, csums);
            vector_free_data(&csums);
        }
        vector_free_data(&rsums);
    }
    matrix_free_data(&mat);
    return status;
}
