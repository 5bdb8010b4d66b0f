/*
 * Checks the planning around a sweep and the drawing of its result. Size texts become bounds,
 * bounds become bytes for a given shape, and two byte counts become a growing list of matrices of
 * 4-byte elements. Cache sizes come from a directory laid out like sysfs and name the level a
 * working set fits in. Each test calls its functions directly with literal inputs, so no kernel is
 * timed here. The last test runs gnuplot as a separate program and looks in the working directory
 * afterwards.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/sizes.hpp"
#include "machine/caches.hpp"
#include "output/plot.hpp"
#include "results/rows.hpp"
#include "run_program.hpp"
#include "temp_dir.hpp"

namespace {

// One text and what parsing it must give. When is_bytes is false, value is a matrix side. For a
// refused text, ok is false and the last two fields are not looked at.
struct size_case {
    const char* text;
    bool ok;
    bool is_bytes;
    uint64_t value;
};

class ParseSize : public testing::TestWithParam<size_case> {};

TEST_P(ParseSize, ReadsSidesAndByteCounts)
{
    const size_case& c = GetParam();
    const result<size_bound> b = parse_size(c.text);
    // Read before ok() is checked because the assertion's message prints it, so why() is called on
    // successful results too.
    const std::string& error = b.why();
    ASSERT_EQ(b.ok(), c.ok) << c.text << ": " << error;
    if (c.ok) {
        EXPECT_EQ(b->is_bytes, c.is_bytes);
        EXPECT_EQ(b->value, c.value);
    } else {
        // A refusal must quote the text it refused.
        EXPECT_NE(error.find(c.text), std::string::npos) << error;
    }
}

// Units are binary and their case does not matter: 3mb is 3 * 2^20. Two refusals are about range:
// 99999999999999999999 is above the largest uint64_t before any unit applies, and 17179869184G is
// 2^34 * 2^30 = 2^64, one past it.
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
                    size_case{"17179869184G", false, false, 0}));

TEST(BoundBytes, SidesFollowTheShape)
{
    EXPECT_EQ(bound_bytes({false, 16}, {}), 16u * 16 * 4);
    EXPECT_EQ(bound_bytes({false, 100}, {sweep_shape::kind::fixed_rows, 8}), 100u * 8 * 4);
    // A bound given in bytes passes through unchanged, whatever the shape.
    EXPECT_EQ(bound_bytes({true, 4096}, {sweep_shape::kind::fixed_cols, 8}), 4096u);
    // A square of side 2^40 would take 2^82 bytes, which 64 bits cannot hold, so there is no value
    // rather than a wrapped one.
    EXPECT_FALSE(bound_bytes({false, uint64_t{1} << 40}, {}).has_value());
}

TEST(PlanGrids, GrowsGeometricallyBetweenBothEnds)
{
    const std::vector<grid> square = plan_grids({}, 16 * 16 * 4, 8192ull * 8192 * 4, 3);
    ASSERT_FALSE(square.empty());
    EXPECT_EQ(square.front().rows, 16);
    EXPECT_EQ(square.back().rows, 8192);
    // From 2^10 to 2^28 bytes, three steps per doubling and the starting size make 55.
    EXPECT_EQ(square.size(), 18u * 3 + 1); // 18 doublings of the working set
    for (size_t i = 1; i < square.size(); ++i) {
        EXPECT_EQ(square[i].rows, square[i].cols);
        EXPECT_GT(square[i].bytes(), square[i - 1].bytes());
        const double ratio = static_cast<double>(square[i].bytes()) / static_cast<double>(square[i - 1].bytes());
        // The band is tight for small sides: after 16 only 18 passes, with 324 / 256 = 1.27, while
        // 17 gives 1.13 and 19 gives 1.41.
        EXPECT_NEAR(ratio, 1.26, 0.1) << i; // 2^(1/3), give or take the rounding of a side
    }

    const std::vector<grid> wide = plan_grids({sweep_shape::kind::fixed_rows, 4}, 1024, 1 << 20, 1);
    // Four rows take 16 bytes per column, so 1 KiB is 64 columns and 1 MiB is 65536: ten
    // doublings, one step each, plus the first.
    ASSERT_EQ(wide.size(), 11u);
    for (const grid& g : wide)
        EXPECT_EQ(g.rows, 4);
    EXPECT_EQ(wide.front().cols, 64);
    EXPECT_EQ(wide.back().cols, 65536);

    const std::vector<grid> tall = plan_grids({sweep_shape::kind::fixed_cols, 2}, 8, 8, 3);
    // Equal ends give one matrix, not the same one twice: 1 x 2 elements fill the 8 bytes.
    ASSERT_EQ(tall.size(), 1u);
    EXPECT_EQ(tall[0].rows, 1);
    EXPECT_EQ(tall[0].cols, 2);

    // Steps that would round to the same matrix appear once.
    const std::vector<grid> tiny = plan_grids({}, 4, 64, 16);
    // Sixteen steps per doubling over four doublings are far more than the four sides, 1 to 4,
    // that exist between these ends.
    for (size_t i = 1; i < tiny.size(); ++i)
        EXPECT_NE(tiny[i].rows, tiny[i - 1].rows);
    EXPECT_EQ(tiny.front().rows, 1);
    EXPECT_EQ(tiny.back().rows, 4);
}

TEST(Caches, ReadFromSysfsSmallestFirst)
{
    temp_dir dir;
    auto add = [&](const std::string& index, const char* level, const char* type, const char* size) {
        const std::filesystem::path p = std::filesystem::path(dir.path("cpu3/cache")) / index;
        std::filesystem::create_directories(p);
        std::ofstream(p / "level") << level << "\n";
        std::ofstream(p / "type") << type << "\n";
        std::ofstream(p / "size") << size << "\n";
    };
    // Created largest first, so the order expected below cannot come from the order of creation.
    // The instruction cache must be dropped, which leaves three of the four.
    add("index3", "3", "Unified", "32768K");
    add("index0", "1", "Data", "32K");
    add("index1", "1", "Instruction", "32K");
    add("index2", "2", "Unified", "512K");
    const std::vector<cache_level> caches = read_caches(3, dir.path(""));
    ASSERT_EQ(caches.size(), 3u);
    EXPECT_EQ(caches[0].name(), "L1d");
    EXPECT_EQ(caches[0].bytes, 32u << 10);
    EXPECT_EQ(caches[1].name(), "L2");
    EXPECT_EQ(caches[2].bytes, 32u << 20);
    EXPECT_EQ(fit_level(32u << 10, caches), "L1d");
    // A level's own size still fits it; one byte more moves to the next level, and anything above
    // the last level is memory.
    EXPECT_EQ(fit_level((32u << 10) + 1, caches), "L2");
    EXPECT_EQ(fit_level(33u << 20, caches), "memory");
    // A CPU without a cache directory gives an empty list.
    EXPECT_TRUE(read_caches(4, dir.path("")).empty());
}

TEST(FormatBytes, AsTheTableWritesThem)
{
    EXPECT_EQ(format_bytes(300), "300 B");
    EXPECT_EQ(format_bytes(1024), "1 KiB");
    EXPECT_EQ(format_bytes(1536), "1.5 KiB");
    EXPECT_EQ(format_bytes(256ull << 20), "256 MiB");
    EXPECT_EQ(format_bytes(3ull << 30), "3 GiB");
}

TEST(Plot, FormatsByTarget)
{
    EXPECT_EQ(plot_format_for("-"), plot_format::text);
    EXPECT_EQ(plot_format_for("out/sweep.png"), plot_format::png);
    EXPECT_EQ(plot_format_for("SWEEP.SVG"), plot_format::svg);
    EXPECT_EQ(plot_format_for("|id > x; cat > s.png"), plot_format::png); // only a name: never run
    EXPECT_FALSE(plot_format_for("sweep.pdf").has_value());
    // A bare extension with no name before it is refused.
    EXPECT_FALSE(plot_format_for(".png").has_value());
}

// gnuplot is given no file name at all, and the title reaches it as data: quoted, it can neither
// end the string nor run a command. Checked with gnuplot itself where it is installed.
TEST(Plot, TitleCannotRunGnuplotCommandsAndThePictureComesBack)
{
    EXPECT_EQ(gnuplot_quote("a'b\\c\"d\n"), "'a''b\\c\"d'");
    const std::string gnuplot = find_gnuplot();
    if (gnuplot.empty())
        GTEST_SKIP() << "gnuplot is not installed";
    // gnuplot would run the command in the working directory, where the marker must not appear.
    const std::string marker = "gridtally-injected-marker";
    // A marker left by an earlier run would fail the check after drawing.
    std::filesystem::remove(marker);
    sweep_rows rows;
    for (const int64_t side : {int64_t{16}, int64_t{32}}) {
        size_row r;
        r.g = {side, side};
        for (kernel_cell& c : r.cells)
            c.median_ns = c.min_ns = c.max_ns = 1.0;
        rows.rows.push_back(r);
    }
    rows.rows[0].cells[1].median_ns.reset(); // not measured: left out, not drawn as 0
    // The title tries to close its string and call system(); if the quoting let it through,
    // gnuplot would create the marker.
    const std::string script = plot_script(plot_format::svg, "x'; system('touch " + marker + "'); print '", rows, {}, 0.2);
    EXPECT_EQ(script.find("set output '"), std::string::npos) << script;
    const result<std::string> drawn = run_gnuplot(gnuplot, script);
    // Drawing must succeed first, since a gnuplot that never ran the script would leave no marker
    // either.
    ASSERT_TRUE(drawn.ok()) << drawn.why();
    const std::string& picture = *drawn;
    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_NE(picture.find("<svg"), std::string::npos);
    // The closing tag shows that the picture came back whole.
    EXPECT_NE(picture.find("</svg>"), std::string::npos);
}

} // namespace
