// Records the order in which a kernel reads a matrix, at page granularity and without timing: the
// matrix lives in pages of its own of which only one is readable at a time, and a SIGSEGV handler
// moves the readable page to each page the kernel touches and notes its index. The recorded list is
// thus the kernel's walk with consecutive reads of one page collapsed into one entry.
#ifndef GRIDTALLY_TESTS_PAGE_WALK_HPP
#define GRIDTALLY_TESTS_PAGE_WALK_HPP

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "matvec.hpp"

class page_walk {
public:
    // Storage for a rows x cols matrix filled 0, 1, 2, ..., starting on a page boundary.
    page_walk(int64_t rows, int64_t cols);
    ~page_walk();
    page_walk(const page_walk&) = delete;
    page_walk& operator=(const page_walk&) = delete;

    matrix_t matrix() const { return {rows_, cols_, data_}; }
    static int64_t page_elements(); // int32_t elements in one page

    // Runs kernel(matrix(), vec) with every page of the matrix unreadable, and returns the pages
    // read in order, consecutive repeats collapsed. Sets `error` if the record overflowed or a
    // fault fell outside the matrix.
    std::vector<int64_t> record(int (*kernel)(matrix_t, vector_t), vector_t vec, int& status,
                                std::string& error);

private:
    int64_t rows_;
    int64_t cols_;
    int32_t* data_ = nullptr;
    std::size_t bytes_ = 0;
};

// The pages that reading the positions of `order` one after another touches, consecutive
// repeats collapsed: what record() must return for a kernel that reads in that order.
std::vector<int64_t> pages_of(const std::vector<int64_t>& order);

// Element positions in storage order, and down each column with the columns in increasing order.
std::vector<int64_t> storage_order(int64_t rows, int64_t cols);
std::vector<int64_t> column_order(int64_t rows, int64_t cols);

#endif
