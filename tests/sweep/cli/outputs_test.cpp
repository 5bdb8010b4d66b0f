// gridtally-sweep's page, its Markdown table and its progress: the page loaded in a real
// browser, both tables holding the text table's figures, escaping, and the progress line on a
// pseudo-terminal, off one, and silenced by --quiet.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/warning_texts.hpp"
#include "cli/early_figure.hpp"
#include "cli/progress.hpp"
#include "output/markup.hpp"
#include "output/gnuplot.hpp"
#include "output/plot.hpp"
#include "browser.hpp"
#include "run_program.hpp"
#include "sweep_files.hpp"
#include "sweep_run.hpp"
#include "known_rounds.hpp"
#include "temp_dir.hpp"
#include "text_pattern.hpp"

namespace {

namespace fs = std::filesystem;

const std::vector<std::string> small = {"--min", "16", "--max", "64", "--repetitions", "7", "--min-time", "0.0005",
                                        "--max-placements", "3"};

// A pipe whose read end does not block, for what an observer writes: said() is all it holds so
// far. Both ends close with it.
struct nonblocking_pipe {
    int ends[2] = {-1, -1};

    nonblocking_pipe()
    {
        if (pipe(ends) != 0)
            ends[0] = ends[1] = -1;
        else
            fcntl(ends[0], F_SETFL, O_NONBLOCK);
    }
    ~nonblocking_pipe()
    {
        for (const int fd : ends)
            if (fd >= 0)
                close(fd);
    }
    nonblocking_pipe(const nonblocking_pipe&) = delete;
    nonblocking_pipe& operator=(const nonblocking_pipe&) = delete;

    bool open() const { return ends[0] >= 0; }
    int write_end() const { return ends[1]; }
    std::string said() const
    {
        std::string text;
        char buf[4096];
        for (ssize_t n; (n = read(ends[0], buf, sizeof buf)) > 0;)
            text.append(buf, static_cast<size_t>(n));
        return text;
    }
};

// White space collapsed, and none just inside a bracket, so that the text table's padded
// fields and a page's cells read the same.
std::string squeezed(const std::string& text)
{
    std::string s = text_pattern("\\s+").replace(text, " ");
    s = text_pattern("\\[ ").replace(s, "[");
    s = text_pattern("^ | $").replace(s, "");
    return s;
}

// The text table's size lines, bars dropped, keyed by "R x C".
std::map<std::string, std::string> text_rows(const std::string& out)
{
    std::map<std::string, std::string> rows;
    const text_pattern row_line("^\\S+ \\S+\\s+(\\d+ x \\d+)\\s+(L\\d\\w?|memory)\\s+(?:\\d+~?\\s+)?\\|.*$");
    std::istringstream lines(out);
    std::string line;
    while (std::getline(lines, line))
        if (const std::optional<text_match> m = row_line.match(line))
            rows[(*m)[1]] = squeezed(text_pattern(" \\|").replace(line, " "));
    return rows;
}

// One sweep with every table output, shared by the checks below.
class Page : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir = new temp_dir;
        result = new program_result(run_program(
            sweep, small + std::vector<std::string>{"--wide", "--html", dir->path("a page.html"), "--markdown",
                                                    dir->path("t.md")}));
    }
    static void TearDownTestSuite()
    {
        delete result;
        delete dir;
    }
    static temp_dir* dir;
    static program_result* result;
};

temp_dir* Page::dir = nullptr;
program_result* Page::result = nullptr;

TEST_F(Page, MarkdownTableHoldsTheTextTablesFigures)
{
    ASSERT_EQ(result->status, 0) << result->err;
    const auto text = text_rows(result->out);
    ASSERT_EQ(text.size(), 13u) << result->out;
    const std::string markdown = slurp(dir->path("t.md"));
    std::istringstream md(markdown);
    std::vector<std::string> lines; // the table's
    for (std::string l; std::getline(md, l);)
        if (l.rfind("|", 0) == 0)
            lines.push_back(l);
    ASSERT_EQ(lines.size(), 2 + text.size());
    // The run's header above the table, the legend and the validation below it.
    for (const char* said : {"## gridtally-sweep: 13 sizes, 1 KiB to 16 KiB\n", "\n- CPU model: ", "\n- date: ",
                             "\n- command line: ", "\n- rounds per size: 7\n", "\n- marks: ~ ", "\n- p ", "\n- ! ",
                             "\n- intervals: ", "\nvalidation: every sum"})
        EXPECT_NE(markdown.find(said), std::string::npos) << said << "\n" << markdown;
    EXPECT_LT(markdown.find("\n- CPU model: "), markdown.find("\n|"));
    EXPECT_GT(markdown.find("\n- marks: ~ "), markdown.rfind("\n|"));
    EXPECT_EQ(lines[0].find("note"), std::string::npos) << lines[0]; // no size has one
    EXPECT_EQ(lines[0].rfind("| working set | rows x cols | fits in | placements | row_sums ns/elem | row_sums cv % |", 0),
              0u)
        << lines[0];
    EXPECT_EQ(lines[1].rfind("| ---: | ---: | --- | ---: | ---: |", 0), 0u) << lines[1];
    const auto bars = [](const std::string& l) { return std::count(l.begin(), l.end(), '|'); };
    for (size_t i = 2; i < lines.size(); ++i) {
        EXPECT_EQ(bars(lines[i]), bars(lines[0])) << lines[i];
        // Cells in the text table's order, the note ("-": none) left off the end.
        const std::string row = squeezed(text_pattern("\\| - \\|$|\\|").replace(lines[i], " "));
        const std::string size = text_pattern("^\\S+ \\S+ (\\d+ x \\d+) .*").replace(row, "$1");
        ASSERT_EQ(text.count(size), 1u) << lines[i];
        EXPECT_EQ(row, text.at(size));
    }
}

// The page as a browser shows it: loaded from disk by headless Chromium, one row per size with
// the text table's figures, and a screenshot that is not blank.
TEST_F(Page, LoadsInABrowserWithOneRowPerSize)
{
    ASSERT_EQ(result->status, 0) << result->err;
    const std::string page = slurp(dir->path("a page.html"));
    // Self-contained: no script, no style sheet, font or image from elsewhere.
    for (const char* outside : {"<script", "<link", "<img", "<iframe", "@import", "url(", "src="})
        EXPECT_EQ(page.find(outside), std::string::npos) << outside;
    for (const std::string& href : {std::string(" href="), std::string("xlink:href=")})
        for (size_t at = page.find(href); at != std::string::npos; at = page.find(href, at + 1))
            EXPECT_EQ(page[at + href.size() + 1], '#') << page.substr(at, 60); // a reference inside the picture
    EXPECT_EQ(page.find("<?xml"), std::string::npos);
    if (!find_gnuplot().empty()) {
        EXPECT_NE(page.find("<svg"), std::string::npos);
    }
    // The machine's measured cache edges, the latency ladder and each size's column walk set
    // against a miss, one table row per size.
    EXPECT_NE(page.find("<dt>cache edges</dt>"), std::string::npos);
    EXPECT_NE(page.find("<h2>Latency ladder</h2>"), std::string::npos);
    const size_t miss = page.find("<h2>The column walk against a miss</h2>");
    ASSERT_NE(miss, std::string::npos);
    const std::string miss_table = page.substr(miss, page.find("</table>", miss) - miss);
    size_t miss_rows = 0;
    for (size_t at = miss_table.find("<tr><td>"); at != std::string::npos; at = miss_table.find("<tr><td>", at + 1))
        ++miss_rows;
    EXPECT_EQ(miss_rows, text_rows(result->out).size());
    const std::string browser = find_chromium();
    if (browser.empty())
        GTEST_SKIP() << "chromium is not installed (scripts/test.sh installs it: apt-get install chromium)";
    const program_result dom = chromium(browser, {"--dump-dom"}, dir->path("a page.html"));
    ASSERT_EQ(dom.status, 0) << dom.err;
    const auto text = text_rows(result->out);
    const text_pattern row("<tr class=\"size\">(.*?)</tr>");
    const text_pattern cell("<td[^>]*>([^<]*)</td>");
    size_t rows = 0;
    for (const text_match& r : row.every_match(dom.out)) {
        const std::string cells = r[1];
        std::string joined;
        for (const text_match& c : cell.every_match(cells))
            joined += " " + c[1];
        joined = squeezed(joined);
        const std::string size = text_pattern("^\\S+ \\S+ (\\d+ x \\d+) .*").replace(joined, "$1");
        ASSERT_EQ(text.count(size), 1u) << joined;
        // The same figures, the page's penalties first after the size (below).
        const auto words = [](const std::string& line) {
            std::istringstream in(line);
            std::multiset<std::string> w;
            for (std::string word; in >> word;)
                w.insert(word);
            return w;
        };
        EXPECT_EQ(words(joined), words(text.at(size))) << joined << "\n" << text.at(size);
        ++rows;
    }
    EXPECT_EQ(rows, text.size()) << dom.out.substr(0, 2000);
    // A placement spread column after each interval where the text table has spreads (some
    // penalty that placement decides), none where it has none.
    const bool spreads = text_pattern("penalty \\[95%\\] +spread").found_in(result->out);
    EXPECT_NE(page.find(spreads ? "<th>fits in</th><th>placements</th><th>penalty</th><th>95% interval</th>"
                                  "<th>placement spread</th><th>penalty</th><th>95% interval</th><th>placement spread</th>"
                                  "<th>ns/elem</th>"
                                : "<th>fits in</th><th>placements</th><th>penalty</th><th>95% interval</th><th>penalty</th>"
                                  "<th>95% interval</th><th>ns/elem</th>"),
              std::string::npos)
        << result->out;

    dir->write("blank.html", "<!DOCTYPE html><html><body></body></html>\n");
    const program_result shot = chromium(browser, {"--screenshot=" + dir->path("page.png"), "--window-size=1200,1600"},
                                         dir->path("a page.html"));
    ASSERT_EQ(shot.status, 0) << shot.err;
    const program_result blank = chromium(
        browser, {"--screenshot=" + dir->path("blank.png"), "--window-size=1200,1600"}, dir->path("blank.html"));
    ASSERT_EQ(blank.status, 0) << blank.err;
    const std::string png = slurp(dir->path("page.png"));
    EXPECT_EQ(png.substr(0, 4), "\x89PNG");
    // One colour compresses to almost nothing; text, rules and a picture do not.
    EXPECT_GT(png.size(), 10 * slurp(dir->path("blank.png")).size());
}

