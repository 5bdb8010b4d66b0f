// The machine survey's own measurements: the streaming read at each load width, and the latency
// ladder with the cache edges it finds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "machine/latency.hpp"
#include "machine/stream_read.hpp"
#include "machine/survey.hpp"

namespace {

// The flags /proc/cpuinfo lists for the first CPU, space-padded so that " avx2 " can be found.
std::string cpu_flags()
{
    std::ifstream in("/proc/cpuinfo");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("flags", 0) == 0)
            return line.substr(line.find(':') + 1) + " ";
    return "";
}

struct free_words {
    void operator()(uint32_t* p) const { std::free(p); }
};

} // namespace

// Each width the CPU has sums the same block to the same wrapping sum, known in closed form; a
// block of odd length checks that every word is read once, the last ones too.
TEST(StreamRead, EveryWidthSumsEveryWordOnce)
{
    const uint64_t count = 64 * 1001;
    std::unique_ptr<uint32_t, free_words> block(static_cast<uint32_t*>(std::aligned_alloc(64, count * 4)));
    ASSERT_TRUE(block);
    uint32_t want = 0;
    for (uint64_t i = 0; i < count; ++i) {
        block.get()[i] = static_cast<uint32_t>(i * 2654435761u); // each word its own value
        want += block.get()[i];
    }
    for (int w = 0; w <= static_cast<int>(widest_load_width()); ++w)
        EXPECT_EQ(stream_sum(block.get(), count, static_cast<load_width>(w)), want)
            << load_width_name(static_cast<load_width>(w));
}

// The widest width is the one the CPU lists, as /proc/cpuinfo shows it, and each width names its bytes.
TEST(StreamRead, TheWidestWidthIsTheOneTheCpuLists)
{
    const std::string flags = cpu_flags();
    ASSERT_FALSE(flags.empty());
    const load_width want = flags.find(" avx512f ") != std::string::npos ? load_width::avx512
                            : flags.find(" avx2 ") != std::string::npos  ? load_width::avx2
                                                                         : load_width::sse2;
    EXPECT_EQ(load_width_name(widest_load_width()), std::string(load_width_name(want)));
    const struct {
        load_width w;
        const char* name;
        unsigned bytes;
    } cases[] = {{load_width::scalar, "scalar", 8},
                 {load_width::sse2, "SSE2", 16},
                 {load_width::avx2, "AVX2", 32},
                 {load_width::avx512, "AVX-512", 64}};
    for (const auto& c : cases) {
        EXPECT_EQ(load_width_name(c.w), std::string(c.name));
        EXPECT_EQ(load_width_bytes(c.w), c.bytes) << c.name;
    }
}

// A read over a block gives a rate; a block too small for one step gives none.
TEST(StreamRead, AReadGivesARateAndAnEmptyBlockNone)
{
    EXPECT_GT(stream_read_bytes_per_second(1 << 20, 2, load_width::scalar), 0);
    EXPECT_GT(stream_read_bytes_per_second(1 << 20, 2), 0);
    EXPECT_EQ(stream_read_bytes_per_second(100, 2), 0);
}

// The limit is the best of the measurements, each already the best of its passes, in whatever
// order they came: not their median, which lies below the most the core read whenever the load
// of the machine changed between them.
TEST(StreamLimit, IsTheBestOfTheMeasurementsInAnyOrder)
{
    const struct {
        std::vector<double> samples;
        double want;
    } cases[] = {{{}, 0},
                 {{25e9}, 25e9},
                 {{20e9, 33e9}, 33e9},
                 {{33e9, 20e9}, 33e9},
                 {{20e9, 33e9, 21e9}, 33e9}};
    for (const auto& c : cases)
        EXPECT_EQ(stream_limit_of(c.samples), c.want) << c.samples.size() << " measurements";
}

// Measured again, the limit keeps an earlier measurement above the new one, and takes a new one
// above the earlier: 1e15 B/s is above and 1 B/s below any read a core makes.
TEST(StreamLimit, AMeasurementAgainKeepsTheBestOfAll)
{
    for (const double earlier : {1e15, 1.0}) {
        machine m;
        m.stream_block = 1 << 20;
        m.stream_width_bytes = load_width_bytes(widest_load_width());
        m.stream_seconds = 0;
        m.stream_samples = {earlier};
        m.stream_bps = earlier;
        measure_stream_again(m, 2);
        ASSERT_EQ(m.stream_samples.size(), 2u) << earlier;
        const double again = m.stream_samples[1];
        EXPECT_GT(again, 1.0);
        EXPECT_LT(again, 1e15);
        EXPECT_EQ(m.stream_bps, std::max(earlier, again)) << earlier;
    }
}

