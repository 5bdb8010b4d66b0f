/*
 * Sets up the extra matrices and result vectors for one size, and gives them back. The variants
 * succeed or fail separately: a failure leaves its reason in missing and the other variant goes
 * on. A variant may be read only once ready is set. No flag is cleared from an earlier set_up, so
 * an object serves one size.
 */
#include "measure/variants.hpp"

grid variant_grid(size_t variant, grid g)
{
    if (variant == sets_variant)
        return {g.rows, g.cols + padding_cols};
    return g;
}

std::string unbacked_reason(std::optional<double> huge_share)
{
    if (!huge_share)
        return "/proc/self/smaps does not show the block's backing";
    // Any share above zero passes, however small.
    if (*huge_share <= 0)
        return "the block got no huge pages";
    return "";
}

variant_workload::~variant_workload()
{
    for (size_t v = 0; v < variant_count; ++v)
        if (live_vecs[v])
            vector_free_data(&vecs[v]);
    // The pages variant's matrix is not freed here, because its elements belong to block.
    if (live_padded)
        matrix_free_data(&mats[sets_variant]);
}

void variant_workload::set_up(grid g, const std::string& huge_pages_off)
{
    if (!huge_pages_off.empty()) {
        missing[pages_variant] = huge_pages_off;
    } else if (const problem why = map_huge_block(g.bytes(), &block)) {
        missing[pages_variant] = *why;
    } else {
        // The kernels take descriptors by value and never ask who allocated the elements.
        mats[pages_variant] = matrix_t{g.rows, g.cols, static_cast<int32_t*>(block.base)};
        matrix_fill_sequential(mats[pages_variant]); // the first touch, where the huge pages arrive
        // Asked only after the fill, since untouched pages have no backing to count. The :: is
        // needed because the member hides the function.
        huge_share = ::huge_share(block);
        missing[pages_variant] = unbacked_reason(huge_share);
        if (!missing[pages_variant].empty())
            block.release();
    }
    const grid padded = variant_grid(sets_variant, g);
    if (matrix_init(&mats[sets_variant], padded.rows, padded.cols) != 0) {
        missing[sets_variant] = "cannot allocate the padded " + std::to_string(padded.rows) + " x " +
                                std::to_string(padded.cols) + " matrix";
    } else {
        live_padded = true;
        matrix_fill_sequential(mats[sets_variant]);
    }
    for (size_t v = 0; v < variant_count; ++v) {
        if (!missing[v].empty())
            continue;
        // As long as the variant's own rows: 1000 columns need 1000 sums, or 1016 when padded.
        if (vector_init(&vecs[v], variant_grid(v, g).cols) != 0) {
            missing[v] = "cannot allocate a result vector of " + std::to_string(variant_grid(v, g).cols);
            continue;
        }
        live_vecs[v] = true;
        ready[v] = true;
    }
}
