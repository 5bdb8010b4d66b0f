// The sweep's base stage: exit statuses and which wins, the thresholds' texts, the warning texts,
// the pending output a second Ctrl-C removes, sizes, and the arithmetic of the figures.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "base/diagnostics.hpp"
#include "base/run_notes.hpp"
#include "base/sizes.hpp"
#include "base/statistics.hpp"
#include "base/text_wrap.hpp"
#include "base/warning_texts.hpp"
#include "base/signals.hpp"
#include "base/thresholds.hpp"
#include "temp_dir.hpp"

namespace {

using s = exit_status;

struct precedence_case {
    exit_status a;
    exit_status b;
    exit_status worse;
};

const char* status_name(exit_status status)
{
    switch (status) {
    case s::ok:
        return "ok";
    case s::wrong:
        return "wrong";
    case s::refused:
        return "refused";
    case s::no_plot:
        return "no_plot";
    case s::lost_output:
        return "lost_output";
    case s::interrupted:
        return "interrupted";
    case s::hung_up:
        return "hung_up";
    case s::terminated:
        return "terminated";
    }
    return "?";
}

class Precedence : public testing::TestWithParam<precedence_case> {};

TEST_P(Precedence, TheMoreSeriousStatusStandsWhicheverCameFirst)
{
    const precedence_case& c = GetParam();
    EXPECT_EQ(worse(c.a, c.b), c.worse);
    EXPECT_EQ(worse(c.b, c.a), c.worse);
}

// wrong, then refused, then a lost output, then interrupted, then no plot, then ok.
INSTANTIATE_TEST_SUITE_P(Table, Precedence,
                         testing::Values(precedence_case{s::ok, s::ok, s::ok},
                                         precedence_case{s::ok, s::no_plot, s::no_plot},
                                         precedence_case{s::no_plot, s::interrupted, s::interrupted},
                                         precedence_case{s::no_plot, s::terminated, s::terminated},
                                         precedence_case{s::ok, s::hung_up, s::hung_up},
                                         precedence_case{s::terminated, s::lost_output, s::lost_output},
                                         precedence_case{s::hung_up, s::wrong, s::wrong},
                                         precedence_case{s::interrupted, s::lost_output, s::lost_output},
                                         precedence_case{s::no_plot, s::lost_output, s::lost_output},
                                         precedence_case{s::lost_output, s::refused, s::refused},
                                         precedence_case{s::lost_output, s::wrong, s::wrong},
                                         precedence_case{s::interrupted, s::wrong, s::wrong},
                                         precedence_case{s::no_plot, s::wrong, s::wrong},
                                         precedence_case{s::refused, s::wrong, s::wrong},
                                         precedence_case{s::wrong, s::wrong, s::wrong}),
                         [](const testing::TestParamInfo<precedence_case>& param) {
                             return std::string(status_name(param.param.a)) + "_" + status_name(param.param.b);
                         });

TEST(ExitStatus, TheCodesTheManPageGives)
{
    struct code {
        exit_status status;
        int value;
    };
    for (const code& c : {code{s::ok, 0}, code{s::wrong, 1}, code{s::refused, 2}, code{s::no_plot, 3},
                          code{s::lost_output, 4}, code{s::interrupted, 130}, code{s::hung_up, 129},
                          code{s::terminated, 143}})
        EXPECT_EQ(exit_code(c.status), c.value);
}

TEST(Result, HoldsAValueOrWhyNot)
{
    const result<int> good = 7;
    ASSERT_TRUE(good.ok());
    EXPECT_EQ(*good, 7);
    EXPECT_EQ(good.why(), "");
    EXPECT_FALSE(good.trouble().has_value());
    const result<int> bad = failed{"no such thing"};
    EXPECT_FALSE(bad.ok());
    EXPECT_EQ(bad.why(), "no such thing");
    EXPECT_EQ(bad.trouble(), problem("no such thing"));
}

TEST(Diagnostics, EveryMessageCarriesThePrefixOnce)
{
    struct said {
        void (*say)();
        const char* expected;
    };
    for (const said& c : {said{[] { note("done in 1.0 s"); }, "gridtally-sweep: done in 1.0 s\n"},
                          said{[] {
                                   run_notes n;
                                   n.warn("not pinned");
                                   n.warn("a second");
                                   EXPECT_EQ(n.warnings, (std::vector<std::string>{"not pinned", "a second"}));
                               },
                               "gridtally-sweep: warning: not pinned\ngridtally-sweep: warning: a second\n"},
                          said{[] { EXPECT_EQ(refuse("--min: bad"), s::refused); }, "gridtally-sweep: --min: bad\n"},
                          said{[] { EXPECT_EQ(report_lost("--csv x", "cannot write"), s::lost_output); },
                               "gridtally-sweep: --csv x: cannot write\n"}}) {
        testing::internal::CaptureStderr();
        c.say();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.expected);
    }
}