// The page works in a window 1400 pixels wide and in one 420 wide: it never scrolls sideways
// itself (the table scrolls in a box of its own, the pictures shrink to the width, whole), the
// first penalty is in view, every marked cell is highlighted, every size has its row, and the
// screenshot is no blank page. Its ids are unique across pictures, its tooltips name what they show, and its
// marked cells carry their reason.
TEST_F(Page, WorksInAWideAndANarrowWindow)
{
    ASSERT_EQ(result->status, 0) << result->err;
    const std::string page = slurp(dir->path("a page.html"));
    EXPECT_NE(page.find("<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"), std::string::npos);
    for (const char* fact : {"<dt>date</dt>", "<dt>CPU model</dt>", "<dt>kernel</dt>", "<dt>compiler</dt>",
                             "<dt>command line</dt>"})
        EXPECT_NE(page.find(fact), std::string::npos) << fact;
    EXPECT_NE(page.find("--markdown"), std::string::npos); // the command line as it was given
    std::map<std::string, int> ids;
    const text_pattern id(" id=\"([^\"]+)\"");
    for (const text_match& i : id.every_match(page))
        EXPECT_EQ(++ids[i[1]], 1) << i[1];
    EXPECT_EQ(page.find("<title>gnuplot_plot_"), std::string::npos);
    if (!find_gnuplot().empty()) {
        EXPECT_TRUE(text_pattern("<title>col_sums: median ns per element [0-9.]+ at 1 KiB, "
                                 "[0-9.]+ at 16 KiB; highest [0-9.]+ at [^<]+</title>")
                        .found_in(page));
    }
    const text_pattern marked("<td class=\"n marked\" title=\"([^\"]+)\">([^<]*)</td>");
    for (const text_match& m : marked.every_match(page)) {
        const std::string why = m[1];
        const std::string cell = m[2];
        EXPECT_EQ(cell.back() == '~' || cell.back() == 'p' || cell.back() == 'c' || cell.back() == '!', true) << cell;
        EXPECT_TRUE(why.rfind("~ ", 0) == 0 || why.rfind("p ", 0) == 0 || why.rfind("c ", 0) == 0 ||
                    why.rfind("! ", 0) == 0)
            << why;
    }
    const std::string browser = find_chromium();
    if (browser.empty())
        GTEST_SKIP() << "chromium is not installed (scripts/test.sh installs it: apt-get install chromium)";
    // A copy that measures itself once laid out (the page itself has no script), shown in a frame
    // as wide as the window is to be: Chromium opens no window narrower than 500 pixels. The copy
    // tells the frame's host how wide its content is, how wide its window, how wide the first
    // picture and how many size rows it has.
    // It also tells where the first size's col_sums penalty interval ends on the screen, and how
    // many marked cells are not highlighted, with one cell of an even row marked as well (a quiet
    // machine may mark none there). The first row's size cells are given the widest a default
    // sweep writes (8192 x 8192 from memory, its tenth placement marked), which this small sweep
    // does not reach, so that the penalty is in view on the widest table too. Last, by how many
    // pixels the widest picture's frame scrolls sideways: a picture shrunk to the width, border
    // and all, lets it scroll not at all.
    std::string measured = page;
    measured.insert(measured.rfind("</body>"),
                    "<script>const d = document.documentElement; const s = document.querySelector('svg');"
                    "document.querySelector('tr.size:nth-child(2) td:nth-child(6)').classList.add('marked');"
                    "const widest = document.querySelectorAll('tr.size:first-child td');"
                    "[['256 MiB', 0], ['8192 x 8192', 1], ['memory', 2], ['10~', 3]].forEach(([t, i]) => "
                    "widest[i].textContent = t); widest[3].classList.add('marked');"
                    "const p = document.querySelector('tr.size td:nth-child(5)').getBoundingClientRect();"
                    "const dull = [...document.querySelectorAll('td.marked')].filter("
                    "c => getComputedStyle(c).backgroundColor != 'rgb(255, 232, 179)').length;"
                    "parent.postMessage(d.scrollWidth + ' ' + d.clientWidth + ' ' +"
                    "(s ? Math.round(s.getBoundingClientRect().right) : 0) + ' ' +"
                    "document.querySelectorAll('tr.size').length + ' ' + Math.round(p.right) + ' ' + dull + ' ' +"
                    "Math.max(0, ...[...document.querySelectorAll('figure')].map(f => f.scrollWidth - f.clientWidth)), "
                    "'*');</script>\n");
    dir->write("measured.html", measured);
    dir->write("blank.html", "<!DOCTYPE html><html><body></body></html>\n");
    const size_t sizes = text_rows(result->out).size();
    for (const int width : {1400, 420}) {
        const std::string frame = "<iframe style=\"width: " + std::to_string(width) + "px; height: 1600px; border: 0\" src=\"";
        const std::string host = "<!DOCTYPE html><html><body style=\"margin: 0\">" + frame + "measured.html\"></iframe>"
                                 "<script>addEventListener('message', e => document.body.setAttribute('data-measured', "
                                 "e.data));</script></body></html>\n";
        dir->write("host.html", host);
        dir->write("shown.html", "<!DOCTYPE html><html><body style=\"margin: 0\">" + frame + "a page.html\"></iframe></body></html>\n");
        dir->write("blank-shown.html", "<!DOCTYPE html><html><body style=\"margin: 0\">" + frame + "blank.html\"></iframe></body></html>\n");
        const std::string window = "--window-size=" + std::to_string(std::max(width, 500)) + ",1600";
        const program_result dom =
            chromium(browser, {"--dump-dom", "--virtual-time-budget=5000", window}, dir->path("host.html"));
        ASSERT_EQ(dom.status, 0) << dom.err;
        const std::optional<text_match> found =
            text_pattern("data-measured=\"(\\d+) (\\d+) (\\d+) (\\d+) (-?\\d+) (\\d+) (\\d+)\"").search(dom.out);
        ASSERT_TRUE(found) << width << "\n" << dom.out.substr(0, 1000);
        const text_match& m = *found;
        EXPECT_LE(std::stoi(m[2]), width); // the window less its vertical scroll bar
        EXPECT_GE(std::stoi(m[2]), width - 20);
        EXPECT_LE(std::stoi(m[1]), std::stoi(m[2])) << width << ": the page scrolls sideways";
        if (!find_gnuplot().empty()) { // the whole picture, legend and all, within the window
            EXPECT_LE(std::stoi(m[3]), std::stoi(m[2])) << width << ": the picture runs off the window";
            EXPECT_GE(std::stoi(m[3]), std::min(1000, width - 40)) << width << ": the picture was shrunk for nothing";
        }
        EXPECT_EQ(static_cast<size_t>(std::stoi(m[4])), sizes) << width;
        EXPECT_LE(std::stoi(m[5]), std::stoi(m[2])) << width << ": the penalty is out of view";
        EXPECT_EQ(m[6], "0") << width << ": marked cells without their highlight";
        EXPECT_EQ(m[7], "0") << width << ": a picture scrolls sideways in its frame";
        const std::string shot = dir->path("page" + std::to_string(width) + ".png");
        const std::string blank_shot = dir->path("blank" + std::to_string(width) + ".png");
        ASSERT_EQ(chromium(browser, {"--screenshot=" + shot, window}, dir->path("shown.html")).status, 0);
        ASSERT_EQ(chromium(browser, {"--screenshot=" + blank_shot, window}, dir->path("blank-shown.html")).status, 0);
        EXPECT_EQ(slurp(shot).substr(0, 4), "\x89PNG");
        EXPECT_GT(slurp(shot).size(), 10 * slurp(blank_shot).size()) << width;
        if (const char* keep = std::getenv("GRIDTALLY_KEEP_SCREENSHOTS"))
            fs::copy_file(shot, std::string(keep) + "/page" + std::to_string(width) + ".png",
                          fs::copy_options::overwrite_existing);
    }
}

// The new outputs are checked before anything runs and written as every other output is: a lost
// write is named and is status 4; a target that cannot be written, or one file under two
// options, is refused with status 2.
TEST(Outputs, AreCheckedAndLostWritesAreNamed)
{
    temp_dir dir;
    struct c {
        std::vector<std::string> args;
        int status;
        std::string message;
    };
    const std::vector<std::string> tiny = {"--min", "16", "--max", "20", "--repetitions", "2", "--min-time", "0.0005"};
    for (const c& k : {c{{"--markdown", "/dev/full"}, 4, "gridtally-sweep: --markdown /dev/full: cannot write: No space left on device"},
                       c{{"--html", "/dev/full"}, 4, "gridtally-sweep: --html /dev/full: cannot write: No space left on device"},
                       c{{"--html", "/nonexistent-dir/p.html"}, 2, "--html /nonexistent-dir/p.html: cannot write: No such file or directory"},
                       c{{"--markdown", dir.path("x"), "--html", dir.path("x")}, 2, "are the same file"}}) {
        const program_result r = run_program(sweep, tiny + k.args);
        EXPECT_EQ(r.status, k.status) << k.message << "\n" << r.err;
        EXPECT_NE(r.err.find(k.message), std::string::npos) << r.err;
    }
    EXPECT_FALSE(fs::exists(dir.path("x")));
}

