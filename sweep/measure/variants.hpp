// The two matrices that --explain's column walks read beside the kernels' own, set up per size:
// the same matrix in a block on 2 MiB pages, and the padded one. Both are filled 0, 1, 2, ... in
// storage order like the kernels' matrix, so that their sums have the same closed form.
#ifndef GRIDTALLY_SWEEP_MEASURE_VARIANTS_HPP
#define GRIDTALLY_SWEEP_MEASURE_VARIANTS_HPP

#include <array>
#include <optional>
#include <string>

#include "base/sizes.hpp"
#include "kernel_table.hpp"
#include "machine/huge_pages.hpp"
#include "matvec.hpp"

// The matrices the library's col_sums also walks with --explain. The padded matrix is a real
// rows x (cols + 16) matrix, summed whole; its figures are per element of that matrix, so that
// both walks are compared per element read, down columns of the same length whose stride is one
// 64-byte line longer.
struct variant_info {
    const char* name; // as the CSV and the JSON name the walk
    const char* what;
};
inline constexpr variant_info variant_table[] = {
    {"col_sums_huge_pages", "the same matrix in a block on 2 MiB pages"},
    {"col_sums_padded", "the same rows with 16 more columns (one 64-byte line)"},
};
inline constexpr size_t variant_count = std::size(variant_table);
inline constexpr size_t pages_variant = 0;
inline constexpr size_t sets_variant = 1;
inline constexpr int64_t padding_cols = 16;

// The matrix a variant's walk reads at size g.
grid variant_grid(size_t variant, grid g);

// Why a huge-page block with this backing share is not measured, or "" when it is: a block
// with no huge pages at all would only measure the 4 KiB-page walk twice.
std::string unbacked_reason(std::optional<double> huge_share);

struct variant_workload {
    std::array<matrix_t, variant_count> mats{};
    std::array<vector_t, variant_count> vecs{};
    std::array<bool, variant_count> ready{};     // matrix and vector set up and filled
    std::array<std::string, variant_count> missing; // why a variant is not measured here
    std::optional<double> huge_share; // of the huge-page block, after the fill

    huge_block block; // the pages variant's storage: the matrix descriptor only points into it
    bool live_padded = false;
    std::array<bool, variant_count> live_vecs{};

    variant_workload() = default;
    variant_workload(const variant_workload&) = delete;
    variant_workload& operator=(const variant_workload&) = delete;
    ~variant_workload();

    // Sets up both variants for size g; huge_pages_off, if not empty, is why the machine cannot
    // give huge pages, and the pages variant is then not attempted.
    void set_up(grid g, const std::string& huge_pages_off);
};

#endif
