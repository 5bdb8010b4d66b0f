// The sweep's base stage: exit statuses and which wins, the thresholds' texts, the warning texts,
// and the pending output a second Ctrl-C removes.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/diagnostics.hpp"
#include "base/signals.hpp"
#include "base/thresholds.hpp"
#include "base/warning_texts.hpp"
#include "temp_dir.hpp"

namespace {

using s = exit_status;

// Two statuses and the one that must stand when both occur. The order of a and b carries no
// meaning, since the test tries both; the pair also makes the test's name, so a pair may appear
// only once in the table.
struct precedence_case {
    exit_status a;
    exit_status b;
    exit_status worse;
};

// The status as a word for the parameterised tests' names. googletest takes only letters, digits
// and underscores there, so the "?" that a status without a case falls through to is refused as a
// name rather than run unnoticed.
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
    }
    return "?";
}

class Precedence : public testing::TestWithParam<precedence_case> {};

// Swapping the arguments shows that the result depends on the statuses alone: for ok and no_plot,
// both calls must give no_plot.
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
                                         precedence_case{s::interrupted, s::lost_output, s::lost_output},
                                         precedence_case{s::no_plot, s::lost_output, s::lost_output},
                                         precedence_case{s::lost_output, s::refused, s::refused},
                                         precedence_case{s::lost_output, s::wrong, s::wrong},
                                         precedence_case{s::interrupted, s::wrong, s::wrong},
                                         precedence_case{s::no_plot, s::wrong, s::wrong},
                                         precedence_case{s::refused, s::wrong, s::wrong},
                                         precedence_case{s::wrong, s::wrong, s::wrong}),
                         [](const testing::TestParamInfo<precedence_case>& param) {
                             // Gives names such as "ok_no_plot"; googletest needs them unique
                             // within the suite.
                             return std::string(status_name(param.param.a)) + "_" + status_name(param.param.b);
                         });

TEST(ExitStatus, TheCodesTheManPageGives)
{
    struct code {
        exit_status status;
        int value;
    };
    // 130 is the shell's convention for a program ended by SIGINT: 128 plus signal number 2.
    for (const code& c : {code{s::ok, 0}, code{s::wrong, 1}, code{s::refused, 2}, code{s::no_plot, 3},
                          code{s::lost_output, 4}, code{s::interrupted, 130}})
        EXPECT_EQ(exit_code(c.status), c.value);
}

// The two states exclude each other: a value comes with an empty why() and no trouble(), a failure
// gives the same text through both. The failed result is never dereferenced here.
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
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*say)();
        const char* expected;
    };
    for (const said& c : {said{[] { note("done in 1.0 s"); }, "gridtally-sweep: done in 1.0 s\n"},
                          said{[] { warn("not pinned"); }, "gridtally-sweep: warning: not pinned\n"},
                          said{[] { EXPECT_EQ(refuse("--min: bad"), s::refused); }, "gridtally-sweep: --min: bad\n"},
                          said{[] { EXPECT_EQ(report_lost("--csv x", "cannot write"), s::lost_output); },
                               "gridtally-sweep: --csv x: cannot write\n"}}) {
        // googletest allows one stderr capture at a time, so each message's capture is ended by
        // the read below before the next begins.
        testing::internal::CaptureStderr();
        c.say();
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.expected);
    }
}

TEST(Thresholds, LegendsAreWrittenFromTheRules)
{
    EXPECT_EQ(percent_text(noisy_cv_above), "3 %");
    EXPECT_EQ(percent_text(noisy_interval_beyond), "5 %");
    EXPECT_EQ(percent_text(slow_machine_above), "10 %");
    EXPECT_EQ(noisy_rule_text(), "cv above 3 % or a penalty interval beyond +-5 %");
    // The same 10 % as a multiplier, 1 + 0.10, checked beside its text so that the two cannot
    // drift apart.
    EXPECT_DOUBLE_EQ(slow_machine_factor, 1.10);
}

TEST(WarningTexts, NoisySizesNameTheRuleAndEachSize)
{
    // One size takes "size is", two take "sizes are"; the percentages must match those of the
    // thresholds.
    EXPECT_EQ(warning_text::noisy_sizes({"16 x 16"}),
              "1 size is noisy (cv above 3 %, a penalty interval beyond +-5 % or a slow machine): 16 x 16");
    EXPECT_EQ(warning_text::noisy_sizes({"16 x 16", "32 x 32"}),
              "2 sizes are noisy (cv above 3 %, a penalty interval beyond +-5 % or a slow machine): 16 x 16, 32 x 32");
    EXPECT_EQ(warning_text::busy_cpus({"cpu1 100%", "cpu3 75%"}),
              "other CPUs were busy during the sweep (cpu1 100%, cpu3 75%): they share the caches and the memory");
}

// Three states in turn: a held path is removed, a released one is left, and a refused hold leaves
// nothing to remove. The steps share the pending path, so their order matters.
TEST(PendingOutput, RemovedWhileHeldAndLeftOnceReleased)
{
    temp_dir dir;
    const std::string path = dir.path(".x.csv.tmp");
    // The temporary stream closes at the end of the statement, so the file is on disk before its
    // path is held.
    std::ofstream(path) << "half";
    ASSERT_TRUE(hold_pending_output(path));
    remove_pending_output();
    EXPECT_FALSE(std::filesystem::exists(path));

    std::ofstream(path) << "whole";
    ASSERT_TRUE(hold_pending_output(path));
    release_pending_output();
    remove_pending_output();
    EXPECT_TRUE(std::filesystem::exists(path));

    // A path of exactly pending_path_limit characters is already too long. After the refusal,
    // removal must not fall back on the path released earlier, whose file still exists.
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
    // With no flag installed the answer is false, though flag is still 1. This also drops the
    // pointer to a local variable before it goes out of scope.
    install_interrupt(nullptr);
    EXPECT_FALSE(interrupt_requested());
    // Puts back the default action, so that Ctrl-C ends the test program during later tests.
    signal(SIGINT, SIG_DFL);
}

} // namespace
