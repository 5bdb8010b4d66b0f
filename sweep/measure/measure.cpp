#include "measure/measure.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <ctime>

#include "base/statistics.hpp"
#include "cpu_clock.hpp"
#include "measure/variants.hpp"
#include "sequential_sums.hpp"

volatile std::sig_atomic_t interrupted = 0;

double timed_stretch(const stretch_ops& ops, kernel_fn kernel, matrix_t mat, vector_t vec, int64_t calls,
                     const stretch_counting* counting)
{
    ops.fill(vec);
    benchmark::ClobberMemory();
    if (counting != nullptr)
        counting->start(counting->ctx);
    const double begin = ops.now();
    for (int64_t c = 0; c < calls; ++c)
        kernel(mat, vec);
    const double end = ops.now();
    if (counting != nullptr)
        counting->stop(counting->ctx);
    benchmark::DoNotOptimize(vec.data);
    benchmark::ClobberMemory();
    return end - begin;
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

// The matrix and the three result vectors of one size.
struct workload {
    matrix_t mat{};
    std::array<vector_t, kernel_count> vecs{};
    size_t live_vecs = 0;
    bool live_mat = false;

    ~workload()
    {
        for (size_t k = 0; k < live_vecs; ++k)
            vector_free_data(&vecs[k]);
        if (live_mat)
            matrix_free_data(&mat);
    }

    bool set_up(grid g)
    {
        if (matrix_init(&mat, g.rows, g.cols) != 0)
            return false;
        live_mat = true;
        matrix_fill_sequential(mat);
        for (; live_vecs < kernel_count; ++live_vecs)
            if (vector_init(&vecs[live_vecs], kernel_table[live_vecs].by_column ? mat.cols : mat.rows) != 0)
                return false;
        return true;
    }
};

const stretch_ops real_ops{cpu_seconds, vector_fill_sequential};

// One walk of a round: a kernel on a matrix, timed into slot (the kernel's index, or
// kernel_count plus the variant's).
struct walk {
    kernel_fn fn;
    matrix_t mat;
    vector_t vec;
    size_t slot;
    int64_t calls = 1;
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

size_samples measure_size(grid g, const measure_settings& s)
{
    size_samples out;
    out.g = g;
    workload w;
    if (!w.set_up(g)) {
        out.failure = "cannot allocate a " + std::to_string(g.rows) + " x " + std::to_string(g.cols) +
                      " matrix and its result vectors";
        return out;
    }
    std::vector<walk> walks;
    for (size_t k = 0; k < kernel_count; ++k)
        walks.push_back({kernel_table[k].fn, w.mat, w.vecs[k], k});
    // The variants are walked by the very col_sums of the kernel table, only on other matrices.
    variant_workload variants;
    if (s.explain) {
        out.explained = true;
        variants.set_up(g, s.huge_pages_off);
        out.variant_missing = variants.missing;
        out.huge_share = variants.huge_share;
        for (size_t v = 0; v < variant_count; ++v)
            if (variants.ready[v])
                walks.push_back({kernel_table[col_sums_index].fn, variants.mats[v], variants.vecs[v], kernel_count + v});
        // Each column walk starts from the same cache state, its own matrix just read through:
        // otherwise col_sums, whose matrix the storage-order kernels keep warm, would start from
        // caches the variants' matrices never get, and the parts would measure that instead.
        // Beyond the last-level cache no matrix stays cached, and the reads would only cost time.
        for (walk& x : walks)
            x.streamed_first = x.fn == kernel_table[col_sums_index].fn && g.bytes() <= s.last_level_bytes;
    }
    out.counted = s.counters != nullptr;
    const bool counting = out.counted && s.counters->any_open();
    const stretch_counting hooks{start_counters, stop_counters, s.counters};
    // One untimed call per walk warms the caches and sizes its stretch. A variant of a col_sums
    // that already takes several stretches' time runs one call per stretch, and its warming call
    // would only lengthen the sweep: a matrix that large is read from memory whatever came before.
    double col_once = 0;
    for (walk& x : walks) {
        if (x.slot >= kernel_count && col_once >= 4 * s.min_stretch) {
            out.variant_calls[x.slot - kernel_count] = x.calls = 1;
            continue;
        }
        const double once = timed_stretch(real_ops, x.fn, x.mat, x.vec, 1);
        if (x.slot == col_sums_index)
            col_once = once;
        x.calls = once >= s.min_stretch ? 1 : static_cast<int64_t>(std::ceil(s.min_stretch / std::max(once, 1e-9)));
        if (x.slot < kernel_count)
            out.calls[x.slot] = x.calls;
        else
            out.variant_calls[x.slot - kernel_count] = x.calls;
    }
    const size_t n = walks.size();
    for (int r = 0; r < s.rounds && interrupted == 0; ++r) {
        std::array<double, kernel_count> round{};
        std::array<std::optional<double>, variant_count> variant_round{};
        std::vector<std::vector<std::optional<double>>> counted(counting ? walk_count : 0);
        const double ref = reference_seconds(cpu_seconds);
        bool whole = true;
        // Round r starts with walk r mod n, so each walk runs in every place of the order in turn.
        for (size_t step = 0; step < n && whole; ++step) {
            const walk& x = walks[(static_cast<size_t>(r) + step) % n];
            if (s.stretch_starts != nullptr)
                s.stretch_starts(g, x.slot, r);
            if (x.streamed_first)
                stream_through(x.mat);
            const double t = timed_stretch(real_ops, x.fn, x.mat, x.vec, x.calls, counting ? &hooks : nullptr);
            if (x.slot < kernel_count)
                round[x.slot] = t;
            else
                variant_round[x.slot - kernel_count] = t;
            if (counting)
                counted[x.slot] = s.counters->read();
            whole = interrupted == 0 || step + 1 == n;
        }
        if (!whole)
            break;
        out.seconds.push_back(round);
        out.reference_seconds.push_back(ref);
        if (s.explain)
            out.variant_seconds.push_back(variant_round);
        if (counting)
            out.counts.push_back(std::move(counted));
    }
    for (size_t k = 0; k < kernel_count && out.failure.empty(); ++k)
        out.failure = check_sums(kernel_table[k], g, w.vecs[k]);
    for (size_t v = 0; v < variant_count && out.failure.empty(); ++v)
        if (variants.ready[v])
            if (const std::string wrong = check_sums(kernel_table[col_sums_index], variant_grid(v, g), variants.vecs[v]);
                !wrong.empty())
                out.failure = std::string(variant_table[v].name) + " (" + variant_table[v].what + "): " + wrong;
    out.validated = out.failure.empty();
    return out;
}

} // namespace

double reference_seconds(double (*now)())
{
    const double begin = now();
    benchmark::DoNotOptimize(reference_work(reference_steps));
    return now() - begin;
}

std::string check_sums(const kernel_info& k, grid g, const vector_t& vec)
{
    for (int64_t i = 0; i < vec.len; ++i) {
        const int32_t want = k.by_column ? sequential_col_sum(g.rows, g.cols, i) : sequential_row_sum(g.cols, i);
        if (vec.data[i] != want)
            return std::string(k.name) + " on " + std::to_string(g.rows) + " x " + std::to_string(g.cols) +
                   ": element " + std::to_string(i) + " is " + std::to_string(vec.data[i]) + ", expected " +
                   std::to_string(want);
    }
    return "";
}

namespace {

// Whether a size was measured while the machine ran slow, judged against the fastest reference.
bool ran_slow(const size_samples& x, double fastest, double slow_factor)
{
    const std::optional<double> ref = median(x.reference_seconds);
    return ref && *ref > slow_factor * fastest;
}

// Measures best's size again while it ran slow and attempts are left, keeping the attempt made
// while the machine ran fastest; a retry cut short by Ctrl-C never replaces a whole attempt.
void retry_while_slow(size_samples* best, const measure_settings& s, double* fastest)
{
    while (best->failure.empty() && best->attempts <= s.retry && interrupted == 0 &&
           ran_slow(*best, *fastest, s.slow_factor)) {
        size_samples now = measure_size(best->g, s);
        now.attempts = best->attempts + 1;
        if (interrupted != 0) {
            best->attempts = now.attempts;
            return;
        }
        const std::optional<double> ref = median(now.reference_seconds);
        if (ref)
            *fastest = std::min(*fastest, *ref);
        const std::optional<double> kept = median(best->reference_seconds);
        if (!now.failure.empty() || (ref && (!kept || *ref < *kept)))
            *best = std::move(now);
        else
            best->attempts = now.attempts;
    }
}

} // namespace

std::vector<size_samples> measure_sweep(const std::vector<grid>& grids, const measure_settings& s,
                                        void (*progress)(size_t done, size_t total, const size_samples&))
{
    std::vector<size_samples> sweep;
    double fastest = INFINITY; // the reference's median at the fastest size so far
    for (size_t i = 0; i < grids.size() && interrupted == 0; ++i) {
        size_samples first = measure_size(grids[i], s);
        first.attempts = 1;
        if (first.seconds.empty() && first.failure.empty()) // stopped before one whole round: nothing to show
            break;
        if (const std::optional<double> ref = median(first.reference_seconds))
            fastest = std::min(fastest, *ref);
        retry_while_slow(&first, s, &fastest);
        sweep.push_back(std::move(first));
        if (progress != nullptr)
            progress(i + 1, grids.size(), sweep.back());
    }
    // The sizes measured before the machine showed its best speed are judged again against it.
    for (size_samples& x : sweep)
        retry_while_slow(&x, s, &fastest);
    return sweep;
}
