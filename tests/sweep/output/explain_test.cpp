// --explain and --counters: the huge-page block and its backing, the data TLBs from cpuid, the
// parts of the column walk, the variant matrices' sums, the counters' plumbing and refusals, and
// the whole sweep run with them through the real executable.
#include <gtest/gtest.h>
#include <linux/perf_event.h>
#include <sys/mman.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "machine/counters.hpp"
#include "machine/huge_pages.hpp"
#include "machine/tlb.hpp"
#include "measure/measure.hpp"
#include "measure/variants.hpp"
#include "output/explain_writers.hpp"
#include "output/gnuplot.hpp"
#include "output/plot.hpp"
#include "output/plot_sweep.hpp"
#include "output/plot_explain.hpp"
#include "output/writers.hpp"
#include "results/explain.hpp"
#include "results/rows.hpp"
#include "run_program.hpp"
#include "sequential_sums.hpp"
#include "sweep_files.hpp"
#include "sweep_run.hpp"
#include "temp_dir.hpp"
#include "text_pattern.hpp"

namespace {

namespace fs = std::filesystem;

size_t open_descriptors()
{
    size_t n = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

// ---------------------------------------------------------------- huge pages

TEST(HugePages, ModeIsTheBracketedWord)
{
    struct c {
        const char* line;
        thp_mode mode;
    };
    for (const c& k : {c{"always [madvise] never", thp_mode::madvise}, c{"[always] madvise never", thp_mode::always},
                       c{"always madvise [never]", thp_mode::never}, c{"", thp_mode::unknown},
                       c{"always madvise never", thp_mode::unknown}, c{"[sometimes] never", thp_mode::unknown}})
        EXPECT_EQ(parse_thp_mode(k.line), k.mode) << k.line;
    EXPECT_FALSE(huge_pages_refusal(thp_mode::madvise).has_value());
    EXPECT_FALSE(huge_pages_refusal(thp_mode::always).has_value());
    EXPECT_NE(huge_pages_refusal(thp_mode::never, "/x/enabled").value_or("").find("'never' in /x/enabled"),
              std::string::npos);
    EXPECT_NE(huge_pages_refusal(thp_mode::unknown, "/x/enabled").value_or("").find("/x/enabled"), std::string::npos);
    EXPECT_EQ(read_thp_mode("/nonexistent/enabled"), thp_mode::unknown);
}

// Two mappings beside the one asked about, so that only overlapping ones may count.
const char* const smaps_text = "00400000-00600000 r-xp 00000000 08:01 123 /bin/x\n"
                               "Size:               2048 kB\n"
                               "AnonHugePages:      2048 kB\n"
                               "7f0000000000-7f0000400000 rw-p 00000000 00:00 0 \n"
                               "Size:               4096 kB\n"
                               "Rss:                4096 kB\n"
                               "AnonHugePages:      2048 kB\n"
                               "THPeligible:    1\n"
                               "VmFlags: rd wr mr mw me ac sd hg\n"
                               "7f0000400000-7f0000800000 rw-p 00000000 00:00 0 \n"
                               "AnonHugePages:      4096 kB\n"
                               "7f0000a00000-7f0000c00000 rw-p 00000000 00:00 0 \n"
                               "AnonHugePages:      2048 kB\n";

TEST(HugePages, BackingOfARangeSumsTheMappingsOverlappingIt)
{
    struct c {
        uintptr_t begin;
        size_t bytes;
        std::optional<uint64_t> huge;
    };
    for (const c& k : {c{0x7f0000000000, 0x400000, uint64_t{2048} << 10},        // exactly the first
                       c{0x7f0000000000, 0x800000, uint64_t{6144} << 10},        // both adjacent ones
                       c{0x7f0000300000, 0x200000, uint64_t{6144} << 10},        // straddles the two
                       c{0x7f0000800000, 0x200000, std::nullopt},                // the gap between
                       c{0x7f0000a00000, 0x1000, uint64_t{2048} << 10}}) {       // one page inside
        EXPECT_EQ(huge_bytes_in(smaps_text, k.begin, k.bytes), k.huge) << std::hex << k.begin;
    }
    EXPECT_EQ(huge_bytes_in("", 0x1000, 0x1000), std::nullopt);
    // Read no further than the first mapping beyond the range: the kernel makes each one it lists
    // by walking that mapping's pages.
    std::istringstream lines(smaps_text);
    EXPECT_EQ(huge_bytes_in(lines, 0x7f0000000000, 0x400000), uint64_t{2048} << 10);
    const std::string rest{std::istreambuf_iterator<char>(lines), std::istreambuf_iterator<char>()};
    EXPECT_EQ(rest.rfind("AnonHugePages:      4096 kB\n", 0), 0u) << rest;
}

// The block the pages variant runs on: 2 MiB aligned, whole 2 MiB pages, backed on a machine
// whose transparent huge pages are in madvise or always mode, and unmapped when it goes.
TEST(HugePages, BlockIsAlignedAdvisedBackedAndUnmapped)
{
    uintptr_t base = 0;
    size_t bytes = 0;
    {
        huge_block b;
        ASSERT_EQ(map_huge_block(3 << 20, &b), std::nullopt);
        base = reinterpret_cast<uintptr_t>(b.base);
        bytes = b.bytes;
        EXPECT_EQ(base % huge_page_bytes, 0u);
        EXPECT_EQ(bytes, size_t{4} << 20);
        const thp_mode mode = read_thp_mode();
        // The mapping is listed before anything is written.
        const std::optional<double> before = huge_share(b);
        ASSERT_TRUE(before.has_value());
        EXPECT_EQ(*before, 0);
        matrix_fill_sequential(matrix_t{1, static_cast<int64_t>(bytes / 4), static_cast<int32_t*>(b.base)});
        const std::optional<double> share = huge_share(b);
        ASSERT_TRUE(share.has_value());
        if (mode != thp_mode::madvise && mode != thp_mode::always)
            GTEST_SKIP() << "transparent huge pages are '" << thp_mode_name(mode) << "' here: the block cannot be backed";
        EXPECT_GE(*share, 0.5) << "transparent huge pages '" << thp_mode_name(mode)
                               << "', yet the block got few 2 MiB pages";
        huge_block moved = std::move(b);
        EXPECT_EQ(b.base, nullptr);
        EXPECT_EQ(moved.bytes, bytes);
    }
    // Gone once the block is: smaps no longer lists the range.
    EXPECT_EQ(huge_bytes_in(slurp("/proc/self/smaps"), base, bytes), std::nullopt);
}

TEST(HugePages, RefusesAnImpossibleSize)
{
    huge_block b;
    EXPECT_TRUE(map_huge_block(0, &b).has_value());
    EXPECT_NE(map_huge_block(SIZE_MAX - 10, &b).value_or("").find("cannot map"), std::string::npos);
    EXPECT_EQ(b.base, nullptr);
}

// ---------------------------------------------------------------- data TLBs

TEST(Tlb, AmdLeavesGiveTheFirstAndSecondLevelEntries)
{
    // This project's build machine (AMD EPYC, family 0x19): 64 and 2048 entries for 4 KiB pages.
    const dtlb_entries d = decode_amd_dtlb(0xff40ff40, 0x68004200);
    EXPECT_EQ(d.l1, 64u);
    EXPECT_EQ(d.l2, 2048u);
    // Associativity 0 in leaf 0x80000006 means there is no such TLB, whatever the count reads.
    EXPECT_FALSE(decode_amd_dtlb(0xff40ff40, 0x08004200).l2.has_value());
    EXPECT_FALSE(decode_amd_dtlb(0, 0).l1.has_value());
}

TEST(Tlb, IntelLeaf2DescriptorsNameTheDataTlbs)
{
    struct c {
        cpuid_regs regs;
        std::optional<uint32_t> l1;
        std::optional<uint32_t> l2;
    };
    for (const c& k : {
             c{{0x00000301, 0x000000ca, 0, 0}, 64, 512},          // AL = 1, then 0x03; 0xca in EBX
             c{{0x005a0301, 0, 0, 0x0000c100}, 64, 1024},         // TLB0 of 32 and a TLB of 64: the larger
             c{{0x00000001, 0, 0, 0x800000ca}, std::nullopt, std::nullopt}, // bit 31 set: no descriptors
             c{{0x00000003, 0, 0, 0}, std::nullopt, std::nullopt},          // 0x03 in AL is the count
             c{{0x00ff0001, 0, 0, 0}, std::nullopt, std::nullopt},          // 0xff: see leaf 0x18
         }) {
        const dtlb_entries d = decode_intel_leaf2(k.regs);
        EXPECT_EQ(d.l1, k.l1) << std::hex << k.regs.eax;
        EXPECT_EQ(d.l2, k.l2) << std::hex << k.regs.eax;
    }
}

TEST(Tlb, IntelLeaf18CountsWaysTimesSetsOfTheDataTlbsWith4KiBPages)
{
    const std::vector<cpuid_regs> subleaves = {
        {3, 0, 0, 0},                              // subleaf 0: the last subleaf, no TLB here
        {0, 1 | (4u << 16), 16, 4 | (1u << 5)},    // load-only, level 1, 4 KiB: 4 ways x 16 sets
        {0, 2 | (4u << 16), 8, 1 | (1u << 5)},     // data, level 1, 2 MiB only: not counted
        {0, 1 | (8u << 16), 256, 3 | (2u << 5)},   // unified, level 2: 8 x 256
        {0, 1 | (8u << 16), 512, 2 | (1u << 5)},   // instruction TLB: not counted
    };
    const dtlb_entries d = decode_intel_leaf18(subleaves);
    EXPECT_EQ(d.l1, 64u);
    EXPECT_EQ(d.l2, 2048u);
    EXPECT_FALSE(decode_intel_leaf18({}).l1.has_value());
}

TEST(Tlb, ColumnWalkPagesAndWhereATlbStopsCoveringThem)
{
    struct pages {
        grid g;
        uint64_t n;
    };
    for (const pages& k : {pages{{16, 16}, 1}, pages{{256, 256}, 64}, pages{{257, 257}, 65}, pages{{512, 512}, 256},
                           pages{{1024, 1024}, 1024}, pages{{2048, 2048}, 2048}, pages{{3, 100000}, 3},
                           pages{{100000, 3}, 293}})
        EXPECT_EQ(column_walk_pages(k.g), k.n) << k.g.rows << " x " << k.g.cols;
    struct beyond {
        sweep_shape shape;
        uint64_t entries;
        std::optional<grid> first;
    };
    const uint64_t big = uint64_t{1} << 40;
    for (const beyond& k : {beyond{{}, 64, grid{257, 257}}, beyond{{}, 2048, grid{2049, 2049}},
                            beyond{{sweep_shape::kind::fixed_rows, 32}, 64, std::nullopt},
                            beyond{{sweep_shape::kind::fixed_rows, 100}, 64, grid{100, 656}},
                            beyond{{sweep_shape::kind::fixed_cols, 1024}, 64, grid{65, 1024}}}) {
        const std::optional<grid> g = first_grid_beyond(k.shape, k.entries, big);
        ASSERT_EQ(g.has_value(), k.first.has_value()) << k.entries;
        if (g) {
            EXPECT_EQ(g->rows, k.first->rows);
            EXPECT_EQ(g->cols, k.first->cols);
        }
    }
    EXPECT_FALSE(first_grid_beyond({}, 2048, uint64_t{16} << 20).has_value()); // beyond the sweep's end
    const std::vector<tlb_mark> marks = make_tlb_marks({64, 2048}, {}, uint64_t{256} << 20);
    ASSERT_EQ(marks.size(), 2u);
    EXPECT_EQ(marks[0].reach_bytes, uint64_t{256} << 10);
    EXPECT_EQ(marks[1].reach_bytes, uint64_t{8} << 20);
    EXPECT_EQ(marks[1].beyond->rows, 2049);
    EXPECT_TRUE(make_tlb_marks({}, {}, big).empty());
}

// ---------------------------------------------------------------- the parts

TEST(Explain, PartsAreMediansOfEachRoundsOwnDifferences)
{
    struct c {
        const char* what;
        std::vector<round_ns> rounds;
        std::optional<double> storage, pages, sets, lines;
        bool intervals;
    };
    const std::vector<round_ns> seven(7, round_ns{0.5, 8, 5, 6});
    // Rounds where the machine drifts: col and the variants move together, so the paired
    // differences stay 3 and 2 while the difference of medians would not.
    const std::vector<round_ns> drifting = {{0.5, 8, 5, 6}, {1, 16, 13, 14}, {0.5, 9, 6, 7}, {1, 30, 27, 28},
                                            {0.5, 10, 7, 8}, {0.5, 8.5, 5.5, 6.5}, {1, 20, 17, 18}};
    std::vector<round_ns> no_pages = seven;
    for (round_ns& r : no_pages)
        r.pages = std::nullopt;
    std::vector<round_ns> one_round_short = seven;
    one_round_short[3].sets = std::nullopt;
    for (const c& k : {
             c{"equal rounds", seven, 0.5, 3, 2, 2.5, true},                   // 8 = 0.5 + 3 + 2 + 2.5
             // The rest per round is col - row - 5: 2.5, 10, 3.5, 24, 4.5, 3, 14, median 4.5.
             c{"drifting machine", drifting, 0.5, 3, 2, 4.5, true},
             // Set differences that do not follow col: their median 2 (1, 11, 2, 1, 2, 2, 2), where the
             // difference of the medians (10 - 9) would be 1.
             c{"unpaired movement",
               {{0.5, 10, 7, 9}, {0.5, 20, 17, 9}, {0.5, 10, 7, 8}, {0.5, 20, 17, 19}, {0.5, 10, 7, 8},
                {0.5, 20, 17, 18}, {0.5, 10, 7, 8}},
               0.5, 3, 2, 5.5, true}, // the rest: 5.5, 5.5, 4.5, 15.5, 4.5, 14.5, 4.5
             c{"no huge pages", no_pages, 0.5, std::nullopt, 2, std::nullopt, true},
             c{"a variant missing in one round", one_round_short, 0.5, 3, std::nullopt, std::nullopt, true},
             c{"three rounds", {{1, 4, 4, 5}, {1, 4, 4, 5}, {1, 4, 4, 5}}, 1, 0, -1, 4, false}, // a part may be below 0
             c{"no rounds", {}, std::nullopt, std::nullopt, std::nullopt, std::nullopt, false},
         }) {
        const decomposition d = decompose(k.rounds);
        EXPECT_EQ(d.storage_order.ns, k.storage) << k.what;
        EXPECT_EQ(d.pages.ns, k.pages) << k.what;
        EXPECT_EQ(d.sets.ns, k.sets) << k.what;
        EXPECT_EQ(d.lines.ns, k.lines) << k.what;
        EXPECT_EQ(d.storage_order.ci.has_value(), k.intervals) << k.what;
        if (d.pages.ns) {
            EXPECT_EQ(d.pages.ci.has_value(), k.intervals) << k.what;
        }
    }
    // The drifting rounds: row_sums varies, so its interval spans its values; the paired parts do not.
    const decomposition d = decompose(drifting);
    EXPECT_EQ(d.pages.ci->low, 3);
    EXPECT_EQ(d.pages.ci->high, 3);
    EXPECT_EQ(d.storage_order.ci->low, 0.5);
    EXPECT_EQ(d.storage_order.ci->high, 1);
}

TEST(Explain, IntervalOfAPartFollowsTheSignTestRanks)
{
    // Nine rounds whose page part is 1..9 in shuffled order: median 5, interval 2nd to 8th value.
    std::vector<round_ns> rounds;
    for (const double p : {9, 1, 8, 2, 7, 3, 6, 4, 5})
        rounds.push_back({1, 20, 20 - p, 10});
    const decomposition d = decompose(rounds);
    EXPECT_EQ(d.pages.ns, 5);
    ASSERT_TRUE(d.pages.ci.has_value());
    EXPECT_EQ(d.pages.ci->low, 2);
    EXPECT_EQ(d.pages.ci->high, 8);
}

// ---------------------------------------------------------------- the variant matrices

TEST(Variants, PaddedAndHugePageMatricesSumToTheirClosedForms)
{
    for (const grid g : {grid{5, 7}, grid{1, 1}, grid{64, 48}, grid{1626, 3}}) {
        variant_workload w;
        w.set_up(g, read_thp_mode() == thp_mode::never ? "off here" : "");
        const grid padded = variant_grid(sets_variant, g);
        EXPECT_EQ(padded.rows, g.rows);
        EXPECT_EQ(padded.cols, g.cols + 16);
        ASSERT_TRUE(w.ready[sets_variant]) << w.missing[sets_variant];
        EXPECT_EQ(w.mats[sets_variant].cols, g.cols + 16);
        ASSERT_EQ(col_sums(w.mats[sets_variant], w.vecs[sets_variant]), 0);
        for (int64_t j = 0; j < padded.cols; ++j) {
            // By hand, and by the closed form the sweep validates with.
            int64_t by_hand = 0;
            for (int64_t i = 0; i < padded.rows; ++i)
                by_hand += i * padded.cols + j;
            EXPECT_EQ(w.vecs[sets_variant].data[j], static_cast<int32_t>(static_cast<uint32_t>(by_hand))) << j;
            EXPECT_EQ(w.vecs[sets_variant].data[j], sequential_col_sum(padded.rows, padded.cols, j)) << j;
        }
        const thp_mode mode = read_thp_mode();
        if (mode != thp_mode::madvise && mode != thp_mode::always) {
            EXPECT_FALSE(w.ready[pages_variant]);
            EXPECT_NE(w.missing[pages_variant], "");
            continue;
        }
        // Huge pages to be had: the pages variant is there, on a block of its own.
        ASSERT_TRUE(w.ready[pages_variant]) << w.missing[pages_variant];
        EXPECT_EQ(reinterpret_cast<uintptr_t>(w.mats[pages_variant].data) % huge_page_bytes, 0u);
        ASSERT_EQ(col_sums(w.mats[pages_variant], w.vecs[pages_variant]), 0);
        for (int64_t j = 0; j < g.cols; ++j)
            EXPECT_EQ(w.vecs[pages_variant].data[j], sequential_col_sum(g.rows, g.cols, j)) << j;
        EXPECT_GT(*w.huge_share, 0);
    }
}

TEST(Variants, ABlockWithoutHugePagesIsNotMeasured)
{
    EXPECT_EQ(unbacked_reason(0.0), "the block got no huge pages");
    EXPECT_NE(unbacked_reason(std::nullopt).find("smaps"), std::string::npos);
    EXPECT_EQ(unbacked_reason(0.5), ""); // partly backed: measured, its share shown
    EXPECT_EQ(unbacked_reason(1.0), "");
}

TEST(Variants, AMachineWithoutHugePagesGivesOnlyThePaddedMatrix)
{
    variant_workload w;
    w.set_up({8, 8}, "transparent huge pages are off");
    EXPECT_FALSE(w.ready[pages_variant]);
    EXPECT_EQ(w.missing[pages_variant], "transparent huge pages are off");
    EXPECT_FALSE(w.huge_share.has_value());
    EXPECT_TRUE(w.ready[sets_variant]);
}

// ---------------------------------------------------------------- counters

TEST(Counters, ScaledForMultiplexing)
{
    EXPECT_EQ(scaled_count(100, 10, 10), 100);
    EXPECT_EQ(scaled_count(100, 10, 5), 200);
    EXPECT_FALSE(scaled_count(100, 10, 0).has_value()); // never ran: not a zero
}

TEST(Counters, ReasonNamesErrnoAndWhatItMeans)
{
    EXPECT_EQ(refusal_reason(ENOENT, 2).rfind(std::strerror(ENOENT), 0), 0u);
    EXPECT_NE(refusal_reason(ENOENT, 2).find("virtual PMU"), std::string::npos);
    EXPECT_NE(refusal_reason(EACCES, 3).find("perf_event_paranoid is 3"), std::string::npos);
    EXPECT_NE(refusal_reason(EPERM, std::nullopt).find("unknown"), std::string::npos);
    EXPECT_EQ(refusal_reason(EINVAL, 2), std::strerror(EINVAL));
}

// A software event every kernel grants: each first write to a fresh page is one page fault.
TEST(Counters, SoftwareEventCountsWhatHappensBetweenStartAndStop)
{
    const size_t before = open_descriptors();
    {
        const counter_set set = open_counters({{"page faults", "page_faults", PERF_TYPE_SOFTWARE, PERF_COUNT_SW_PAGE_FAULTS}});
        ASSERT_EQ(set.counters.size(), 1u);
        if (set.counters[0].fd < 0)
            GTEST_SKIP() << "the kernel refuses even software events here: " << set.counters[0].refusal;
        EXPECT_TRUE(set.any_open());
        const size_t pages = 64;
        const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
        // One page more, for a fault after stop.
        void* p = mmap(nullptr, (pages + 1) * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        ASSERT_NE(p, MAP_FAILED);
        madvise(p, (pages + 1) * page, MADV_NOHUGEPAGE); // one fault per 4 KiB page
        set.start();
        for (size_t i = 0; i < pages; ++i)
            static_cast<volatile char*>(p)[i * page] = 1;
        set.stop();
        const auto counted = set.read();
        // A fault after stop is not counted.
        static_cast<volatile char*>(p)[pages * page] = 2;
        const auto again = set.read();
        munmap(p, (pages + 1) * page);
        ASSERT_EQ(counted.size(), 1u);
        ASSERT_TRUE(counted[0].has_value());
        EXPECT_GE(*counted[0], static_cast<double>(pages));
        EXPECT_LT(*counted[0], static_cast<double>(pages) * 4);
        EXPECT_EQ(again[0], counted[0]);
    }
    EXPECT_EQ(open_descriptors(), before); // every event's descriptor closed
}

// The refusal path: an event no kernel knows is refused with its reason and never counts; on this
// project's build machine (a virtual machine without a virtual PMU) the cache events are too.
TEST(Counters, ARefusedEventIsNamedWithItsReasonAndCountsNothing)
{
    const size_t before = open_descriptors();
    {
        const counter_set bogus = open_counters({{"bogus", "bogus", PERF_TYPE_HW_CACHE, 0xffffff}});
        ASSERT_EQ(bogus.counters.size(), 1u);
        EXPECT_EQ(bogus.counters[0].fd, -1);
        EXPECT_NE(bogus.counters[0].refusal, "");
        EXPECT_FALSE(bogus.any_open());
        bogus.start();
        bogus.stop();
        EXPECT_EQ(bogus.read(), std::vector<std::optional<double>>{std::nullopt});
    }
    const counter_set cache = open_counters({cache_events.begin(), cache_events.end()});
    ASSERT_EQ(cache.counters.size(), counter_count);
    size_t refused = 0;
    for (size_t e = 0; e < counter_count; ++e) {
        EXPECT_STREQ(cache.counters[e].event.name, cache_events[e].name);
        if (cache.counters[e].fd < 0) {
            ++refused;
            EXPECT_NE(cache.counters[e].refusal, "") << cache_events[e].name;
        }
    }
    cache.start();
    cache.stop();
    const auto values = cache.read();
    for (size_t e = 0; e < counter_count; ++e)
        if (cache.counters[e].fd < 0) {
            EXPECT_FALSE(values[e].has_value()) << cache_events[e].name;
        }
    if (refused == 0)
        GTEST_SKIP() << "this machine grants every cache event: only the unknown event was refused";
    EXPECT_EQ(open_descriptors(), before + (counter_count - refused));
}

// The rounds with --explain and a counter: every walk in every round, timed and counted, the
// counter's figures per element from the same stretches as the times (task clock against CPU time).
TEST(Counters, TheSweepCountsEveryWalkOfEveryRound)
{
    const counter_set set = open_counters({{"task clock", "task_clock", PERF_TYPE_SOFTWARE, PERF_COUNT_SW_TASK_CLOCK}});
    if (set.counters[0].fd < 0)
        GTEST_SKIP() << "the kernel refuses even software events here: " << set.counters[0].refusal;
    measure_settings s;
    s.schedule = sweep_schedule(7, 8);
    s.min_stretch = 0.002;
    s.explain = true;
    s.huge_pages_off = huge_pages_refusal(read_thp_mode()).value_or("");
    s.counters = &set;
    const grid g{64, 64};
    const std::vector<size_samples> samples = measure_sweep({g}, s);
    ASSERT_EQ(samples.size(), 1u);
    const size_samples& x = samples[0];
    ASSERT_TRUE(x.validated) << x.failure;
    EXPECT_TRUE(x.explained);
    ASSERT_EQ(x.seconds.size(), 7u);
    ASSERT_EQ(x.variant_seconds.size(), 7u);
    ASSERT_EQ(x.counts.size(), 7u);
    for (size_t r = 0; r < 7; ++r) {
        ASSERT_EQ(x.counts[r].size(), walk_count);
        for (size_t w = 0; w < walk_count; ++w) {
            const bool measured = w < kernel_count || x.variant_seconds[r][w - kernel_count].has_value();
            ASSERT_EQ(x.counts[r][w].size(), 1u);
            if (!measured)
                continue;
            ASSERT_TRUE(x.counts[r][w][0].has_value()) << r << " " << w;
            const double seconds = w < kernel_count ? x.seconds[r][w] : *x.variant_seconds[r][w - kernel_count];
            // The task clock (ns) over a stretch is that stretch's CPU time, give or take the
            // counting's own edges: generous bounds, no timing beyond them.
            EXPECT_GT(*x.counts[r][w][0], seconds * 1e9 * 0.5) << r << " " << w;
            EXPECT_LT(*x.counts[r][w][0], seconds * 1e9 * 2 + 1e5) << r << " " << w;
        }
    }
    EXPECT_TRUE(x.variant_seconds[0][sets_variant].has_value());
    const sweep_rows rows = make_rows(samples, 1, {}, 0, false);
    EXPECT_TRUE(rows.explained);
    EXPECT_TRUE(rows.counted);
    const size_row& row = rows.rows[0];
    EXPECT_TRUE(row.parts.storage_order.ns.has_value());
    EXPECT_TRUE(row.parts.sets.ns.has_value());
    ASSERT_TRUE(row.cells[col_sums_index].counts[0].has_value());
    // Task clock per element is the walk's ns per element.
    EXPECT_GT(*row.cells[col_sums_index].counts[0], *row.cells[col_sums_index].median_ns * 0.5);
    EXPECT_LT(*row.cells[col_sums_index].counts[0], *row.cells[col_sums_index].median_ns * 2);
    EXPECT_FALSE(row.cells[col_sums_index].counts[1].has_value()); // only one event was opened
}

// ---------------------------------------------------------------- rows and writers

size_samples explained_samples(grid g, bool pages)
{
    size_samples s;
    s.g = g;
    s.calls = {1, 1, 1};
    s.attempts = 1;
    s.validated = true;
    s.explained = true;
    s.variant_calls = {1, 1};
    const double e = static_cast<double>(g.rows * g.cols) * 1e-9; // seconds per ns-per-element
    const double pe = static_cast<double>(g.rows * (g.cols + padding_cols)) * 1e-9;
    for (int r = 0; r < 7; ++r) {
        s.seconds.push_back({0.5 * e, 8 * e, 0.6 * e});
        s.variant_seconds.push_back({pages ? std::optional(5 * e) : std::nullopt, 6 * pe});
        s.reference_seconds.push_back(1e-3);
    }
    if (pages)
        s.huge_share = 1;
    else
        s.variant_missing[pages_variant] = "the block got no huge pages";
    return s;
}

// Every walk with a call count of its own: each figure is per call of its own walk, so the
// variants' penalties and the parts stay as with one call everywhere.
TEST(ExplainRows, EachWalkIsDividedByItsOwnCalls)
{
    size_samples s = explained_samples({100, 100}, true);
    s.calls = {2, 3, 1};
    s.variant_calls = {4, 5};
    for (size_t r = 0; r < s.seconds.size(); ++r) {
        for (size_t k = 0; k < kernel_count; ++k)
            s.seconds[r][k] *= static_cast<double>(s.calls[k]);
        for (size_t v = 0; v < variant_count; ++v)
            *s.variant_seconds[r][v] *= static_cast<double>(s.variant_calls[v]);
    }
    const sweep_rows r = make_rows({s}, 1, {}, 0, false);
    const size_row& row = r.rows[0];
    EXPECT_NEAR(*row.cells[col_sums_index].penalty, 16, 1e-9);
    EXPECT_NEAR(*row.variants[pages_variant].median_ns, 5, 1e-9);
    EXPECT_NEAR(*row.variants[pages_variant].penalty, 10, 1e-9);
    EXPECT_NEAR(*row.variants[sets_variant].penalty, 12, 1e-9);
    EXPECT_NEAR(*row.parts.pages.ns, 3, 1e-9);
    EXPECT_NEAR(*row.parts.lines.ns, 2.5, 1e-9);
}

// The JSON's median, fastest and slowest aggregates give the time of one call as Google Benchmark
// does: the figure per element times the elements of the matrix the walk read, a variant's own.
TEST(ExplainRows, JsonAggregatesArePerCallOfTheMatrixWalked)
{
    std::vector<size_samples> samples = {explained_samples({100, 100}, true), explained_samples({64, 48}, true)};
    for (size_samples& s : samples) // rounds of different lengths: the fastest, the median and the slowest differ
        for (size_t r = 0; r < s.seconds.size(); ++r) {
            for (double& t : s.seconds[r])
                t *= 1 + 0.1 * static_cast<double>(r);
            for (std::optional<double>& t : s.variant_seconds[r])
                *t *= 1 + 0.1 * static_cast<double>(r);
        }
    const sweep_rows r = make_rows(samples, 2, {}, 0, false);
    const nlohmann::json j = nlohmann::json::parse(write_json(make_report(r, machine{}, 7, 3, "gridtally-sweep")));
    size_t checked = 0;
    for (const nlohmann::json& b : j["benchmarks"]) {
        const std::string kind = b.value("aggregate_name", "");
        if (kind != "median" && kind != "min" && kind != "max")
            continue;
        const std::string name = b["run_name"];
        const std::optional<text_match> m = text_pattern("rows:([0-9]+)/cols:([0-9]+)").search(name);
        ASSERT_TRUE(m) << name;
        const bool padded = name.rfind(std::string(variant_table[sets_variant].name) + "/", 0) == 0;
        const double rows = std::stod((*m)[1]);
        const double cols = std::stod((*m)[2]) + (padded ? padding_cols : 0); // the padded walk reads wider rows
        EXPECT_NEAR(b["real_time"].get<double>(), b["ns_per_element"].get<double>() * rows * cols,
                    1e-9 * b["real_time"].get<double>())
            << name << " " << kind;
        if (padded && kind == "median") {
            EXPECT_EQ(b["walked_cols"].get<double>(), cols) << name;
        }
        ++checked;
    }
    EXPECT_EQ(checked, 2u * walk_count * 3);
}

TEST(ExplainRows, VariantsPerElementOfTheirOwnMatrixAndPartsFromThem)
{
    const sweep_rows r = make_rows({explained_samples({100, 100}, true)}, 1, {}, 0, false);
    const size_row& row = r.rows[0];
    EXPECT_NEAR(*row.variants[pages_variant].median_ns, 5, 1e-9);
    EXPECT_NEAR(*row.variants[sets_variant].median_ns, 6, 1e-9); // per element of the 100 x 116 matrix
    EXPECT_NEAR(*row.variants[sets_variant].penalty, 12, 1e-9);
    EXPECT_NEAR(*row.parts.storage_order.ns, 0.5, 1e-9);
    EXPECT_NEAR(*row.parts.pages.ns, 3, 1e-9);
    EXPECT_NEAR(*row.parts.sets.ns, 2, 1e-9);
    EXPECT_NEAR(*row.parts.lines.ns, 2.5, 1e-9);
    const std::string csv = write_csv(make_report(r, machine{}, 9, 3, "gridtally-sweep"));
    EXPECT_NE(csv.find(",walked_cols,huge_page_share,storage_order_ns,"), std::string::npos);
    EXPECT_NE(csv.find("\n100,100,40000,memory,col_sums_padded,6,"), std::string::npos) << csv;
    EXPECT_EQ(csv.find("l1d_read_misses"), std::string::npos); // not asked to count
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 1 + 5);
}

TEST(ExplainRows, AVariantNotMeasuredIsADashAndAnEmptyFieldNeverANumber)
{
    sweep_rows r = make_rows({explained_samples({100, 100}, false), explained_samples({128, 128}, true)}, 2, {}, 0, false);
    const size_row& row = r.rows[0];
    EXPECT_FALSE(row.variants[pages_variant].median_ns.has_value());
    EXPECT_FALSE(row.parts.pages.ns.has_value());
    EXPECT_FALSE(row.parts.lines.ns.has_value());
    EXPECT_TRUE(row.parts.sets.ns.has_value());
    machine m;
    m.thp = thp_mode::madvise;
    const std::string table = write_explain_table(make_report(r, m, 9, 3, "gridtally-sweep"));
    const size_t at = table.find("\n39.1 KiB 100 x 100");
    ASSERT_NE(at, std::string::npos) << table;
    const std::string line = table.substr(at + 1, table.find('\n', at + 1) - at - 1);
    EXPECT_NE(line.find("       -     -%"), std::string::npos) << line;
    EXPECT_EQ(line.find("0.000"), std::string::npos) << line;
    // Said once, naming the size and why.
    EXPECT_NE(table.find("2 MiB pages not measured at 1 sizes, their page part and rest show -: 100 x 100 (the "
                         "block got no huge pages)"),
              std::string::npos)
        << table;
    const std::string csv = write_csv(make_report(r, machine{}, 9, 3, "gridtally-sweep"));
    // huge_page_share, the page part and the rest empty; the storage order and the set part there.
    EXPECT_NE(csv.find("\n100,100,40000,memory,col_sums,"), std::string::npos);
    const size_t l = csv.find("\n100,100,40000,memory,col_sums_huge_pages,,,,,0,,");
    EXPECT_NE(l, std::string::npos) << csv;
    m.huge_pages_off = "transparent huge pages are off ('never' in x)";
    EXPECT_NE(write_explain_table(make_report(r, m, 9, 3, "gridtally-sweep")).find("2 MiB pages: not measured: transparent huge pages are off"),
              std::string::npos);
}

// The parts' table fits 80 and 120 columns as the main table does, leaving out the walks (at
// 120), then the parts' intervals (at 80; then the rows x cols), and naming them; the parts
// themselves stay.
TEST(ExplainRows, ThePartsTableFitsItsWidth)
{
    const sweep_rows r =
        make_rows({explained_samples({100, 100}, true), explained_samples({1024, 1024}, true)}, 2, {}, 0, false);
    machine m;
    m.thp = thp_mode::madvise;
    for (const size_t width : {0u, 120u, 80u}) {
        report rep = make_report(r, m, 9, 3, "gridtally-sweep");
        rep.width = width;
        const std::string table = write_explain_table(rep);
        size_t widest = 0;
        for (size_t at = 0; at < table.size();) {
            const size_t end = std::min(table.find('\n', at), table.size());
            widest = std::max(widest, end - at);
            at = end + 1;
        }
        if (width != 0)
            EXPECT_LE(widest, width) << table;
        else
            EXPECT_GT(widest, 120u) << table;
        const size_t at = table.find("\n4 MiB ");
        ASSERT_NE(at, std::string::npos) << table;
        const std::string line = table.substr(at + 1, table.find('\n', at + 1) - at - 1);
        // Every part's figure: 0.5, 3, 2 and 2.5 ns per element.
        EXPECT_TRUE(text_pattern(" 0\\.500 .* 3\\.000 .* 2\\.000 .* 2\\.500").found_in(line)) << line;
        EXPECT_NE(line.find("1024 x 1024"), std::string::npos) << line;
        EXPECT_EQ(table.find("left out to fit") == std::string::npos, width == 0) << table;
        // The intervals stay at 120 columns beside the rows x cols; at 80 they go.
        EXPECT_EQ(line.find('[') != std::string::npos, width != 80) << table;
    }
}

// The picture's title says what the parts found, as the sweep's picture says its result: at the
// largest size, col_sums' cost and its two largest parts with their shares.
TEST(ExplainPlot, TheTitleSaysWhatThePartsFound)
{
    const sweep_rows r =
        make_rows({explained_samples({100, 100}, true), explained_samples({1024, 1024}, true)}, 2, {}, 0, false);
    machine m;
    m.thp = thp_mode::madvise;
    // At 1024 x 1024 the parts are 0.5, 3, 2 and 2.5 ns per element, 8 in all.
    const std::string said = "result: at 1024 x 1024 (4 MiB) col_sums takes 8.00 ns per element, most of it pages "
                             "(3.00 ns, 38 %), then cache lines (2.50 ns, 31 %)";
    EXPECT_EQ(explain_headline(r), said);
    for (const plot_format format : {plot_format::svg, plot_format::png}) {
        const std::string script = explain_chart_script(format, make_report(r, m, 9, 3, "gridtally-sweep"));
        const size_t title = script.find("\nset title ");
        ASSERT_NE(title, std::string::npos) << script;
        EXPECT_NE(script.substr(title, script.find('\n', title + 1) - title).find(said), std::string::npos) << script;
    }
    EXPECT_EQ(explain_headline(sweep_rows{}), "");
}

TEST(ExplainPlot, SecondPictureBesideThePlotFile)
{
    struct c {
        const char* target;
        const char* explain;
    };
    for (const c& k : {c{"x.png", "x-explain.png"}, c{"a/b.c/sweep.SVG", "a/b.c/sweep-explain.SVG"},
                       c{"dir.d/x.png", "dir.d/x-explain.png"}, c{"./s.svg", "./s-explain.svg"}})
        EXPECT_EQ(explain_plot_path(k.target), k.explain) << k.target;
}

TEST(ExplainPlot, LeavesOutWhatWasNotMeasuredAndMarksTheTlbs)
{
    sweep_rows r = make_rows({explained_samples({100, 100}, false), explained_samples({300, 300}, false)}, 2, {}, 0, false);
    r.tlb_marks = make_tlb_marks({64, 2048}, {}, 300 * 300 * 4);
    const std::string script =
        explain_plot_script(plot_format::svg, "t", r, {{1, "Data", 65536}, {2, "Unified", 1 << 20}}, 0.25);
    EXPECT_EQ(script.find("4 KiB pages (col_sums - 2 MiB pages)"), std::string::npos) << script;
    EXPECT_EQ(script.find("cache lines (the rest)"), std::string::npos);
    EXPECT_NE(script.find("cache sets (col_sums - padded rows)"), std::string::npos);
    EXPECT_NE(script.find("L1 dTLB: 64 x 4 KiB = 256 KiB of reach; a column walk's pages exceed it from 257 x 257"),
              std::string::npos);
    EXPECT_NE(script.find("set label 'L1 dTLB reach' at 264196, graph 1.02 rotate by 90 left"), std::string::npos);
    EXPECT_EQ(script.find("L2 dTLB"), std::string::npos); // not reached by this sweep
    EXPECT_NE(script.find("set label 'L1d 64 KiB' at 65536, graph 1.02"), std::string::npos);
    EXPECT_EQ(script.find("L2 1 MiB"), std::string::npos); // beyond the sizes measured
    EXPECT_NE(script.find("set arrow from 264196, graph 0"), std::string::npos); // 257 x 257 x 4 bytes
}

// A part below zero hangs below the axis and the picture says so: at each size the boxes above
// zero are stacked from 0 up without a gap and those below from 0 down, so that neither stack
// stands above the measured cost by what a negative part took away.
TEST(ExplainPlot, APartBelowZeroHangsBelowTheAxis)
{
    size_samples s = explained_samples({100, 100}, true);
    const double e = 100 * 100 * 1e-9;
    for (auto& v : s.variant_seconds) // col_sums on 2 MiB pages slower than on 4 KiB pages: a page part below zero
        v[pages_variant] = 9 * e;
    const sweep_rows r = make_rows({s, explained_samples({300, 300}, true)}, 2, {}, 0, false);
    ASSERT_LT(*r.rows[0].parts.pages.ns, 0);
    for (const plot_format format : {plot_format::svg, plot_format::text}) {
        const std::string script = explain_plot_script(format, "t", r, {}, 0.25);
        EXPECT_NE(script.find("a part below zero hangs below the axis"), std::string::npos) << script;
        EXPECT_EQ(script.find("set yrange [0:*]"), std::string::npos) << script;
        // Each layer's block: "bytes low high" per size where its part was measured.
        std::map<uint64_t, std::vector<std::pair<double, double>>> boxes;
        std::istringstream lines(script);
        std::string line;
        bool in_part = false;
        while (std::getline(lines, line)) {
            if (line.rfind("$part", 0) == 0) {
                in_part = true;
                continue;
            }
            if (line == "EOD") {
                in_part = false;
                continue;
            }
            if (!in_part)
                continue;
            std::istringstream f(line);
            uint64_t bytes = 0;
            double low = 0;
            double high = 0;
            ASSERT_TRUE(f >> bytes >> low >> high) << line;
            boxes[bytes].push_back({low, high});
        }
        for (const size_row& row : r.rows) {
            std::vector<std::pair<double, double>>& b = boxes[row.g.bytes()];
            ASSERT_EQ(b.size(), part_count) << row.g.rows;
            double up = 0;
            double down = 0;
            std::sort(b.begin(), b.end(), [](auto x, auto y) { return x.first < y.first; });
            for (const auto& [low, high] : b) // from the lowest box up to the highest
                if (high <= 0)
                    down = std::min(down, low);
            double reach = down;
            for (const auto& [low, high] : b) {
                EXPECT_NEAR(low, reach, 1e-5) << "a gap or an overlap at " << row.g.rows << ": " << script;
                reach = high;
                if (low >= 0)
                    up = high;
            }
            double positive = 0;
            double negative = 0;
            for (const part_info& info : part_table) {
                const double ns = *(row.parts.*info.member).ns;
                (ns >= 0 ? positive : negative) += ns;
            }
            EXPECT_NEAR(up, positive, 1e-5) << row.g.rows;
            EXPECT_NEAR(down, negative, 1e-5) << row.g.rows;
        }
        EXPECT_LT(boxes[100 * 100 * 4].front().first, 0); // the page part, below the axis
    }
    // Without a part below zero the axis starts at 0 and nothing is said of it.
    const sweep_rows plain = make_rows({explained_samples({300, 300}, true)}, 1, {}, 0, false);
    const std::string script = explain_plot_script(plot_format::svg, "t", plain, {}, 0.25);
    EXPECT_NE(script.find("set yrange [0:*]"), std::string::npos);
    EXPECT_EQ(script.find("below the axis"), std::string::npos);
}

// The picture's key stands clear of the x axis's label: in the SVG gnuplot draws, the label's
// baseline lies above the top of the key's box by more than a line's descent.
TEST(ExplainPlot, TheKeyStandsClearOfTheAxisLabel)
{
    const std::string gnuplot = find_gnuplot();
    if (gnuplot.empty())
        GTEST_SKIP() << "gnuplot is not installed";
    sweep_rows r = make_rows({explained_samples({100, 100}, true), explained_samples({300, 300}, true)}, 2, {}, 0, false);
    r.tlb_marks = make_tlb_marks({64, 2048}, {}, 300 * 300 * 4);
    const result<std::string> svg = run_gnuplot(gnuplot, explain_plot_script(plot_format::svg, "t", r, {}, 0.25));
    ASSERT_TRUE(svg.ok()) << svg.why();
    const std::optional<text_match> label =
        text_pattern(R"(translate\([0-9.]+,([0-9.]+)\)[^>]*>\s*<text>working set \(matrix bytes\))").search(*svg);
    ASSERT_TRUE(label) << *svg;
    // The key's box: the closed path drawn just before its first entry.
    const size_t entry = svg->find("<title>storage order (row_sums)</title>");
    ASSERT_NE(entry, std::string::npos) << *svg;
    const size_t box = svg->rfind("<path", entry);
    ASSERT_NE(box, std::string::npos);
    const std::string path = svg->substr(box, entry - box);
    double top = 1e9;
    const text_pattern point(R"([ML]([0-9.]+),([0-9.]+))");
    for (const text_match& m : point.every_match(path))
        top = std::min(top, std::stod(m[2]));
    EXPECT_GT(top - std::stod((*label)[1]), 5.0) << "the x label's baseline at " << (*label)[1] << ", the key's top at " << top;
}

// ---------------------------------------------------------------- the executable


class QuickExplain : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        has_gnuplot = !find_gnuplot().empty();
        std::vector<std::string> args = {"--quick", "--explain", "--counters", "--json", "@s.json", "--csv", "@s.csv"};
        if (has_gnuplot)
            args.insert(args.end(), {"--plot", "@x.png"});
        run = new sweep_run("QuickExplain", args);
        dir = &run->dir();
        result = &run->result();
    }
    static void TearDownTestSuite() { delete run; }
    static sweep_run* run;
    static const temp_dir* dir;
    static const program_result* result;
    static bool has_gnuplot;
};