TEST(Markup, EscapesForHtmlAndMarkdown)
{
    struct c {
        std::string in;
        std::string html;
        std::string markdown;
    };
    for (const c& k : {c{"<script>&\"'", "&lt;script&gt;&amp;&quot;&#39;", "&lt;script&gt;&amp;\"'"},
                       c{"a|b\\c", "a|b\\c", "a\\|b\\\\c"}, c{"two\nlines", "two\nlines", "two lines"},
                       c{"", "", "-"}, c{"&amp;", "&amp;amp;", "&amp;amp;"}, c{"`x`", "`x`", "\\`x\\`"}}) {
        EXPECT_EQ(html_escape(k.in), k.html) << k.in;
        EXPECT_EQ(markdown_cell(k.in), k.markdown) << k.in;
    }
    EXPECT_EQ(inline_svg("<?xml version=\"1.0\"?>\n<!DOCTYPE svg>\n<svg width=\"1\"></svg>\n"), "<svg width=\"1\"></svg>\n");
    EXPECT_EQ(inline_svg("no picture"), "");
    EXPECT_EQ(markdown_table({"a", "b"}, {true, false}, {{"1", "x|y"}}), "| a | b |\n| ---: | --- |\n| 1 | x\\|y |\n");
}

// gnuplot's time limit is 60 s unless GRIDTALLY_GNUPLOT_SECONDS holds whole seconds from 1 to 60
// (Hostile.GnuplotThatNeverEndsIsStopped runs a gnuplot that never ends against it).
TEST(Plot, GnuplotTimeLimitTakesOnlyWholeSecondsUpToTheDefault)
{
    struct c {
        const char* value; // nullptr: unset
        long seconds;
    };
    for (const c& k : {c{nullptr, 60}, c{"1", 1}, c{"7", 7}, c{"60", 60}, c{"0", 60}, c{"61", 60}, c{"", 60},
                       c{"-5", 60}, c{"2.5", 60}, c{"3s", 60}, c{" 3", 60}, c{"99999999999999999999", 60}}) {
        if (k.value == nullptr)
            unsetenv("GRIDTALLY_GNUPLOT_SECONDS");
        else
            setenv("GRIDTALLY_GNUPLOT_SECONDS", k.value, 1);
        EXPECT_EQ(gnuplot_time_limit().count(), k.seconds) << (k.value ? k.value : "unset");
    }
    unsetenv("GRIDTALLY_GNUPLOT_SECONDS");
}

TEST(Progress, TimeLeftFollowsTheStretchesStillToRun)
{
    const element_rates rates = {1e-9, 4e-9, 2e-9}; // seconds per element per call
    struct c {
        uint64_t elements;
        double rounds;
        double min_stretch;
        double seconds;
    };
    // Small sizes run each stretch for min_stretch; large ones for their calls' time.
    for (const c& k : {c{256, 7, 0.005, 7 * 3 * 0.005}, c{1 << 24, 1, 0.005, 0.016777216 * 7},
                       c{1 << 22, 2, 0.005, 2 * (0.005 + 4 * 0.004194304 + 2 * 0.004194304)}})
        EXPECT_NEAR(expected_seconds(k.elements, k.rounds, k.min_stretch, rates), k.seconds, 1e-12) << k.elements;
    const std::vector<grid> grids = {{16, 16}, {1024, 1024}, {2048, 2048}};
    const double second = expected_seconds(1024 * 1024, 3, 0.005, rates);
    const double third = expected_seconds(2048 * 2048, 5, 0.005, rates);
    // Two of five rounds of the second size done: three left of it, and all of the third.
    EXPECT_DOUBLE_EQ(seconds_left(grids, 1, 2, 5, 0.005, rates, 1), second + third);
    EXPECT_DOUBLE_EQ(seconds_left(grids, 1, 2, 5, 0.005, rates, 1.5), 1.5 * (second + third));
    EXPECT_DOUBLE_EQ(seconds_left(grids, 3, 0, 5, 0.005, rates, 1), 0);

    size_samples s;
    s.g = {100, 10};
    s.calls = {2, 1, 4};
    s.seconds = {{2e-6, 3e-6, 8e-6}, {4e-6, 1e-6, 4e-6}, {6e-6, 2e-6, 12e-6}};
    const auto r = rates_of(s);
    ASSERT_TRUE(r.has_value());
    EXPECT_DOUBLE_EQ((*r)[0], 2e-6 / 1000);
    EXPECT_DOUBLE_EQ((*r)[1], 2e-6 / 1000);
    EXPECT_DOUBLE_EQ((*r)[2], 2e-6 / 1000);
    EXPECT_FALSE(rates_of(size_samples{}).has_value());

    EXPECT_EQ(format_duration(42.4), "42 s");
    EXPECT_EQ(format_duration(185), "3 min 05 s");
    EXPECT_EQ(format_duration(7620), "2 h 07 min");
    EXPECT_EQ(progress_line(3, 25, {256, 256}, "col_sums", 4, 15, 12, 34),
              "[3/25] 256 x 256 col_sums round 4/15, 12 s elapsed, about 34 s left");
    EXPECT_EQ(progress_line(1, 25, {16, 16}, "row_sums", 1, 15, 0, std::nullopt),
              "[1/25] 16 x 16 row_sums round 1/15, 0 s elapsed, estimating the time left");
}

// The line's parts go in a stated order as the width shrinks, the time left last of all; a
// placement measured again says so.
TEST(Progress, ANarrowLineKeepsTheTimeLeftToTheLast)
{
    const grid g{256, 256};
    struct c {
        size_t width;
        std::string line;
    };
    for (const c& k : std::vector<c>{
             {0, "[3/25] 256 x 256 col_sums pass 2/5 again 2/3 round 4/15, 12 s elapsed, about 34 s left"},
             {86, "[3/25] 256 x 256 col_sums pass 2/5 again 2/3 round 4/15, 12 s elapsed, about 34 s left"},
             {80, "[3/25] 256 x 256 col_sums pass 2/5 again 2/3 round 4/15, about 34 s left"},
             {70, "[3/25] 256 x 256 col_sums again 2/3 round 4/15, about 34 s left"},
             {60, "[3/25] 256 x 256 col_sums again 2/3, about 34 s left"},
             {50, "[3/25] 256 x 256 again 2/3, about 34 s left"},
             {40, "[3/25] 256 x 256, about 34 s left"},
             {30, "[3/25], about 34 s left"},
             {20, "about 34 s left"},
             {10, "34 s left"},
         })
        EXPECT_EQ(fitted_progress_line(k.width, 3, 25, g, "col_sums", 4, 15, 12, 34, 2, 5, 2, 3), k.line) << k.width;
    // Beyond the fixed passes a size has as many placements as its precision asks for: the line
    // names the placement, not a pass of a count that differs from size to size.
    for (const c& k : std::vector<c>{
             {0, "[3/25] 256 x 256 col_sums placement 7 again 2/3 round 4/15, 12 s elapsed, about 34 s left"},
             {80, "[3/25] 256 x 256 col_sums placement 7 again 2/3 round 4/15, about 34 s left"},
             {70, "[3/25] 256 x 256 col_sums again 2/3 round 4/15, about 34 s left"},
         })
        EXPECT_EQ(fitted_progress_line(k.width, 3, 25, g, "col_sums", 4, 15, 12, 34, 7, 5, 2, 3), k.line) << k.width;
    // Measured again after every pass: the words that say so stand for the time left, and the
    // line is cut with them in place.
    for (const c& k : std::vector<c>{
             {0, "[3/25] 256 x 256 col_sums placement 2 again 2/3 round 4/15, 12 s elapsed, measured again "
                 "against a faster machine"},
             {100, "[3/25] 256 x 256 col_sums placement 2 again 2/3 round 4/15, measured again against a faster machine"},
             {90, "[3/25] 256 x 256 col_sums again 2/3 round 4/15, measured again against a faster machine"},
         })
        EXPECT_EQ(fitted_progress_line(k.width, 3, 25, g, "col_sums", 4, 15, 12, 34, 2, 5, 2, 3, true), k.line) << k.width;
}

double controlled_seconds = 0;
double controlled_clock()
{
    return controlled_seconds;
}

// The set-up of a progress model on the controlled clock, set to 1000 s: one pass of one
// placement, stretches of at least min_stretch.
progress::setup scripted_setup(double min_stretch)
{
    controlled_seconds = 1000;
    progress::setup how;
    how.schedule = sweep_schedule(1, 1);
    how.min_stretch = min_stretch;
    how.now = controlled_clock;
    return how;
}

// A pseudo-terminal of a given width for the progress to draw on, read without waiting: each
// look keeps the line last drawn, with the controlled clock's reading.
struct watched_terminal {
    int master = -1;
    int terminal = -1;
    std::string pending;
    explicit watched_terminal(unsigned short columns)
    {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0)
            return;
        terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
        winsize w{};
        w.ws_col = columns;
        w.ws_row = 40;
        if (terminal >= 0 && ioctl(terminal, TIOCSWINSZ, &w) != 0) {
            close(terminal);
            terminal = -1;
        }
        fcntl(master, F_SETFL, O_NONBLOCK);
    }
    watched_terminal(const watched_terminal&) = delete;
    watched_terminal& operator=(const watched_terminal&) = delete;
    ~watched_terminal()
    {
        if (terminal >= 0)
            close(terminal);
        if (master >= 0)
            close(master);
    }
    bool ok() const { return master >= 0 && terminal >= 0; }
    void look(std::vector<std::pair<double, std::string>>* seen)
    {
        char buf[4096];
        for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;)
            pending.append(buf, static_cast<size_t>(n));
        const size_t at = pending.rfind("\r\033[K");
        if (at != std::string::npos && seen != nullptr)
            seen->emplace_back(controlled_seconds, pending.substr(at + 4));
        pending.clear();
    }
    // Everything written to the terminal since the last look, as the terminal has it.
    std::string take()
    {
        char buf[4096];
        for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;)
            pending.append(buf, static_cast<size_t>(n));
        return std::exchange(pending, std::string());
    }
};

