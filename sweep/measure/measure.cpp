#include "measure/measure.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <functional>
#include <memory>
#include <new>
#include <random>
#include <time.h>

#include "base/statistics.hpp"
#include "cpu_clock.hpp"
#include "measure/variants.hpp"
#include "sequential_sums.hpp"

stretch_time timed_stretch(const stretch_ops& ops, kernel_fn kernel, matrix_t mat, vector_t vec, int64_t calls,
                           const stretch_counting* counting)
{
    ops.fill(vec);
    benchmark::ClobberMemory();
    if (counting != nullptr)
        counting->start(counting->ctx);
    const double begin = ops.now();
    for (int64_t c = 0; c < calls; ++c)
        kernel(mat, vec);
    double end = ops.now();
    int64_t run = calls;
    while (end - begin < ops.at_least && run < (int64_t{1} << 40)) {
        const double missing = (ops.at_least - (end - begin)) / std::max(end - begin, 1e-12);
        const int64_t more = std::max<int64_t>(1, static_cast<int64_t>(std::ceil(static_cast<double>(run) * missing)));
        for (int64_t c = 0; c < more; ++c)
            kernel(mat, vec);
        run += more;
        end = ops.now();
    }
    if (counting != nullptr)
        counting->stop(counting->ctx);
    benchmark::DoNotOptimize(vec.data);
    benchmark::ClobberMemory();
    return {end - begin, run};
}

int64_t calls_for_stretch(double min_stretch, const std::function<double(int64_t)>& stretch)
{
    // A few fewer than 2^31 calls: ample for the shortest kernel call over any stretch allowed.
    constexpr int64_t most = int64_t{1} << 30;
    const double goal = stretch_headroom * min_stretch;
    int64_t calls = 1;
    double t = stretch(calls);
    while (t < goal && calls < most) {
        // Aim past the goal, as a stretch a tenth of it long or more says how far it lies; a
        // shorter one holds too much of the clock's own cost to say, so ten times the calls.
        const double grow = t >= 0.1 * goal ? 1.4 * goal / t : 10.0;
        calls = std::min(most, std::max(calls + 1, static_cast<int64_t>(std::ceil(static_cast<double>(calls) * grow))));
        t = stretch(calls);
    }
    if (calls == 1 && t >= 2 * goal)
        return calls; // one call is long enough, whatever it lost to an interruption
    // The stretch that reached the goal may have been lengthened by an interruption, and the
    // growth aims past it: the shortest of it and two more says what these calls take, and the
    // count is scaled to what reaches the goal at that pace.
    for (int again = 0; again < calibration_stretches - 1; ++again)
        t = std::min(t, stretch(calls));
    const double scaled = std::ceil(static_cast<double>(calls) * goal / std::max(t, 1e-12));
    return std::clamp(static_cast<int64_t>(std::min(scaled, static_cast<double>(most))), int64_t{1}, most);
}