sweep_run* QuickExplain::run = nullptr;
const temp_dir* QuickExplain::dir = nullptr;
const program_result* QuickExplain::result = nullptr;
bool QuickExplain::has_gnuplot = false;

TEST_F(QuickExplain, DrawsBothPicturesAndPrintsTheParts)
{
    ASSERT_EQ(result->status, 0) << result->err;
    EXPECT_NE(result->out.find("why the column walk is slow (--explain)"), std::string::npos) << result->out;
    EXPECT_NE(result->out.find("512 x 512"), std::string::npos);
    EXPECT_NE(result->out.find("validation: every sum of every kernel at every size matches its closed form"),
              std::string::npos);
    if (!has_gnuplot)
        GTEST_SKIP() << "gnuplot is not installed";
    EXPECT_EQ(slurp(dir->path("x.png")).substr(0, 4), "\x89PNG");
    EXPECT_EQ(slurp(dir->path("x-explain.png")).substr(0, 4), "\x89PNG");
}

// The parts in the CSV are the medians of the differences of the JSON's own rounds, paired by round.
TEST_F(QuickExplain, PartsInTheCsvArePairedDifferencesOfTheJsonRounds)
{
    ASSERT_EQ(result->status, 0) << result->err;
    const nlohmann::json j = nlohmann::json::parse(slurp(dir->path("s.json")));
    EXPECT_EQ(j["context"]["gridtally_explain"], "yes");
    std::map<std::string, std::map<int, double>> ns; // walk/rows:R/cols:C -> round -> ns per element
    // A walk not measured at a size (the huge-page block that got no huge pages, as under memory
    // pressure) has an entry with its error and no figures.
    for (const nlohmann::json& b : j.at("benchmarks"))
        if (b.at("run_type") == "iteration" && !b.value("error_occurred", false)) {
            const std::string name = b.at("run_name").get<std::string>();
            ns[name.substr(0, name.find("/repeats:"))][b.at("repetition_index").get<int>()] =
                b.at("ns_per_element").get<double>();
        }
    size_t checked = 0;
    const bool huge = read_thp_mode() == thp_mode::madvise || read_thp_mode() == thp_mode::always;
    for (const auto& line : read_csv(slurp(dir->path("s.csv")))) {
        const std::string size = "/rows:" + line.at("rows") + "/cols:" + line.at("cols");
        if (line.at("kernel") == "col_sums_padded") {
            EXPECT_EQ(std::stoll(line.at("walked_cols")), std::stoll(line.at("cols")) + 16);
            continue;
        }
        if (line.at("kernel") != "col_sums")
            continue;
        EXPECT_EQ(line.at("walked_cols"), line.at("cols"));
        const auto& col = ns.at("col_sums" + size);
        const auto& row = ns.at("row_sums" + size);
        const auto& padded = ns.at("col_sums_padded" + size);
        std::vector<double> sets;
        std::vector<double> storage;
        for (const auto& [r, t] : col) {
            sets.push_back(t - padded.at(r));
            storage.push_back(row.at(r));
        }
        EXPECT_NEAR(std::stod(line.at("set_part_ns")), middle(sets), 1e-5 + 1e-5 * std::fabs(middle(sets)));
        EXPECT_NEAR(std::stod(line.at("storage_order_ns")), middle(storage), 1e-5 * middle(storage));
        if (huge && !line.at("page_part_ns").empty()) {
            const auto& pages = ns.at("col_sums_huge_pages" + size);
            std::vector<double> p;
            for (const auto& [r, t] : col)
                p.push_back(t - pages.at(r));
            EXPECT_NEAR(std::stod(line.at("page_part_ns")), middle(p), 1e-5 + 1e-5 * std::fabs(middle(p)));
            EXPECT_GT(std::stod(line.at("huge_page_share")), 0);
        }
        // The counters' columns are there, empty where the kernel refused the event.
        EXPECT_EQ(line.count("dtlb_read_misses_per_element"), 1u);
        ++checked;
    }
    EXPECT_GE(checked, 10u);
}