// The latency ladder's chase order: one cycle through every line, whatever the count.
TEST(LatencyLadder, TheOrderIsOneCycleThroughEveryLine)
{
    std::mt19937_64 random(7);
    for (const uint32_t n : {2u, 3u, 64u, 1000u, 4097u}) {
        const std::vector<uint32_t> next = cyclic_order(n, random);
        ASSERT_EQ(next.size(), n);
        std::vector<bool> seen(n, false);
        uint32_t at = 0;
        for (uint32_t step = 0; step < n; ++step) {
            ASSERT_LT(next[at], n);
            EXPECT_FALSE(seen[at]) << "line " << at << " visited twice, n = " << n;
            seen[at] = true;
            at = next[at];
        }
        EXPECT_EQ(at, 0u) << "the cycle does not close after n steps, n = " << n;
    }
}

// The working sets: from 4 KiB, `steps` per doubling, whole lines, up to the top at least.
TEST(LatencyLadder, WorkingSetsRunFromFourKibToTheTopByEqualRatios)
{
    for (const int steps : {1, 2, 4}) {
        const std::vector<uint64_t> sizes = ladder_sizes(uint64_t{128} << 20, steps);
        ASSERT_GT(sizes.size(), static_cast<size_t>(steps));
        EXPECT_EQ(sizes.front(), 4096u);
        EXPECT_EQ(sizes[static_cast<size_t>(steps)], 8192u) << steps;
        EXPECT_GE(sizes.back(), uint64_t{128} << 20);
        EXPECT_LT(sizes[sizes.size() - 2], uint64_t{128} << 20);
        for (size_t i = 1; i < sizes.size(); ++i) {
            EXPECT_GT(sizes[i], sizes[i - 1]);
            EXPECT_EQ(sizes[i] % 64, 0u);
        }
    }
}

namespace {

// A ladder's latencies for sizes at 4 per doubling, stepping from one plateau to the next at the
// edges given (each step spread over `ramp` points), with a small alternating wobble.
std::vector<double> synthetic_ladder(const std::vector<uint64_t>& sizes, const std::vector<uint64_t>& edges,
                                     const std::vector<double>& plateaus, int ramp)
{
    std::vector<double> ns;
    for (size_t i = 0; i < sizes.size(); ++i) {
        double y = std::log(plateaus[0]);
        for (size_t e = 0; e < edges.size(); ++e) {
            // Fraction of the step taken at this size: 0 below the edge's ramp, 1 past it.
            const double at = std::log2(static_cast<double>(sizes[i]) / static_cast<double>(edges[e])) * 4;
            const double f = ramp == 0 ? (at >= 0 ? 1.0 : 0.0) : std::clamp(0.5 + at / (2.0 * ramp), 0.0, 1.0);
            y += f * (std::log(plateaus[e + 1]) - std::log(plateaus[e]));
        }
        ns.push_back(std::exp(y) * (i % 2 == 0 ? 1.02 : 0.98));
    }
    return ns;
}

} // namespace