namespace {

// Eight independent chains of adds and xors held in registers: no memory traffic, so its time
// depends on the core alone (its clock, time stolen by the host, a busy sibling thread competing
// for the same ALUs). The chains keep the core's ALUs busy, as the kernels' loops do; one
// dependent chain would run at its latency and hardly notice a sibling at all.
[[gnu::noinline]] uint64_t reference_work(uint64_t steps)
{
    uint64_t a = 1, b = 2, c = 3, d = 4, e = 5, f = 6, g = 7, h = 8;
    for (uint64_t i = 0; i < steps; ++i) {
        a += i;
        b ^= i;
        c += b;
        d ^= a;
        e += i;
        f ^= e;
        g += f;
        h ^= g;
        asm volatile("" : "+r"(a), "+r"(b), "+r"(c), "+r"(d), "+r"(e), "+r"(f), "+r"(g), "+r"(h));
    }
    return a ^ b ^ c ^ d ^ e ^ f ^ g ^ h;
}

constexpr uint64_t reference_steps = uint64_t{1} << 18; // about 0.4 ms


// One walk of a round: a kernel on a matrix, timed into slot (the kernel's index, or
// kernel_count plus the variant's).
struct walk {
    kernel_fn fn;
    matrix_t mat;
    vector_t vec;
    size_t slot;
    bool streamed_first = false;
};

// Untimed reads of a matrix in storage order, as many as it takes the last-level cache to hold
// the matrix as firmly as the kernels' own matrix, which the storage-order kernels read again and
// again each round: one read is not enough on a cache that keeps lines read only once loosely.
constexpr int stream_passes = 4;

[[gnu::noinline]] void stream_through(matrix_t mat)
{
    const int32_t* p = mat.data;
    const int64_t n = mat.rows * mat.cols;
    uint32_t sum = 0;
    for (int pass = 0; pass < stream_passes; ++pass) {
        for (int64_t i = 0; i < n; ++i)
            sum += static_cast<uint32_t>(p[i]);
        benchmark::DoNotOptimize(sum);
    }
}

void start_counters(const void* ctx)
{
    static_cast<const counter_set*>(ctx)->start();
}

void stop_counters(const void* ctx)
{
    static_cast<const counter_set*>(ctx)->stop();
}

// A block read one load per cache line, for the memory references: an eighth of the last cache
// level (beyond the L2), read once before it is timed, or twice the last level, beyond it. A
// block that cannot be had leaves its reference out.
struct reference_block {
    std::unique_ptr<uint32_t[]> words;
    size_t count = 0;

    explicit reference_block(uint64_t bytes)
        : words(new (std::nothrow) uint32_t[bytes / 4]), count(words ? bytes / 4 : 0)
    {
        std::fill_n(words.get(), count, 1u);
    }
};

[[gnu::noinline]] uint32_t read_lines(const uint32_t* p, size_t n)
{
    uint32_t sum = 0;
    for (size_t i = 0; i < n; i += cache_line_bytes / 4)
        sum += p[i];
    return sum;
}

double read_seconds(double (*now)(), const reference_block& b)
{
    const double begin = now();
    benchmark::DoNotOptimize(read_lines(b.words.get(), b.count));
    return now() - begin;
}

// What the sweep keeps of a size between its placements.
struct size_state {
    size_samples out;
    bool sized = false;
    std::array<double, walk_count> once{}; // one call's seconds of each walk, from the first placement
    std::array<int64_t, walk_count> calls{};
    int next_round = 0; // the round count over placements, which sets the walk order's rotation
    std::vector<uint64_t> taken_frames; // of its placements so far, sorted: the next one gets others
};

// Everything one placement gave: its record, its complete rounds and what its sums said.
struct placement_samples {
    placement_record record;
    std::vector<std::array<double, kernel_count>> seconds;
    std::vector<std::array<int64_t, kernel_count>> calls;
    std::vector<double> reference_seconds;
    std::vector<std::array<std::optional<double>, variant_count>> variant_seconds;
    std::vector<std::array<int64_t, variant_count>> variant_calls;
    std::vector<std::vector<std::vector<std::optional<double>>>> counts;
    std::string failure;
    std::array<std::string, variant_count> variant_missing;
    std::optional<double> variant_huge_share;
};

struct runner {
    const measure_settings& s;
    double (*now)();
    std::mt19937_64 random;
    std::optional<reference_block> cache_block;
    std::optional<reference_block> memory_block;
    // The placement measured last, while the next placement is of the same size in another pass
    // (a sweep of one size): kept mapped until the next one is filled, so that the next cannot be
    // given the same physical pages back. Nothing is kept between sizes, where a pass over the
    // other sizes lies between two placements of one size, nor for a retry, which measures the
    // machine again rather than the placement: peak memory stays one matrix there.
    std::unique_ptr<placement> kept;
    grid kept_grid{0, 0};
    int kept_pass = -1;
    // The kernels' code at several addresses: a size's placement n (from 0) runs copy n (modulo
    // their count), whichever passes its placements came in.
    std::shared_ptr<const code_copies> code;