// On a machine that refuses the cache events, they are named in one warning with their reasons,
// the run goes on, and nothing is shown as a count: the table has a column only for an event
// that was counted, and no section at all when nothing was, only a line saying why.
TEST_F(QuickExplain, RefusedCountersAreNamedOnceAndNeverShownAsCounts)
{
    ASSERT_EQ(result->status, 0) << result->err;
    const counter_set probe = open_counters({cache_events.begin(), cache_events.end()});
    size_t refused = 0;
    const auto count_of = [](const std::string& text, const std::string& part) {
        size_t n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++n;
        return n;
    };
    EXPECT_LE(count_of(result->err, "--counters: "), 1u) << result->err;
    for (const open_counter& c : probe.counters) {
        if (c.fd >= 0)
            continue;
        ++refused;
        EXPECT_EQ(count_of(result->err, c.event.name), 1u) << c.event.name << "\n" << result->err;
        EXPECT_NE(result->err.find(c.refusal), std::string::npos) << result->err;
        for (const auto& csv : read_csv(slurp(dir->path("s.csv"))))
            EXPECT_EQ(csv.at(std::string(c.event.field) + "_per_element"), "") << c.event.name;
    }
    if (refused == 0)
        GTEST_SKIP() << "this machine grants the cache events";
    EXPECT_NE(result->err.find("gridtally-sweep: warning: --counters: "), std::string::npos) << result->err;
    if (refused < counter_count)
        return;
    EXPECT_NE(result->err.find(" (nothing was counted)\n"), std::string::npos) << result->err;
    EXPECT_EQ(result->out.find("hardware counters per element read"), std::string::npos) << result->out;
    EXPECT_EQ(count_of(result->out, "hardware counters (--counters): "), 1u) << result->out;
    EXPECT_NE(result->out.find(" (nothing was counted)\n"), std::string::npos) << result->out;
}