// What say() writes to standard error while that is a new pseudo-terminal of columns columns
// (0: one that does not say its width), each "\r\n" of the terminal read as "\n"; with
// terminal false, while it is a pipe.
std::string said_on(bool terminal_asked, unsigned short columns, void (*say)())
{
    int ends[2] = {-1, -1};
    if (!terminal_asked && pipe(ends) != 0)
        ends[0] = ends[1] = -1;
    const int master = terminal_asked ? posix_openpt(O_RDWR | O_NOCTTY) : ends[0];
    if (master < 0 || (terminal_asked && (grantpt(master) != 0 || unlockpt(master) != 0))) {
        ADD_FAILURE() << "no pseudo-terminal or pipe";
        return "";
    }
    const int terminal = terminal_asked ? open(ptsname(master), O_RDWR | O_NOCTTY) : ends[1];
    winsize w{};
    w.ws_col = columns;
    w.ws_row = 40;
    std::fflush(stderr);
    const int saved = dup(2);
    if (terminal >= 0 && (!terminal_asked || ioctl(terminal, TIOCSWINSZ, &w) == 0) && saved >= 0 &&
        dup2(terminal, 2) == 2) {
        say();
        std::fflush(stderr);
        dup2(saved, 2);
    } else {
        ADD_FAILURE() << "standard error not on the pseudo-terminal";
    }
    if (saved >= 0)
        close(saved);
    if (terminal >= 0)
        close(terminal);
    fcntl(master, F_SETFL, O_NONBLOCK);
    std::string text;
    char buf[4096];
    for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;)
        text.append(buf, static_cast<size_t>(n));
    close(master);
    for (size_t at; (at = text.find("\r\n")) != std::string::npos;)
        text.erase(at, 1);
    return text;
}

// On a terminal a warning is broken at spaces into lines that fit its width, each after the
// first indented by two, so that the terminal wraps none mid-word; on one that does not say its
// width, or one wide enough, and off a terminal, it is the one line it was. A note,
// which may name a file, stays one line.
TEST(Diagnostics, AWarningOnATerminalFitsItsWidth)
{
    struct c {
        bool terminal;
        unsigned short columns;
        void (*say)();
        std::string expected;
    };
    const auto warned = [] { run_notes().warn(warning_text::not_pinned()); };
    const std::string one_line = "gridtally-sweep: warning: " + warning_text::not_pinned() + "\n";
    for (const c& k : std::vector<c>{
             {true, 40, warned,
              "gridtally-sweep: warning: not pinned to\n"
              "  a CPU (--cpu N): the scheduler may\n"
              "  move the sweep between cores\n"
              "  mid-measurement\n"},
             {true, 80, warned,
              "gridtally-sweep: warning: not pinned to a CPU (--cpu N): the scheduler may move\n"
              "  the sweep between cores mid-measurement\n"},
             {true, 0, warned, one_line},
             {true, 200, warned, one_line},
             {false, 40, warned, one_line},
             {true, 40, [] { note("--csv a file name with spaces in it: cannot write: No space left on device"); },
              "gridtally-sweep: --csv a file name with spaces in it: cannot write: No space left on device\n"},
         })
        EXPECT_EQ(said_on(k.terminal, k.columns, k.say), k.expected) << k.terminal << " " << k.columns;
}

TEST(Thresholds, LegendsAreWrittenFromTheRules)
{
    EXPECT_EQ(percent_text(penalty_precision), "5 %");
    EXPECT_EQ(percent_text(slow_machine_above), "10 %");
    EXPECT_EQ(wide_rule_text(), "a 95 % interval reaching beyond +-5 % of the penalty");
    EXPECT_EQ(wide_rule_text(0.025), "a 95 % interval reaching beyond +-2.5 % of the penalty");
    EXPECT_EQ(percent_text(0.03), "3 %");
    EXPECT_EQ(slow_rule_text(), "the ALU reference more than 10 % slow, or memory more than 25 %");
    EXPECT_EQ(placement_rule_text(), "the placements' medians spread beyond +-5 %, further than the rounds' own spread "
                                     "explains (F test at 95 %)");
    EXPECT_NE(placement_rule_text(0.03).find(" beyond +-3 %, "), std::string::npos);
    EXPECT_DOUBLE_EQ(slow_machine_factor, 1.10);
    EXPECT_DOUBLE_EQ(slow_memory_factor, 1.25);
}