    bool stopped() const { return s.stop != nullptr && *s.stop != 0; }

    double wall() const { return s.wall_seconds != nullptr ? s.wall_seconds() : 0; }

    layout next_layout()
    {
        return s.schedule.fixed_layout() ? layout{} : random_layout(random);
    }

    // The least of a few readings of each block: a reading can only be lengthened by what else
    // ran meanwhile, and the least is the one closest to what the caches and memory could give.
    void memory_references(placement_record* rec)
    {
        constexpr int readings = 3;
        if (cache_block && cache_block->count > 0) {
            benchmark::DoNotOptimize(read_lines(cache_block->words.get(), cache_block->count));
            double least = INFINITY;
            for (int i = 0; i < readings; ++i)
                least = std::min(least, read_seconds(now, *cache_block));
            rec->cache_reference = least;
        }
        if (memory_block && memory_block->count > 0) {
            double least = INFINITY;
            for (int i = 0; i < readings - 1; ++i)
                least = std::min(least, read_seconds(now, *memory_block));
            rec->memory_reference = least;
        }
    }

    // Sets up a fresh placement of the size, sizes its walks' stretches on the first one, and
    // runs `rounds` rounds on it: the steps below, in that order.
    placement_samples measure_placement(size_state& st, int pass, size_t copy, int rounds);

