// The rows' arithmetic from timed stretches to figures, with known inputs and outputs: the paired
// penalties per call, and the machine's speed against the fastest size.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "measure/measure.hpp"
#include "results/rows.hpp"
#include "known_rounds.hpp"

namespace {

// The penalty is the median of each round's own ratio to row_sums, not the ratio of two medians
// and not a ratio to another kernel; times are per call, whatever the batch of each kernel.
TEST(Rows, PairedPenaltiesPerCallAgainstRowSums)
{
    const grid g{10, 10}; // 100 elements
    // row_sums runs 2 calls per stretch, the others 1. Per call, row: 1, 2, 3 us; col: 10, 12, 30 us.
    const size_samples s = samples_of(g, {2, 1, 1}, {{2e-6, 10e-6, 2e-6}, {4e-6, 12e-6, 4e-6}, {6e-6, 30e-6, 6e-6}},
                                      {1e-3, 1e-3, 1e-3});
    const sweep_rows r = make_rows({s}, 1, {}, 8e9, false);
    ASSERT_EQ(r.rows.size(), 1u);
    const size_row& row = r.rows[0];
    const kernel_cell& rowc = row.cells[0];
    const kernel_cell& col = row.cells[1];
    const kernel_cell& opt = row.cells[2];
    EXPECT_DOUBLE_EQ(*rowc.median_ns, 20);  // 2 us per call over 100 elements
    EXPECT_DOUBLE_EQ(*rowc.min_ns, 10);
    EXPECT_DOUBLE_EQ(*rowc.max_ns, 30);
    EXPECT_DOUBLE_EQ(*col.median_ns, 120);
    // Round ratios 10, 6, 10: median 10, where the ratio of the medians would be 6.
    EXPECT_DOUBLE_EQ(*col.penalty, 10);
    EXPECT_DOUBLE_EQ(*opt.penalty, 2);
    EXPECT_DOUBLE_EQ(*rowc.penalty, 1);
    EXPECT_FALSE(col.penalty_interval.has_value()); // three rounds give no 95 % interval
    EXPECT_FALSE(rowc.penalty_interval.has_value()); // not even row_sums' own
    EXPECT_DOUBLE_EQ(*rowc.gbps, 0.2);
    EXPECT_DOUBLE_EQ(*rowc.share, 0.2 / 8);
    EXPECT_EQ(row.rounds, 3u);
    EXPECT_EQ(col.calls_per_stretch, 1);
}

TEST(Rows, MachineSpeedFlagsSlowSizesAgainstTheFastestSize)
{
    std::vector<std::array<double, kernel_count>> rounds(7, {1e-6, 2e-6, 1e-6});
    // One lucky round does not set the pace: the fastest size's median does.
    const size_samples quick = samples_of({4, 4}, {1, 1, 1}, rounds, {0.5e-3, 1e-3, 1e-3, 1e-3, 1e-3, 1e-3, 1e-3});
    size_samples slow = samples_of({8, 8}, {1, 1, 1}, rounds, std::vector<double>(7, 1.2e-3));
    slow.attempts = 3;
    const sweep_rows r = make_rows({quick, slow}, 3, {}, 0, true);
    EXPECT_DOUBLE_EQ(*r.rows[0].machine_speed, 1);
    EXPECT_FALSE(r.rows[0].slow);
    EXPECT_NEAR(*r.rows[1].machine_speed, 1 / 1.2, 1e-12);
    EXPECT_TRUE(r.rows[1].slow);
    EXPECT_EQ(r.retried_sizes, 1u);
    EXPECT_EQ(r.slow_sizes, std::vector<std::string>{"8 x 8"});
    EXPECT_TRUE(r.wide_sizes.empty());
    EXPECT_TRUE(r.partial);
    EXPECT_EQ(r.planned_sizes, 3u);
    EXPECT_FALSE(r.rows[0].cells[0].share.has_value()); // no streaming limit known
    // Seven equal rounds: an interval, exactly the penalty.
    ASSERT_TRUE(r.rows[0].cells[1].penalty_interval.has_value());
    EXPECT_DOUBLE_EQ(r.rows[0].cells[1].penalty_interval->low, 2);
    EXPECT_DOUBLE_EQ(r.rows[0].cells[1].penalty_interval->high, 2);
}

} // namespace
