// The command line's stage on its own: the options read with the table of settings' defaults, the
// plan made from them, and the outputs checked before anything is measured.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/settings.hpp"
#include "cli/outputs.hpp"
#include "cli/parse.hpp"
#include "cli/plan.hpp"
#include "temp_dir.hpp"

namespace {

parse_result parsed(std::vector<std::string> args)
{
    args.insert(args.begin(), "gridtally-sweep");
    std::vector<const char*> argv;
    for (const std::string& a : args)
        argv.push_back(a.c_str());
    return parse_options(static_cast<int>(argv.size()), argv.data(), 4);
}

} // namespace

// Whatever is not given takes the table's default for --quick and --explain as given; what is
// given stays.
TEST(Parse, WhatIsNotGivenTakesTheTablesDefault)
{
    struct c {
        std::vector<std::string> args;
        bool quick;
        bool explain;
        int repetitions; // 0: the table's
    };
    for (const c& k : {c{{}, false, false, 0}, c{{"--quick"}, true, false, 0}, c{{"--explain"}, false, true, 0},
                       c{{"--quick", "--explain"}, true, true, 0}, c{{"--quick", "--repetitions", "11"}, true, false, 11},
                       c{{"--explain", "--repetitions", "4"}, false, true, 4}}) {
        const parse_result r = parsed(k.args);
        ASSERT_FALSE(r.status.has_value()) << k.args.size();
        const options& o = r.opts;
        EXPECT_EQ(o.max_text, default_text("--max", k.quick, k.explain));
        EXPECT_EQ(o.min_text, default_text("--min", k.quick, k.explain));
        EXPECT_EQ(o.steps, default_int("--steps", k.quick, k.explain));
        EXPECT_EQ(o.repetitions, k.repetitions != 0 ? k.repetitions : default_int("--repetitions", k.quick, k.explain));
        EXPECT_EQ(o.placements, default_int("--placements", k.quick, k.explain));
        EXPECT_DOUBLE_EQ(o.min_time, default_double("--min-time", k.quick, k.explain));
        EXPECT_EQ(o.retry, default_int("--retry", k.quick, k.explain));
        EXPECT_DOUBLE_EQ(o.precision, default_double("--precision", k.quick, k.explain) / 100);
        EXPECT_EQ(o.max_placements, default_int("--max-placements", k.quick, k.explain));
    }
    // --quick is shorter than the default sweep in every setting it changes: fewer rounds, shorter
    // stretches, fewer placements at most, a looser precision.
    EXPECT_LT(default_int("--repetitions", true), default_int("--repetitions"));
    EXPECT_LT(default_double("--min-time", true), default_double("--min-time"));
    EXPECT_LT(default_int("--max-placements", true), default_int("--max-placements"));
    EXPECT_GT(default_double("--precision", true), default_double("--precision"));
}

// A refusal is a status and a message, and nothing else is read: an unknown option, a value out
// of its range, --compare with an option that shapes a measurement.
TEST(Parse, RefusesWithAStatus)
{
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--frobnicate"}, {"--steps", "17"}, {"--cpu", "4"}, {"--compare", "a.json"},
          {"--compare", "a.json", "b.json", "--quick"}, {"--rows", "8", "--cols", "8"}}) {
        testing::internal::CaptureStderr();
        const parse_result r = parsed(args);
        const std::string said = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(r.status.has_value()) << args[0];
        EXPECT_EQ(*r.status, exit_status::refused) << args[0];
        EXPECT_EQ(said.rfind("gridtally-sweep: ", 0), 0u) << said;
    }
}