// Each warning says what to do, and names the sizes only while there are few.
TEST(WarningTexts, MarkedSizesSayWhatToDoAndNameFewSizes)
{
    EXPECT_EQ(warning_text::wide_penalties(1, {"16 x 16"}, 0.05),
              "1 penalty has a 95 % interval reaching beyond +-5 % of the penalty within the limits (~), at 1 size: "
              "16 x 16: give those sizes more placements (--max-placements) or time (--budget)");
    const std::vector<std::string> many = {"1 x 1", "2 x 2", "3 x 3", "4 x 4", "5 x 5", "6 x 6", "7 x 7"};
    EXPECT_EQ(warning_text::wide_penalties(9, many, 0.03),
              "9 penalties have a 95 % interval reaching beyond +-3 % of the penalty within the limits (~), at 7 "
              "sizes: give those sizes more placements (--max-placements) or time (--budget)");
    EXPECT_EQ(warning_text::slow_sizes({"16 x 16", "32 x 32"}),
              "2 sizes were measured while the machine ran slow (!: the ALU reference more than 10 % slow, or memory "
              "more than 25 %): 16 x 16, 32 x 32: pin the sweep to an idle CPU (--cpu N), keep other work off the "
              "machine, or raise --retry");
    EXPECT_EQ(warning_text::busy_cpus({"cpu1 100%", "cpu3 75%"}),
              "other CPUs were busy during the sweep (cpu1 100%, cpu3 75%): they share the caches and the memory");
}

TEST(PendingOutput, RemovedWhileHeldAndLeftOnceReleased)
{
    temp_dir dir;
    const std::string path = dir.path(".x.csv.tmp");
    std::ofstream(path) << "half";
    ASSERT_TRUE(hold_pending_output(path));
    remove_pending_output();
    EXPECT_FALSE(std::filesystem::exists(path));

    std::ofstream(path) << "whole";
    ASSERT_TRUE(hold_pending_output(path));
    release_pending_output();
    remove_pending_output();
    EXPECT_TRUE(std::filesystem::exists(path));

    EXPECT_FALSE(hold_pending_output(std::string(pending_path_limit, 'x')));
    remove_pending_output();
    EXPECT_TRUE(std::filesystem::exists(path));
}

TEST(Interrupt, NotRequestedUntilTheFlagIsSet)
{
    volatile std::sig_atomic_t flag = 0;
    install_interrupt(&flag);
    EXPECT_FALSE(interrupt_requested());
    flag = 1;
    EXPECT_TRUE(interrupt_requested());
    install_interrupt(nullptr);
    EXPECT_FALSE(interrupt_requested());
    signal(SIGINT, SIG_DFL);
}

// Sizes as the command line gives them and as the sweep plans and writes them.
struct size_case {
    const char* text;
    bool ok;
    bool is_bytes;
    uint64_t value;
};

void PrintTo(const size_case& c, std::ostream* os) { *os << '"' << c.text << '"'; }

// The case's text as a test name: letters and digits kept, a minus spelt out, nothing "empty",
// and a bare number named as the side it is (a name of digits alone reads as a case's index).
std::string size_case_name(const testing::TestParamInfo<size_case>& info)
{
    std::string name;
    bool digits_only = true;
    for (const char* p = info.param.text; *p != '\0'; ++p) {
        const bool digit = std::isdigit(static_cast<unsigned char>(*p)) != 0;
        digits_only = digits_only && digit;
        if (digit || std::isalpha(static_cast<unsigned char>(*p)) != 0)
            name += *p;
        else
            name += *p == '-' ? "minus" : "_";
    }
    if (name.empty())
        return "empty";
    return digits_only ? name + "_side" : name;
}

class ParseSize : public testing::TestWithParam<size_case> {};