// What a terminal of width columns shows once text is written to it: its lines, a carriage
// return going back to the line's start, "\033[K" clearing the line from there on, and a
// character written beyond the last column going on to a new line (counted in wrapped: a line
// wider than the terminal, which a carriage return could no longer rewrite).
struct screen_lines {
    std::vector<std::string> lines{""};
    size_t wrapped = 0;
};
screen_lines on_screen(const std::string& text, size_t width)
{
    screen_lines s;
    size_t row = 0;
    size_t col = 0;
    const auto next_row = [&] {
        if (++row == s.lines.size())
            s.lines.emplace_back();
    };
    for (size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (c == '\033') { // a control sequence: only the clearing acts on the lines
            const size_t end = text.find_first_of("ABCDEFGHJKSTfhlmsu", at + 1);
            if (end != std::string::npos && text.compare(at, 3, "\033[K") == 0)
                s.lines[row].resize(std::min(col, s.lines[row].size()));
            at = end == std::string::npos ? text.size() : end;
        } else if (c == '\r') {
            col = 0;
        } else if (c == '\n') {
            next_row();
        } else {
            if (col == width) {
                ++s.wrapped;
                next_row();
                col = 0;
            }
            std::string& line = s.lines[row];
            if (line.size() <= col)
                line.resize(col + 1, ' ');
            line[col++] = c;
        }
    }
    return s;
}

// "about 3 min 05 s left" as seconds, or -1 for a line with no estimate.
double seconds_said(const std::string& line)
{
    static const text_pattern about("about (?:(\\d+) h )?(?:(\\d+) min )?(?:(\\d+) s)? ?left");
    const std::optional<text_match> m = about.search(line);
    if (!m)
        return -1;
    const auto part = [&](size_t i) { return m->took_part[i] ? std::stod((*m)[i]) : 0.0; };
    return part(1) * 3600 + part(2) * 60 + part(3);
}

// A sweep acted out stretch by stretch on a controlled clock, its progress on a pseudo-terminal:
// costs that step up at each cache level, work around the stretches the model does not know of
// (fills, references), and a placement measured again. After the first tenth of the sweep every
// estimate lies within a quarter of the time really left, and the count never passes its total.
TEST(Progress, OnAControlledClockTheTimeLeftIsWithinAQuarter)
{
    watched_terminal screen(120);
    ASSERT_TRUE(screen.ok());

    std::vector<grid> grids;
    for (int64_t side = 16; side <= 2048; side = side * 3 / 2)
        grids.push_back({side, side});
    const int rounds = 15;
    const sweep_schedule schedule(rounds, 5);
    const int passes = schedule.passes();
    const double slower = 200; // a machine 200 times slower, for a sweep long enough to judge
    const double min_stretch = 0.005 * slower;
    // Seconds per element of each kernel at a size: col_sums steps up beyond each cache level.
    const auto rate = [&](const grid& g, size_t k) {
        const uint64_t bytes = g.bytes();
        const double col = bytes <= (64u << 10) ? 1.2e-9 : bytes <= (1u << 20) ? 2e-9 : 6e-9;
        return slower * std::array<double, kernel_count>{1e-9, col, 1.1e-9}[k];
    };
    const auto elements = [](const grid& g) { return static_cast<double>(g.rows) * static_cast<double>(g.cols); };
    const auto calls = [&](const grid& g, size_t k) {
        return std::max<int64_t>(1, static_cast<int64_t>(std::ceil(min_stretch / (rate(g, k) * elements(g)))));
    };
    // The sweep as the runner would tell it, run once to learn its length and once to be watched.
    const auto act = [&](progress* shown, std::vector<std::pair<double, std::string>>* seen) {
        std::vector<size_samples> samples(grids.size());
        const auto look = [&] { screen.look(seen); };
        for (int pass = 0; pass < passes; ++pass)
            for (size_t i = 0; i < grids.size(); ++i) {
                const grid& g = grids[i];
                const int in_pass = schedule.rounds_in_pass(pass);
                const int attempts = pass == 1 && i + 2 == grids.size() ? 2 : 1; // one size measured again
                size_samples& s = samples[i];
                s.g = g;
                for (size_t k = 0; k < kernel_count; ++k)
                    s.calls[k] = calls(g, k);
                for (int attempt = 1; attempt <= attempts; ++attempt) {
                    if (shown != nullptr)
                        shown->placement_starts(i, pass, attempt, false, in_pass);
                    controlled_seconds += slower * (0.002 + 6e-9 * elements(g)); // the mapping, the fill, the references
                    for (int r = 0; r < in_pass; ++r) {
                        if (shown != nullptr)
                            shown->round_starts(g, r);
                        controlled_seconds += slower * 0.001; // the reference loop
                        std::array<double, kernel_count> round{};
                        for (size_t k = 0; k < kernel_count; ++k) {
                            if (shown != nullptr) {
                                shown->stretch_starts(g, k, r);
                                look();
                            }
                            round[k] = static_cast<double>(s.calls[k]) * rate(g, k) * elements(g);
                            controlled_seconds += round[k] * 1.4; // the refill and the reads around each stretch
                        }
                        if (attempt == attempts)
                            s.seconds.push_back(round);
                        (void)r;
                    }
                }
                placement_record p;
                p.rounds = static_cast<size_t>(in_pass);
                p.attempts = attempts;
                s.placements.push_back(p);
                s.attempts = std::max(s.attempts, attempts);
                if (shown != nullptr)
                    shown->placement_done(i, grids.size(), pass, false, s);
            }
        return controlled_seconds;
    };
    controlled_seconds = 1000;
    const double end = act(nullptr, nullptr);
    const double total = end - 1000;
    controlled_seconds = 1000;
    progress::setup how;
    how.schedule = schedule;
    how.min_stretch = min_stretch;
    how.now = controlled_clock;
    how.fd = screen.terminal;
    std::vector<std::pair<double, std::string>> seen;
    {
        progress shown(progress_mode::terminal, grids, how);
        EXPECT_DOUBLE_EQ(act(&shown, &seen), end);
    }
    ASSERT_GT(total, 60);
    ASSERT_GT(seen.size(), 100u);
    size_t judged = 0;
    bool said_again = false;
    const text_pattern counted("^\\[(\\d+)/(\\d+)\\]");
    for (const auto& [at, line] : seen) {
        const std::optional<text_match> count = counted.search(line);
        ASSERT_TRUE(count) << line;
        EXPECT_LE(std::stoul((*count)[1]), std::stoul((*count)[2])) << line;
        EXPECT_LE(line.size(), 119u) << line;
        said_again = said_again || line.find(" again 2/3 ") != std::string::npos;
        const double elapsed = at - 1000;
        if (elapsed < total / 10)
            continue;
        const double truth = end - at;
        const double said = seconds_said(line);
        ASSERT_GE(said, 0) << line;
        EXPECT_NEAR(said, truth, 0.25 * truth + 1) << "at " << elapsed << " s of " << total << ": " << line;
        ++judged;
    }
    EXPECT_GT(judged, 50u);
    EXPECT_TRUE(said_again);
}

// The runner's clock on a busy machine, scripted: each reading moves the controlled clock on by
// the step the machine's state and the walk under way give.
double busy_step = 1e-3;
double busy_clock()
{
    controlled_seconds += busy_step;
    return controlled_seconds;
}

// A size beyond the last cache level, before it is measured, is modelled with col_sums reading a
// whole cache line per element (16 times row_sums' time for 4-byte elements on 64-byte lines),
// where the size measured below it runs from a cache; without the last level's size, at the
// rates of the size measured below it.
TEST(Progress, ASizeBeyondTheLastLevelIsModelledAtALinePerElement)
{
    const std::vector<grid> grids = {{64, 64}, {2048, 2048}};
    const element_rates rates = {1e-9, 2e-9, 1.1e-9}; // seconds per element at 64 x 64
    struct beyond_case {
        uint64_t last_level_bytes;
        double col_rate; // what the model takes for col_sums at 2048 x 2048
    };
    for (const beyond_case& c : {beyond_case{1 << 20, 16e-9}, beyond_case{0, 2e-9}, beyond_case{64 << 20, 2e-9}}) {
        progress::setup how = scripted_setup(1e-9);
        how.last_level_bytes = c.last_level_bytes;
        progress shown(progress_mode::quiet, grids, how);
        size_samples s;
        s.g = grids[0];
        s.calls = {1, 1, 1};
        std::array<double, kernel_count> round{};
        for (size_t k = 0; k < kernel_count; ++k)
            round[k] = rates[k] * 64 * 64;
        s.seconds = {round};
        placement_record p;
        p.rounds = 1;
        s.placements = {p};
        shown.placement_starts(0, 0, 1, false, 1);
        shown.round_starts(grids[0], 0);
        for (size_t k = 0; k < kernel_count; ++k) {
            shown.stretch_starts(grids[0], k, 0);
            controlled_seconds += round[k]; // the model's own time: no correction
        }
        shown.placement_done(0, grids.size(), 0, false, s);
        shown.placement_starts(1, 0, 1, false, 1);
        const std::optional<double> left = shown.seconds_left_now();
        ASSERT_TRUE(left.has_value());
        // Its stretches, and the one call of each walk that finds their calls on its first placement.
        const double expected = 2 * 2048.0 * 2048 * (rates[0] + c.col_rate + rates[2]);
        EXPECT_NEAR(*left, expected, 1e-6 * expected) << c.last_level_bytes; // the clock read near 1000 s
    }
}