    std::unique_ptr<placement> place(size_state& st, placement_samples* out);
    std::vector<walk> set_up_walks(grid g, const placement& p, variant_workload* variants, placement_samples* out) const;
    void size_stretches(size_state* st, const std::vector<walk>& walks) const;
    bool run_round(const size_state& st, const std::vector<walk>& walks, int round_index, placement_samples* out) const;
};

// A fresh placement of the size, on frames none of its placements had where the kernel shows
// them, or nothing with out's failure set.
std::unique_ptr<placement> runner::place(size_state& st, placement_samples* out)
{
    const grid g = st.out.g;
    if (kept && (kept_grid.rows != g.rows || kept_grid.cols != g.cols || kept_pass == out->record.pass))
        kept.reset();
    const layout where = next_layout();
    std::string why;
    std::unique_ptr<placement> p = fresh_placement(g, where, &st.taken_frames, &why);
    if (!p && kept) { // no room beside the one before: fresh pages are a wish, not a need
        kept.reset();
        p = fresh_placement(g, where, &st.taken_frames, &why);
    }
    if (!p) {
        out->failure = why;
        return nullptr;
    }
    kept.reset(); // the new placement is filled: the one before it may go
    out->record.where = p->where;
    out->record.matrix_address = reinterpret_cast<uintptr_t>(p->mat.data);
    out->record.huge_share = p->huge_share;
    out->record.frames = p->frames;
    return p;
}

// The walks of a round: the three kernels on the placement, then with --explain col_sums on each
// variant matrix that could be had.
std::vector<walk> runner::set_up_walks(grid g, const placement& p, variant_workload* variants,
                                       placement_samples* out) const
{
    std::vector<walk> walks;
    // The placement's copy of the code, the same for every walk of its rounds.
    const size_t copy = out->record.code_copy % code->count();
    out->record.code_copy = copy;
    for (size_t k = 0; k < kernel_count; ++k) {
        walks.push_back({code->kernel(k, copy), p.mat, p.vecs[k], k});
        out->record.code_addresses[k] = reinterpret_cast<uintptr_t>(code->address(k, copy));
    }
    if (!s.explain)
        return walks;
    // The variants are walked by the very col_sums of the kernel table (its copy of this
    // placement), only on other matrices.
    variants->set_up(g, s.huge_pages_off);
    out->variant_missing = variants->missing;
    out->variant_huge_share = variants->huge_share;
    for (size_t v = 0; v < variant_count; ++v)
        if (variants->ready[v])
            walks.push_back({code->kernel(col_sums_index, copy), variants->mats[v], variants->vecs[v], kernel_count + v});
    // Each column walk starts from the same cache state, its own matrix just read through:
    // otherwise col_sums, whose matrix the storage-order kernels keep warm, would start from
    // caches the variants' matrices never get, and the parts would measure that instead.
    // Beyond the last-level cache no matrix stays cached, and the reads would only cost time.
    for (walk& x : walks)
        x.streamed_first = (x.slot == col_sums_index || x.slot >= kernel_count) && g.bytes() <= s.last_level_bytes;
    return walks;
}

// The stretch-sizing rule: on the size's first placement each walk's calls per stretch are
// found by timing stretches of more and more calls until one lasts min_stretch (which also warms
// the caches). A variant of a col_sums that already takes several stretches' time runs one call
// per stretch, and timing it would only lengthen the sweep: a matrix that large is read from
// memory whatever came before. Later placements keep the calls and warm only the walks whose one
// call is short.
void runner::size_stretches(size_state* st, const std::vector<walk>& walks) const
{
    const stretch_ops ops{now, vector_fill_sequential};
    const double long_call = 4 * s.min_stretch;
    for (const walk& x : walks) {
        // A walk that had no place on the first placement (a block that got no huge pages then)
        // is sized on the first it has: with no calls its stretch would leave its sums unwritten.
        if (!st->sized || st->calls[x.slot] == 0) {
            if (x.slot >= kernel_count && st->once[col_sums_index] >= long_call) {
                st->calls[x.slot] = 1;
                continue;
            }
            double per_call = INFINITY;
            st->calls[x.slot] = calls_for_stretch(s.min_stretch, [&](int64_t calls) {
                const double t = timed_stretch(ops, x.fn, x.mat, x.vec, calls).seconds;
                per_call = std::min(per_call, t / static_cast<double>(calls));
                return t;
            });
            st->once[x.slot] = per_call;
        } else if (st->once[x.slot] < long_call && st->once[x.slot] > 0) {
            timed_stretch(ops, x.fn, x.mat, x.vec, 1);
        }
    }
    if (!st->sized) {
        for (size_t k = 0; k < kernel_count; ++k)
            st->out.calls[k] = st->calls[k];
        st->sized = true;
    }
    for (size_t v = 0; v < variant_count; ++v)
        st->out.variant_calls[v] = st->calls[kernel_count + v];
}

// One round: the ALU reference, then every walk's timed stretch, starting with walk
// round_index mod n so that each walk runs in every place of the order in turn. False when the
// stop came before the round was whole; a whole round's figures go into out.
bool runner::run_round(const size_state& st, const std::vector<walk>& walks, int round_index,
                       placement_samples* out) const
{
    const grid g = st.out.g;
    const bool counting = s.counters != nullptr && s.counters->any_open();
    const stretch_counting hooks{start_counters, stop_counters, s.counters};
    const stretch_ops ops{now, vector_fill_sequential, s.min_stretch};
    std::array<double, kernel_count> round{};
    std::array<int64_t, kernel_count> round_calls{};
    std::array<std::optional<double>, variant_count> variant_round{};
    std::array<int64_t, variant_count> variant_calls{};
    std::vector<std::vector<std::optional<double>>> counted(counting ? walk_count : 0);
    if (s.observer != nullptr)
        s.observer->round_starts(g, round_index);
    const double ref = reference_seconds(now);
    const size_t n = walks.size();
    for (size_t step = 0; step < n; ++step) {
        const walk& x = walks[(static_cast<size_t>(round_index) + step) % n];
        if (s.observer != nullptr)
            s.observer->stretch_starts(g, x.slot, round_index);
        if (x.streamed_first)
            stream_through(x.mat);
        const stretch_time t = timed_stretch(ops, x.fn, x.mat, x.vec, st.calls[x.slot], counting ? &hooks : nullptr);
        if (x.slot < kernel_count) {
            round[x.slot] = t.seconds;
            round_calls[x.slot] = t.calls;
        } else {
            variant_round[x.slot - kernel_count] = t.seconds;
            variant_calls[x.slot - kernel_count] = t.calls;
        }
        if (counting)
            counted[x.slot] = s.counters->read();
        if (stopped() && step + 1 != n)
            return false;
    }
    out->seconds.push_back(round);
    out->calls.push_back(round_calls);
    out->reference_seconds.push_back(ref);
    if (s.explain) {
        out->variant_seconds.push_back(variant_round);
        out->variant_calls.push_back(variant_calls);
    }
    if (counting)
        out->counts.push_back(std::move(counted));
    return true;
}

// The first sum of the placement's walks that differs from its closed form, as out's failure.
void check_placement_sums(grid g, const placement& p, const variant_workload& variants, placement_samples* out)
{
    for (size_t k = 0; k < kernel_count && out->failure.empty(); ++k)
        if (const problem wrong = check_sums(kernel_table[k], g, p.vecs[k]))
            out->failure = *wrong;
    for (size_t v = 0; v < variant_count && out->failure.empty(); ++v)
        if (variants.ready[v])
            if (const problem wrong = check_sums(kernel_table[col_sums_index], variant_grid(v, g), variants.vecs[v]))
                out->failure = std::string(variant_table[v].name) + " (" + variant_table[v].what + "): " + *wrong;
}

placement_samples runner::measure_placement(size_state& st, int pass, size_t copy, int rounds)
{
    const grid g = st.out.g;
    placement_samples out;
    out.record.pass = pass;
    out.record.code_copy = copy;
    std::unique_ptr<placement> p = place(st, &out);
    if (!p)
        return out;
    if (s.observer != nullptr)
        s.observer->placement_set_up(g);
    variant_workload variants;
    const std::vector<walk> walks = set_up_walks(g, *p, &variants, &out);
    size_stretches(&st, walks);
    memory_references(&out.record);
    out.record.at = wall();
    for (int r = 0; r < rounds && !stopped(); ++r)
        if (!run_round(st, walks, st.next_round + r, &out))
            break;
    out.record.rounds = out.seconds.size();
    out.record.reference = median(out.reference_seconds);
    check_placement_sums(g, *p, variants, &out);
    kept = std::move(p);
    kept_grid = g;
    kept_pass = pass;
    return out;
}

} // namespace

