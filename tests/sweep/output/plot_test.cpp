// The pictures' scripts and gnuplot as they run them: the formats a target asks for, and a title that
// cannot run commands.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/sizes.hpp"
#include "output/gnuplot.hpp"
#include "output/plot.hpp"
#include "output/plot_sweep.hpp"
#include "results/rows.hpp"
#include "run_program.hpp"
#include "temp_dir.hpp"

namespace {

TEST(Plot, FormatsByTarget)
{
    EXPECT_EQ(plot_format_for("-"), plot_format::text);
    EXPECT_EQ(plot_format_for("out/sweep.png"), plot_format::png);
    EXPECT_EQ(plot_format_for("SWEEP.SVG"), plot_format::svg);
    EXPECT_EQ(plot_format_for("|id > x; cat > s.png"), plot_format::png); // only a name: never run
    EXPECT_FALSE(plot_format_for("sweep.pdf").has_value());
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
    const std::string script = plot_script(plot_format::svg, "x'; system('touch " + marker + "'); print '", rows, {}, 0.2);
    EXPECT_EQ(script.find("set output '"), std::string::npos) << script;
    const result<std::string> drawn = run_gnuplot(gnuplot, script);
    ASSERT_TRUE(drawn.ok()) << drawn.why();
    const std::string& picture = *drawn;
    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_NE(picture.find("<svg"), std::string::npos);
    EXPECT_NE(picture.find("</svg>"), std::string::npos);
}

} // namespace