// The measured edges sit where the latency steps, within a quarter doubling either way; a level
// whose next plateau is no slower shows no step; a shared last level whose edge lies well below
// its reported size says so.
TEST(LatencyLadder, EdgesLieWhereTheLatencyStepsAndNowhereElse)
{
    const std::vector<cache_level> caches = {{1, "Data", 48 << 10, false}, {2, "Unified", 1 << 20, false},
                                             {3, "Unified", 32 << 20, true}};
    const std::vector<uint64_t> sizes = ladder_sizes(uint64_t{128} << 20, 4);
    const struct {
        const char* what;
        std::vector<uint64_t> steps_at;
        std::vector<double> plateaus;
        int ramp;
        std::vector<uint64_t> want; // 0: no step
        bool l3_well_below;
    } cases[] = {
        {"sharp steps at the reported sizes", {48 << 10, 1 << 20, 32 << 20}, {1.2, 4.5, 15, 150}, 0,
         {48 << 10, 1 << 20, 32 << 20}, false},
        {"a last level that ends at 12 MiB, gradually", {48 << 10, 1 << 20, 12 << 20}, {1.2, 4.5, 15, 150}, 3,
         {48 << 10, 1 << 20, 12 << 20}, true},
        {"an L3 no slower than the L2", {40 << 10, 1 << 20, 8 << 20}, {1.2, 5, 5, 120}, 0,
         {40 << 10, 0, 8 << 20}, true},
    };
    for (const auto& c : cases) {
        const std::vector<double> ns = synthetic_ladder(sizes, c.steps_at, c.plateaus, c.ramp);
        double memory = 0;
        const std::vector<cache_edge> edges = find_edges(sizes, ns, caches, &memory);
        ASSERT_EQ(edges.size(), 3u) << c.what;
        for (size_t e = 0; e < 3; ++e) {
            EXPECT_EQ(edges[e].name, caches[e].name()) << c.what;
            EXPECT_EQ(edges[e].reported, caches[e].bytes) << c.what;
            if (c.want[e] == 0) {
                EXPECT_EQ(edges[e].measured, 0u) << c.what << ": " << edges[e].name;
                continue;
            }
            const double ratio = static_cast<double>(edges[e].measured) / static_cast<double>(c.want[e]);
            EXPECT_GT(ratio, 0.84) << c.what << ": " << edges[e].name << " at " << edges[e].measured;
            EXPECT_LT(ratio, 1.19) << c.what << ": " << edges[e].name << " at " << edges[e].measured;
        }
        EXPECT_NEAR(edges[0].ns, c.plateaus[0], 0.05 * c.plateaus[0]) << c.what;
        EXPECT_NEAR(memory, c.plateaus[3], 0.05 * c.plateaus[3]) << c.what;
        EXPECT_EQ(edges[2].well_below, c.l3_well_below) << c.what;
        EXPECT_TRUE(edges[2].shared);
    }
}

// A working set fits the first level whose measured edge lies above it; a level with no step
// keeps its reported size; beyond the last, the memory, with the memory's latency.
TEST(LatencyLadder, AWorkingSetRunsFromTheLevelWhoseMeasuredEdgeHoldsIt)
{
    latency_ladder l;
    l.edges = {{"L1d", 48 << 10, 40 << 10, 1.2, false, false},
               {"L2", 1 << 20, 0, 4.5, false, false},
               {"L3", 32 << 20, 12 << 20, 15, true, true}};
    l.memory_ns = 150;
    const struct {
        uint64_t bytes;
        const char* level;
        double ns;
    } cases[] = {{16 << 10, "L1d", 1.2}, {44 << 10, "L2", 4.5}, {1000 << 10, "L2", 4.5},
                 {2 << 20, "L3", 15},   {16 << 20, "memory", 150}, {64 << 20, "memory", 150}};
    for (const auto& c : cases) {
        EXPECT_EQ(measured_fit_level(c.bytes, l.edges), c.level) << c.bytes;
        EXPECT_EQ(measured_level_ns(c.bytes, l), c.ns) << c.bytes;
    }
    EXPECT_FALSE(measured_level_ns(1024, latency_ladder{}));
}

// A chase in memory is far slower than one in the L1: the loads depend on each other.
TEST(LatencyLadder, AChaseBeyondTheCachesTakesLongerPerLoad)
{
    std::mt19937_64 random(11);
    double small = 1e9, large = 1e9;
    for (int i = 0; i < 3; ++i) {
        small = std::min(small, chase_ns(8 << 10, 1 << 16, false, random).value_or(1e9));
        large = std::min(large, chase_ns(256 << 20, 1 << 14, false, random).value_or(1e9));
    }
    ASSERT_LT(small, 1e9);
    ASSERT_LT(large, 1e9);
    EXPECT_GT(large, 5 * small) << small << " ns in 8 KiB, " << large << " ns in 256 MiB";
    EXPECT_FALSE(chase_ns(64, 100, false, random)); // one line is no chase
}

// The tests' short machine survey: only a whole number of MiB from 1 to 512 is taken.
TEST(Survey, TheBlockForTestsIsTakenOnlyWhole)
{
    const struct {
        const char* value;
        uint64_t bytes;
    } cases[] = {{"1", uint64_t{1} << 20}, {"4", uint64_t{4} << 20}, {"512", uint64_t{512} << 20},
                 {"", 0},  {"0", 0},  {"513", 0},  {"4M", 0},  {"4.5", 0},  {"-4", 0},  {" 4", 0},  {"+4", 0}};
    for (const auto& c : cases) {
        setenv("GRIDTALLY_SURVEY_MIB", c.value, 1);
        EXPECT_EQ(survey_top_asked(), c.bytes) << "\"" << c.value << "\"";
    }
    unsetenv("GRIDTALLY_SURVEY_MIB");
    EXPECT_EQ(survey_top_asked(), 0u);
}
