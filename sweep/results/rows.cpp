/*
 * Turns the measured rounds of each size into one finished row of figures. make_rows goes over the
 * samples twice: first for the fastest median of each reference across the sweep, then to build
 * the rows, since a size's speed is stated relative to that fastest one. Within a row the kernel
 * cells come first, because the miss figures, the column walk's parts and the marks all read them.
 * Kernel and variant cells both end in summarise, so the same rules settle their penalties. The
 * sweep's totals are gathered as each row is finished.
 */
#include "results/rows.hpp"

#include <algorithm>
#include <cmath>

namespace {

// The placement a round ran on; every round on one placement when none were recorded.
size_t placement_of(const size_samples& s, size_t round)
{
    // A list shorter than the rounds sends the rounds past its end to placement 0 as well.
    return round < s.round_placement.size() ? s.round_placement[round] : 0;
}

// The medians of one reference over a size's placements, or its rounds' median when the
// placements did not record it.
std::optional<double> placement_median(const size_samples& s, std::optional<double> placement_record::*ref)
{
    std::vector<double> v;
    for (const placement_record& p : s.placements)
        if (p.*ref)
            v.push_back(*(p.*ref));
    return median(v);
}

// The figures of a cell from its rounds' ns per element and their ratios to row_sums, each
// round's placement in placement.
void summarise(kernel_cell* c, const std::vector<double>& ratios, const std::vector<size_t>& placement,
               double stream_bps, double precision, size_t code_copies)
{
    c->median_ns = median(c->ns);
    c->min_ns = minimum(c->ns);
    c->max_ns = maximum(c->ns);
    c->cv = coefficient_of_variation(c->ns);
    // A share needs both a positive median and a known limit: 14.45 GB/s against 28.9e9 bytes per
    // second gives 0.5, while a limit of 0 leaves it nothing.
    if (c->median_ns && *c->median_ns > 0) {
        c->gbps = read_gbps(*c->median_ns);
        if (stream_bps > 0)
            c->share = *c->gbps * 1e9 / stream_bps;
    }
    c->penalty = median(ratios);
    const std::vector<double> centres = group_medians(ratios, placement);
    c->placements = centres.size();
    const ruled_interval ruled = centre_interval(ratios, placement, true);
    c->penalty_interval = ruled.ci;
    c->penalty_interval_kind = ruled.kind;
    // With two centres or more the spread inside a placement has to be taken group by group; with
    // one, the ratios share a placement and their plain variation is already that spread. The test
    // also guarantees that minimum and maximum have values to dereference.
    if (centres.size() >= 2) {
        c->placement_range = interval{*minimum(centres), *maximum(centres)};
        c->within_cv = within_group_cv(ratios, placement);
        c->placement_spread = group_prediction_interval(ratios, placement, true);
    } else {
        c->within_cv = coefficient_of_variation(ratios);
    }
    // The marks build on each other in this order: wide is withheld where placement dominates, and
    // code_decides can hold only where it does. All three stay false for a cell without a median.
    c->placement_dominates = c->median_ns && placement_dominates(ratios, placement, c->penalty, precision);
    // A penalty that placement decides is settled with its spread stated, however wide the
    // centre's interval: more placements would state the spread more exactly, not narrow it.
    c->wide = c->median_ns && !c->placement_dominates && penalty_is_wide(c->penalty, c->penalty_interval, precision);
    // With a single copy of the code, the spread between placements cannot be put down to where
    // the code landed, so two are required.
    c->code_decides = c->placement_dominates && code_copies >= 2 && code_decides(c->placement_range, c->penalty);
}

// How many copies of the kernels' code a size's placements ran.
size_t copies_run(const size_samples& s)
{
    // Counts distinct copies, not placements: copies 0, 1, 0, 1 give 2. Without placement records
    // the result is 0, which keeps code_decides false.
    std::vector<size_t> copies;
    for (const placement_record& p : s.placements)
        if (std::find(copies.begin(), copies.end(), p.code_copy) == copies.end())
            copies.push_back(p.code_copy);
    return copies.size();
}

kernel_cell make_cell(const size_samples& s, size_t k, double stream_bps, double precision)
{
    // The planned calls are kept for display only; each round's ns are divided by the calls that
    // round really made, so a stretch that ran on is not read as a slower one.
    kernel_cell c;
    c.calls_per_stretch = s.calls[k];
    const uint64_t elements = static_cast<uint64_t>(s.g.rows) * static_cast<uint64_t>(s.g.cols);
    for (size_t r = 0; r < s.seconds.size(); ++r) {
        c.seconds.push_back(s.seconds[r][k]);
        c.placement_of.push_back(placement_of(s, r));
        c.calls.push_back(s.calls_in(r, k));
        c.ns.push_back(ns_per_element(s.seconds[r][k], s.calls_in(r, k), elements));
    }
    // For row_sums itself every ratio is 1, so its penalty is 1, with an interval exactly when
    // the others have one.
    const round_ratios r = penalty_ratios(s, k);
    // The placements passed here come with the ratios from penalty_ratios, not from
    // c.placement_of, so that each ratio stays paired with its own placement.
    summarise(&c, r.ratios, r.placement, stream_bps, precision, copies_run(s));
    return c;
}

// Each event per element over the rounds of one walk: the median of count / (calls x elements),
// each round's count over that round's calls of the walk.
std::array<std::optional<double>, counter_count> count_figures(const size_samples& s, size_t slot, uint64_t elements)
{
    std::array<std::optional<double>, counter_count> out;
    for (size_t e = 0; e < counter_count; ++e) {
        std::vector<double> per_element;
        for (size_t r = 0; r < s.counts.size(); ++r) {
            const auto& round = s.counts[r];
            // Slots number the kernels first and the variants after them, so slot kernel_count + 1
            // takes its calls from variant 1.
            const int64_t calls = slot < kernel_count ? s.calls_in(r, slot) : s.variant_calls_in(r, slot - kernel_count);
            // A round without this count is left out rather than taken as 0, which would pull the
            // median down. A count of 3200 over 10 calls of 64 elements adds 5 per element.
            if (slot < round.size() && e < round[slot].size() && round[slot][e])
                per_element.push_back(*round[slot][e] / (static_cast<double>(calls) * static_cast<double>(elements)));
        }
        out[e] = median(per_element);
    }
    return out;
}

// col_sums on a variant matrix: its figures per element of that matrix, and its penalty as the
// median of each round's ns per element over row_sums' in the same round.
kernel_cell make_variant_cell(const size_samples& s, size_t v, double stream_bps, double precision)
{
    kernel_cell c;
    c.calls_per_stretch = s.variant_calls[v];
    const grid vg = variant_grid(v, s.g);
    const uint64_t elements = static_cast<uint64_t>(vg.rows) * static_cast<uint64_t>(vg.cols);
    const uint64_t base_elements = static_cast<uint64_t>(s.g.rows) * static_cast<uint64_t>(s.g.cols);
    std::vector<double> ratios;
    std::vector<size_t> placement;
    for (size_t r = 0; r < s.variant_seconds.size() && r < s.seconds.size(); ++r) {
        const std::optional<double> t = s.variant_seconds[r][v];
        // A skipped round leaves the cell with fewer entries than the size has rounds, so its
        // indices no longer name rounds; explain_rounds depends on the length to notice this.
        if (!t)
            continue;
        c.seconds.push_back(*t);
        c.placement_of.push_back(placement_of(s, r));
        c.calls.push_back(s.variant_calls_in(r, v));
        c.ns.push_back(ns_per_element(*t, c.calls.back(), elements));
        // Dividing within a round cancels a slowdown that both walks shared: 3 ns over 1 ns and,
        // in a round at half speed, 6 ns over 2 ns both give 3. Each time is per element of its
        // own matrix, as the variant's may be wider.
        const double base = ns_per_element(s.seconds[r][row_sums_index], s.calls_in(r, row_sums_index), base_elements);
        if (base > 0) {
            // Ratio and placement are pushed together because summarise groups one by the other; a
            // round with a zero base adds neither, though its ns stay in the cell.
            ratios.push_back(c.ns.back() / base);
            placement.push_back(placement_of(s, r));
        }
    }
    summarise(&c, ratios, placement, stream_bps, precision, copies_run(s));
    if (c.median_ns)
        c.counts = count_figures(s, kernel_count + v, elements);
    return c;
}

// The rounds' ns per element of the walks the parts are formed from.
std::vector<round_ns> explain_rounds(const size_row& r, const size_samples& s)
{
    std::vector<round_ns> rounds;
    const kernel_cell& row = r.cells[row_sums_index];
    const kernel_cell& col = r.cells[col_sums_index];
    const kernel_cell& pages = r.variants[pages_variant];
    const kernel_cell& sets = r.variants[sets_variant];
    for (size_t i = 0; i < row.ns.size() && i < col.ns.size(); ++i) {
        round_ns x{row.ns[i], col.ns[i], std::nullopt, std::nullopt, placement_of(s, i)};
        // Only a variant measured in every round lines up with row and col by index. One missing
        // round drops the variant from all of them, since otherwise ns from different rounds would
        // be combined.
        if (pages.ns.size() == row.ns.size())
            x.pages = pages.ns[i];
        if (sets.ns.size() == row.ns.size())
            x.sets = sets.ns[i];
        rounds.push_back(x);
    }
    return rounds;
}

} // namespace