// A width of a power of two from 256 columns on puts a column's elements in the same few cache
// sets: before such a size is measured its column walk is modelled at the penalty of the widest
// power-of-two width measured below it, not at the nearest size's, which is no power of two.
TEST(Progress, APowerOfTwoWidthIsModelledAtTheSpikeBelowIt)
{
    const std::vector<grid> grids = {{256, 256}, {300, 300}, {512, 512}};
    const std::array<element_rates, 2> measured = {element_rates{1e-9, 10e-9, 1.1e-9}, element_rates{1e-9, 1.2e-9, 1.1e-9}};
    const progress::setup how = scripted_setup(1e-9);
    progress shown(progress_mode::quiet, grids, how);
    for (size_t i = 0; i < 2; ++i) {
        const grid g = grids[i];
        size_samples s;
        s.g = g;
        s.calls = {1, 1, 1};
        std::array<double, kernel_count> round{};
        for (size_t k = 0; k < kernel_count; ++k)
            round[k] = measured[i][k] * static_cast<double>(g.rows * g.cols);
        s.seconds = {round};
        placement_record p;
        p.rounds = 1;
        s.placements = {p};
        shown.placement_starts(i, 0, 1, false, 1);
        shown.round_starts(g, 0);
        for (size_t k = 0; k < kernel_count; ++k) {
            shown.stretch_starts(g, k, 0);
            controlled_seconds += round[k]; // the model's own time: no correction
        }
        shown.placement_done(i, grids.size(), 0, false, s);
    }
    shown.placement_starts(2, 0, 1, false, 1);
    const std::optional<double> left = shown.seconds_left_now();
    ASSERT_TRUE(left.has_value());
    // Its stretches and the one call of each walk that finds their calls: col_sums at 10 times
    // row_sums, as at 256 x 256.
    const double expected = 2 * 512.0 * 512 * (1e-9 + 10e-9 + 1.1e-9);
    EXPECT_NEAR(*left, expected, 1e-6 * expected);
}

// In a spread pass a size not yet measured lies between sizes measured below and above it: it is
// modelled between their rates, each kernel's in proportion to the logarithm of the elements
// (no spike among them while other sizes are measured; a spike itself at the penalty of the
// widest spike measured below it, else the narrowest above), and the sizes still to come are those
// after it in the pass's order, not those above it. Off a terminal the count is the pass's.
TEST(Progress, ASpreadPassModelsTheSizesBetweenThoseMeasured)
{
    struct spread_case {
        const char* name;
        std::vector<grid> grids;              // spread order: 0, 2, 1 of three sizes; 0, 2, 1, 3 of four
        std::vector<element_rates> measured;  // of the sizes before the last in that order
        element_rates modelled;               // what the last is modelled at
        double left_at_second = 0;            // the time left while the second is set up; 0: not judged
    };
    const element_rates low = {1e-9, 1e-9, 1e-9}, high = {1e-9, 9e-9, 4e-9};
    const element_rates spike = {1e-9, 30e-9, 1e-9};
    const double e300 = 300.0 * 300, e1500 = 1500.0 * 1500;
    for (const spread_case& c :
         {spread_case{"between the two", {{60, 60}, {300, 300}, {1500, 1500}}, {low, high},
                      {1e-9, 3e-9, 2e-9}, // the logarithm of 300 x 300's elements lies halfway
                      2 * (e1500 + e300) * 3e-9},
          spread_case{"a spike passed over", {{100, 100}, {200, 200}, {256, 256}, {300, 300}},
                      {low, spike, low},
                      low},
          spread_case{"a spike at the one above", {{100, 100}, {256, 256}, {512, 512}}, {low, spike},
                      {1e-9, 30e-9, 1e-9}}}) {
        SCOPED_TRACE(c.name);
        const std::vector<grid>& grids = c.grids;
        const nonblocking_pipe out;
        ASSERT_TRUE(out.open());
        progress::setup how = scripted_setup(1e-9);
        how.schedule = sweep_schedule(1, 1, 0, 0.05, true);
        how.fd = out.write_end();
        std::optional<progress> shown(std::in_place, progress_mode::lines, grids, how);
        const std::vector<size_t> order = spread_order(grids.size());
        for (size_t at = 0; at + 1 < order.size(); ++at) {
            const size_t i = order[at];
            const grid g = grids[i];
            if (at == 1 && c.left_at_second > 0) {
                shown->placement_starts(i, 0, 1, false, 1);
                const std::optional<double> left = shown->seconds_left_now();
                ASSERT_TRUE(left.has_value());
                // Its own stretches and those of the size after it in the order, at the rates of
                // the one size measured, each with the one call of each walk that finds its calls.
                EXPECT_NEAR(*left, c.left_at_second, 1e-6 * c.left_at_second);
            }
            size_samples s;
            s.g = g;
            s.calls = {1, 1, 1};
            std::array<double, kernel_count> round{};
            for (size_t k = 0; k < kernel_count; ++k)
                round[k] = c.measured[at][k] * static_cast<double>(g.rows * g.cols);
            s.seconds = {round};
            placement_record p;
            p.rounds = 1;
            s.placements = {p};
            shown->placement_starts(i, 0, 1, false, 1);
            shown->round_starts(g, 0);
            for (size_t k = 0; k < kernel_count; ++k) {
                shown->stretch_starts(g, k, 0);
                controlled_seconds += round[k]; // the model's own time: no correction
            }
            shown->placement_done(i, grids.size(), 0, false, s);
        }
        const size_t last = order.back();
        shown->placement_starts(last, 0, 1, false, 1);
        const std::optional<double> left = shown->seconds_left_now();
        ASSERT_TRUE(left.has_value());
        // Its stretches and the one call of each walk that finds their calls.
        const double elements = static_cast<double>(grids[last].rows * grids[last].cols);
        const double expected = 2 * elements * (c.modelled[0] + c.modelled[1] + c.modelled[2]);
        EXPECT_NEAR(*left, expected, 1e-6 * expected);
        shown.reset();
        const std::string said = out.said();
        // One pass, the last: a line per size, counted in the pass's order.
        std::string want;
        for (size_t at = 0; at + 1 < order.size(); ++at)
            want += "[" + std::to_string(at + 1) + "/" + std::to_string(grids.size()) + "] " + grid_text(grids[order[at]]) +
                    " (" + format_bytes(grids[order[at]].bytes()) + ")\n";
        EXPECT_EQ(said, want);
    }
}

// The time of the work is told apart at each stretch's start and end: the stretches' seconds on
// the clock against their model (a stretch at the floor runs calls that reach the runner's
// headroom over it), and each placement's time outside them, each part by what it scales
// with: the set-up until the placement is set up, a size's first placement's, a later one's
// and an attempt's after a slow machine (whose pages are moved off the frames its size just
// freed) apart; the calls
// outside the stretches at the stretches' seconds per modelled second (a size's first
// placement finds its calls, about four stretches a walk at the floor and one call of a walk
// twice the runner's goal or more; a later one warms each short walk with a call); and the
// rest, a time per placement. The placement being set up has all of that still to come.
TEST(Progress, TheStretchesAndTheTimeAroundThemToldApart)
{
    const std::vector<grid> grids = {{16, 16}, {2048, 2048}};
    const element_rates rates = {1e-9, 2e-9, 1.1e-9}; // seconds per element
    const double min_stretch = 1e-3;                   // 16 x 16 is at the floor
    const double busy = 1.7;                           // the clock's seconds per second of the model
    const double goal = stretch_headroom * min_stretch;
    const progress::setup how = scripted_setup(min_stretch);
    progress shown(progress_mode::quiet, grids, how);
    size_samples s;
    s.g = grids[0];
    s.calls = {1, 1, 1};
    std::array<double, kernel_count> round{};
    double warm = 0; // a call of each walk, which a later placement runs to warm it
    for (size_t k = 0; k < kernel_count; ++k) {
        round[k] = rates[k] * 16 * 16;
        warm += round[k];
    }
    s.seconds = {round, round};
    placement_record p;
    p.rounds = 2;
    s.placements = {p};
    // Two rounds a placement: the first placement of pass 1, three attempts after a slow machine,
    // then the placement of pass 2. The first is set up in 0.03 s, a retry in 0.06 s, the last in
    // 0.05 s; the first finds its calls, the others warm theirs; each takes 0.02 s more outside
    // its stretches (the first 0.05 s) and each round's reference 0.01 s.
    for (int attempt = 1; attempt <= 5; ++attempt) {
        const int pass = attempt == 5 ? 1 : 0;
        shown.placement_starts(0, pass, attempt == 5 ? 1 : attempt, false, 2);
        controlled_seconds += attempt == 1 ? 0.03 : attempt == 5 ? 0.05 : 0.06;
        shown.placement_set_up(grids[0]);
        controlled_seconds += busy * (attempt == 1 ? 3 * 4 * goal : warm) + (attempt == 1 ? 0.05 : 0.02);
        for (int r = 0; r < 2; ++r) {
            shown.round_starts(grids[0], r);
            controlled_seconds += 0.01;
            for (size_t k = 0; k < kernel_count; ++k) {
                shown.stretch_starts(grids[0], k, r);
                controlled_seconds += busy * goal;
            }
        }
        if (attempt >= 4)
            shown.placement_done(0, grids.size(), pass, false, s);
    }
    shown.placement_starts(1, 0, 1, false, 1);
    const std::optional<double> left = shown.seconds_left_now();
    ASSERT_TRUE(left.has_value());
    // Its stretches and the one call of each walk that finds their calls (each at least twice
    // the goal), the first attempts' set-up, and the rest.
    const double model = 2048.0 * 2048 * (rates[0] + rates[1] + rates[2]);
    const double expected = busy * 2 * model + 0.03 + 0.05 + 2 * 0.01;
    EXPECT_NEAR(*left, expected, 1e-6 * expected);
    // A later placement lands on some of its size's earlier frames, more with every pass: with
    // too few of them done to show their own set-up (one), a retry's. Its stretches, its
    // warming call of each walk, and the rest.
    shown.placement_starts(0, 1, 1, false, 2);
    const std::optional<double> later = shown.seconds_left_now();
    ASSERT_TRUE(later.has_value());
    const double later_expected = busy * (2 * 3 * goal + warm) + 0.06 + 0.02 + 2 * 0.01;
    EXPECT_NEAR(*later, later_expected, 1e-6 * later_expected);
}