double reference_seconds(double (*now)())
{
    const double begin = now();
    benchmark::DoNotOptimize(reference_work(reference_steps));
    return now() - begin;
}

problem check_sums(const kernel_info& k, grid g, const vector_t& vec)
{
    for (int64_t i = 0; i < vec.len; ++i) {
        const int32_t want = k.by_column ? sequential_col_sum(g.rows, g.cols, i) : sequential_row_sum(g.cols, i);
        if (vec.data[i] != want)
            return std::string(k.name) + " on " + grid_text(g) + ": element " + std::to_string(i) + " is " +
                   std::to_string(vec.data[i]) + ", expected " + std::to_string(want);
    }
    return std::nullopt;
}


round_ratios penalty_ratios(const size_samples& s, size_t k)
{
    round_ratios out;
    for (size_t r = 0; r < s.seconds.size(); ++r) {
        // Both kernels read the same elements, so the ratio of times per call is the ratio per element.
        const double base = s.seconds[r][row_sums_index] / static_cast<double>(s.calls_in(r, row_sums_index));
        if (base > 0) {
            out.ratios.push_back(s.seconds[r][k] / static_cast<double>(s.calls_in(r, k)) / base);
            out.placement.push_back(r < s.round_placement.size() ? s.round_placement[r] : 0);
        }
    }
    return out;
}

namespace {

// Whether one penalty is measured to precision: Student's t over enough placements lies within
// +-precision, or placement decides it. Only t over enough placements says how far a re-run may
// land; the rounds' interval on fewer says how well these placements were measured, which is not
// the question.
bool penalty_reached(const round_ratios& r, std::optional<double> penalty, const ruled_interval& ruled,
                     double precision)
{
    if (!ruled.ci || ruled.kind != interval_kind::groups)
        return false;
    return !penalty_is_wide(penalty, ruled.ci, precision) ||
           placement_dominates(r.ratios, r.placement, penalty, precision);
}

} // namespace

