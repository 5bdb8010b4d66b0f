// The measure stage: what lies inside a timed stretch, and the measurement's control through its
// seams (a clock that reads what the test scripts, an observer that sees every round and stretch)
// and real placements of real matrices. Each test would fail if the runner stopped rotating the
// walks, retried once too few, kept a slower attempt, or measured every round on one placement.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <set>
#include <tuple>
#include <vector>

#include "base/statistics.hpp"
#include "known_rounds.hpp"
#include "measure/measure.hpp"
#include "measure/placement.hpp"
#include "measure/variants.hpp"

namespace {

// Each step of a stretch, in the order it happened.
std::vector<std::string> events;
double logged_now()
{
    events.push_back("clock");
    return static_cast<double>(events.size());
}
void logged_fill(vector_t)
{
    events.push_back("fill");
}
int logged_kernel(matrix_t, vector_t)
{
    events.push_back("kernel");
    return 0;
}
void logged_start(const void*)
{
    events.push_back("count on");
}
void logged_stop(const void*)
{
    events.push_back("count off");
}

struct stretch_case {
    const char* name;
    bool counted;
    int64_t calls;
    std::vector<std::string> events;
    double seconds; // between the first and last clock readings, which read the count of events so far
    double at_least = 0;
    int64_t calls_run = 0; // 0: calls
};

class TimedStretch : public testing::TestWithParam<stretch_case> {};

// Between the clock readings lie the kernel calls and nothing else; counting, when asked, wraps
// the readings and leaves the refill out; a stretch shorter than its least time runs on, by the
// calls its pace so far says are missing, until it lasts that long.
TEST_P(TimedStretch, HoldsOnlyTheKernelCallsAndCountingWrapsThem)
{
    const stretch_case& c = GetParam();
    events.clear();
    const stretch_counting hooks{logged_start, logged_stop, nullptr};
    const stretch_time t = timed_stretch({logged_now, logged_fill, c.at_least}, logged_kernel, matrix_t{1, 1, nullptr},
                                         vector_t{1, nullptr}, c.calls, c.counted ? &hooks : nullptr);
    EXPECT_EQ(events, c.events);
    EXPECT_DOUBLE_EQ(t.seconds, c.seconds);
    EXPECT_EQ(t.calls, c.calls_run != 0 ? c.calls_run : c.calls);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TimedStretch,
    testing::Values(stretch_case{"plain", false, 3, {"fill", "clock", "kernel", "kernel", "kernel", "clock"}, 4},
                    stretch_case{"counted", true, 2,
                                 {"fill", "count on", "clock", "kernel", "kernel", "clock", "count off"}, 3},
                    stretch_case{"long_enough", false, 2, {"fill", "clock", "kernel", "kernel", "clock"}, 3, 3},
                    // 3 of 5 after two calls: two more are missing; 6 then reaches 5.
                    stretch_case{"run_on", false, 2,
                                 {"fill", "clock", "kernel", "kernel", "clock", "kernel", "kernel", "clock"}, 6, 5, 4},
                    // 2 of 6 after one call: two more; 5 of 6 after three: one more.
                    stretch_case{"run_on_twice", true, 1,
                                 {"fill", "count on", "clock", "kernel", "clock", "kernel", "kernel", "clock", "kernel",
                                  "clock", "count off"},
                                 7, 6, 4}),
    [](const testing::TestParamInfo<stretch_case>& param) { return std::string(param.param.name); });


// A clock that moves on by `step` at each reading: a reference or a stretch between two
// readings takes exactly the step the observer set before it.
double fake_time = 0;
double fake_step = 1e-3;

double fake_now()
{
    fake_time += fake_step;
    return fake_time;
}

bool same(grid a, grid b)
{
    return a.rows == b.rows && a.cols == b.cols;
}

// Sets the clock's step for each reference and stretch from the test's script, and keeps what it saw.
struct scripted final : measure_observer {
    std::function<double(grid)> reference = [](grid) { return 1e-3; };
    std::function<double(grid, size_t)> stretch = [](grid, size_t) { return 1e-3; };
    std::vector<std::pair<grid, int>> rounds;
    std::vector<std::tuple<grid, size_t, int>> stretches;

    void round_starts(grid g, int round) override
    {
        rounds.emplace_back(g, round);
        fake_step = reference(g);
    }
    void stretch_starts(grid g, size_t walk, int round) override
    {
        stretches.emplace_back(g, walk, round);
        fake_step = stretch(g, walk);
    }
    size_t rounds_at(grid g) const
    {
        size_t n = 0;
        for (const auto& r : rounds)
            n += same(r.first, g) ? 1u : 0u;
        return n;
    }
};

// Passes everything on to a scripted watcher and keeps, in order, each placement's first attempt:
// its size and its pass.
struct placement_order final : measure_observer {
    scripted* inner = nullptr;
    std::vector<std::pair<size_t, int>> starts; // size, pass