TEST_P(ParseSize, ReadsSidesAndByteCounts)
{
    const size_case& c = GetParam();
    const result<size_bound> b = parse_size(c.text);
    const std::string& error = b.why();
    ASSERT_EQ(b.ok(), c.ok) << c.text << ": " << error;
    if (c.ok) {
        EXPECT_EQ(b->is_bytes, c.is_bytes);
        EXPECT_EQ(b->value, c.value);
    } else {
        EXPECT_NE(error.find(c.text), std::string::npos) << error;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ParseSize,
    testing::Values(size_case{"512", true, false, 512}, size_case{"300B", true, true, 300},
                    size_case{"64K", true, true, 65536}, size_case{"64kib", true, true, 65536},
                    size_case{"4MiB", true, true, 4u << 20}, size_case{"1G", true, true, 1u << 30},
                    size_case{"256M", true, true, 256u << 20}, size_case{"3mb", true, true, 3u << 20},
                    size_case{"8K", true, true, 8192}, size_case{"2GB", true, true, 2ull << 30},
                    size_case{"1gib", true, true, 1u << 30}, size_case{"5KB", true, true, 5120},
                    size_case{"0", false, false, 0}, size_case{"0K", false, false, 0},
                    size_case{"abc", false, false, 0}, size_case{"-5", false, false, 0},
                    size_case{"12Q", false, false, 0}, size_case{"", false, false, 0},
                    size_case{"99999999999999999999", false, false, 0},
                    size_case{"17179869184G", false, false, 0}),
    size_case_name);

TEST(BoundBytes, SidesFollowTheShape)
{
    EXPECT_EQ(bound_bytes({false, 16}, {}), 16u * 16 * 4);
    EXPECT_EQ(bound_bytes({false, 100}, {sweep_shape::kind::fixed_rows, 8}), 100u * 8 * 4);
    EXPECT_EQ(bound_bytes({true, 4096}, {sweep_shape::kind::fixed_cols, 8}), 4096u);
    EXPECT_FALSE(bound_bytes({false, uint64_t{1} << 40}, {}).has_value());
}

TEST(PlanGrids, GrowsGeometricallyBetweenBothEnds)
{
    const std::vector<grid> square = plan_grids({}, 16 * 16 * 4, 8192ull * 8192 * 4, 3);
    ASSERT_FALSE(square.empty());
    EXPECT_EQ(square.front().rows, 16);
    EXPECT_EQ(square.back().rows, 8192);
    EXPECT_EQ(square.size(), 18u * 3 + 1); // 18 doublings of the working set
    for (size_t i = 1; i < square.size(); ++i) {
        EXPECT_EQ(square[i].rows, square[i].cols);
        EXPECT_GT(square[i].bytes(), square[i - 1].bytes());
        const double ratio = static_cast<double>(square[i].bytes()) / static_cast<double>(square[i - 1].bytes());
        EXPECT_NEAR(ratio, 1.26, 0.1) << i; // 2^(1/3), give or take the rounding of a side
    }

    const std::vector<grid> wide = plan_grids({sweep_shape::kind::fixed_rows, 4}, 1024, 1 << 20, 1);
    ASSERT_EQ(wide.size(), 11u);
    for (const grid& g : wide)
        EXPECT_EQ(g.rows, 4);
    EXPECT_EQ(wide.front().cols, 64);
    EXPECT_EQ(wide.back().cols, 65536);

    const std::vector<grid> tall = plan_grids({sweep_shape::kind::fixed_cols, 2}, 8, 8, 3);
    ASSERT_EQ(tall.size(), 1u);
    EXPECT_EQ(tall[0].rows, 1);
    EXPECT_EQ(tall[0].cols, 2);

    // Steps that would round to the same matrix appear once.
    const std::vector<grid> tiny = plan_grids({}, 4, 64, 16);
    for (size_t i = 1; i < tiny.size(); ++i)
        EXPECT_NE(tiny[i].rows, tiny[i - 1].rows);
    EXPECT_EQ(tiny.front().rows, 1);
    EXPECT_EQ(tiny.back().rows, 4);
}

// A pass visits the sizes so that after any share of it those visited span the whole range:
// the first half of the order is every second size, the first quarter every fourth, and so on,
// from the smallest; each size once.
TEST(SpreadOrder, EveryShareOfThePassSpansTheRange)
{
    struct order_case {
        size_t sizes;
        std::vector<size_t> order; // empty: only the shares are checked
    };
    for (const order_case& c : {order_case{0, {}}, order_case{1, {0}}, order_case{2, {0, 1}}, order_case{3, {0, 2, 1}},
                                order_case{5, {0, 4, 2, 1, 3}}, order_case{8, {0, 4, 2, 6, 1, 5, 3, 7}},
                                order_case{55, {}}}) {
        SCOPED_TRACE(c.sizes);
        const std::vector<size_t> order = spread_order(c.sizes);
        if (!c.order.empty() || c.sizes == 0) {
            EXPECT_EQ(order, c.order);
        }
        std::vector<size_t> sorted = order;
        std::sort(sorted.begin(), sorted.end());
        ASSERT_EQ(sorted.size(), c.sizes);
        for (size_t i = 0; i < sorted.size(); ++i)
            EXPECT_EQ(sorted[i], i); // each size once
        // The first ceil(n / step) sizes visited are the multiples of step, for every power of two.
        for (size_t step = 1; step < c.sizes; step *= 2) {
            const size_t share = (c.sizes + step - 1) / step;
            std::vector<size_t> first(order.begin(), order.begin() + static_cast<long>(share));
            std::sort(first.begin(), first.end());
            for (size_t i = 0; i < share; ++i)
                EXPECT_EQ(first[i], i * step) << "step " << step;
        }
    }
    // The default sweep's 55 sizes: the largest comes within the first half of the pass.
    const std::vector<size_t> order = spread_order(55);
    EXPECT_LT(std::find(order.begin(), order.end(), size_t{54}) - order.begin(), 28);
}

TEST(FormatBytes, AsTheTableWritesThem)
{
    EXPECT_EQ(format_bytes(300), "300 B");
    EXPECT_EQ(format_bytes(1024), "1 KiB");
    EXPECT_EQ(format_bytes(1536), "1.5 KiB");
    EXPECT_EQ(format_bytes(256ull << 20), "256 MiB");
    EXPECT_EQ(format_bytes(3ull << 30), "3 GiB");
}

// The arithmetic from timed stretches to figures, with known inputs and outputs.
TEST(Figures, NanosecondsPerElementDivideByCallsAndElements)
{
    struct c {
        double seconds;
        int64_t calls;
        uint64_t elements;
        double ns;
    };
    for (const c& k : {c{1e-3, 10, 1000, 100}, c{0.5, 1, 64000000, 7.8125}, c{2e-6, 4, 256, 1.953125}})
        EXPECT_DOUBLE_EQ(ns_per_element(k.seconds, k.calls, k.elements), k.ns) << k.seconds << " " << k.calls;
    EXPECT_DOUBLE_EQ(read_gbps(0.5), 8); // 4 bytes every half nanosecond
}

TEST(Figures, MedianMinimumMaximum)
{
    struct c {
        std::vector<double> v;
        double median;
        double min;
        double max;
    };
    // Skewed sets, where a mean would differ from the median.
    for (const c& k : {c{{5}, 5, 5, 5}, c{{3, 1, 2}, 2, 1, 3}, c{{1, 2, 3, 100}, 2.5, 1, 100},
                       c{{10, 1, 1, 1, 9}, 1, 1, 10}}) {
        EXPECT_EQ(median(k.v), k.median);
        EXPECT_EQ(minimum(k.v), k.min);
        EXPECT_EQ(maximum(k.v), k.max);
    }
    EXPECT_FALSE(median({}).has_value());
    EXPECT_FALSE(minimum({}).has_value());
}

TEST(Figures, CoefficientOfVariationNeedsTwoValues)
{
    EXPECT_NEAR(*coefficient_of_variation({1, 2, 3, 4}), 0.516398, 1e-6); // sample sd 1.29099 / mean 2.5
    EXPECT_DOUBLE_EQ(*coefficient_of_variation({2, 2, 2}), 0);
    EXPECT_FALSE(coefficient_of_variation({7}).has_value());
}

TEST(Figures, MedianIntervalRanksFollowTheBinomialTable)
{
    struct c {
        size_t n;
        size_t lo;
        size_t hi;
    };
    for (const c& k : {c{6, 0, 5}, c{7, 0, 6}, c{9, 1, 7}, c{10, 1, 8}, c{15, 3, 11}, c{20, 5, 14}, c{31, 9, 21},
                       c{100, 39, 60}}) {
        const auto r = median_interval_ranks(k.n);
        ASSERT_TRUE(r.has_value()) << k.n;
        EXPECT_EQ(r->first, k.lo) << k.n;
        EXPECT_EQ(r->second, k.hi) << k.n;
    }
    for (const size_t n : {0u, 1u, 5u})
        EXPECT_FALSE(median_interval_ranks(n).has_value()) << n;
    const auto i = median_interval({9, 1, 8, 2, 7, 3, 6, 4, 5});
    ASSERT_TRUE(i.has_value());
    EXPECT_EQ(i->low, 2);
    EXPECT_EQ(i->high, 8);
}

// A penalty is wide when its interval reaches beyond +-5 % on either side; the cv plays no part.
TEST(Figures, WidePenalties)
{
    struct c {
        std::optional<double> penalty;
        std::optional<interval> ci;
        bool wide;
    };
    for (const c& k : {c{10, interval{9.6, 10.4}, false}, c{10, interval{9.4, 10.1}, true},
                       c{10, interval{9.9, 10.6}, true}, c{10, interval{9.5, 10.5}, false},
                       c{10, std::nullopt, false}, c{1, interval{1, 1}, false}})
        EXPECT_EQ(penalty_is_wide(k.penalty, k.ci), k.wide) << k.ci.has_value() << " " << (k.ci ? k.ci->low : 0);
}

// Placement decides a penalty whose placements' medians spread beyond the precision and further
// than its rounds' own spread within a placement explains, judged by F over the placements there
// are: the same medians with noisier rounds, or fewer of them, do not decide it.
TEST(Figures, PlacementDominates)
{
    // Placements with these medians, each of three rounds at median x (1 - j), x, x (1 + j).
    const auto rounds = [](std::vector<double> medians, double j, std::vector<double>* values, std::vector<size_t>* group) {
        for (size_t p = 0; p < medians.size(); ++p)
            for (const double f : {1 - j, 1.0, 1 + j}) {
                values->push_back(medians[p] * f);
                group->push_back(p);
            }
    };
    struct c {
        std::vector<double> medians;
        double jitter;
        double precision;
        bool dominates;
    };
    for (const c& k : {
             c{{9, 10, 11, 12}, 0.005, 0.05, true},   // quiet rounds, medians +-14 %
             c{{9, 10, 11, 12}, 0.15, 0.05, false},   // the rounds alone spread medians that far
             c{{9, 10, 11, 12}, 0.08, 0.05, true},    // F = 4.6 over 4 placements, beyond F(3, 8) = 4.07
             c{{9, 10, 11}, 0.08, 0.05, false},       // the same rounds, 3 placements: F = 3.0 below F(2, 6) = 5.14
             c{{9.9, 10, 10.1, 10.05}, 0.001, 0.05, false}, // within +-1 %: below the precision
             c{{9.6, 10, 10.4, 10.2}, 0.001, 0.05, false},  // +-4 %: below 5 % ...
             c{{9.6, 10, 10.4, 10.2}, 0.001, 0.03, true},   // ... beyond 3 %
             c{{9, 11}, 0.001, 0.05, false},          // two placements: too few to judge
         }) {
        std::vector<double> v;
        std::vector<size_t> g;
        rounds(k.medians, k.jitter, &v, &g);
        EXPECT_EQ(placement_dominates(v, g, median(v), k.precision), k.dominates)
            << k.medians.size() << " placements from " << k.medians.front() << ", jitter " << k.jitter << ", precision "
            << k.precision;
    }
    // One round per placement says nothing of the rounds' own spread: it cannot be judged.
    EXPECT_FALSE(placement_dominates({9, 10, 11, 12}, {0, 1, 2, 3}, 10.5));
    EXPECT_FALSE(placement_dominates({9, 9, 11, 11, 12, 12}, {0, 0, 1, 1, 2, 2}, std::nullopt));
}

// How many placements a wide penalty would take to settle, were its placements' centre and
// spread and its rounds' spread to stay: Student's t at n over the spread, against the bounds
// +-precision about the penalty; and F's 95 % point at (n - 1, rounds - n) against the ratio the
// placements give now (F(4, 10) = 3.48, F(5, 12) = 3.11, F(6, 14) = 2.85).
TEST(Figures, GroupsToSettleAWidePenalty)
{
    // Placements with these medians, each of three rounds at median x (1 - j), x, x (1 + j).
    struct c {
        const char* name;
        std::vector<double> medians;
        double jitter;
        double precision;
        size_t most;
        size_t for_interval;
        size_t for_dominance;
    };
    for (const c& k : {
             // log sd 0.0226 over 4; the bounds about 1.020 leave +-0.0297: t(4) 0.0226 / sqrt(5) = 0.0281
             c{"within +-2 %: t narrows at 5", {1, 1.04, 1, 1.04}, 0.001, 0.03, 10, 5, 0},
             c{"the same, at most 4", {1, 1.04, 1, 1.04}, 0.001, 0.03, 4, 0, 0},
             c{"two placements: t from 4 on", {1, 1.04}, 0.001, 0.03, 10, 6, 0},
             c{"F = 3.22 now: placement decides at 6", {9, 10, 11, 12}, 0.095, 0.05, 10, 0, 6},
             c{"F = 2.91 now: at 7", {9, 10, 11, 12}, 0.1, 0.05, 10, 0, 7},
             c{"F = 2.91, at most 6", {9, 10, 11, 12}, 0.1, 0.05, 6, 0, 0},
             c{"F = 1.28: neither within 10", {9, 10, 11, 12}, 0.15, 0.05, 10, 0, 0},
         }) {
        std::vector<double> v;
        std::vector<size_t> g;
        for (size_t p = 0; p < k.medians.size(); ++p)
            for (const double f : {1 - k.jitter, 1.0, 1 + k.jitter}) {
                v.push_back(k.medians[p] * f);
                g.push_back(p);
            }
        const groups_needed need = groups_to_settle(v, g, median(v), k.precision, k.most, 3);
        EXPECT_EQ(need.for_interval, k.for_interval) << k.name;
        EXPECT_EQ(need.for_dominance, k.for_dominance) << k.name;
    }
    // One placement, or no penalty: no spread to go by.
    const groups_needed one = groups_to_settle({1, 1.1, 1.2}, {0, 0, 0}, 1.1, 0.03, 10, 3);
    EXPECT_EQ(one.for_interval + one.for_dominance, 0u);
    const groups_needed none = groups_to_settle({1, 1.1}, {0, 1}, std::nullopt, 0.03, 10, 3);
    EXPECT_EQ(none.for_interval + none.for_dominance, 0u);
}

// F's 95 % point, against the tables.
TEST(Figures, FQuantileMatchesTheTables)
{
    struct c {
        size_t df1;
        size_t df2;
        double f;
    };
    for (const c& k : {c{3, 8, 4.066}, c{1, 10, 4.965}, c{9, 20, 2.393}, c{2, 2, 19.0}, c{4, 30, 2.690}, c{1, 1, 161.45}})
        EXPECT_NEAR(f_quantile(0.95, k.df1, k.df2), k.f, k.f * 1e-3) << k.df1 << ", " << k.df2;
}

// A placement spread is where one new placement lands: for placements drawn from a known spread,
// it holds a new one 95 % of the time over many trials, where the centre's interval (about 60 %
// at four placements) and the placements' own range (3 in 5) do not.
TEST(Figures, PlacementSpreadHoldsANewPlacement)
{
    // Medians e^0, e^1, e^2: mean 1 and spread 1 on the log scale; t(2) sqrt(1 + 1/3).
    const auto known = group_prediction_interval({1, 1, std::exp(1.0), std::exp(2.0)}, {0, 0, 1, 2}, true);
    ASSERT_TRUE(known.has_value());
    EXPECT_NEAR(std::log(known->low), 1 - 4.303 * std::sqrt(4.0 / 3), 1e-9);
    EXPECT_NEAR(std::log(known->high), 1 + 4.303 * std::sqrt(4.0 / 3), 1e-9);
    EXPECT_FALSE(group_prediction_interval({1, 2}, {0, 1}, true).has_value()); // fewer than 3 placements

    std::mt19937_64 random(22);
    std::normal_distribution<double> placement(0, 0.2); // each placement moves the penalty by a factor e^N(0, 0.2)
    std::normal_distribution<double> round(0, 0.02);
    for (const size_t n : {4u, 6u, 10u}) {
        size_t spread_holds = 0;
        size_t centre_holds = 0;
        size_t range_holds = 0;
        const size_t trials = 2000;
        for (size_t t = 0; t < trials; ++t) {
            std::vector<double> v;
            std::vector<size_t> g;
            for (size_t p = 0; p < n; ++p) {
                const double at = placement(random);
                for (int r = 0; r < 3; ++r) {
                    v.push_back(2 * std::exp(at + round(random)));
                    g.push_back(p);
                }
            }
            const double next = 2 * std::exp(placement(random));
            const auto spread = group_prediction_interval(v, g, true);
            const auto centre = group_interval(v, g, true);
            const std::vector<double> medians = group_medians(v, g);
            ASSERT_TRUE(spread && centre);
            spread_holds += next >= spread->low && next <= spread->high ? 1u : 0u;
            centre_holds += next >= centre->low && next <= centre->high ? 1u : 0u;
            range_holds += next >= *minimum(medians) && next <= *maximum(medians) ? 1u : 0u;
        }
        EXPECT_GE(spread_holds, trials * 93 / 100) << n << " placements";
        EXPECT_LE(spread_holds, trials * 97 / 100) << n << " placements";
        EXPECT_LT(centre_holds, trials * 80 / 100) << n << " placements";
        EXPECT_LT(range_holds, trials * 85 / 100) << n << " placements";
    }
}

// An interval formed from the groups' medians: Student's t over them, on a log scale for ratios.
TEST(Figures, GroupIntervalsComeFromTheGroupsMedians)
{
    EXPECT_DOUBLE_EQ(student_t_975(1), 12.706);
    EXPECT_DOUBLE_EQ(student_t_975(4), 2.776);
    EXPECT_NEAR(student_t_975(60), 2.000, 0.002);
    // Three groups with medians 1, 2 and 3, however many rounds each holds.
    const std::vector<double> v = {0.5, 1, 1.5, 2, 3, 3, 100};
    const std::vector<size_t> g = {0, 0, 0, 1, 2, 2, 2};
    EXPECT_EQ(group_medians(v, g), (std::vector<double>{1, 2, 3}));
    const auto plain = group_interval(v, g, false);
    ASSERT_TRUE(plain.has_value());
    EXPECT_NEAR(plain->low, 2 - 4.303 / std::sqrt(3.0), 1e-9);
    EXPECT_NEAR(plain->high, 2 + 4.303 / std::sqrt(3.0), 1e-9);
    // Medians 2 and 8: geometric mean 4, and the mean of the logarithms has a standard error of ln 2.
    const auto logs = group_interval({2, 8}, {0, 1}, true);
    ASSERT_TRUE(logs.has_value());
    EXPECT_NEAR(logs->low / (4 * std::exp(-12.706 * std::log(2.0))), 1, 1e-12);
    EXPECT_NEAR(logs->high / (4 * std::exp(12.706 * std::log(2.0))), 1, 1e-12);
    EXPECT_FALSE(group_interval({1, 2, 3}, {0, 0, 0}, false).has_value()); // one group
    EXPECT_FALSE(group_interval({-1, 2}, {0, 1}, true).has_value());
    // Within-group spread: each group's cv, pooled as a root mean square; single values count not.
    const auto w = within_group_cv({1, 3, 10, 10, 7}, {0, 0, 1, 1, 2});
    ASSERT_TRUE(w.has_value());
    EXPECT_NEAR(*w, std::sqrt((std::pow(std::sqrt(2.0) / 2, 2) + 0) / 2), 1e-12);
}

// The interval rule: Student's t from four groups on, the rounds' own interval widened to each
// group's median below, nothing from too few values; the centre always inside.
TEST(Statistics, CentreIntervalFollowsTheRule)
{
    struct c {
        const char* name;
        std::vector<double> values;
        std::vector<size_t> group;
        interval_kind kind;
        double low, high; // ignored for none
    };
    const std::vector<double> twelve = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 20, 30};
    const std::vector<size_t> ten_and_two = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1};
    const c cases[] = {
        // Medians 1, 2, 3, 4: mean 2.5, standard error sqrt(5/3) / 2, t(3) = 3.182.
        {"FourGroups", {1, 1, 2, 2, 3, 3, 4, 4}, {0, 0, 1, 1, 2, 2, 3, 3}, interval_kind::groups,
         2.5 - 3.182 * std::sqrt(5.0 / 3) / 2, 2.5 + 3.182 * std::sqrt(5.0 / 3) / 2},
        // Twelve values: the 3rd to the 10th (3, 10), widened to the second group's median, 25.
        {"TwoGroupsOfTwelveRounds", twelve, ten_and_two, interval_kind::rounds, 3, 25},
        {"ThreeGroupsOfTwoRounds", {1, 2, 3, 4, 5, 6}, {0, 0, 1, 1, 2, 2}, interval_kind::rounds, 1, 6},
        {"OneGroupOfSix", {6, 1, 5, 2, 4, 3}, {0, 0, 0, 0, 0, 0}, interval_kind::rounds, 1, 6},
        {"TwoGroupsOfOneRound", {2, 8}, {0, 1}, interval_kind::none, 0, 0},
        {"ThreeGroupsOfFiveRounds", {1, 2, 3, 4, 5}, {0, 0, 1, 1, 2}, interval_kind::none, 0, 0},
    };
    for (const c& x : cases) {
        SCOPED_TRACE(x.name);
        const ruled_interval r = centre_interval(x.values, x.group, false);
        EXPECT_EQ(r.kind, x.kind);
        ASSERT_EQ(r.ci.has_value(), x.kind != interval_kind::none);
        if (r.ci) {
            EXPECT_NEAR(r.ci->low, x.low, 1e-9);
            EXPECT_NEAR(r.ci->high, x.high, 1e-9);
        }
    }
    // From four groups on, t never reaches further beyond the lowest and highest group median
    // than their own distance, whatever the medians: here the worst case, half the groups at
    // each end, and random ones.
    std::mt19937_64 draws(7);
    for (size_t n = fewest_groups_for_t; n <= 12; ++n)
        for (int trial = 0; trial < 200; ++trial) {
            std::vector<double> v;
            std::vector<size_t> g;
            for (size_t i = 0; i < n; ++i) {
                v.push_back(trial == 0 ? (i < n / 2 ? 0.0 : 1.0) : std::uniform_real_distribution<double>(-5, 5)(draws));
                g.push_back(i);
            }
            const ruled_interval r = centre_interval(v, g, false);
            ASSERT_EQ(r.kind, interval_kind::groups);
            const double lo = *std::min_element(v.begin(), v.end());
            const double hi = *std::max_element(v.begin(), v.end());
            EXPECT_GE(r.ci->low, lo - (hi - lo)) << n;
            EXPECT_LE(r.ci->high, hi + (hi - lo)) << n;
        }
}

} // namespace