bool penalties_reached(const size_samples& s, double precision)
{
    if (!s.failure.empty() || s.seconds.empty())
        return true; // nothing more to learn here
    for (size_t k = 0; k < kernel_count; ++k) {
        if (k == row_sums_index)
            continue;
        const round_ratios r = penalty_ratios(s, k);
        if (!penalty_reached(r, median(r.ratios), centre_interval(r.ratios, r.placement, true), precision))
            return false;
    }
    return true;
}

double placement_worth(const size_samples& s, double precision, int max_placements, int per_placement)
{
    if (!s.failure.empty() || s.seconds.empty())
        return 0;
    const size_t most = static_cast<size_t>(std::max(0, max_placements));
    double worth = 0;
    for (size_t k = 0; k < kernel_count; ++k) {
        if (k == row_sums_index)
            continue;
        const round_ratios r = penalty_ratios(s, k);
        const std::optional<double> penalty = median(r.ratios);
        const ruled_interval ruled = centre_interval(r.ratios, r.placement, true);
        if (penalty_reached(r, penalty, ruled, precision))
            continue; // nothing more to bring
        const groups_needed need = groups_to_settle(r.ratios, r.placement, penalty, precision, most,
                                                    static_cast<size_t>(std::max(0, per_placement)));
        size_t n = need.for_interval;
        if (need.for_dominance != 0 && (n == 0 || need.for_dominance < n))
            n = need.for_dominance;
        worth += n > ruled.groups ? 1.0 / static_cast<double>(n - ruled.groups) : unforeseen_worth;
    }
    return worth;
}

namespace {

void sleep_for(double seconds)
{
    timespec t{};
    t.tv_sec = static_cast<time_t>(seconds);
    t.tv_nsec = static_cast<long>((seconds - static_cast<double>(t.tv_sec)) * 1e9);
    nanosleep(&t, nullptr);
}

// Measures the placement again while it ran slow and attempts are left, keeping the attempt
// made while the machine ran fastest; a retry cut short by the stop never replaces a whole one.
void retry_while_slow(runner& run, size_state& st, size_t size, bool again, placement_samples* best, int rounds,
                      double* fastest)
{
    while (best->failure.empty() && best->record.attempts <= run.s.retry && !run.stopped() &&
           ran_slow(best->record.reference, *fastest)) {
        if (run.s.observer != nullptr)
            run.s.observer->placement_starts(size, best->record.pass, best->record.attempts + 1, again, rounds);
        placement_samples now = run.measure_placement(st, best->record.pass, best->record.code_copy, rounds);
        now.record.attempts = best->record.attempts + 1;
        if (run.stopped() && now.seconds.size() < static_cast<size_t>(rounds)) {
            best->record.attempts = now.record.attempts;
            return;
        }
        if (now.record.reference)
            *fastest = std::min(*fastest, *now.record.reference);
        const std::optional<double> kept = best->record.reference;
        if (!now.failure.empty() || (now.record.reference && (!kept || *now.record.reference < *kept)))
            *best = std::move(now);
        else
            best->record.attempts = now.record.attempts;
    }
}

// The size's samples from its placements, in the order they were measured.
void gather(size_state& st, const std::vector<placement_samples>& placements, bool explain)
{
    size_samples& out = st.out;
    out.seconds.clear();
    out.round_calls.clear();
    out.variant_round_calls.clear();
    out.reference_seconds.clear();
    out.round_placement.clear();
    out.placements.clear();
    out.variant_seconds.clear();
    out.counts.clear();
    out.attempts = 0;
    for (const placement_samples& p : placements) {
        if (out.failure.empty() && !p.failure.empty())
            out.failure = p.failure;
        out.attempts = std::max(out.attempts, p.record.attempts);
        if (p.seconds.empty())
            continue;
        const size_t index = out.placements.size();
        out.placements.push_back(p.record);
        for (size_t r = 0; r < p.seconds.size(); ++r) {
            out.seconds.push_back(p.seconds[r]);
            out.round_calls.push_back(p.calls[r]);
            out.reference_seconds.push_back(p.reference_seconds[r]);
            out.round_placement.push_back(index);
        }
        out.variant_seconds.insert(out.variant_seconds.end(), p.variant_seconds.begin(), p.variant_seconds.end());
        out.variant_round_calls.insert(out.variant_round_calls.end(), p.variant_calls.begin(), p.variant_calls.end());
        for (const auto& c : p.counts)
            out.counts.push_back(c);
    }
    if (explain && !placements.empty()) {
        out.explained = true;
        out.variant_missing = placements.front().variant_missing;
        out.huge_share = placements.front().variant_huge_share;
    }
    out.validated = out.failure.empty() && !out.seconds.empty();
}

} // namespace