namespace {

// Fills as much as is known and returns early at each gap: without edges only the new-line,
// new-page and wording fields are set, and without a positive col_sums median the level that
// serves the column stays empty. Needs the row's fits_in, level_ns and col_sums cell filled
// beforehand.
void set_against_a_miss(size_row* r, const latency_ladder* ladder)
{
    // An element takes 4 bytes, so 16 columns make a row one 64-byte line long and 1024 columns
    // make it a 4096-byte page long.
    const uint64_t row_bytes = static_cast<uint64_t>(r->g.cols) * 4;
    r->col_new_line = row_bytes >= 64;
    r->col_new_page = row_bytes >= 4096;
    r->col_element = r->col_new_page ? "new page" : r->col_new_line ? "new line" : "same line";
    if (ladder == nullptr || ladder->edges.empty())
        return;
    const cache_edge& first = ladder->edges.front();
    const uint64_t first_bytes = first.measured > 0 ? first.measured : first.reported;
    // Rows shorter than a line share lines, so a column then spans the whole matrix's bytes. With
    // longer rows, 500 rows need 32,000 bytes and stay in a 49,152-byte first level, while 1000
    // rows need 64,000 and do not.
    const uint64_t column_lines = static_cast<uint64_t>(r->g.rows) * (r->col_new_line ? 64 : row_bytes);
    r->col_lines_kept = column_lines < first_bytes;
    const std::optional<double> walk = r->cells[col_sums_index].median_ns;
    if (!r->col_new_line || !walk || *walk <= 0)
        return;
    const uint64_t held = std::min(column_lines, r->g.bytes());
    r->col_served_from = measured_fit_level(held, ladder->edges);
    r->col_served_ns = measured_level_ns(held, *ladder);
    r->col_miss = r->col_lines_kept ? "lines kept in " + first.name : "its lines held in " + r->col_served_from;
    // A line fetched from the matrix's level serves the next 15 columns where a nearer level
    // holds one column's lines; else each element fetches its own.
    if (r->fits_in == first.name)
        return; // the matrix is in the first level: no miss at all
    // 4.0 / 64 is element size over line size, one miss per 16 elements. At a level latency of 80
    // ns that is 5 ns of miss time per element, so a walk at 1.25 ns keeps 4 misses under way.
    r->misses_per_element = r->col_served_from != r->fits_in ? 4.0 / 64 : 1.0;
    if (r->level_ns)
        r->misses_in_flight = *r->level_ns * *r->misses_per_element / *walk;
}

} // namespace

