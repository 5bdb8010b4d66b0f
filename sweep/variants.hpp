// The two matrices that --explain's column walks read beside the kernels' own, set up per size:
// the same matrix in a block on 2 MiB pages, and the padded one. Both are filled 0, 1, 2, ... in
// storage order like the kernels' matrix, so that their sums have the same closed form.
#ifndef GRIDTALLY_SWEEP_VARIANTS_HPP
#define GRIDTALLY_SWEEP_VARIANTS_HPP

#include <array>
#include <optional>
#include <string>

#include "explain.hpp"
#include "huge_pages.hpp"
#include "matvec.hpp"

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