bool ran_slow(std::optional<double> reference, double fastest, double factor)
{
    return reference && *reference > factor * fastest;
}

std::vector<size_samples> measure_sweep(const std::vector<grid>& grids, const measure_settings& s)
{
    // Each placement of a size runs the kernels from the next copy of their code.
    auto code = std::make_shared<code_copies>();
    code->set_up();
    runner run{s, s.now != nullptr ? s.now : cpu_seconds, std::mt19937_64(s.seed != 0 ? s.seed : std::random_device{}()),
               std::nullopt, std::nullopt, nullptr, {0, 0}, -1, code};
    if (s.last_level_bytes > 0) {
        // The memory's block is sixteen times the cache's, also where a test makes it small.
        const uint64_t memory_bytes =
            s.reference_top != 0 ? std::min(s.reference_top, s.last_level_bytes * 2) : s.last_level_bytes * 2;
        run.cache_block.emplace(memory_bytes / 16);
        run.memory_block.emplace(memory_bytes);
    }
    const sweep_schedule& plan = s.schedule;
    const int passes = plan.passes();
    std::vector<size_state> sizes(grids.size());
    std::vector<std::vector<placement_samples>> placed(grids.size());
    std::vector<double> started(grids.size(), -INFINITY); // wall seconds at each size's last placement
    for (size_t i = 0; i < grids.size(); ++i) {
        sizes[i].out.g = grids[i];
        sizes[i].out.counted = s.counters != nullptr;
        sizes[i].out.code_copies = code->count();
        sizes[i].out.code_refused = code->refused();
    }
    double budget = s.budget;
    const auto budget_spent = [&] { return budget > 0 && run.wall() >= budget; };
    double fastest = INFINITY; // the fastest placement's reference median so far
    // What each size's last placement took, retries included: the price of its next one.
    std::vector<double> cost(grids.size(), 0);
    const auto clock = [&] { return s.wall_seconds != nullptr ? run.wall() : run.now(); };
    // One placement of size i as the size's placement number `pass`; false once the sweep stopped
    // before it had a whole round.
    const auto measure_one = [&](size_t i, int pass) {
        size_state& st = sizes[i];
        const int rounds = plan.rounds_in_pass(pass);
        // Placements of one size lie min_span apart, so that they sample the machine's drift.
        while (s.min_span > 0 && !run.stopped() && run.wall() < started[i] + s.min_span)
            (s.pause != nullptr ? s.pause : sleep_for)(std::min(0.05, started[i] + s.min_span - run.wall()));
        if (run.stopped())
            return false;
        started[i] = run.wall();
        if (s.observer != nullptr)
            s.observer->placement_starts(i, pass, 1, false, rounds);
        const double began = clock();
        placement_samples p = run.measure_placement(st, pass, placed[i].size(), rounds);
        if (p.seconds.empty() && p.failure.empty()) // stopped before one whole round
            return false;
        if (p.record.reference)
            fastest = std::min(fastest, *p.record.reference);
        retry_while_slow(run, st, i, false, &p, rounds, &fastest);
        cost[i] = clock() - began;
        st.next_round += static_cast<int>(p.seconds.size());
        if (!p.failure.empty())
            st.out.failure = p.failure;
        placed[i].push_back(std::move(p));
        gather(st, placed[i], s.explain);
        if (s.observer != nullptr)
            s.observer->placement_done(i, grids.size(), pass, false, st.out);
        return true;
    };
    const auto open = [&](size_t i) { return sizes[i].out.failure.empty() && !plan.done(sizes[i].out); };
    // The fixed passes: every size, in the schedule's order.
    for (int pass = 0; pass < plan.fixed_passes() && !run.stopped(); ++pass) {
        if (s.budget_used != nullptr)
            *s.budget_used = budget;
        for (const size_t i : plan.order(grids.size()))
            if (run.stopped() || (open(i) && !measure_one(i, pass)))
                break;
    }
    // The further placements, one at a time, each to the size not done where one more is worth
    // most per second (the schedule's worth over what the size's last placement took), among
    // those whose span since their last placement is over if any is, and whose last placement
    // says this one would end within the budget; as the size's next pass, so that a size's
    // placements keep their order and their code copies.
    std::vector<std::optional<double>> worth(grids.size()); // kept until the size's next placement
    bool further = passes > plan.fixed_passes() && !run.stopped();
    if (further && std::none_of(sizes.begin(), sizes.end(), [&](const size_state& st) {
            return st.out.failure.empty() && !plan.done(st.out);
        }))
        further = false; // every size done: no further placement, no budget
    if (further) {
        if (budget <= 0 && s.budget_factor > 0)
            budget = std::max(s.budget_floor, s.budget_factor * run.wall());
        if (s.budget_used != nullptr)
            *s.budget_used = budget;
    }
    while (further && !run.stopped() && !budget_spent()) {
        const double at = run.wall();
        std::optional<size_t> best;
        double best_rate = -1;
        bool best_ready = false;
        for (size_t i = 0; i < grids.size(); ++i) {
            if (!open(i) || (budget > 0 && at + cost[i] > budget))
                continue;
            if (!worth[i])
                worth[i] = plan.worth(sizes[i].out);
            const double rate = *worth[i] / std::max(cost[i], 1e-9);
            const bool ready = at >= started[i] + s.min_span;
            if ((ready && !best_ready) || (ready == best_ready && rate > best_rate)) {
                best = i;
                best_rate = rate;
                best_ready = ready;
            }
        }
        if (!best)
            break; // every size done, or none whose next placement the budget holds
        worth[*best].reset();
        if (!measure_one(*best, static_cast<int>(placed[*best].size())))
            break;
    }
    int last_pass = 0; // the last pass any size had
    for (const auto& p : placed)
        last_pass = std::max(last_pass, static_cast<int>(p.size()) - 1);
    // The placements measured before the machine showed its best speed are judged again against
    // it, the sizes smallest first.
    for (size_t i = 0; i < grids.size(); ++i) {
        bool again = false;
        for (placement_samples& p : placed[i]) {
            if (run.stopped() || !ran_slow(p.record.reference, fastest) || p.record.attempts > s.retry)
                continue;
            retry_while_slow(run, sizes[i], i, true, &p, static_cast<int>(p.seconds.size()), &fastest);
            again = true;
        }
        if (again) {
            gather(sizes[i], placed[i], s.explain);
            if (s.observer != nullptr)
                s.observer->placement_done(i, grids.size(), last_pass, true, sizes[i].out);
        }
    }
    // The sizes that had a placement, smallest first, whatever order the passes visited them in:
    // after a stop in the first pass, those it reached.
    std::vector<size_samples> sweep;
    for (size_t i = 0; i < grids.size(); ++i) {
        if (placed[i].empty())
            continue;
        size_samples& out = sizes[i].out;
        out.reached = penalties_reached(out, plan.precision());
        if (!out.reached)
            out.limit = static_cast<int>(out.placements.size()) >= plan.max_placements() ? "placements"
                        : run.stopped()                                                ? "stopped"
                                                                                       : "budget";
        sweep.push_back(std::move(out));
    }
    return sweep;
}