sweep_rows make_rows(const std::vector<size_samples>& samples, size_t planned_sizes,
                     const std::vector<cache_level>& caches, double stream_bps, bool stopped_early,
                     const latency_ladder* ladder, double precision)
{
    const bool by_edges = ladder != nullptr && !ladder->edges.empty();
    sweep_rows out;
    out.planned_sizes = planned_sizes;
    out.precision = precision;
    // Infinity marks a reference that no size recorded; std::min replaces it at the first median
    // found.
    double fastest = INFINITY;
    double fastest_cache = INFINITY;
    double fastest_memory = INFINITY;
    for (const size_samples& s : samples) {
        if (const auto m = median(s.reference_seconds))
            fastest = std::min(fastest, *m);
        // As for the ALU loop: the fastest of the sizes' medians, not one lucky reading.
        if (const auto m = placement_median(s, &placement_record::cache_reference))
            fastest_cache = std::min(fastest_cache, *m);
        if (const auto m = placement_median(s, &placement_record::memory_reference))
            fastest_memory = std::min(fastest_memory, *m);
    }
    for (const size_samples& s : samples) {
        size_row r;
        r.g = s.g;
        r.fits_in_reported = fit_level(s.g.bytes(), caches);
        r.fits_in_by_edges = by_edges;
        // The row's main level follows the ladder when it has edges, and the level by reported
        // sizes is kept beside it so that both can be shown.
        r.fits_in = by_edges ? measured_fit_level(s.g.bytes(), ladder->edges) : r.fits_in_reported;
        if (by_edges)
            r.level_ns = measured_level_ns(s.g.bytes(), *ladder);
        r.attempts = s.attempts;
        r.reached = s.reached;
        r.precision = precision;
        r.limit = s.limit;
        r.rounds = s.seconds.size();
        r.validated = s.validated;
        r.failure = s.failure;
        // A failed size keeps its default cells, whose figures are nothing, but still gets a row
        // carrying the failure.
        if (s.failure.empty())
            for (size_t k = 0; k < kernel_count; ++k) {
                r.cells[k] = make_cell(s, k, stream_bps, precision);
                if (r.cells[k].median_ns)
                    r.cells[k].counts =
                        count_figures(s, k, static_cast<uint64_t>(s.g.rows) * static_cast<uint64_t>(s.g.cols));
            }
        // Has to follow the cells, as it reads col_sums' median, and the level fields set above.
        set_against_a_miss(&r, ladder);
        r.explained = s.explained;
        r.variant_missing = s.variant_missing;
        r.huge_share = s.huge_share;
        if (s.explained && s.failure.empty()) {
            for (size_t v = 0; v < variant_count; ++v)
                r.variants[v] = make_variant_cell(s, v, stream_bps, precision);
            // The parts are formed from both the cells and the variants, so this comes after the
            // two loops that fill them.
            r.parts = decompose(explain_rounds(r, s));
        }
        out.explained = out.explained || s.explained;
        out.counted = out.counted || s.counted;
        if (const auto ref = median(s.reference_seconds); ref && *ref > 0 && std::isfinite(fastest)) {
            r.machine_speed = fastest / *ref;
            r.slow_alu = ran_slow(ref, fastest);
            r.slow = r.slow_alu;
        }
        // A reference present here also took part in the first pass, so the fastest is finite and
        // the speed is at most 1. This one is reported but does not mark the size slow.
        if (const auto ref = placement_median(s, &placement_record::cache_reference); ref && *ref > 0) {
            r.cache_speed = fastest_cache / *ref;
        }
        if (const auto ref = placement_median(s, &placement_record::memory_reference); ref && *ref > 0) {
            r.memory_speed = fastest_memory / *ref;
            r.slow_memory = ran_slow(ref, fastest_memory, slow_memory_factor);
            // Adds to the mark the ALU reference may already have set, so either reference alone
            // is enough.
            r.slow = r.slow || r.slow_memory;
        }
        r.placements = s.placements;
        r.code_copies = s.code_copies;
        r.code_refused = s.code_refused;
        // One index runs over kernels and then variants. This also covers failed and unexplained
        // sizes, whose cells get their grid and times of 0.
        for (size_t k = 0; k < kernel_count + variant_count; ++k) {
            kernel_cell& c = k < kernel_count ? r.cells[k] : r.variants[k - kernel_count];
            c.walked = k < kernel_count ? r.g : variant_grid(k - kernel_count, r.g);
            const uint64_t elements = static_cast<uint64_t>(c.walked.rows) * static_cast<uint64_t>(c.walked.cols);
            const auto call_seconds = [elements](std::optional<double> ns) {
                // 2 ns per element over 1,000,000 elements gives 0.002 s.
                return ns.value_or(0) * static_cast<double>(elements) * 1e-9;
            };
            c.median_call_seconds = call_seconds(c.median_ns);
            c.min_call_seconds = call_seconds(c.min_ns);
            c.max_call_seconds = call_seconds(c.max_ns);
        }
        // Waits until r.slow is final. A cell without a median is not marked even on a slow size,
        // as it has no figure to doubt.
        for (kernel_cell& c : r.cells)
            c.noisy_or_slow = c.wide || (r.slow && c.median_ns);
        for (kernel_cell& c : r.variants)
            c.noisy_or_slow = c.wide || (r.slow && c.median_ns);
        size_t wide = 0;
        size_t placed = 0;
        size_t coded = 0;
        for (size_t k = 1; k < kernel_count; ++k) { // row_sums' own penalty is 1 by definition
            wide += r.cells[k].wide ? 1u : 0u;
            placed += r.cells[k].placement_dominates ? 1u : 0u;
            coded += r.cells[k].code_decides ? 1u : 0u;
        }
        // Penalties are summed one by one but a size is listed once: two wide kernels at one size
        // add 2 here and a single entry to wide_sizes.
        out.wide_penalties += wide;
        out.placement_penalties += placed;
        out.code_penalties += coded;
        if (coded != 0)
            out.code_sizes.push_back(grid_text(r.g));
        if (wide != 0)
            out.wide_sizes.push_back(grid_text(r.g));
        if (placed != 0)
            out.placement_sizes.push_back(grid_text(r.g));
        if (r.slow)
            out.slow_sizes.push_back(grid_text(r.g));
        out.retried_sizes += s.attempts > 1 ? 1 : 0;
        // Failed sizes and sizes with no rounds are left out, so the list holds only those that
        // were measured and still fell short.
        if (!s.reached && s.failure.empty() && !s.seconds.empty())
            out.unreached_sizes.push_back(grid_text(r.g));
        out.most_placements = std::max(out.most_placements, s.placements.size());
        // The row is moved from here, so whatever reads r has to come before this.
        out.rows.push_back(std::move(r));
    }
    out.partial = stopped_early;
    return out;
}