// A count is read in decimal, whatever zeros lead it, as --min and --max read a side; no other
// base and no word stands for a number.
TEST(Parse, CountsAreDecimal)
{
    struct c {
        std::vector<std::string> args;
        int64_t (*read)(const options&); // the field the count lands in
        int64_t value;
    };
    const c cases[] = {
        {{"--cpu", "03"}, [](const options& o) -> int64_t { return o.cpu.value_or(-1); }, 3},
        {{"--repetitions", "010"}, [](const options& o) -> int64_t { return o.repetitions; }, 10},
        {{"--steps", "+08"}, [](const options& o) -> int64_t { return o.steps; }, 8},
        {{"--retry", "09"}, [](const options& o) -> int64_t { return o.retry; }, 9},
        {{"--placements", "0012"}, [](const options& o) -> int64_t { return o.placements; }, 12},
        {{"--max-placements", "012"}, [](const options& o) -> int64_t { return o.max_placements; }, 12},
        {{"--rows", "0100"}, [](const options& o) -> int64_t { return o.shape.fixed; }, 100},
    };
    for (const c& k : cases) {
        SCOPED_TRACE(k.args[0] + " " + k.args[1]);
        const parse_result r = parsed(k.args);
        ASSERT_FALSE(r.status.has_value());
        EXPECT_EQ(k.read(r.opts), k.value);
    }
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--repetitions", "0x10"}, {"--cpu", "0x1"}, {"--repetitions", "true"},
          {"--steps", " 4"}, {"--retry", "+-1"}, {"--rows", "1e3"}}) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        testing::internal::CaptureStderr();
        const parse_result r = parsed(args);
        const std::string said = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(r.status.has_value());
        EXPECT_EQ(*r.status, exit_status::refused);
        EXPECT_NE(said.find("'" + args[1] + "': give "), std::string::npos) << said;
    }
}

// The plan holds the sizes from --min to --max, both ends included, and the schedule of the
// rounds asked for; bounds the wrong way round are refused.
TEST(Plan, SizesFromMinToMaxAndTheSchedule)
{
    options o = parsed({"--min", "16", "--max", "64", "--steps", "1", "--repetitions", "6", "--placements", "3",
                        "--max-placements", "3"}).opts;
    const result<plan> p = make_plan(o);
    ASSERT_TRUE(p.ok()) << p.why();
    ASSERT_EQ(p->grids.size(), 5u); // 1 KiB to 16 KiB, one size per doubling of the working set
    EXPECT_EQ(p->grids.front().rows, 16);
    EXPECT_EQ(p->grids.back().cols, 64);
    for (size_t i = 1; i < p->grids.size(); ++i)
        EXPECT_NEAR(static_cast<double>(p->grids[i].bytes()) / static_cast<double>(p->grids[i - 1].bytes()), 2, 0.25) << i;
    EXPECT_EQ(p->schedule.rounds(), 6);
    EXPECT_EQ(p->schedule.passes(), 3);
    o = parsed({"--min", "64", "--max", "16"}).opts;
    const result<plan> wrong = make_plan(o);
    ASSERT_FALSE(wrong.ok());
    EXPECT_NE(wrong.why().find("is above --max"), std::string::npos) << wrong.why();
}

// The outputs are checked before anything is measured: two options naming one file are refused,
// distinct files pass, and nothing is written by the check.
TEST(Outputs, TwoOutputsOfOneFileAreRefusedBeforeMeasuring)
{
    temp_dir dir;
    options o = parsed({"--csv", dir.path("x"), "--json", dir.path("x")}).opts;
    const result<plan> p = make_plan(o);
    ASSERT_TRUE(p.ok()) << p.why();
    const problem both = check_outputs(asked_outputs(o, *p));
    ASSERT_TRUE(both.has_value());
    EXPECT_NE(both->find(dir.path("x")), std::string::npos) << *both;
    o = parsed({"--csv", dir.path("a.csv"), "--json", dir.path("a.json")}).opts;
    EXPECT_FALSE(check_outputs(asked_outputs(o, *make_plan(o))).has_value());
    EXPECT_FALSE(std::filesystem::exists(dir.path("a.csv")));
    EXPECT_FALSE(std::filesystem::exists(dir.path("a.json")));
}