TEST(ExplainRun, ThePictureBesideThePlotMayNotBeAnotherOutput)
{
    temp_dir dir;
    const program_result r = run_program(sweep, {"--quick", "--explain", "--plot", dir.path("x.png"), "--csv",
                                                 dir.path("x-explain.png")});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("--csv " + dir.path("x-explain.png") + " and --plot (its --explain picture) " +
                         dir.path("x-explain.png") + " are the same file"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(dir.path("x.png")));
}

} // namespace

namespace {

// The page and the Markdown table carry the parts too, and the page the second picture.
TEST(ExplainOutputs, PageAndMarkdownShowTheParts)
{
    temp_dir dir;
    const program_result r = run_program(SWEEP_BIN, {"--min", "16", "--max", "64", "--repetitions", "6", "--min-time",
                                                     "0.0005", "--explain", "--html", dir.path("p.html"), "--markdown",
                                                     dir.path("p.md")});
    ASSERT_EQ(r.status, find_gnuplot().empty() ? 3 : 0) << r.err;
    const std::string page = slurp(dir.path("p.html"));
    const std::string md = slurp(dir.path("p.md"));
    const size_t table = md.find("\n| ") + 1; // the table's header row, under the run's header
    for (const char* head : {"storage order", "pages", "sets", "cache lines (rest)", "huge pages"}) {
        EXPECT_NE(page.find(std::string("<th>") + head + "</th>"), std::string::npos) << head;
        EXPECT_NE(md.substr(table, md.find('\n', table) - table).find(head), std::string::npos) << head;
    }
    if (!find_gnuplot().empty()) {
        size_t pictures = 0;
        for (size_t at = page.find("<svg"); at != std::string::npos; at = page.find("<svg", at + 1))
            ++pictures;
        EXPECT_EQ(pictures, 2u);
    }
    // Without --explain, no part column.
    const program_result plain = run_program(SWEEP_BIN, {"--min", "16", "--max", "16", "--repetitions", "2",
                                                         "--min-time", "0.0005", "--markdown", dir.path("q.md")});
    ASSERT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(slurp(dir.path("q.md")).find("cache lines"), std::string::npos);
}

} // namespace