    explicit placement_order(scripted* watcher) : inner(watcher) {}
    void placement_starts(size_t size, int pass, int attempt, bool, int) override
    {
        if (attempt == 1)
            starts.emplace_back(size, pass);
    }
    void round_starts(grid g, int round) override { inner->round_starts(g, round); }
    void stretch_starts(grid g, size_t walk, int round) override { inner->stretch_starts(g, walk, round); }
    // The first attempts from pass `from` on: the further placements, in the order they came.
    std::vector<std::pair<size_t, int>> from_pass(int from) const
    {
        std::vector<std::pair<size_t, int>> later;
        for (const auto& x : starts)
            if (x.second >= from)
                later.push_back(x);
        return later;
    }
};

measure_settings scripted_settings(scripted* watcher)
{
    fake_time = 0;
    measure_settings s;
    s.now = fake_now;
    s.observer = watcher;
    s.min_stretch = 1e-4; // every scripted stretch is longer: one call each
    s.seed = 7;
    return s;
}

// The calls per stretch against kernels of known cost on a clock that costs clock_cost a
// reading: the count found lasts the goal, grows in few steps, and neither a short stretch
// spoilt by the clock's cost nor one stretch lengthened by an interruption misleads it.
struct calibration_case {
    const char* name;
    double per_call;
    double clock_cost;
    double min_stretch;
    int interrupted; // the stretch, counted from 1, that an interruption doubles; 0: none
    int most_stretches;
};

class CallsForStretch : public testing::TestWithParam<calibration_case> {};

TEST_P(CallsForStretch, FindsTheCountThatLastsTheGoal)
{
    const calibration_case& c = GetParam();
    std::vector<int64_t> tried;
    const int64_t calls = calls_for_stretch(c.min_stretch, [&](int64_t n) {
        tried.push_back(n);
        const double t = c.clock_cost + c.per_call * static_cast<double>(n);
        return static_cast<int>(tried.size()) == c.interrupted ? 2 * t : t;
    });
    // The fewest calls that last the goal (one at least), and at most a hundredth more.
    const double goal = stretch_headroom * c.min_stretch;
    const auto fewest = std::max<int64_t>(1, static_cast<int64_t>(std::ceil((goal - c.clock_cost) / c.per_call - 1e-9)));
    EXPECT_GE(calls, fewest);
    EXPECT_LE(calls, fewest + fewest / 100 + 1);
    EXPECT_LE(static_cast<int>(tried.size()), c.most_stretches);
    for (size_t i = 1; i + calibration_stretches - 1 < tried.size(); ++i)
        EXPECT_GT(tried[i], tried[i - 1]) << "stretch " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Table, CallsForStretch,
    testing::Values(
        // 70 ns calls, a 300 ns clock, 1 ms: one call reads 370 ns, five times its cost.
        calibration_case{"short calls", 70e-9, 300e-9, 1e-3, 0, 9},
        // One call already lasts more than twice the goal: taken as it is.
        calibration_case{"one long call", 30e-3, 300e-9, 5e-3, 0, 1},
        // One call lasts 4 ms of a 5.5 ms goal: two calls, confirmed by two more stretches.
        calibration_case{"two calls", 4e-3, 0, 5e-3, 0, 4},
        // The stretch that first reaches the goal was interrupted, which alone would leave the
        // count at about half what it needs: the two after it settle it.
        calibration_case{"interrupted", 1e-6, 0, 1e-3, 4, 7}),
    [](const testing::TestParamInfo<calibration_case>& param) {
        std::string n = param.param.name;
        std::replace(n.begin(), n.end(), ' ', '_');
        return n;
    });

TEST(Measure, EveryRoundStartsOneWalkLaterThanTheRoundBefore)
{
    scripted watcher;
    measure_settings s = scripted_settings(&watcher);
    s.schedule = sweep_schedule(7, 3);
    const grid g{8, 8};
    const std::vector<size_samples> out = measure_sweep({g}, s);
    ASSERT_EQ(out.size(), 1u);
    ASSERT_EQ(out[0].seconds.size(), 7u);
    ASSERT_EQ(watcher.stretches.size(), 7u * kernel_count);
    // Round r runs walk (r + step) mod 3 at each step, over the placements as over one.
    for (size_t i = 0; i < watcher.stretches.size(); ++i) {
        const auto [at, walk, round] = watcher.stretches[i];
        EXPECT_EQ(round, static_cast<int>(i / kernel_count));
        EXPECT_EQ(walk, (static_cast<size_t>(round) + i % kernel_count) % kernel_count) << "stretch " << i;
    }
}

TEST(Measure, ASlowPlacementIsMeasuredAgainExactlyRetryTimes)
{
    const grid fast{8, 8};
    const grid slow{16, 16};
    for (const int retry : {0, 1, 3}) {
        scripted watcher;
        watcher.reference = [&](grid g) { return same(g, slow) ? 2e-3 : 1e-3; }; // always twice as slow
        measure_settings s = scripted_settings(&watcher);
        s.schedule = sweep_schedule(4, 2);
        s.retry = retry;
        const std::vector<size_samples> out = measure_sweep({fast, slow}, s);
        ASSERT_EQ(out.size(), 2u);
        EXPECT_EQ(watcher.rounds_at(fast), 4u) << retry;
        EXPECT_EQ(watcher.rounds_at(slow), 4u * static_cast<size_t>(retry + 1)) << retry;
        ASSERT_EQ(out[1].placements.size(), 2u);
        for (const placement_record& p : out[1].placements)
            EXPECT_EQ(p.attempts, retry + 1) << retry;
        EXPECT_EQ(out[1].attempts, retry + 1);
        EXPECT_EQ(out[0].attempts, 1);
    }
}

TEST(Measure, TheAttemptOnTheFastestMachineIsKept)
{
    const grid fast{8, 8};
    const grid slow{16, 16};
    // The slow size's attempts: references 2, 1.5, 1.8 (all slow against the fast size's 1), and
    // col_sums taking 1, 2, 3 ms, so the rounds kept tell which attempt they came from.
    const double references[] = {2e-3, 1.5e-3, 1.8e-3};
    scripted watcher;
    size_t slow_rounds = 0;
    watcher.reference = [&](grid g) {
        if (!same(g, slow))
            return 1e-3;
        return references[slow_rounds++ / 2 % 3]; // two rounds per attempt
    };
    watcher.stretch = [&](grid g, size_t walk) {
        return same(g, slow) && walk == col_sums_index ? 1e-3 * static_cast<double>((slow_rounds - 1) / 2 % 3 + 1) : 1e-3;
    };
    measure_settings s = scripted_settings(&watcher);
    s.schedule = sweep_schedule(2, 1);
    s.retry = 2;
    const std::vector<size_samples> out = measure_sweep({fast, slow}, s);
    ASSERT_EQ(out.size(), 2u);
    ASSERT_EQ(out[1].placements.size(), 1u);
    EXPECT_EQ(out[1].placements[0].attempts, 3);
    ASSERT_TRUE(out[1].placements[0].reference.has_value());
    EXPECT_NEAR(*out[1].placements[0].reference, 1.5e-3, 1e-12);
    ASSERT_EQ(out[1].seconds.size(), 2u);
    for (const auto& round : out[1].seconds)
        EXPECT_NEAR(round[col_sums_index], 2e-3, 1e-12);
}

// A col_sums on 16 x 16 whose rounds take 1 and 1.4 ms in turn, on placements (two rounds each)
// 10 % apart in turn: its penalty's interval over 4 or 6 placements reaches beyond +-5 %, and its
// rounds vary more than its placements, so placement does not decide it.
double noisy_stretch(grid g, size_t walk, int round)
{
    if (g.rows != 16 || walk != col_sums_index)
        return 1e-3;
    return 1e-3 * (round % 2 == 0 ? 1.0 : 1.4) * (round / 2 % 2 == 0 ? 1.0 : 1.1);
}

double wall_now()
{
    return fake_time; // the fake clock, without moving it
}

// The scripted settings of a sweep under the precision rule, its placements' order seen: plan's
// passes, no retry, the budget's wall clock the fake one, which steps 1 ms a reading.
measure_settings further_settings(scripted* watcher, placement_order* seen, sweep_schedule plan)
{
    measure_settings s = scripted_settings(watcher);
    fake_step = 1e-3;
    s.observer = seen;
    s.schedule = plan;
    s.retry = 0;
    s.wall_seconds = wall_now;
    return s;
}

std::vector<double> pauses;
void fake_pause(double seconds)
{
    pauses.push_back(seconds);
    fake_time += seconds;
}

// The precision rule: a size whose penalties are narrow stops at --placements; one whose
// intervals stay wide gets one more placement, with the first pass's rounds, in each further
// pass until --max-placements, or until the budget is spent; each says which.
TEST(Measure, ASizeGetsPlacementsUntilItsPenaltiesAreNarrowOrALimitIsReached)
{
    const grid narrow{8, 8};
    const grid wide{16, 16};
    struct limit_case {
        const char* name;
        double budget;
        double budget_factor;
        size_t wide_placements;
        const char* limit;
    };
    for (const limit_case& c : {limit_case{"no budget", 0, 0, 6, "placements"},
                                limit_case{"a budget that lasts", 1e6, 0, 6, "placements"},
                                limit_case{"spent at once", 0, 1e-9, 4, "budget"}}) {
        scripted watcher;
        watcher.stretch = [&](grid g, size_t walk) { return noisy_stretch(g, walk, watcher.rounds.back().second); };
        measure_settings s = scripted_settings(&watcher);
        s.schedule = sweep_schedule(8, 4, 6, 0.05); // 4 placements: t over them, the interval a re-run keeps
        s.budget = c.budget;
        s.budget_factor = c.budget_factor;
        s.wall_seconds = wall_now;
        double used = -1;
        s.budget_used = &used;
        const std::vector<size_samples> out = measure_sweep({narrow, wide}, s);
        ASSERT_EQ(out.size(), 2u) << c.name;
        EXPECT_EQ(out[0].placements.size(), 4u) << c.name;
        EXPECT_TRUE(out[0].reached) << c.name;
        EXPECT_EQ(out[0].limit, "") << c.name;
        EXPECT_EQ(out[0].seconds.size(), 8u) << c.name;
        EXPECT_EQ(out[1].placements.size(), c.wide_placements) << c.name;
        EXPECT_FALSE(out[1].reached) << c.name;
        EXPECT_EQ(out[1].limit, c.limit) << c.name;
        EXPECT_EQ(out[1].seconds.size(), 8u + 2 * (c.wide_placements - 4)) << c.name;
        for (size_t i = 0; i < out[1].placements.size(); ++i)
            EXPECT_EQ(out[1].placements[i].pass, static_cast<int>(i)) << c.name;
        EXPECT_FALSE(penalties_reached(out[1], s.schedule.precision())) << c.name;
        EXPECT_TRUE(s.schedule.done(out[0])) << c.name;
        EXPECT_EQ(s.schedule.done(out[1]), c.wide_placements == 6) << c.name;
        EXPECT_TRUE(penalties_reached(out[1], 10.0)) << c.name; // within +-1000 %
        if (c.budget_factor > 0) {
            EXPECT_GT(used, 0) << c.name;
        }
    }
}

// The rule of "done" counts a penalty that placement decides as reached, at the sweep's own
// precision: placements 1, 1, 1.08 and 1.08 (+-3.8 %) with quiet rounds decide col_sums at 3 %, not
// at 5 %, where its wide interval keeps the size going; rounds as noisy as the placements decide
// nothing; and three placements are too few for a size to be done.
TEST(Measure, APenaltyThatPlacementDecidesIsReachedAtTheSweepsPrecision)
{
    struct c {
        const char* name;
        size_t placements;
        double jitter; // each placement's two rounds at x (1 - j) and x (1 + j)
        double precision;
        bool reached;
    };
    for (const c& k : {c{"quiet rounds at 3 %", 4, 0, 0.03, true}, c{"quiet rounds at 5 %", 4, 0, 0.05, false},
                       c{"noisy rounds at 3 %", 4, 0.1, 0.03, false}, c{"three placements", 3, 0, 0.03, false}}) {
        std::vector<std::array<double, kernel_count>> rounds;
        std::vector<size_t> placement;
        for (size_t p = 0; p < k.placements; ++p)
            for (const double f : {1 - k.jitter, 1 + k.jitter}) {
                const double col = (p < 2 ? 1.0 : 1.08) * f;
                rounds.push_back({1e-6, col * 1e-6, 1e-6});
                placement.push_back(p);
            }
        size_samples s = samples_of({8, 8}, {1, 1, 1}, rounds, std::vector<double>(rounds.size(), 1e-3));
        s.round_placement = placement;
        s.placements.resize(k.placements);
        EXPECT_EQ(penalties_reached(s, k.precision), k.reached) << k.name;
    }
}

// What one more placement is worth: one over the placements each penalty not yet reached still
// needs (its interval to narrow, or its placements to decide it), a tenth where neither would
// within the most placements, summed over the penalties.
// col_sums runs at the given medians per placement (three rounds each at x (1 - j), x, x (1 + j));
// opt_col_sums takes row_sums' time, which is reached from four placements on, not before.
TEST(Measure, APlacementIsWorthOneOverThePlacementsEachPenaltyStillNeeds)
{
    struct c {
        const char* name;
        std::vector<double> medians;
        double jitter;
        double precision;
        int most;
        double worth;
    };
    for (const c& k : {
             c{"col_sums narrows at 5: one placement", {1, 1.04, 1, 1.04}, 0.001, 0.03, 10, 1},
             c{"not within the most placements: what a new code copy may bring", {1, 1.04, 1, 1.04}, 0.001, 0.03, 4,
               unforeseen_worth},
             c{"rounds too noisy to settle col_sums", {0.9, 1.0, 1.1, 1.2}, 0.15, 0.05, 10, unforeseen_worth},
             c{"placement decides col_sums at 7: a third", {0.9, 1.0, 1.1, 1.2}, 0.1, 0.05, 10, 1.0 / 3},
             c{"every penalty reached", {1, 1, 1, 1}, 0.001, 0.03, 10, 0},
             c{"three placements: col_sums at 5, opt_col_sums at 4", {1, 1.04, 1.02}, 0.001, 0.03, 10, 0.5 + 1},
             c{"placement decides col_sums, from three: both at 4", {1, 1.5, 1}, 0.001, 0.03, 10, 1 + 1},
         }) {
        std::vector<std::array<double, kernel_count>> rounds;
        std::vector<size_t> placement;
        for (size_t p = 0; p < k.medians.size(); ++p)
            for (const double f : {1 - k.jitter, 1.0, 1 + k.jitter}) {
                rounds.push_back({1e-6, k.medians[p] * f * 1e-6, 1e-6});
                placement.push_back(p);
            }
        size_samples s = samples_of({8, 8}, {1, 1, 1}, rounds, std::vector<double>(rounds.size(), 1e-3));
        s.round_placement = placement;
        s.placements.resize(k.medians.size());
        EXPECT_NEAR(placement_worth(s, k.precision, k.most, 3), k.worth, 1e-12) << k.name;
        s.failure = "element 0 is 1, expected 2";
        EXPECT_EQ(placement_worth(s, k.precision, k.most, 3), 0) << k.name << ": failed";
    }
}

// Further placements go one at a time where one is worth most per second: to the cheap size whose
// interval is about to narrow first; to the size whose rounds are too noisy to settle (a tenth of
// a penalty for what a new code copy may bring) before the size shaped like the cheap one whose
// placements cost a hundred times as much; that one still gets its placements once nothing is
// worth more. A placement the size's last one says would end beyond the budget is not started,
// while cheaper ones still are.
TEST(Measure, FurtherPlacementsGoWhereOneIsWorthMostPerSecond)
{
    const grid cheap{8, 8};
    const grid dear{16, 16};
    const grid noisy{24, 24};
    const grid settled{32, 32};
    struct budget_case {
        const char* name;
        double budget; // beyond what the fixed passes take; 0: no budget
    };
    double fixed_end = 0;
    for (const budget_case& b : {budget_case{"no budget", 0}, budget_case{"a budget the dear size does not fit", 0.3}}) {
        scripted watcher;
        // col_sums at 1 and 1.04 times row_sums on alternate placements (two rounds each), the
        // dear size's stretches a hundred times as long; the noisy size's rounds at 1 and 1.4 in turn.
        watcher.stretch = [&](grid g, size_t walk) {
            const int round = watcher.rounds.back().second;
            const double scale = same(g, dear) ? 100 : 1;
            if (same(g, noisy))
                return noisy_stretch({16, 16}, walk, round);
            if (walk != col_sums_index || same(g, settled))
                return scale * 1e-3;
            return scale * 1e-3 * (round / 2 % 2 == 0 ? 1.0 : 1.04);
        };
        placement_order seen(&watcher);
        // fake_step as the first case began: both cases' fixed passes alike.
        measure_settings s = further_settings(&watcher, &seen, sweep_schedule(8, 4, 8, 0.03));
        // The budget: when the first further placement began without one (the fixed passes are
        // the same in both), and b.budget more: room for every cheap placement (a few ms each of
        // the fake clock, 0.1 s in all), not for a dear one (0.6 s).
        s.budget = b.budget > 0 ? fixed_end + b.budget : 0;
        const std::vector<size_samples> out = measure_sweep({cheap, dear, noisy, settled}, s);
        ASSERT_EQ(out.size(), 4u) << b.name;
        ASSERT_GT(out[0].placements.size(), 4u) << b.name;
        if (b.budget == 0)
            fixed_end = out[0].placements[4].at;
        const std::vector<std::pair<size_t, int>> further = seen.from_pass(4);
        ASSERT_FALSE(further.empty()) << b.name;
        EXPECT_EQ(further.front(), (std::pair<size_t, int>{0, 4})) << b.name;
        EXPECT_EQ(out[3].placements.size(), 4u) << b.name; // done at the fixed passes
        // Each size's further placements are its next passes, whatever came between.
        for (size_t k = 0; k < out.size(); ++k)
            for (size_t i = 0; i < out[k].placements.size(); ++i) {
                EXPECT_EQ(out[k].placements[i].pass, static_cast<int>(i)) << b.name << ": size " << k;
                EXPECT_EQ(out[k].placements[i].code_copy, i % out[k].code_copies) << b.name << ": size " << k;
            }
        const auto first_of = [&](size_t size) {
            for (size_t i = 0; i < further.size(); ++i)
                if (further[i].first == size)
                    return i;
            return further.size();
        };
        EXPECT_LT(first_of(2), first_of(1)) << b.name;
        EXPECT_EQ(out[2].placements.size(), 8u) << b.name; // at the most
        EXPECT_EQ(out[2].limit, "placements") << b.name;
        if (b.budget == 0) {
            EXPECT_GT(out[1].placements.size(), 4u) << b.name;
        } else {
            EXPECT_EQ(first_of(1), further.size()) << b.name << ": the dear size had a further placement";
            EXPECT_EQ(out[1].placements.size(), 4u) << b.name;
            EXPECT_EQ(out[1].limit, "budget") << b.name;
        }
    }
}

// A size's worth is judged afresh after each of its placements: the first further placement goes
// to the size one more would bring half a penalty (its interval narrows at 6), and once that
// placement lands far out (1.3 against 1 and 1.04), too noisy to settle within the limit and
// worth a tenth, the next goes to the size that was worth a third.
TEST(Measure, ASizesWorthIsJudgedAgainAfterEachPlacement)
{
    const grid first{8, 8};
    const grid second{16, 16};
    scripted watcher;
    // col_sums at these medians per placement, two rounds each at x (1 - 0.15) and x (1 + 0.15).
    const std::vector<double> first_medians = {1, 1.04, 1, 1.04, 1.3, 1, 1, 1};
    const std::vector<double> second_medians = {1, 1.05, 1, 1.05, 1, 1.05, 1, 1.05};
    watcher.stretch = [&](grid g, size_t walk) {
        const int round = watcher.rounds.back().second;
        if (walk != col_sums_index)
            return 1e-3;
        const auto& m = same(g, first) ? first_medians : second_medians;
        return 1e-3 * m[static_cast<size_t>(round / 2) % m.size()] * (round % 2 == 0 ? 0.85 : 1.15);
    };
    placement_order seen(&watcher);
    measure_settings s = further_settings(&watcher, &seen, sweep_schedule(8, 4, 8, 0.03));
    const std::vector<size_samples> out = measure_sweep({first, second}, s);
    ASSERT_EQ(out.size(), 2u);
    const std::vector<std::pair<size_t, int>> further = seen.from_pass(4);
    ASSERT_GE(further.size(), 2u);
    EXPECT_EQ(further[0], (std::pair<size_t, int>{0, 4}));
    EXPECT_EQ(further[1], (std::pair<size_t, int>{1, 4}));
}

// A further placement does not wait out the span between a size's placements while another size
// may be measured now: the cheap size first, then the dear one, whose span is over, where the
// cheap one is still worth more but was placed just now.
TEST(Measure, AFurtherPlacementGoesToASizeWhoseSpanIsOverBeforeWaiting)
{
    const grid cheap{8, 8};
    const grid dear{16, 16};
    scripted watcher;
    watcher.stretch = [&](grid g, size_t walk) {
        const int round = watcher.rounds.back().second;
        const double scale = same(g, dear) ? 1000 : 1; // a dear placement: about 6 s
        if (walk != col_sums_index)
            return scale * 1e-3;
        return scale * 1e-3 * (round / 2 % 2 == 0 ? 1.0 : 1.04);
    };
    placement_order seen(&watcher);
    measure_settings s = further_settings(&watcher, &seen, sweep_schedule(8, 4, 6, 0.03));
    s.min_span = 2;
    s.pause = fake_pause;
    const std::vector<size_samples> out = measure_sweep({cheap, dear}, s);
    ASSERT_EQ(out.size(), 2u);
    const std::vector<std::pair<size_t, int>> further = seen.from_pass(4);
    ASSERT_GE(further.size(), 2u);
    EXPECT_EQ(further[0], (std::pair<size_t, int>{0, 4}));
    EXPECT_EQ(further[1], (std::pair<size_t, int>{1, 4}));
    for (const size_samples& x : out)
        for (size_t i = 1; i < x.placements.size(); ++i)
            EXPECT_GE(x.placements[i].at - x.placements[i - 1].at, 2 - 0.02) << x.g.rows << ": " << i;
}

// The schedule's shape: the rounds shared over the first passes, further passes with the first's,
// none after one fixed layout or one round, and never fewer passes than the fixed ones.
TEST(Schedule, FurtherPassesTakeTheFirstPassesRoundsAndNoneFollowOneLayoutOrOneRound)
{
    const sweep_schedule a(7, 3, 5, 0.03);
    EXPECT_EQ(a.passes(), 5);
    EXPECT_EQ(a.fixed_passes(), 3);
    EXPECT_EQ(a.max_placements(), 5);
    EXPECT_DOUBLE_EQ(a.precision(), 0.03);
    EXPECT_EQ((std::vector<int>{a.rounds_in_pass(0), a.rounds_in_pass(1), a.rounds_in_pass(2), a.rounds_in_pass(3)}),
              (std::vector<int>{3, 2, 2, 3}));
    EXPECT_EQ(sweep_schedule(7, 1, 5, 0.03).passes(), 1); // one fixed layout: nothing to add
    EXPECT_EQ(sweep_schedule(1, 3, 5, 0.03).passes(), 1); // one round: no interval over placements to narrow
    EXPECT_EQ(sweep_schedule(7, 3, 2, 0.03).passes(), 3); // never fewer than the fixed passes
}

// Placements of one size start at least min_span apart: a sweep of one size waits between them.
TEST(Measure, PlacementsOfOneSizeLieTheLeastSpanApart)
{
    for (const double span : {0.0, 2.0}) {
        scripted watcher;
        measure_settings s = scripted_settings(&watcher);
        s.schedule = sweep_schedule(3, 3);
        s.min_span = span;
        s.wall_seconds = wall_now;
        s.pause = fake_pause;
        pauses.clear();
        const std::vector<size_samples> out = measure_sweep({{8, 8}}, s);
        ASSERT_EQ(out.size(), 1u);
        ASSERT_EQ(out[0].placements.size(), 3u);
        // Each record's time is its first round's, after the first placement's calibration (a few
        // readings of 1 ms): the starts lie span apart, the first rounds within that of it.
        for (size_t i = 1; i < 3; ++i)
            EXPECT_GE(out[0].placements[i].at - out[0].placements[i - 1].at, span - 0.02) << span << " " << i;
        EXPECT_EQ(pauses.empty(), span == 0) << span;
        for (const double p : pauses)
            EXPECT_LE(p, 0.05 + 1e-12);
    }
}

// A sweep stopped after the first pass keeps every size, each with the rounds of that pass.
TEST(Measure, AStopLeavesEverySizeWithThePassesDone)
{
    struct stopper final : measure_observer {
        std::sig_atomic_t flag = 0;
        void placement_done(size_t size, size_t sizes, int pass, bool, const size_samples&) override
        {
            if (pass == 0 && size + 1 == sizes)
                flag = 1;
        }
    } watcher;
    measure_settings s;
    s.schedule = sweep_schedule(6, 3);
    s.min_stretch = 1e-5;
    s.observer = &watcher;
    s.stop = &watcher.flag;
    const std::vector<size_samples> out = measure_sweep({{8, 8}, {16, 16}, {32, 32}}, s);
    ASSERT_EQ(out.size(), 3u);
    for (const size_samples& x : out) {
        EXPECT_EQ(x.seconds.size(), 2u);
        EXPECT_EQ(x.placements.size(), 1u);
        EXPECT_TRUE(x.validated) << x.failure;
    }
}

// A spread schedule visits the sizes in its order in every fixed pass (the further placements
// for the precision then go by their worth); the samples come back smallest first whatever the
// order: after the whole sweep every size, after a stop in the first pass the sizes it reached.
// Smallest first without it.
TEST(Measure, TheSizesAreVisitedInTheSchedulesOrderAndKeptSmallestFirst)
{
    struct order_case {
        const char* name;
        bool spread;
        size_t stop_after;          // placements of the first pass, then the stop; 0: none
        std::vector<size_t> starts; // the sizes' first attempts in the fixed passes, in order
        std::vector<int64_t> kept;  // the sides of the samples, in their order
        int max_placements = 0;     // with a precision no size reaches: further passes up to it
        size_t rounds = 4;          // of each size kept
    };
    const std::vector<grid> grids = {{8, 8}, {16, 16}, {24, 24}, {32, 32}, {40, 40}};
    for (const order_case& c :
         {order_case{"spread", true, 0, {0, 4, 2, 1, 3, 0, 4, 2, 1, 3}, {8, 16, 24, 32, 40}},
          order_case{"spread, stopped", true, 3, {0, 4, 2}, {8, 24, 40}, 0, 2},
          order_case{"spread, a further placement each",
                     true,
                     0,
                     {0, 4, 2, 1, 3, 0, 4, 2, 1, 3},
                     {8, 16, 24, 32, 40},
                     3,
                     6},
          order_case{"in size order", false, 0, {0, 1, 2, 3, 4, 0, 1, 2, 3, 4}, {8, 16, 24, 32, 40}},
          order_case{"in size order, stopped", false, 3, {0, 1, 2}, {8, 16, 24}, 0, 2}}) {
        SCOPED_TRACE(c.name);
        struct watching final : measure_observer {
            std::sig_atomic_t flag = 0;
            size_t stop_after = 0;
            size_t done = 0;
            std::vector<size_t> starts;
            void placement_starts(size_t size, int, int attempt, bool again, int) override
            {
                if (attempt == 1 && !again)
                    starts.push_back(size);
            }
            void placement_done(size_t, size_t, int pass, bool again, const size_samples&) override
            {
                if (pass == 0 && !again && ++done == stop_after)
                    flag = 1;
            }
        } watcher;
        watcher.stop_after = c.stop_after;
        measure_settings s;
        s.schedule = sweep_schedule(4, 2, c.max_placements, 1e-6, c.spread);
        s.min_stretch = 1e-5;
        s.observer = &watcher;
        s.stop = &watcher.flag;
        const std::vector<size_samples> out = measure_sweep(grids, s);
        // The fixed passes' placements, then one further placement of each size, in any order.
        ASSERT_EQ(watcher.starts.size(), c.starts.size() + (c.max_placements > 0 ? grids.size() : 0));
        EXPECT_EQ(std::vector<size_t>(watcher.starts.begin(), watcher.starts.begin() + static_cast<long>(c.starts.size())),
                  c.starts);
        std::vector<int64_t> kept;
        for (const size_samples& x : out) {
            kept.push_back(x.g.rows);
            EXPECT_EQ(x.seconds.size(), c.rounds) << x.g.rows;
            EXPECT_TRUE(x.validated) << x.g.rows << ": " << x.failure;
        }
        EXPECT_EQ(kept, c.kept);
    }
}

// A stop during a size's very first round, at its first stretch or a later one, leaves that size out
// (it has no round to report) and keeps every size before it whole; a stop in the first size's
// first round leaves nothing.
TEST(Measure, AStopInASizesFirstRoundLeavesThatSizeOut)
{
    struct stopper final : measure_observer {
        std::sig_atomic_t flag = 0;
        grid at{0, 0};
        size_t walk = 0;
        void stretch_starts(grid g, size_t w, int round) override
        {
            if (g.rows == at.rows && g.cols == at.cols && round == 0 && w == walk)
                flag = 1;
        }
    };
    const std::vector<grid> grids = {{8, 8}, {16, 16}, {32, 32}};
    struct stop_case {
        grid at;
        size_t walk;
        size_t kept;
    };
    for (const stop_case& c : {stop_case{{16, 16}, 0, 1}, stop_case{{16, 16}, 1, 1},
                               stop_case{{32, 32}, 1, 2}, stop_case{{8, 8}, 0, 0}}) {
        stopper watcher;
        watcher.at = c.at;
        watcher.walk = c.walk;
        measure_settings s;
        s.schedule = sweep_schedule(4, 2);
        s.min_stretch = 1e-5;
        s.observer = &watcher;
        s.stop = &watcher.flag;
        const std::vector<size_samples> out = measure_sweep(grids, s);
        ASSERT_EQ(out.size(), c.kept) << c.at.rows << " walk " << c.walk;
        for (const size_samples& x : out) {
            EXPECT_EQ(x.seconds.size(), 2u) << x.g.rows;
            EXPECT_TRUE(x.validated) << x.g.rows << ": " << x.failure;
        }
    }
}

// Each placement of a size runs the kernels from the next copy of their code, the library's own
// functions first, around again after the last; the sums of every copy agree.
TEST(Measure, EachPlacementRunsTheNextCopyOfTheKernelsCode)
{
    measure_settings s;
    const int placements = static_cast<int>(code_copy_count) + 1;
    s.schedule = sweep_schedule(placements, placements);
    s.min_stretch = 1e-5;
    s.seed = 5;
    s.retry = 0;
    const std::vector<size_samples> out = measure_sweep({{16, 16}}, s);
    ASSERT_EQ(out.size(), 1u);
    const size_samples& x = out[0];
    EXPECT_TRUE(x.validated) << x.failure;
    EXPECT_EQ(x.code_copies, code_copy_count) << x.code_refused;
    ASSERT_EQ(x.placements.size(), static_cast<size_t>(placements));
    for (size_t i = 0; i < x.placements.size(); ++i) {
        const placement_record& p = x.placements[i];
        EXPECT_EQ(p.code_copy, i % code_copy_count) << i;
        for (size_t k = 0; k < kernel_count; ++k) {
            const kernel_fn fn = kernel_table[k].fn;
            uintptr_t original = 0;
            std::memcpy(&original, &fn, sizeof original);
            if (p.code_copy == 0)
                EXPECT_EQ(p.code_addresses[k], original) << i;
            else
                EXPECT_EQ(p.code_addresses[k] % page_bytes, copy_offset(k, p.code_copy, original)) << i;
        }
    }
    EXPECT_EQ(x.placements.back().code_addresses, x.placements.front().code_addresses);
}

// A walk that first has a place on a later placement (the huge-page block, which got no huge
// pages on the size's first placement, gets them on the next) is sized there: its calls per
// stretch planned and recorded, not left at none (a stretch of no calls leaves its sums
// unwritten but for the run-on to the least time).
TEST(Measure, AWalkFirstPlacedOnALaterPlacementIsSizedThere)
{
    measure_settings s;
    // Huge pages withheld from the first placement as a machine under memory pressure withholds
    // them, and given from the second on.
    struct giver final : measure_observer {
        measure_settings* settings = nullptr;
        void placement_starts(size_t, int pass, int, bool, int) override
        {
            if (pass > 0)
                settings->huge_pages_off.clear();
        }
    } watcher;
    watcher.settings = &s;
    s.schedule = sweep_schedule(4, 2);
    s.min_stretch = 1e-5;
    s.retry = 0;
    s.explain = true;
    s.huge_pages_off = "withheld from the first placement";
    s.observer = &watcher;
    const std::vector<size_samples> out = measure_sweep({{256, 256}}, s);
    ASSERT_EQ(out.size(), 1u);
    const size_samples& x = out[0];
    EXPECT_EQ(x.failure, "");
    EXPECT_TRUE(x.validated);
    ASSERT_EQ(x.round_placement, (std::vector<size_t>{0, 0, 1, 1}));
    ASSERT_EQ(x.variant_seconds.size(), 4u);
    EXPECT_FALSE(x.variant_seconds[0][pages_variant]);
    if (!x.variant_seconds[2][pages_variant])
        GTEST_SKIP() << "the machine gave the block no huge pages on the second placement either";
    EXPECT_GT(x.variant_calls[pages_variant], 0);
    for (size_t r = 2; r < 4; ++r) {
        EXPECT_GT(x.variant_calls_in(r, pages_variant), 0) << "round " << r;
        EXPECT_GT(*x.variant_seconds[r][pages_variant], 0) << "round " << r;
    }
}

// Each pass measures a size on a placement of its own: other offsets, another mapping, other
// physical pages where the kernel shows them, and the same sums on every one.
TEST(Measure, PlacementsOfOneSizeDifferAndTheirSumsAgree)
{
    measure_settings s;
    s.schedule = sweep_schedule(8, 4);
    s.min_stretch = 1e-5;
    s.seed = 11;
    s.retry = 0; // a retry could keep an attempt whose pages the next placement was then given
    const grid g{300, 200}; // 234 KiB: several pages
    const std::vector<size_samples> out = measure_sweep({g}, s);
    ASSERT_EQ(out.size(), 1u);
    const size_samples& x = out[0];
    EXPECT_TRUE(x.validated) << x.failure;
    ASSERT_EQ(x.placements.size(), 4u);
    EXPECT_EQ(x.round_placement, (std::vector<size_t>{0, 0, 1, 1, 2, 2, 3, 3}));
    std::set<uint64_t> offsets;
    std::set<std::array<uint64_t, kernel_count>> vector_offsets;
    for (size_t i = 0; i < x.placements.size(); ++i) {
        const placement_record& p = x.placements[i];
        EXPECT_EQ(p.pass, static_cast<int>(i));
        EXPECT_EQ(p.rounds, 2u);
        EXPECT_EQ(p.where.matrix_offset % cache_line_bytes, 0u);
        EXPECT_LT(p.where.matrix_offset, page_bytes);
        EXPECT_EQ(p.matrix_address % page_bytes, p.where.matrix_offset);
        offsets.insert(p.where.matrix_offset);
        vector_offsets.insert(p.where.vector_offsets);
        if (i > 0) {
            const placement_record& before = x.placements[i - 1];
            EXPECT_NE(p.matrix_address / page_bytes, before.matrix_address / page_bytes) << i;
            for (size_t f = 0; f < p.frames.size(); ++f) {
                if (p.frames[f] && before.frames[f]) {
                    EXPECT_NE(*p.frames[f], *before.frames[f]) << "placement " << i << ", page " << f;
                }
            }
        }
    }
    EXPECT_GT(offsets.size(), 1u);
    EXPECT_GT(vector_offsets.size(), 1u);
}

TEST(Measure, OnePlacementIsOneFixedLayout)
{
    measure_settings s;
    s.schedule = sweep_schedule(3, 1);
    s.min_stretch = 1e-5;
    const std::vector<size_samples> out = measure_sweep({{64, 64}}, s);
    ASSERT_EQ(out.size(), 1u);
    ASSERT_EQ(out[0].placements.size(), 1u);
    EXPECT_EQ(out[0].placements[0].where.matrix_offset, 0u);
    EXPECT_EQ(out[0].placements[0].where.vector_offsets, (std::array<uint64_t, kernel_count>{}));
    EXPECT_EQ(out[0].round_placement, (std::vector<size_t>{0, 0, 0}));
    EXPECT_TRUE(out[0].validated);
}

// A block freed and mapped again at once gets the same frames back; fresh placements of one
// size, each freed before the next is asked for as a sweep frees them, share none, whatever
// their size: one page, a few, and a matrix beyond the L2.
TEST(Placement, FreshPlacementsOfASizeShareNoFrame)
{
    for (const grid g : {grid{4, 4}, grid{64, 64}, grid{600, 600}}) {
        std::vector<uint64_t> taken;
        std::vector<std::vector<uint64_t>> seen;
        for (int i = 0; i < 6; ++i) {
            std::string why;
            const std::unique_ptr<placement> p = fresh_placement(g, layout{}, &taken, &why);
            ASSERT_NE(p, nullptr) << why;
            const std::vector<uint64_t> frames = p->all_frames();
            if (frames.empty())
                GTEST_SKIP() << "the kernel shows no physical frames here (it needs CAP_SYS_ADMIN)";
            EXPECT_TRUE(std::is_sorted(frames.begin(), frames.end()));
            EXPECT_EQ(p->frames[0].has_value(), true);
            EXPECT_TRUE(std::binary_search(frames.begin(), frames.end(), *p->frames[0]));
            for (size_t before = 0; before < seen.size(); ++before) {
                std::vector<uint64_t> both;
                std::set_intersection(frames.begin(), frames.end(), seen[before].begin(), seen[before].end(),
                                      std::back_inserter(both));
                EXPECT_TRUE(both.empty()) << grid_text(g) << ": placement " << i << " shares " << both.size()
                                          << " frames with placement " << before;
            }
            EXPECT_TRUE(std::includes(taken.begin(), taken.end(), frames.begin(), frames.end()));
            seen.push_back(frames);
        }
    }
}

// A size retried many times frees many placements at once, and their frames come back first to
// the next mapping: the next placement still lies on none of them, however many there are.
TEST(Placement, AFreshPlacementAvoidsEveryTakenFrameWhenManyComeBackAtOnce)
{
    for (const grid g : {grid{4, 4}, grid{76, 76}}) {
        std::vector<uint64_t> taken;
        {
            std::vector<std::unique_ptr<placement>> held;
            for (int i = 0; i < 48; ++i) {
                std::string why;
                held.push_back(fresh_placement(g, layout{}, &taken, &why));
                ASSERT_NE(held.back(), nullptr) << why;
                if (held.back()->all_frames().empty())
                    GTEST_SKIP() << "the kernel shows no physical frames here (it needs CAP_SYS_ADMIN)";
            }
        } // every one freed together
        const std::vector<uint64_t> earlier = taken;
        std::string why;
        const std::unique_ptr<placement> p = fresh_placement(g, layout{}, &taken, &why);
        ASSERT_NE(p, nullptr) << why;
        const std::vector<uint64_t> frames = p->all_frames();
        std::vector<uint64_t> both;
        std::set_intersection(frames.begin(), frames.end(), earlier.begin(), earlier.end(), std::back_inserter(both));
        EXPECT_TRUE(both.empty()) << grid_text(g) << ": " << both.size() << " of " << frames.size()
                                  << " frames were earlier placements'";
    }
}

// The schedule: the passes are the placements asked for, never more than the rounds nor fewer
// than one; the rounds of the passes add up to the rounds asked for, the first passes taking
// one more where they do not divide evenly; a size is done once it has them all.
TEST(Schedule, PassesShareTheRoundsAndASizeIsDoneWithAllOfThem)
{
    struct c {
        int rounds, placements, passes;
        std::vector<int> in_pass;
        bool fixed;
    };
    for (const c& k : std::vector<c>{
             {15, 5, 5, {3, 3, 3, 3, 3}, false},
             {7, 3, 3, {3, 2, 2}, false},
             {2, 8, 2, {1, 1}, false},
             {3, 1, 1, {3}, true},
             {9, 0, 1, {9}, true},
         }) {
        const sweep_schedule plan(k.rounds, k.placements);
        EXPECT_EQ(plan.passes(), k.passes) << k.rounds << "/" << k.placements;
        EXPECT_EQ(plan.fixed_layout(), k.fixed) << k.rounds << "/" << k.placements;
        std::vector<int> in_pass;
        for (int p = 0; p < plan.passes(); ++p)
            in_pass.push_back(plan.rounds_in_pass(p));
        EXPECT_EQ(in_pass, k.in_pass) << k.rounds << "/" << k.placements;
        size_samples s;
        s.seconds.resize(static_cast<size_t>(k.rounds - 1));
        EXPECT_FALSE(plan.done(s)) << k.rounds << "/" << k.placements;
        s.seconds.emplace_back();
        EXPECT_TRUE(plan.done(s)) << k.rounds << "/" << k.placements;
    }
}

// The runner asks the schedule: each size gets exactly the rounds of each pass, in order.
TEST(Schedule, TheRunnerGivesEachSizeTheRoundsOfEachPass)
{
    scripted watcher;
    measure_settings s = scripted_settings(&watcher);
    s.schedule = sweep_schedule(7, 3);
    struct counting final : measure_observer {
        scripted* inner;
        std::vector<std::tuple<size_t, int, int>> starts; // size, pass, rounds
        void placement_starts(size_t size, int pass, int attempt, bool, int rounds) override
        {
            if (attempt == 1)
                starts.emplace_back(size, pass, rounds);
        }
        void round_starts(grid g, int round) override { inner->round_starts(g, round); }
        void stretch_starts(grid g, size_t walk, int round) override { inner->stretch_starts(g, walk, round); }
    } seen;
    seen.inner = &watcher;
    s.observer = &seen;
    const std::vector<size_samples> out = measure_sweep({{8, 8}, {16, 16}}, s);
    ASSERT_EQ(out.size(), 2u);
    const std::vector<std::tuple<size_t, int, int>> want = {{0, 0, 3}, {1, 0, 3}, {0, 1, 2}, {1, 1, 2}, {0, 2, 2}, {1, 2, 2}};
    EXPECT_EQ(seen.starts, want);
    for (const size_samples& x : out)
        EXPECT_EQ(x.seconds.size(), 7u);
}

TEST(Placement, OffsetsAreWholeCacheLinesWithinAPage)
{
    std::mt19937_64 random(3);
    std::set<uint64_t> seen;
    for (int i = 0; i < 2000; ++i) {
        const layout l = random_layout(random);
        for (const uint64_t o : l.vector_offsets) {
            EXPECT_EQ(o % cache_line_bytes, 0u);
            EXPECT_LT(o, page_bytes);
        }
        seen.insert(l.matrix_offset);
    }
    EXPECT_EQ(seen.size(), page_bytes / cache_line_bytes); // every line of the page is drawn
    placement p;
    ASSERT_EQ(p.set_up({3, 5}, layout{128, {64, 0, 4032}}), std::nullopt);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p.mat.data) % page_bytes, 128u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p.vecs[2].data) % page_bytes, 4032u);
    EXPECT_EQ(p.vecs[0].len, 3);
    EXPECT_EQ(p.vecs[1].len, 5);
    for (int64_t i = 0; i < 15; ++i)
        EXPECT_EQ(p.mat.data[i], i);
}

} // namespace