// The first tenth of a quick sweep may hold sizes of a few thousand elements only: their fill
// is far less than the scatter of a placement's set-up, and a time per element fitted to that
// scatter would be multiplied by the millions of elements of the large sizes to come. A time
// per element is taken only where the elements show it beyond the scatter.
TEST(Progress, AFillTheScatterHidesGivesNoTimePerElement)
{
    const std::vector<grid> grids = {{16, 16}, {24, 24}, {32, 32}, {48, 48}, {64, 64}, {96, 96}, {2048, 2048}};
    const element_rates rates = {1e-9, 2e-9, 1.1e-9}; // seconds per element
    const double min_stretch = 1e-3;                   // every size but the last at the floor
    const double busy = 2;
    const double goal = stretch_headroom * min_stretch;
    const progress::setup how = scripted_setup(min_stretch);
    progress shown(progress_mode::quiet, grids, how);
    // Each small size's one placement: set up in 10 ms, give or take 2 ms, its calls found,
    // 0.02 s more outside its stretches and its round's reference 0.01 s.
    for (size_t i = 0; i + 1 < grids.size(); ++i) {
        const grid g = grids[i];
        size_samples s;
        s.g = g;
        s.calls = {1, 1, 1};
        std::array<double, kernel_count> round{};
        for (size_t k = 0; k < kernel_count; ++k)
            round[k] = rates[k] * static_cast<double>(g.rows * g.cols);
        s.seconds = {round};
        placement_record p;
        p.rounds = 1;
        s.placements = {p};
        shown.placement_starts(i, 0, 1, false, 1);
        controlled_seconds += 0.01 + (i % 2 == 0 ? -0.002 : 0.002);
        shown.placement_set_up(g);
        controlled_seconds += busy * 3 * 4 * goal + 0.02;
        shown.round_starts(g, 0);
        controlled_seconds += 0.01;
        for (size_t k = 0; k < kernel_count; ++k) {
            shown.stretch_starts(g, k, 0);
            controlled_seconds += busy * goal;
        }
        shown.placement_done(i, grids.size(), 0, false, s);
    }
    shown.placement_starts(grids.size() - 1, 0, 1, false, 1);
    const std::optional<double> left = shown.seconds_left_now();
    ASSERT_TRUE(left.has_value());
    // Its stretches and the one call of each walk that finds their calls, the set-up's 10 ms
    // with nothing per element, and the rest.
    const double model = 2048.0 * 2048 * (rates[0] + rates[1] + rates[2]);
    const double expected = busy * 2 * model + 0.01 + 0.02 + 0.01;
    EXPECT_NEAR(*left, expected, 1e-6 * expected);
}

// One placement's samples for the first figure's tests: col_sums at 1.5 us a call up to 64 KiB,
// 10 us beyond, the other walks at 1 us.
size_samples figure_samples(grid g)
{
    const double col = g.bytes() <= (64u << 10) ? 1.5e-6 : 10e-6; // per call
    return samples_of(g, {1, 1, 1}, {{1e-6, col, 1e-6}, {1e-6, col, 1e-6}, {1e-6, col, 1e-6}}, {1e-3, 1e-3, 1e-3});
}

// The first figure comes in two steps of the first pass: once its sizes leave the last cache
// level, the result of those within the caches (they take a small share of the pass); once the
// pass ends, the result of every size. Each once, and none with a single pass.
TEST(EarlyFigure, FirstTheSizesWithinTheCachesThenTheWholePass)
{
    const std::vector<cache_level> caches = {{1, "Data", 4096}, {2, "Unified", 64 << 10}};
    const std::vector<grid> grids = {{16, 16}, {32, 32}, {64, 64}, {128, 128}, {200, 200}};
    for (const int passes : {3, 1}) {
        const nonblocking_pipe out;
        ASSERT_TRUE(out.open());
        measure_observer progress;
        early_figure first(progress, caches, grids, passes, false, false, out.write_end(), nullptr);
        std::vector<std::string> lines;
        for (int pass = 0; pass < 2; ++pass)
            for (size_t i = 0; i < grids.size(); ++i) {
                const size_samples s = figure_samples(grids[i]);
                first.placement_done(i, grids.size(), pass, false, s);
                lines.push_back(out.said());
            }
        SCOPED_TRACE(passes);
        for (size_t at = 0; at < lines.size(); ++at) {
            if (passes == 1 || (at != 3 && at != 4)) {
                EXPECT_EQ(lines[at], "") << at;
                continue;
            }
            // After 128 x 128, the last size within 64 KiB; after 200 x 200, the last of the pass.
            const std::string head = at == 3 ? "so far (pass 1 of 3, the sizes up to 64 KiB, 0 s): result: col_sums takes "
                                             : "so far (pass 1 of 3, 0 s): result: col_sums takes ";
            EXPECT_EQ(lines[at].rfind(head, 0), 0u) << lines[at];
            EXPECT_EQ(lines[at].find("beyond the caches") != std::string::npos, at == 4) << lines[at];
        }
    }
}

// In the spread order the first figure comes once a quarter of the sizes is measured, every
// fourth from the smallest to the largest: the result of those, so many of the sizes; then, once
// the pass ends, the result of every size. Each once, none in the second pass.
TEST(EarlyFigure, InTheSpreadOrderFirstEveryFourthSizeThenTheWholePass)
{
    const std::vector<cache_level> caches = {{1, "Data", 4096}, {2, "Unified", 64 << 10}};
    const std::vector<grid> grids = {{16, 16},   {24, 24},   {32, 32},   {48, 48},
                                     {64, 64},   {96, 96},   {128, 128}, {200, 200}};
    const std::vector<size_t> order = spread_order(grids.size()); // 0, 4, 2, 6, 1, 5, 3, 7
    const nonblocking_pipe out;
    ASSERT_TRUE(out.open());
    measure_observer progress;
    early_figure first(progress, caches, grids, 3, false, false, out.write_end(), nullptr, order);
    std::vector<std::string> lines;
    for (int pass = 0; pass < 2; ++pass)
        for (const size_t i : order) {
            const size_samples s = figure_samples(grids[i]);
            first.placement_done(i, grids.size(), pass, false, s);
            lines.push_back(out.said());
        }
    for (size_t at = 0; at < lines.size(); ++at) {
        if (at != 1 && at != 7) {
            EXPECT_EQ(lines[at], "") << at;
            continue;
        }
        // After 16 x 16 and 64 x 64, a quarter of the eight (the second within the L2); after
        // the eighth, the whole pass, 200 x 200 beyond the caches included.
        const std::string head = at == 1 ? "so far (pass 1 of 3, 2 of 8 sizes, 0 s): result: col_sums takes "
                                         : "so far (pass 1 of 3, 0 s): result: col_sums takes ";
        EXPECT_EQ(lines[at].rfind(head, 0), 0u) << lines[at];
        EXPECT_EQ(lines[at].find("beyond the caches") != std::string::npos, at == 7) << lines[at];
    }
}

// The logical lines a terminal shows: each line indented by two spaces joined to the one
// before it, as it was before it was broken at a space; empty lines left out.
std::vector<std::string> joined_lines(const std::vector<std::string>& lines)
{
    std::vector<std::string> joined;
    for (const std::string& line : lines)
        if (line.rfind("  ", 0) == 0 && !joined.empty())
            joined.back() += " " + line.substr(2);
        else if (!line.empty())
            joined.push_back(line);
    return joined;
}

// On a terminal the first figures come over the progress line, cleared first, each broken at
// spaces into lines that fit the terminal's width: the terminal shows no line wider than it, no
// part of the progress line but the one drawn last, and each figure with the words it has off
// a terminal, in their order.
TEST(EarlyFigure, OnATerminalInLinesThatFitItsWidth)
{
    const std::vector<cache_level> caches = {{1, "Data", 4096}, {2, "Unified", 64 << 10}};
    const std::vector<grid> grids = {{16, 16}, {32, 32}, {64, 64}, {128, 128}, {200, 200}};
    for (const unsigned short columns : {static_cast<unsigned short>(80), static_cast<unsigned short>(40)}) {
        SCOPED_TRACE(columns);
        watched_terminal screen(columns);
        ASSERT_TRUE(screen.ok());
        const nonblocking_pipe out;
        ASSERT_TRUE(out.open());
        progress::setup how = scripted_setup(1e-3);
        how.schedule = sweep_schedule(1, 3);
        how.fd = screen.terminal;
        progress shown(progress_mode::terminal, grids, how);
        measure_observer none;
        early_figure on_terminal(shown, caches, grids, 3, true, false, screen.terminal, nullptr);
        early_figure off_terminal(none, caches, grids, 3, false, false, out.write_end(), nullptr);
        std::string written;
        for (int pass = 0; pass < 2; ++pass)
            for (size_t i = 0; i < grids.size(); ++i) {
                const size_samples s = figure_samples(grids[i]);
                on_terminal.placement_starts(i, pass, 1, false, 1);
                on_terminal.round_starts(grids[i], 0);
                for (size_t walk = 0; walk < kernel_count; ++walk) {
                    controlled_seconds += 1; // each stretch draws the progress line anew
                    on_terminal.stretch_starts(grids[i], walk, 0);
                }
                on_terminal.placement_done(i, grids.size(), pass, false, s);
                off_terminal.placement_done(i, grids.size(), pass, false, s);
                written += screen.take();
            }
        shown.end();
        written += screen.take();
        std::vector<std::string> figures; // off a terminal: one line each
        std::istringstream said(out.said());
        for (std::string line; std::getline(said, line);)
            figures.push_back(line);
        ASSERT_EQ(figures.size(), 2u);
        for (const std::string& f : figures)
            ASSERT_GT(f.size(), 2u * columns) << f; // so that each takes lines of the terminal's
        const screen_lines shown_lines = on_screen(written, columns);
        EXPECT_EQ(shown_lines.wrapped, 0u) << written;
        std::vector<std::string> lines = joined_lines(shown_lines.lines);
        ASSERT_FALSE(lines.empty()) << written;
        // The line drawn last stays, on a line of its own under the figures; nothing else of it.
        EXPECT_TRUE(text_pattern("^\\[\\d/5\\] ").found_in(lines.back())) << lines.back();
        lines.pop_back();
        EXPECT_EQ(lines, figures) << written;
        EXPECT_GT(shown_lines.lines.size(), 2 * figures.size() + 1) << written; // broken, not cut
    }
}