namespace {

// The events the kernel refused, in one line grouped by its reason, saying when nothing was counted.
TEST(WarningTexts, RefusedCountersInOneLine)
{
    struct c {
        std::vector<std::pair<std::string, std::string>> refused;
        size_t asked;
        std::string line;
    };
    for (const c& k : std::vector<c>{
             {{{"L1D read misses", "no PMU"}, {"dTLB read misses", "no PMU"}}, 3,
              "--counters: L1D read misses, dTLB read misses not counted: the kernel refused them: no PMU"},
             {{{"A", "x"}, {"B", "y"}, {"C", "x"}}, 3,
              "--counters: A, C not counted: the kernel refused them: x; B not counted: the kernel refused it: y "
              "(nothing was counted)"},
             {{{"A", "x"}}, 3, "--counters: A not counted: the kernel refused it: x"},
         })
        EXPECT_EQ(warning_text::uncounted(k.refused, k.asked), k.line);
}

// Prose wrapped to a width at spaces, continuation lines indented, the text's own indent kept.
TEST(TextWrap, BreaksAtSpacesWithinTheWidth)
{
    struct c {
        std::string text;
        size_t width;
        size_t indent;
        std::string wrapped;
    };
    for (const c& k : std::vector<c>{
             {"one two three four", 0, 2, "one two three four\n"},
             {"one two three four", 9, 2, "one two\n  three\n  four\n"},
             {"   p one two", 8, 5, "   p one\n     two\n"},
             {"averyveryverylongword x", 6, 1, "averyveryverylongword\n x\n"},
         })
        EXPECT_EQ(wrapped(k.text, k.width, k.indent), k.wrapped) << k.text;
}

} // namespace
