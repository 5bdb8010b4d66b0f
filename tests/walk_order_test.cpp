// Each kernel's walk order, proven from the pages it reads one after another (page_walk.hpp), not
// from a time: a kernel that gives the right sums by the other walk order fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "kernel_table.hpp"
#include "page_walk.hpp"
#include "sequential_sums.hpp"
#include "wrong_walk_orders.hpp"

namespace {

enum class walk { storage, column };

// The walk that each kernel of kernel_table must take.
struct expected_walk {
    const char* kernel;
    walk order;
};
const expected_walk expected_walks[] = {
    {"row_sums", walk::storage},
    {"col_sums", walk::column},
    {"opt_col_sums", walk::storage},
};

walk walk_of(const char* kernel)
{
    for (const expected_walk& e : expected_walks)
        if (std::strcmp(e.kernel, kernel) == 0)
            return e.order;
    ADD_FAILURE() << "no walk order stated for " << kernel;
    return walk::storage;
}

// Matrix shapes in rows and multiples of a page's worth of elements: rows of one page, rows of
// two pages, rows that start in the middle of a page, and two rows to a page.
struct shape {
    int64_t rows;
    int64_t cols_per_page_num; // cols = page elements * num / den
    int64_t cols_per_page_den;
};
const shape shapes[] = {{8, 1, 1}, {4, 2, 1}, {6, 3, 2}, {5, 1, 2}};

struct walk_case {
    kernel_info kernel;
    shape size;
};

void PrintTo(const walk_case& c, std::ostream* os)
{
    *os << c.kernel.name << " on " << c.size.rows << " rows";
}

std::vector<walk_case> every_case()
{
    std::vector<walk_case> cases;
    for (const kernel_info& k : kernel_table)
        for (const shape& s : shapes)
            cases.push_back({k, s});
    return cases;
}

int64_t cols_of(const shape& s)
{
    return page_walk::page_elements() * s.cols_per_page_num / s.cols_per_page_den;
}

std::vector<int64_t> pages_in_order(walk order, int64_t rows, int64_t cols)
{
    return pages_of(order == walk::column ? column_order(rows, cols) : storage_order(rows, cols));
}

// Empty when equal, else where the two page lists first part.
std::string difference(const std::vector<int64_t>& expected, const std::vector<int64_t>& read)
{
    if (expected == read)
        return "";
    const auto at = static_cast<size_t>(
        std::mismatch(expected.begin(), expected.end(), read.begin(), read.end()).first - expected.begin());
    std::ostringstream out;
    out << "expected " << expected.size() << " page changes, read " << read.size()
        << "; first difference at change " << at << ": expected page "
        << (at < expected.size() ? std::to_string(expected[at]) : "(none)") << ", read page "
        << (at < read.size() ? std::to_string(read[at]) : "(none)");
    return out.str();
}

// The sums a kernel must give on the matrix filled 0, 1, 2, ...
std::vector<int32_t> sequential_sums(bool by_column, int64_t rows, int64_t cols)
{
    std::vector<int32_t> sums;
    for (int64_t k = 0; k < (by_column ? cols : rows); ++k)
        sums.push_back(by_column ? sequential_col_sum(rows, cols, k) : sequential_row_sum(cols, k));
    return sums;
}

class WalkOrder : public testing::TestWithParam<walk_case> {};

TEST_P(WalkOrder, ReadsThePagesInItsOrder)
{
    const walk_case& c = GetParam();
    const int64_t cols = cols_of(c.size);
    page_walk block(c.size.rows, cols);
    std::vector<int32_t> out(static_cast<size_t>(c.kernel.by_column ? cols : c.size.rows), -7);
    int status = -1;
    std::string error;
    const std::vector<int64_t> read =
        block.record(c.kernel.fn, vector_t{static_cast<int64_t>(out.size()), out.data()}, status, error);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(error, "");
    EXPECT_EQ(out, sequential_sums(c.kernel.by_column, c.size.rows, cols));
    EXPECT_EQ(difference(pages_in_order(walk_of(c.kernel.name), c.size.rows, cols), read), "");
}

std::string case_name(const testing::TestParamInfo<walk_case>& info)
{
    const walk_case& c = info.param;
    return std::string(c.kernel.name) + "_" + std::to_string(c.size.rows) + "x" +
           std::to_string(cols_of(c.size));
}

INSTANTIATE_TEST_SUITE_P(EveryKernel, WalkOrder, testing::ValuesIn(every_case()), case_name);

TEST(WalkOrder, StatesAWalkForEveryKernel)
{
    EXPECT_EQ(std::size(expected_walks), kernel_count);
    for (const kernel_info& k : kernel_table)
        EXPECT_TRUE(std::any_of(std::begin(expected_walks), std::end(expected_walks),
                                [&](const expected_walk& e) { return std::strcmp(e.kernel, k.name) == 0; }))
            << k.name;
}

// The same sums by the other walk order: the test above must fail for each of these, and does.
struct mutant {
    const char* name;
    kernel_fn fn;
    const char* replaces;
};
const mutant mutants[] = {
    {"row_sums_by_columns", row_sums_by_columns, "row_sums"},
    {"col_sums_in_storage_order", col_sums_in_storage_order, "col_sums"},
    {"opt_col_sums_by_columns", opt_col_sums_by_columns, "opt_col_sums"},
};

TEST(WalkOrder, TellsApartEachKernelWithTheSameSumsByTheOtherWalk)
{
    for (const mutant& m : mutants) {
        const auto real = std::find_if(std::begin(kernel_table), std::end(kernel_table),
                                       [&](const kernel_info& k) { return std::strcmp(k.name, m.replaces) == 0; });
        ASSERT_NE(real, std::end(kernel_table)) << m.replaces;
        for (const shape& s : shapes) {
            const int64_t cols = cols_of(s);
            page_walk block(s.rows, cols);
            std::vector<int32_t> out(static_cast<size_t>(real->by_column ? cols : s.rows));
            int status = -1;
            std::string error;
            const std::vector<int64_t> read =
                block.record(m.fn, vector_t{static_cast<int64_t>(out.size()), out.data()}, status, error);
            EXPECT_EQ(status, 0) << m.name;
            EXPECT_EQ(error, "") << m.name;
            // Same sums as the kernel it replaces, so only the walk order can tell them apart.
            EXPECT_EQ(out, sequential_sums(real->by_column, s.rows, cols)) << m.name;
            EXPECT_NE(difference(pages_in_order(walk_of(real->name), s.rows, cols), read), "")
                << m.name << " on " << s.rows << " x " << cols;
        }
    }
}

} // namespace