// Seconds since the scripted sweep began, the budget's clock.
double busy_wall()
{
    return controlled_seconds - 1000;
}

// The real runner on a busy machine, its progress on a 100-column pseudo-terminal, every clock
// scripted: a neighbour that holds the machine 15 % slower through the first pass, then leaves
// (so that its placements are measured again after the last pass, against the speed seen
// later), and every third attempt 60 % slow (measured again at once, up to twice). Once with
// the fixed passes only; once with a precision no size reaches, so that further passes run
// until the budget (1.2 times the fixed passes' time) is spent; once with the last cache level's
// size given as 64 KiB, so that every size beyond it is first guessed at a cache line per
// element (16 times row_sums' time): right beyond 192 KiB, where col_sums does read a line per
// element, but over five times what it takes in between (as on a busy machine, whose last level
// measures short): the time left must not carry the guesses of the sizes in between on to the
// larger ones; and twice as a default sweep runs beside a full-load neighbour: the sizes of the
// first tenth all at the stretches' floor, and every placement with time of its own outside its
// stretches, a part fixed (the mapping, the references) and a part per element (the fill), for
// the largest size three quarters of its stretches' time, then twice it. While every placement's
// model is the same the whole placements cannot tell the time per placement from the seconds
// per modelled second, and the large sizes would take the floor's ratio of the two; the time
// per element, only the larger sizes show.
// After the first tenth every estimate lies within a quarter of the time really left, give or
// take one slow attempt of the largest size (whether the next attempt runs slow no model can
// foresee, and near the end one attempt is more than a quarter of what is left); no line
// is wider than the terminal, a line measured again ends with that whole, and the round never
// passes its total.
TEST(Progress, OnABusyMachineTheTimeLeftLearnsTheRetriesAndTheMeasuringAgain)
{
    struct busy_case {
        const char* name;
        sweep_schedule schedule;
        double budget_factor;      // 0: no further passes to limit
        bool further;              // passes beyond the fixed ones run, and the budget ends them
        uint64_t last_level_bytes; // 0: not known
        double line_rate;          // col_sums' seconds per element beyond 192 KiB on the machine
        int64_t first_side;        // the sizes' sides from this one on to 300, 5 % apart
        double min_stretch;        // seconds on the machine
        double fill;               // each placement's seconds outside its stretches on the machine,
        double fill_per_element;   // and of them per matrix element
        bool arrives = false;      // the neighbour comes after the first pass and stays, not before
    };
    for (const busy_case& c : {
             busy_case{"fixed passes", sweep_schedule(15, 5), 0, false, 0, 3e-9, 100, 1e-7, 0, 0},
             busy_case{"precision and budget", sweep_schedule(15, 5, 12, 1e-4), 1.2, true, 0, 3e-9, 100, 1e-7, 0, 0},
             busy_case{"guessed beyond the last level", sweep_schedule(15, 5), 0, false, 64u << 10, 16e-9, 100, 1e-7,
                       0, 0},
             busy_case{"at the floor first, a fill per placement", sweep_schedule(15, 5), 0, false, 0, 3e-9, 40,
                       2.25e-5, 1e-4, 1e-8},
             busy_case{"at the floor first, a fill twice the stretches", sweep_schedule(15, 5), 0, false, 0, 3e-9,
                       40, 2.25e-5, 1e-4, 3e-8},
             busy_case{"a neighbour arrives after the first pass", sweep_schedule(15, 5), 0, false, 0, 3e-9, 100, 1e-7,
                       0, 0, true},
         }) {
        SCOPED_TRACE(c.name);
        watched_terminal screen(100);
        ASSERT_TRUE(screen.ok());
        std::vector<grid> grids;
        for (int64_t side = c.first_side; side <= 300; side = side * 21 / 20)
            grids.push_back({side, side});
        const double slower = 1e5; // seconds of the controlled clock per second of a real machine
        // Sets the clock's step from the machine's state and the walk, and shows the progress.
        struct busy_machine final : measure_observer {
            progress* shown = nullptr;
            watched_terminal* screen = nullptr;
            double slower = 1;
            double min_stretch = 0;
            double line_rate = 3e-9;
            double fill = 0, fill_per_element = 0;
            bool arrives = false;
            double arrived_at = 0; // the clock when the neighbour came, where it comes
            static double elements(grid g) { return static_cast<double>(g.rows) * static_cast<double>(g.cols); }
            // A stretch's seconds on the machine at its best: col_sums steps up beyond 64 KiB, and
            // again (to line_rate) beyond 192 KiB.
            double stretch(grid g, size_t walk) const
            {
                const double col = g.bytes() <= (64u << 10) ? 1.3e-9 : g.bytes() <= (192u << 10) ? 3e-9 : line_rate;
                const double rate = walk == col_sums_index ? col : 1e-9;
                return std::max(min_stretch, slower * rate * elements(g));
            }
            // A placement's seconds outside its stretches, at the machine's best.
            double outside(grid g) const { return slower * (fill + fill_per_element * elements(g)); }
            std::vector<grid> grids;
            int attempts = 0;
            int first_attempts = 0;
            int pass_now = 0;
            double level = 1;
            std::vector<std::pair<double, std::string>> seen;
            void placement_starts(size_t size, int pass, int attempt, bool again, int rounds) override
            {
                if (attempt == 1 && !again)
                    ++first_attempts;
                pass_now = pass;
                level = first_attempts <= 24 ? 1.15 : 1.0; // the neighbour leaves after the first pass
                if (arrives) { // or comes then, 30 % slower, and every attempt after it runs slow
                    level = first_attempts <= 24 ? 1.0 : 1.3;
                    if (first_attempts > 24 && arrived_at == 0)
                        arrived_at = controlled_seconds;
                }
                if (++attempts % 3 == 0) // every third attempt: another neighbour's periodic job
                    level *= 1.6;
                // The one call that sizes the stretches on a size's first placement takes next to
                // nothing beside a round, as it does on a real machine, and leaves one call per stretch.
                busy_step = 2 * min_stretch;
                shown->placement_starts(size, pass, attempt, again, rounds);
                controlled_seconds += level * outside(grids[size]); // the mapping, the fill, the references
            }
            void placement_set_up(grid g) override { shown->placement_set_up(g); }
            void round_starts(grid g, int round) override
            {
                busy_step = slower * 2e-8 * level; // the reference loop
                shown->round_starts(g, round);
            }
            void stretch_starts(grid g, size_t walk, int round) override
            {
                // col_sums a little faster or slower from round to round, and its placements'
                // medians a little apart, so that a penalty's interval over placements has a
                // width that more placements would narrow.
                const double jitter =
                    walk == col_sums_index ? 1 + 0.1 * ((round + pass_now) % 3) + 0.01 * (pass_now % 4) : 1;
                busy_step = level * jitter * stretch(g, walk);
                shown->stretch_starts(g, walk, round);
                screen->look(&seen);
            }
            void placement_done(size_t size, size_t sizes, int pass, bool again, const size_samples& s) override
            {
                shown->placement_done(size, sizes, pass, again, s);
                screen->look(&seen);
            }
        };
        controlled_seconds = 1000;
        const double start = controlled_seconds;
        measure_settings s;
        s.schedule = c.schedule;
        s.budget_factor = c.budget_factor;
        s.wall_seconds = busy_wall;
        s.min_stretch = slower * c.min_stretch; // one call per stretch, the scripted step
        s.now = busy_clock;
        s.seed = 5;
        busy_machine machine;
        machine.screen = &screen;
        machine.slower = slower;
        machine.min_stretch = s.min_stretch;
        machine.line_rate = c.line_rate;
        machine.fill = c.fill;
        machine.fill_per_element = c.fill_per_element;
        machine.arrives = c.arrives;
        machine.grids = grids;
        s.observer = &machine;
        progress::setup how;
        how.schedule = s.schedule;
        how.min_stretch = s.min_stretch;
        how.budget_factor = s.budget_factor;
        how.last_level_bytes = c.last_level_bytes;
        how.now = controlled_clock;
        how.wall = busy_wall;
        how.fd = screen.terminal;
        std::vector<size_samples> out;
        {
            progress shown(progress_mode::terminal, grids, how);
            machine.shown = &shown;
            out = measure_sweep(grids, s);
            ASSERT_EQ(out.size(), grids.size());
            shown.end();
        }
        const double end = controlled_seconds;
        const double total = end - start;
        ASSERT_GT(total, 600);
        ASSERT_GT(machine.seen.size(), 200u);
        // The further passes ran where there are any, and the budget ended them.
        const size_t most = std::max_element(out.begin(), out.end(), [](const size_samples& a, const size_samples& b) {
                                return a.placements.size() < b.placements.size();
                            })->placements.size();
        EXPECT_EQ(most > 5, c.further) << most;
        EXPECT_EQ(std::any_of(out.begin(), out.end(), [](const size_samples& x) { return x.limit == "budget"; }),
                  c.further);
        // One slow attempt of the largest size: its rounds' references and stretches, each between
        // two readings of the clock.
        double unforeseen = 0;
        for (size_t k = 0; k < kernel_count; ++k)
            unforeseen += machine.stretch(grids.back(), k);
        unforeseen = 1.6 * (2 * s.schedule.rounds_in_pass(0) * (unforeseen + slower * 2e-8) + machine.outside(grids.back()));
        if (c.arrives) // every attempt runs slow once it has come: the largest size's two retries
            unforeseen *= 2;
        size_t judged = 0, again = 0, retried = 0;
        const text_pattern round_count(" round (\\d+)/(\\d+)");
        for (const auto& [at, line] : machine.seen) {
            EXPECT_LE(line.size(), 99u) << line;
            if (const std::optional<text_match> m = round_count.search(line)) {
                EXPECT_LE(std::stoi((*m)[1]), std::stoi((*m)[2])) << line;
            }
            if (line.find("measured again") != std::string::npos) {
                ++again;
                EXPECT_TRUE(line.ends_with(", measured again against a faster machine")) << line;
                continue;
            }
            retried += line.find(" again ") != std::string::npos ? 1u : 0u;
            const double said = seconds_said(line);
            // Where the neighbour comes, no model foresees it: an eighth of the sweep after it, the
            // estimate has followed it.
            if (at - start < total / 10 || said < 0 || (c.arrives && at < machine.arrived_at + total / 8))
                continue;
            const double truth = end - at;
            EXPECT_NEAR(said, truth, 0.25 * truth + unforeseen) << "at " << at - start << " s of " << total << ": " << line;
            ++judged;
        }
        EXPECT_GT(judged, 100u);
        // The sweep did measure placements again after the last pass (where the neighbour comes,
        // every attempt after it had its retries at once).
        EXPECT_TRUE(c.arrives || again > 10u) << again;
        EXPECT_GT(retried, 20u); // and retried slow ones at once
    }
}

// Runs the sweep with its standard error on a new pseudo-terminal (of columns columns; 0: one
// that does not say its width) and returns what it wrote there.
program_result on_terminal(const std::vector<std::string>& args, unsigned short columns = 0)
{
    return started_program(sweep, args, started_program::error_to::terminal, columns).finish();
}

// On a terminal of 80 columns the sweep leaves no line wider than it: the progress line cut to
// the width, the first figures and the warnings broken at spaces into lines that fit it, each
// figure as it reads off a terminal and the warning of a sweep not pinned word for word; of the
// progress line only the one drawn last stays.
TEST(Progress, OnATerminalOf80ColumnsEveryLineFitsIt)
{
    const program_result r = on_terminal(small, 80);
    ASSERT_EQ(r.status, 0) << r.err;
    const screen_lines shown = on_screen(r.err, 80);
    EXPECT_EQ(shown.wrapped, 0u) << r.err;
    const std::vector<std::string> lines = joined_lines(shown.lines);
    size_t figures = 0;
    size_t progress_lines = 0;
    const text_pattern figure("^so far \\(pass 1 of 3, (\\d+ of 13 sizes, )?\\d+ s\\): result: col_sums takes \\S+ ");
    for (const std::string& line : lines)
        if (line.rfind("so far ", 0) == 0) {
            ++figures;
            EXPECT_TRUE(figure.found_in(line)) << line;
        } else if (line.rfind("[", 0) == 0) {
            ++progress_lines;
        } else {
            EXPECT_EQ(line.rfind("gridtally-sweep: ", 0), 0u) << line;
        }
    EXPECT_EQ(figures, 2u) << r.err;
    EXPECT_EQ(progress_lines, 1u) << r.err;
    const std::string warning = "gridtally-sweep: warning: " + warning_text::not_pinned();
    ASSERT_GT(warning.size(), 80u);
    EXPECT_NE(std::find(lines.begin(), lines.end(), warning), lines.end()) << r.err;
}

TEST(Progress, OnATerminalOneLineRewrittenWithTheKernelAndTheTimeLeft)
{
    const program_result r = on_terminal(small + std::vector<std::string>{"--repetitions", "15"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Every progress line starts by returning to the line's start and clearing it. The seconds
    // before the first stretch are the survey's, which a loaded machine stretches: any count.
    EXPECT_TRUE(text_pattern("\r\033\\[K\\[1/13\\] 16 x 16 row_sums pass 1/3 round 1/15, \\d+ s "
                             "elapsed, estimating the time left")
                    .found_in(r.err))
        << r.err;
    EXPECT_TRUE(text_pattern("\r\033\\[K\\[\\d+/13\\] \\d+ x \\d+ (row|col|opt_col)_sums pass "
                             "[1-3]/3 round \\d+/15, \\d+ s elapsed, about \\d+ s left")
                    .found_in(r.err))
        << r.err;
    EXPECT_NE(r.err.find("\r\033[K[13/13] every size measured, "), std::string::npos) << r.err;
    EXPECT_FALSE(text_pattern("\n\\[\\d+/13\\]").found_in(r.err)) << r.err; // no line of its own per size
    EXPECT_NE(r.err.find("gridtally-sweep: done in"), std::string::npos);
}

TEST(Progress, BeyondTheFixedPassesTheLineNamesThePlacementAndEndsWithTheTotal)
{
    // A precision no size reaches, and placements of a size 0.9 s apart: every size gets its
    // fourth placement beyond the fixed passes, and the line, drawn a few times a second at most,
    // is drawn as the first of them starts after its wait.
    const placement_span_set span("0.9");
    const program_result r =
        on_terminal(small + std::vector<std::string>{"--precision", "0.1%", "--max-placements", "5"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(text_pattern("\r\033\\[K\\[\\d+/13\\] \\d+ x \\d+ (row|col|opt_col)_sums placement [45] "
                             "(again \\d/\\d )?round \\d/7, \\d+ s elapsed, about \\d+ s left")
                    .found_in(r.err))
        << r.err;
    // No count of a pass beyond the fixed ones, which the sizes have in numbers of their own.
    EXPECT_FALSE(text_pattern(" pass [4-9]/").found_in(r.err)) << r.err;
    // The line left on the terminal is the total, not that of a placement that is over.
    const size_t last = r.err.rfind("\r\033[K");
    ASSERT_NE(last, std::string::npos) << r.err;
    EXPECT_EQ(r.err.compare(last + 4, 28, "[13/13] every size measured,"), 0) << r.err.substr(last);
}

TEST(Progress, OffATerminalOneLinePerSize)
{
    const program_result r = run_program(sweep, small);
    ASSERT_EQ(r.status, 0) << r.err;
    for (int i = 1; i <= 13; ++i)
        EXPECT_TRUE(text_pattern("(^|\n)\\[" + std::to_string(i) + "/13\\] \\d+ x \\d+ \\([^)]+\\)(, measured \\d times)?\n").found_in(r.err))
            << i << "\n" << r.err;
    EXPECT_EQ(r.err.find('\r'), std::string::npos);
}

// --quiet leaves only the warnings: on a terminal and off it.
// The sweep visits its sizes spread over the range in every pass: the last pass's lines name
// them in that order, counted 1 to 13, while the CSV, like every output, holds them smallest
// first.
TEST(Progress, TheSizesAreMeasuredSpreadAndWrittenSmallestFirst)
{
    temp_dir dir;
    std::vector<std::string> args = small;
    args.insert(args.end(), {"--csv", dir.path("run.csv")});
    const program_result r = run_program(sweep, args);
    ASSERT_EQ(r.status, 0) << r.err;
    const text_pattern sized("\\[(\\d+)/13\\] (\\d+) x \\d+ \\([^)]+\\)(?:, measured \\d times)?");
    std::vector<int64_t> visited;
    std::istringstream err(r.err);
    for (std::string line; std::getline(err, line);)
        if (const std::optional<text_match> m = sized.match(line)) {
            EXPECT_EQ(std::stoul((*m)[1]), visited.size() + 1) << r.err;
            visited.push_back(std::stoll((*m)[2]));
        }
    std::vector<int64_t> sides = visited;
    std::sort(sides.begin(), sides.end());
    ASSERT_EQ(sides.size(), 13u) << r.err;
    std::vector<int64_t> spread;
    for (const size_t i : spread_order(sides.size()))
        spread.push_back(sides[i]);
    EXPECT_EQ(visited, spread) << r.err;
    std::ifstream csv(dir.path("run.csv"));
    std::string line;
    std::getline(csv, line); // the header
    std::vector<int64_t> rows;
    while (std::getline(csv, line))
        if (rows.empty() || rows.back() != std::stoll(line))
            rows.push_back(std::stoll(line));
    EXPECT_EQ(rows, sides);
}

TEST(Progress, QuietKeepsOnlyTheWarnings)
{
    for (const bool terminal : {false, true}) {
        const std::vector<std::string> args = small + std::vector<std::string>{"--quiet"};
        const program_result r = terminal ? on_terminal(args) : run_program(sweep, args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("gridtally-sweep: warning: not pinned to a CPU"), std::string::npos) << r.err;
        for (const char* note : {"[1/", "measuring the streaming read limit", "done in", "\033[K"})
            EXPECT_EQ(r.err.find(note), std::string::npos) << terminal << " " << note << "\n" << r.err;
        std::istringstream lines(r.err);
        for (std::string l; std::getline(lines, l);)
            EXPECT_EQ(l.rfind("gridtally-sweep: warning: ", 0), 0u) << terminal << " " << l;
    }
}

} // namespace
