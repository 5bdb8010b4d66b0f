// gridtally-sweep against hostile input and a hostile environment, through the executable: crafted
// --compare files, odd bytes in names, closed pipes, file-size limits, signals, targets that
// cannot take the write, a terminal that stops background writers, and odd affinity masks.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/signals.hpp"
#include "base/sizes.hpp"
#include "cli/sweep_steps.hpp"
#include "cli/progress.hpp"
#include "run_program.hpp"
#include "sweep_run.hpp"
#include "temp_dir.hpp"
#include "text_pattern.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

const std::vector<std::string> tiny = {"--min",      "16",     "--max",   "24", "--repetitions", "2", "--max-placements",
                                       "2",          "--min-time", "0.0005", "--quiet"};

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Runs a bash script with $1 the sweep, $2 the test's directory (also the working directory) and
// the rest of args after them. The names are the test's own; the sweep is given them as arguments.
program_result bash(const temp_dir& dir, const std::string& script, const std::vector<std::string>& args = {})
{
    std::vector<std::string> argv = {"-c", "cd \"$2\" || exit 99\n" + script, "bash", sweep, dir.path("")};
    return run_program("/bin/bash", argv + args);
}

// The lines of text, without their line breaks.
std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

// Whether text is a whole CSV of the sweep: its header, then three kernels' lines per size, each
// with as many fields as the header, the last one ended.
bool whole_csv(const std::string& text)
{
    const std::vector<std::string> lines = lines_of(text);
    if (lines.size() < 4 || (lines.size() - 1) % 3 != 0 || text.back() != '\n' || lines[0].rfind("rows,cols,", 0) != 0)
        return false;
    const auto fields = [](const std::string& l) { return std::count(l.begin(), l.end(), ','); };
    return std::all_of(lines.begin(), lines.end(), [&](const std::string& l) { return fields(l) == fields(lines[0]); });
}

// Whether the file exists (a link not followed).
bool exists(const std::string& path)
{
    std::error_code ec;
    return fs::exists(fs::symlink_status(path, ec));
}

// The temporary files an interrupted or failed write could leave: ".NAME.XXXXXX" or the short form.
std::vector<std::string> stray_temporaries(const std::string& dir)
{
    std::vector<std::string> found;
    for (const auto& e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name.size() > 7 && name[0] == '.' && name[name.size() - 7] == '.')
            found.push_back(name);
    }
    return found;
}

// A saved run, made once for every test here, and one with --explain.
class Hostile : public testing::Test {
protected:
    static void SetUpTestSuite()
    {
        plain_run = new sweep_run("Hostile-a", tiny + std::vector<std::string>{"--json", "@a.json"});
        ASSERT_EQ(plain_run->result().status, 0) << plain_run->result().err;
        explained_run = new sweep_run("Hostile-e", tiny + std::vector<std::string>{"--explain", "--json", "@e.json"});
        ASSERT_EQ(explained_run->result().status, 0) << explained_run->result().err;
        saved = plain_run->file("a.json");
    }
    static void TearDownTestSuite()
    {
        delete plain_run;
        plain_run = nullptr;
        delete explained_run;
        explained_run = nullptr;
    }
    static std::string a_json() { return plain_run->path("a.json"); }
    static std::string e_json() { return explained_run->path("e.json"); }

    static sweep_run* plain_run;
    static sweep_run* explained_run;
    static std::string saved;
    temp_dir dir;
};
sweep_run* Hostile::plain_run = nullptr;
sweep_run* Hostile::explained_run = nullptr;
std::string Hostile::saved;

// ---- --compare on crafted files: refused with status 2 and one line naming the file -------------

struct crafted_case {
    const char* name;
    std::function<std::string(const std::string& saved)> craft; // the file's content from a real run
    const char* reason;                                           // in the refusal
};
void PrintTo(const crafted_case& c, std::ostream* os) { *os << c.name; }

json first_entry_changed(const std::string& saved, const std::function<void(json&)>& change)
{
    json j = json::parse(saved);
    for (json& b : j["benchmarks"])
        if (b["run_type"] == "aggregate" && b["aggregate_name"] == "median") {
            change(b);
            break;
        }
    return j;
}

const crafted_case crafted_cases[] = {
    {"NestedDeep",
     [](const std::string&) {
         return "{\"context\":{\"gridtally_x\":\"1\"},\"benchmarks\":[" + std::string(100000, '[') +
                std::string(100000, ']') + "]}";
     },
     "nest deeper"},
    {"LongRunName",
     [](const std::string& s) {
         return first_entry_changed(s, [](json& b) { b["run_name"] = std::string(100000, 'x'); }).dump();
     },
     "not one of the sweep's"},
    {"LongRepeatsTail",
     [](const std::string& s) {
         return first_entry_changed(s, [](json& b) {
                    b["run_name"] = b["run_name"].get<std::string>() + std::string(100000, '1');
                }).dump();
     },
     "not one of the sweep's"},
    {"SizeOverflowingTheWorkingSet",
     [](const std::string& s) {
         return first_entry_changed(s, [](json& b) { b["run_name"] = "row_sums/rows:2147483648/cols:2147483648"; }).dump();
     },
     "beyond 64 bits"},
    {"ThirteenDigitSides",
     [](const std::string& s) {
         return first_entry_changed(s, [](json& b) { b["run_name"] = "row_sums/rows:9999999999999/cols:9999999999999"; })
             .dump();
     },
     "beyond 64 bits"},
    {"TinyTime",
     [](const std::string& s) { return first_entry_changed(s, [](json& b) { b["ns_per_element"] = 5e-324; }).dump(); },
     "which no measurement gives"},
    {"HugeTime",
     [](const std::string& s) { return first_entry_changed(s, [](json& b) { b["ns_per_element"] = 1.7e308; }).dump(); },
     "which no measurement gives"},
    {"HugePenalty",
     [](const std::string& s) {
         return first_entry_changed(s, [](json& b) { b["penalty_vs_row_sums"] = 1.7e308; }).dump();
     },
     "which no measurement gives"},
    {"ZeroPenalty",
     [](const std::string& s) { return first_entry_changed(s, [](json& b) { b["penalty_vs_row_sums"] = 0; }).dump(); },
     "/repeats:2' has a penalty_vs_row_sums of 0, which no measurement gives"},
    {"NegativePenalty",
     [](const std::string& s) {
         return first_entry_changed(s, [](json& b) { b["penalty_vs_row_sums"] = -1.5; }).dump();
     },
     "/repeats:2' has a penalty_vs_row_sums of -1.5, which no measurement gives"},
    {"ZeroIntervalEnd",
     [](const std::string& s) {
         return first_entry_changed(s, [](json& b) {
                    b["penalty_ci_low"] = 0;
                    b["penalty_ci_high"] = 2;
                }).dump();
     },
     "/repeats:2' has a penalty_ci_low of 0, which no measurement gives"},
    {"IntervalLeavingOutItsPenalty",
     [](const std::string& s) {
         return first_entry_changed(s, [](json& b) {
                    b["penalty_vs_row_sums"] = 1.21;
                    b["penalty_ci_low"] = 2.43;
                    b["penalty_ci_high"] = 3.64;
                }).dump();
     },
     "/repeats:2' has a penalty interval [2.43, 3.64] that leaves out its own penalty of 1.21, which no sweep writes"},
    {"InvertedInterval",
     [](const std::string& s) {
         return first_entry_changed(s, [](json& b) {
                    b["penalty_vs_row_sums"] = 1.21;
                    b["penalty_ci_low"] = 1.5;
                    b["penalty_ci_high"] = 1.1;
                }).dump();
     },
     "/repeats:2' has a penalty interval [1.5, 1.1] whose low end lies above its high end, which no sweep writes"},
    {"IntervalWithOneEnd",
     [](const std::string& s) {
         return first_entry_changed(s, [](json& b) {
                    b.erase("penalty_ci_high");
                    b["penalty_ci_low"] = 0.5;
                }).dump();
     },
     "/repeats:2' has a penalty_ci_low without its penalty_ci_high, which no sweep writes"},
    {"IntervalWithoutItsPenalty",
     [](const std::string& s) {
         return first_entry_changed(s, [](json& b) {
                    b.erase("penalty_vs_row_sums");
                    b["penalty_ci_low"] = 0.5;
                    b["penalty_ci_high"] = 2;
                }).dump();
     },
     "/repeats:2' has a penalty interval [0.5, 2] without its penalty_vs_row_sums, which no sweep writes"},
};

class CraftedCompare : public Hostile, public testing::WithParamInterface<crafted_case> {};

TEST_P(CraftedCompare, IsRefusedInOneLineNamingTheFile)
{
    const std::string file = dir.write("crafted.json", GetParam().craft(saved));
    const program_result r = run_program(sweep, {"--compare", file, a_json()});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out, "");
    const std::vector<std::string> lines = lines_of(r.err);
    ASSERT_EQ(lines.size(), 1u) << r.err.substr(0, 2000);
    EXPECT_NE(lines[0].find("--compare " + file + ": "), std::string::npos) << lines[0].substr(0, 400);
    EXPECT_NE(lines[0].find(GetParam().reason), std::string::npos) << lines[0].substr(0, 400);
    EXPECT_LT(lines[0].size(), 400u);
}

INSTANTIATE_TEST_SUITE_P(Table, CraftedCompare, testing::ValuesIn(crafted_cases),
                         [](const testing::TestParamInfo<crafted_case>& p) { return std::string(p.param.name); });

// Two placements a factor of a few apart on a busy machine once gave Student's t intervals
// reaching a penalty of millions: any interval around its penalty, however wide, reads back.
TEST_F(Hostile, CompareTakesAnIntervalAsWideAsASweepWrote)
{
    const std::string file = dir.write("wide.json", first_entry_changed(saved, [](json& b) {
                                                        b["penalty_vs_row_sums"] = 1.21;
                                                        b["penalty_ci_low"] = 4.4e-7;
                                                        b["penalty_ci_high"] = 2286913.58270844;
                                                    }).dump());
    const program_result r = run_program(sweep, {"--compare", file, a_json(), "--csv", dir.path("c.csv")});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(slurp(dir.path("c.csv")).find(",1.21,4.4e-07,2.28691e+06"), std::string::npos) << slurp(dir.path("c.csv"));
}

// A file without end stops being read at a bound, well above any run; here a FIFO fed 300 MB of
// zeros stands for /dev/zero, so that a reader without the bound fails with a bounded cost.
TEST_F(Hostile, CompareStopsReadingAnEndlessFile)
{
    const program_result r = bash(dir, "exec \"$1\" --compare <(head -c 300000000 /dev/zero) \"$3\"", {a_json()});
    EXPECT_EQ(r.status, 2) << r.err;
    const std::vector<std::string> lines = lines_of(r.err);
    ASSERT_EQ(lines.size(), 1u) << r.err;
    EXPECT_NE(lines[0].find("--compare /dev/fd/"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("larger than 256 MiB"), std::string::npos) << lines[0];
}

// A run saved with --explain holds col_sums' variant walks too: it compares with a plain run on
// the three kernels, and the outputs say so.
TEST_F(Hostile, CompareTakesARunSavedWithExplain)
{
    const program_result r = run_program(
        sweep, {"--compare", a_json(), e_json(), "--csv", dir.path("c.csv"), "--markdown", dir.path("c.md")});
    ASSERT_EQ(r.status, 0) << r.err;
    // The heading is wrapped to the table's width.
    EXPECT_TRUE(text_pattern("the three kernels compared,\\s+--explain's col_sums variants\\s+left out").found_in(r.out))
        << r.out;
    EXPECT_NE(r.out.find("col_sums "), std::string::npos);
    EXPECT_EQ(r.out.find("col_sums_padded"), std::string::npos);
    EXPECT_NE(slurp(dir.path("c.csv")).find(",opt_col_sums,2,"), std::string::npos);
}

// ---- names and labels: one sanitizer for every line shown, every cell written ----------------

struct shown_case {
    const char* name;
    std::string file_name; // the second run copied under this name
    std::string label;     // given with --label to both runs, or "" for none
};
void PrintTo(const shown_case& c, std::ostream* os) { *os << c.name; }

const shown_case shown_cases[] = {
    {"TitleEscapeInFileName", "\x1b]0;TITLE\a.json", ""},
    {"CsiInFileName", "run\x1b[2J.json", ""},
    {"C1ControlInLabel", "b.json", "x\xc2\x9b" "31mred"},
    {"BidiOverrideInLabel", "b.json", "abc\xe2\x80\xae" "fed"},
    {"InvalidUtf8InLabel", "b.json", "caf\xe9\x1b"},
};

class ShownNames : public Hostile, public testing::WithParamInterface<shown_case> {};

TEST_P(ShownNames, ReachNoTerminalOrFileRaw)
{
    const shown_case& c = GetParam();
    fs::copy_file(a_json(), dir.path(c.file_name));
    std::vector<std::string> args = {"--compare", a_json(), dir.path(c.file_name), "--csv", dir.path("c.csv"),
                                     "--markdown", dir.path("c.md"), "--html", dir.path("c.html")};
    if (!c.label.empty())
        args = args + std::vector<std::string>{"--label", c.label, "--label", c.label + "2"};
    const program_result r = run_program(sweep, args);
    EXPECT_TRUE(r.status == 0 || r.status == 3) << r.err;
    for (const std::string& text :
         {r.out, r.err, slurp(dir.path("c.csv")), slurp(dir.path("c.md")), slurp(dir.path("c.html"))}) {
        EXPECT_EQ(text.find('\x1b'), std::string::npos) << text.substr(0, 600);
        EXPECT_EQ(text.find('\a'), std::string::npos);
        EXPECT_EQ(text.find("\xc2\x9b"), std::string::npos);
        EXPECT_EQ(text.find("\xe2\x80\xae"), std::string::npos);
        EXPECT_EQ(text.find("caf\xe9"), std::string::npos);
    }
    // And a refusal that quotes such a name.
    const program_result missing = run_program(sweep, {"--compare", dir.path("gone\x1b]0;T\a"), a_json()});
    EXPECT_EQ(missing.status, 2);
    EXPECT_EQ(missing.err.find('\x1b'), std::string::npos) << missing.err;
}

INSTANTIATE_TEST_SUITE_P(Table, ShownNames, testing::ValuesIn(shown_cases),
                         [](const testing::TestParamInfo<shown_case>& p) { return std::string(p.param.name); });

// A label or host name reaches the CSV as text, never a formula, and the Markdown as text, never markup.
TEST_F(Hostile, CompareCellsCarryNoFormulaAndNoMarkup)
{
    json other = json::parse(saved);
    other["context"]["host_name"] = "=HYPERLINK(\"http://example.invalid\",\"x\")";
    const std::string b = dir.write("b.json", other.dump());
    const program_result csv = run_program(sweep, {"--compare", a_json(), b, "--csv", dir.path("c.csv")});
    ASSERT_EQ(csv.status, 0) << csv.err;
    bool seen = false;
    for (const std::string& line : lines_of(slurp(dir.path("c.csv")))) {
        EXPECT_EQ(line.find(",=HYPERLINK"), std::string::npos) << line;
        EXPECT_EQ(line.find(",\"=HYPERLINK"), std::string::npos) << line;
        seen = seen || line.find(",\"'=HYPERLINK") != std::string::npos;
    }
    EXPECT_TRUE(seen) << slurp(dir.path("c.csv")).substr(0, 800);

    for (const std::string label : {"+1", "-1", "@SUM(A1)"}) {
        const program_result r = run_program(sweep, {"--compare", a_json(), b, "--label", label, "--label", "two",
                                                     "--csv", dir.path("l.csv")});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(slurp(dir.path("l.csv")).find(",'" + std::string(label) + ","), std::string::npos) << label;
    }

    const program_result md = run_program(sweep, {"--compare", a_json(), b, "--label", "![x](http://example.invalid/a.png)",
                                                  "--label", "[l](javascript:alert(1)) **bold**", "--markdown",
                                                  dir.path("c.md")});
    ASSERT_EQ(md.status, 0) << md.err;
    const std::string text = slurp(dir.path("c.md"));
    for (const char* markup : {"![x](", "[l](", "**bold**"})
        EXPECT_EQ(text.find(markup), std::string::npos) << markup << "\n" << text.substr(0, 600);
    EXPECT_NE(text.find("\\!\\[x\\](http"), std::string::npos) << text.substr(0, 600);
}

// ---- odd bytes in the program's name and the host name: the JSON stays JSON ------------------

struct odd_name_case {
    const char* name;
    const char* script; // runs the sweep, $3 the JSON file, $4 the odd name
    std::string odd;
    std::string expected_in_context;
    const char* key;
};
void PrintTo(const odd_name_case& c, std::ostream* os) { *os << c.name; }

const odd_name_case odd_name_cases[] = {
    {"ControlCharacterInArgv0", "exec -a \"$4\" \"$1\" --min 16 --max 16 --min-time 0.0005 --quiet --json \"$3\"",
     "sw\x01" "eep", "sw\x01" "eep", "executable"},
    {"InvalidUtf8InArgv0", "exec -a \"$4\" \"$1\" --min 16 --max 16 --min-time 0.0005 --quiet --json \"$3\"", "d\xe9/sweep",
     "d\xef\xbf\xbd/sweep", "executable"},
    {"OddHostName",
     "exec unshare -u bash -c 'printf %s \"$2\" > /proc/sys/kernel/hostname && exec \"$0\" --min 16 --max 16 --min-time 0.0005 --quiet --json \"$1\"' "
     "\"$1\" \"$3\" \"$4\"",
     "h\x1b\xff\x7f\"q", "h\x1b\xef\xbf\xbd\x7f\"q", "host_name"},
};

class OddNames : public Hostile, public testing::WithParamInterface<odd_name_case> {};

TEST_P(OddNames, AreEscapedInTheJson)
{
    const odd_name_case& c = GetParam();
    if (std::string(c.name) == "OddHostName" && bash(dir, "unshare -u true").status != 0)
        GTEST_SKIP() << "no UTS namespace can be made here (unshare -u needs root)";
    const program_result r = bash(dir, c.script, {dir.path("odd.json"), c.odd});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string text = slurp(dir.path("odd.json"));
    json j;
    ASSERT_NO_THROW(j = json::parse(text)) << text.substr(0, 400); // strict: no raw control byte, valid UTF-8
    EXPECT_EQ(j["context"][c.key], c.expected_in_context);
    const program_result compared = run_program(sweep, {"--compare", a_json(), dir.path("odd.json")});
    EXPECT_EQ(compared.status, 0) << compared.err;
}

INSTANTIATE_TEST_SUITE_P(Table, OddNames, testing::ValuesIn(odd_name_cases),
                         [](const testing::TestParamInfo<odd_name_case>& p) { return std::string(p.param.name); });

// ---- a reader that goes away, a file-size limit: lost output, status 4, the files written ------

struct lost_case {
    const char* name;
    const char* script; // $3 the JSON file, $4 the CSV file; exits with the sweep's status
    const char* said;   // on standard error, or "" where standard error is what was lost
};
void PrintTo(const lost_case& c, std::ostream* os) { *os << c.name; }

const lost_case lost_cases[] = {
    {"TableIntoAClosedPipe", "\"$1\" --min 16 --max 24 --min-time 0.0005 --json \"$3\" --csv \"$4\" 2>err.txt | true\n"
                             "st=${PIPESTATUS[0]}; cat err.txt >&2; exit $st",
     "standard output: cannot write: Broken pipe"},
    {"TextChartIntoHead", "\"$1\" --min 16 --max 24 --min-time 0.0005 --json \"$3\" --csv \"$4\" --plot - 2>err.txt"
                          " | head -1 >/dev/null\nst=${PIPESTATUS[0]}; cat err.txt >&2; exit $st",
     "standard output: cannot write"},
    {"MessagesIntoAClosedPipe", "\"$1\" --min 16 --max 24 --min-time 0.0005 --json \"$3\" --csv \"$4\" "
                                "2> >(head -c 1 >/dev/null) >/dev/null",
     ""},
};

class LostOutput : public Hostile, public testing::WithParamInterface<lost_case> {};

TEST_P(LostOutput, IsSaidWithStatus4AndTheFilesAreWritten)
{
    const program_result r = bash(dir, GetParam().script, {dir.path("a1.json"), dir.path("a1.csv")});
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_NE(r.err.find(GetParam().said), std::string::npos) << r.err;
    EXPECT_TRUE(json::accept(slurp(dir.path("a1.json"))));
    EXPECT_TRUE(whole_csv(slurp(dir.path("a1.csv"))));
}

INSTANTIATE_TEST_SUITE_P(Table, LostOutput, testing::ValuesIn(lost_cases),
                         [](const testing::TestParamInfo<lost_case>& p) { return std::string(p.param.name); });

// Under a file-size limit a write fails with EFBIG instead of SIGXFSZ ending the process: said,
// status 4, no temporary file left, and the outputs that fit are written.
TEST_F(Hostile, FileSizeLimitIsAFailedWrite)
{
    const program_result r = bash(dir, "ulimit -f 20 && exec \"$1\" --min 16 --max 24 --min-time 0.0005 --quiet "
                                       "--json a.json --csv a.csv >/dev/null");
    EXPECT_EQ(r.status, 4) << r.err;
    EXPECT_NE(r.err.find("--json a.json: cannot write: File too large"), std::string::npos) << r.err;
    EXPECT_FALSE(exists(dir.path("a.json")));
    EXPECT_TRUE(whole_csv(slurp(dir.path("a.csv"))));
    EXPECT_EQ(stray_temporaries(dir.path("")), std::vector<std::string>{});
}

// A small stack (ulimit -s 64, in which the sweep measures) is no crash once the measuring is
// done: reading the saved runs and gnuplot's picture take their buffers from the heap.
struct small_stack_case {
    const char* name;
    const char* script; // run by bash with $1 the sweep and $3 a saved run
    int status;         // with gnuplot installed
    const char* written;
};
void PrintTo(const small_stack_case& c, std::ostream* os) { *os << c.name; }

const small_stack_case small_stack_cases[] = {
    {"Compare", "ulimit -s 64 && exec \"$1\" --compare \"$3\" \"$3\"x --csv c.csv", 0, "c.csv"},
    {"Plot", "ulimit -s 64 && exec \"$1\" --min 16 --max 16 --repetitions 1 --placements 1 --min-time 0.0005 --quiet --plot p.svg",
     0, "p.svg"},
    {"Html", "ulimit -s 64 && exec \"$1\" --min 16 --max 16 --repetitions 1 --placements 1 --min-time 0.0005 --quiet --html p.html",
     0, "p.html"},
};

class SmallStack : public Hostile, public testing::WithParamInterface<small_stack_case> {};

TEST_P(SmallStack, IsNoCrash)
{
    const small_stack_case& c = GetParam();
    fs::copy_file(a_json(), a_json() + "x", fs::copy_options::overwrite_existing);
    const program_result r = bash(dir, c.script, {a_json()});
    const bool gnuplot = bash(dir, "command -v gnuplot >/dev/null").status == 0;
    EXPECT_EQ(r.status, std::string(c.name) == "Compare" || gnuplot ? c.status : 3) << r.err;
    EXPECT_TRUE(exists(dir.path(c.written))) << r.err;
    EXPECT_EQ(stray_temporaries(dir.path("")), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Table, SmallStack, testing::ValuesIn(small_stack_cases),
                         [](const testing::TestParamInfo<small_stack_case>& p) { return std::string(p.param.name); });

// ---- standard output or error onto an output file -------------------------------------------

struct same_file_case {
    const char* name;
    const char* script;
    const char* said;
};
void PrintTo(const same_file_case& c, std::ostream* os) { *os << c.name; }

const same_file_case same_file_cases[] = {
    {"TwoOutputsOnStandardOutput", "exec \"$1\" --min 16 --max 16 --quiet --csv - --json /dev/stdout > out.txt",
     "--json /dev/stdout and --csv - both go to standard output: give one of them a file"},
    {"StderrRedirectedToTheJson", "\"$1\" --min 16 --max 16 --quiet --json err.json 2> err.json; st=$?; cat err.json >&2; exit $st",
     "--json err.json is also where standard error goes"},
    {"StdoutOpenForReadingOnly", "exec \"$1\" --min 16 --max 16 --quiet --csv c.csv 1</dev/null",
     "standard output is open for reading only"},
};

class SameFile : public Hostile, public testing::WithParamInterface<same_file_case> {};

TEST_P(SameFile, IsRefusedBeforeMeasuring)
{
    const program_result r = bash(dir, GetParam().script);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(GetParam().said), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("measuring"), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Table, SameFile, testing::ValuesIn(same_file_cases),
                         [](const testing::TestParamInfo<same_file_case>& p) { return std::string(p.param.name); });

// ---- targets that pass a shallow check and fail the write: probed before measuring ------------

struct target_case {
    const char* name;
    const char* setup; // a bash script in the test's directory that makes the target and runs "$@"
    int status;
    const char* said; // "" for a write that works
};
void PrintTo(const target_case& c, std::ostream* os) { *os << c.name; }

const target_case target_cases[] = {
    {"NameOf250Bytes", "t=$(printf 'n%.0s' {1..245}).json; \"$@\" --json \"$t\" && test -s \"$t\"", 0, ""},
    {"NameOf255Bytes", "t=$(printf 'n%.0s' {1..250}).json; \"$@\" --json \"$t\" && test -s \"$t\"", 0, ""},
    // A directory 4000 bytes long: the target's whole path (4091 bytes) fits PATH_MAX, its
    // temporary sibling's does not; both are written relative to the directory, as the shell does.
    {"PathNearPathMax",
     "while [ $((4000 - ${#PWD})) -gt 201 ]; do n=$(printf 'd%.0s' {1..200}); mkdir \"$n\" && cd \"$n\" || exit 98; done\n"
     "n=$(head -c $((4000 - ${#PWD} - 1)) /dev/zero | tr '\\0' e); mkdir \"$n\" && cd \"$n\" || exit 98\n"
     "t=$(printf 'n%.0s' {1..90}); \"$@\" --json \"$t\" && test -s \"$t\"",
     0, ""},
    {"ShortNameFromADirectory4088Deep",
     "while [ $((4088 - ${#PWD})) -gt 201 ]; do n=$(printf 'd%.0s' {1..200}); mkdir \"$n\" && cd \"$n\" || exit 98; done\n"
     "n=$(head -c $((4088 - ${#PWD} - 1)) /dev/zero | tr '\\0' e); mkdir \"$n\" && cd \"$n\" || exit 98\n"
     "\"$@\" --json r.json --csv r.csv && test -s r.json && test -s r.csv && ! ls -A | grep -q '^\\.'",
     0, ""},
    // A relative name whose temporary sibling is beyond PATH_MAX itself is still refused.
    {"NameBeyondPathMax",
     "n=$(printf 'd%.0s' {1..250}); p=; for i in $(seq 16); do p=$p$n/; done; mkdir -p \"$p\" || exit 98\n"
     "exec \"$@\" --json \"$p$(printf 'n%.0s' {1..90})\"",
     2, "the path is too long"},
    // A device that discards is no one file that two outputs would share.
    {"DevNullTwice", "exec \"$@\" --json /dev/null --csv /dev/null --markdown /dev/zero", 0, ""},
    {"UnixSocket", "python3 -c 'import socket,sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' sock && "
                   "exec \"$@\" --json sock",
     2, "--json sock: cannot write: is a socket"},
    // A session of its own has no controlling terminal, so /dev/tty cannot be opened.
    {"TerminalWithoutOne", "exec setsid \"$@\" --csv /dev/tty", 2, "--csv /dev/tty: cannot write: No such device or address"},
    // Exits 77 where the filesystem takes no such attribute.
    {"ImmutableFile", "echo old > sticky-free.json && { chattr +i sticky-free.json 2>/dev/null || exit 77; }\n"
                      "\"$@\" --json sticky-free.json; st=$?; chattr -i sticky-free.json; exit $st",
     2, "--json sticky-free.json: cannot write: it is immutable or append-only"},
    {"AppendOnlyFile", "echo old > sticky-free.json && { chattr +a sticky-free.json 2>/dev/null || exit 77; }\n"
                       "\"$@\" --json sticky-free.json; st=$?; chattr -a sticky-free.json; exit $st",
     2, "--json sticky-free.json: cannot write: it is immutable or append-only"},
    {"OthersFileInAStickyDirectory",
     "mkdir -m 1777 sticky && echo old > sticky/run.json && chmod 666 sticky/run.json && chmod 755 . && "
     "exec setpriv --reuid=65534 --regid=65534 --clear-groups \"$@\" --json sticky/run.json",
     2, "belongs to another user in a sticky directory"},
    // A file bound over another (mount --bind) is busy: a rename onto it fails. Exits 77 where
    // nothing can be mounted (not root, no mount namespace of its own).
    {"FileMountedOver", "echo old > sticky-free.json && { mount --bind sticky-free.json sticky-free.json 2>/dev/null || exit 77; }\n"
                        "\"$@\" --json sticky-free.json; st=$?; umount sticky-free.json; exit $st",
     2, "--json sticky-free.json: cannot write: a file is mounted on it"},
};

class Targets : public Hostile, public testing::WithParamInterface<target_case> {};

TEST_P(Targets, AreProbedBeforeMeasuring)
{
    const target_case& c = GetParam();
    if (std::string(c.name) == "UnixSocket" && bash(dir, "command -v python3").status != 0)
        GTEST_SKIP() << "python3, which makes the socket here, is not installed";
    if (std::string(c.name) == "OthersFileInAStickyDirectory" && (geteuid() != 0 || bash(dir, "command -v setpriv").status != 0))
        GTEST_SKIP() << "running the sweep as another user needs root and setpriv";
    const program_result r = bash(dir, "shift 2\n" + std::string(c.setup), {sweep, "--min", "16", "--max", "24", "--min-time", "0.0005", "--quiet"});
    if (r.status == 77)
        GTEST_SKIP() << "the target cannot be made here (no chattr attributes on this filesystem, or no mount)";
    EXPECT_EQ(r.status, c.status) << r.err;
    if (c.status != 0) {
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_EQ(r.out, ""); // refused before the table
    }
    EXPECT_EQ(stray_temporaries(dir.path("")), std::vector<std::string>{});
    for (const char* kept : {"sticky/run.json", "sticky-free.json"})
        if (exists(dir.path(kept))) {
            EXPECT_EQ(slurp(dir.path(kept)), "old\n");
        }
}

INSTANTIATE_TEST_SUITE_P(Table, Targets, testing::ValuesIn(target_cases),
                         [](const testing::TestParamInfo<target_case>& p) { return std::string(p.param.name); });

// A replaced file keeps its owner and group (two numbers, so that one cannot stand for the
// other); another hard link to it keeps the old content.
TEST_F(Hostile, ReplacedFileKeepsItsOwner)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "a file of another owner needs root to make";
    const std::string csv = dir.write("owned.csv", "old\n");
    ASSERT_EQ(chown(csv.c_str(), 65534, 4321), 0);
    ASSERT_EQ(link(csv.c_str(), dir.path("other-name.csv").c_str()), 0);
    const program_result r = run_program(sweep, tiny + std::vector<std::string>{"--csv", csv});
    ASSERT_EQ(r.status, 0) << r.err;
    struct stat st;
    ASSERT_EQ(stat(csv.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 4321u);
    EXPECT_NE(slurp(csv).find("rows,cols"), std::string::npos);
    EXPECT_EQ(slurp(dir.path("other-name.csv")), "old\n"); // replaced, as the README says
}

// ---- "-" and /dev/stdout -----------------------------------------------------------------------

// An output whose target is standard output ("-", /dev/stdout, the file standard output is
// redirected to) takes standard output alone: the data, never the table, which is left out and
// said so once; the text chart of --plot - stays under the table.
struct stdout_case {
    const char* name;
    const char* script; // what lands on standard output ends on the script's; exits with the sweep's status
    const char* kind;   // "json", "csv" or "markdown": what standard output holds
};
void PrintTo(const stdout_case& c, std::ostream* os) { *os << c.name; }

const stdout_case stdout_cases[] = {
    {"JsonDashIntoAPipe", "\"$1\" $T --json - | cat; exit ${PIPESTATUS[0]}", "json"},
    {"JsonDevStdoutIntoAPipe", "\"$1\" $T --json /dev/stdout | cat; exit ${PIPESTATUS[0]}", "json"},
    {"CsvDashIntoAFile", "\"$1\" $T --csv - > out.csv; st=$?; cat out.csv; exit $st", "csv"},
    {"CsvDevStdoutIntoAFile", "\"$1\" $T --csv /dev/stdout > out.csv; st=$?; cat out.csv; exit $st", "csv"},
    {"StdoutRedirectedToTheCsv", "\"$1\" $T --csv out.csv > out.csv; st=$?; cat out.csv; exit $st", "csv"},
    {"MarkdownDashIntoAPipe", "\"$1\" $T --markdown - --csv c.csv | cat; exit ${PIPESTATUS[0]}", "markdown"},
};

class StandardOutputTargets : public Hostile, public testing::WithParamInterface<stdout_case> {};

TEST_P(StandardOutputTargets, HoldTheDataAlone)
{
    const stdout_case& c = GetParam();
    const program_result r = bash(dir, "T='--min 16 --max 24 --min-time 0.0005 --quiet'\n" + std::string(c.script));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string kind = c.kind;
    if (kind == "json") {
        EXPECT_TRUE(json::accept(r.out)) << r.out.substr(0, 400);
    } else if (kind == "csv") {
        EXPECT_TRUE(whole_csv(r.out)) << r.out.substr(0, 400);
    } else {
        EXPECT_EQ(r.out.rfind("## gridtally-sweep", 0), 0u) << r.out.substr(0, 400);
    }
    EXPECT_EQ(r.out.find("gridtally-sweep: 2 sizes"), std::string::npos) << r.out.substr(0, 400); // the table's heading
    const std::string said = "so the table is left out";
    ASSERT_NE(r.err.find(said), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(said), r.err.rfind(said)) << r.err;
    EXPECT_EQ(stray_temporaries(dir.path("")), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Table, StandardOutputTargets, testing::ValuesIn(stdout_cases),
                         [](const testing::TestParamInfo<stdout_case>& p) { return std::string(p.param.name); });

// The text chart is a picture for the table's reader: it stays under the table.
TEST_F(Hostile, TextChartStaysUnderTheTable)
{
    if (bash(dir, "command -v gnuplot >/dev/null").status != 0)
        GTEST_SKIP() << "gnuplot, which draws the text chart, is not installed";
    const program_result r = bash(dir, "\"$1\" --min 16 --max 24 --min-time 0.0005 --quiet --plot - | cat; exit ${PIPESTATUS[0]}");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("rows x cols"), std::string::npos) << r.out.substr(0, 400);
    EXPECT_EQ(r.err.find("the table is left out"), std::string::npos) << r.err;
}

// ---- signals ----------------------------------------------------------------------------------

struct signal_case {
    const char* name;
    int number;
    int status;
};
void PrintTo(const signal_case& c, std::ostream* os) { *os << c.name; }

const signal_case signal_cases[] = {
    {"Interrupt", SIGINT, 130},
    {"Terminate", SIGTERM, 143},
    {"HangUp", SIGHUP, 129},
};

class Signals : public Hostile, public testing::WithParamInterface<signal_case> {};

// Before the first size is measured: nothing to write, so every target keeps what it held.
TEST_P(Signals, BeforeTheFirstSizeLeaveEveryTargetAsItWas)
{
    const std::string old_json = dir.write("run.json", saved);
    const std::string old_csv = dir.write("run.csv", "rows,cols\n1,1\n");
    started_program p(sweep, {"--min", "16M", "--max", "32M", "--json", old_json, "--csv", old_csv});
    // Once its handler is in place, and long before the first 16 MiB size is measured.
    ASSERT_TRUE(p.wait_until_catching(GetParam().number, sweep)) << p.finish().err;
    p.signal(GetParam().number);
    const program_result r = p.finish();
    EXPECT_EQ(r.status, GetParam().status) << r.err;
    EXPECT_NE(r.err.find("stopped before any size was measured: every output is left as it was"), std::string::npos)
        << r.err;
    EXPECT_EQ(slurp(old_json), saved);
    EXPECT_EQ(slurp(old_csv), "rows,cols\n1,1\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(stray_temporaries(dir.path("")), std::vector<std::string>{});
}

// During the measurement: what was measured is written and marked partial, with the signal's status.
TEST_P(Signals, DuringTheMeasurementWriteWhatWasMeasured)
{
    started_program p(sweep, {"--min", "16", "--max", "64", "--repetitions", "6", "--placements", "6", "--max-placements",
                              "6", "--min-time", "0.002", "--json", dir.path("p.json"), "--csv", dir.path("p.csv")});
    ASSERT_TRUE(p.read_error_until("pass 1/6:"));
    p.signal(GetParam().number);
    const program_result r = p.finish();
    EXPECT_EQ(r.status, GetParam().status) << r.err;
    const json j = json::parse(slurp(dir.path("p.json")));
    EXPECT_EQ(j["context"]["gridtally_partial"], "yes");
    EXPECT_FALSE(j["benchmarks"].empty());
    EXPECT_NE(r.out.find("interrupted"), std::string::npos) << r.out.substr(0, 400);
    EXPECT_EQ(stray_temporaries(dir.path("")), std::vector<std::string>{});
}

// On a terminal a stopped sweep leaves the line where it stopped: its total would say that every
// size was measured.
TEST_P(Signals, OnATerminalAStopLeavesNoTotal)
{
    started_program p(sweep,
                      {"--min", "16", "--max", "64", "--repetitions", "6", "--placements", "6", "--max-placements", "6",
                       "--min-time", "0.002", "--json", dir.path("p.json")},
                      started_program::error_to::terminal);
    ASSERT_TRUE(p.read_error_until(" pass 2/6 "));
    p.signal(GetParam().number);
    const program_result r = p.finish();
    EXPECT_EQ(r.status, GetParam().status) << r.err;
    EXPECT_EQ(r.err.find("every size measured"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(" pass 2/6 "), std::string::npos) << r.err;
}

// During --compare, which measures nothing, the signal ends it at once, saying so: here it waits
// on a FIFO that never ends (its only writer is the sweep itself), before any output is written.
TEST_P(Signals, DuringCompareStopAndSaySo)
{
    const std::string old_csv = dir.write("c.csv", "old\n");
    started_program p("/bin/bash", {"-c", "cd \"$1\" && mkfifo endless && exec 3<>endless && exec \"$2\" --compare \"$3\" endless --csv c.csv",
                                    "bash", dir.path(""), sweep, a_json()});
    // Once the sweep (not the shell before its exec) has its handler, which is in place before
    // the runs are read; the read then waits on the FIFO for as long as it takes.
    ASSERT_TRUE(p.wait_until_catching(GetParam().number, sweep)) << p.finish().err;
    p.signal(GetParam().number);
    const program_result r = p.finish();
    EXPECT_EQ(r.status, GetParam().status) << r.err;
    EXPECT_NE(r.err.find("stopped; every output not yet written keeps what it held"), std::string::npos) << r.err;
    EXPECT_EQ(slurp(old_csv), "old\n");
    EXPECT_EQ(stray_temporaries(dir.path("")), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Table, Signals, testing::ValuesIn(signal_cases),
                         [](const testing::TestParamInfo<signal_case>& p) { return std::string(p.param.name); });

// A signal ignored when the sweep starts (nohup; "&" in a script ignores SIGINT) stays ignored:
// the ignored one, sent once the first size is measured, changes nothing, and the other one
// then stops the sweep as it always does, with its own status and message.
struct ignored_case {
    const char* name;
    const char* ignored;   // as trap names it
    int ignored_number;
    const char* ignored_said; // what the sweep would say, had it taken the ignored signal
    int then;              // the signal that stops it
    int status;
    const char* then_said;
};
void PrintTo(const ignored_case& c, std::ostream* os) { *os << c.name; }

const ignored_case ignored_cases[] = {
    {"Interrupt", "INT", SIGINT, "interrupted:", SIGTERM, 143, "terminated (SIGTERM): writing what was measured"},
    {"Terminate", "TERM", SIGTERM, "terminated (SIGTERM)", SIGHUP, 129, "hung up (SIGHUP): writing what was measured"},
    {"HangUp", "HUP", SIGHUP, "hung up (SIGHUP)", SIGINT, 130, "interrupted: writing what was measured"},
};

class IgnoredOnEntry : public Hostile, public testing::WithParamInterface<ignored_case> {};

TEST_P(IgnoredOnEntry, StaysIgnored)
{
    const ignored_case& c = GetParam();
    started_program p("/bin/bash",
                      {"-c", std::string("trap '' ") + c.ignored + "; exec \"$0\" \"$@\"", sweep, "--min", "16", "--max",
                       "64", "--repetitions", "6", "--placements", "6", "--min-time", "0.002", "--csv", dir.path("p.csv")});
    ASSERT_TRUE(p.read_error_until("pass 1/6:"));
    p.signal(c.ignored_number);
    ASSERT_TRUE(p.read_error_until("pass 2/6:")); // still measuring, past the ignored signal
    p.signal(c.then);
    const program_result r = p.finish();
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.then_said), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find(c.ignored_said), std::string::npos) << r.err;
    EXPECT_TRUE(whole_csv(slurp(dir.path("p.csv"))));
}

INSTANTIATE_TEST_SUITE_P(Table, IgnoredOnEntry, testing::ValuesIn(ignored_cases),
                         [](const testing::TestParamInfo<ignored_case>& p) { return std::string(p.param.name); });

// A standard error closed at start is one that cannot be written, as /dev/full is: the messages
// are lost, so the status says so; and no file the sweep opens takes its place as descriptor 2,
// where the messages would land in an output.
TEST_F(Hostile, StandardErrorClosedAtStartIsLostOutput)
{
    for (const char* redirect : {"2>/dev/full", "2>&-"}) {
        const program_result r = bash(dir, std::string("exec \"$1\" --min 16 --max 24 --min-time 0.0005 --csv c.csv "
                                                       ">/dev/null ") + redirect);
        EXPECT_EQ(r.status, 4) << redirect;
        EXPECT_TRUE(whole_csv(slurp(dir.path("c.csv")))) << redirect << ":\n" << slurp(dir.path("c.csv"));
        EXPECT_EQ(stray_temporaries(dir.path("")), std::vector<std::string>{});
    }
}

// ---- gnuplot --------------------------------------------------------------------------------

bool have_gnuplot()
{
    return run_program("/bin/sh", {"-c", "command -v gnuplot >/dev/null"}).status == 0;
}

// On a terminal set to "stty tostop", a background process that writes to it is stopped: gnuplot
// (in a process group of its own) writes its warnings to a pipe the sweep reads instead.
TEST_F(Hostile, GnuplotIsNotStoppedByTostop)
{
    if (!have_gnuplot())
        GTEST_SKIP() << "gnuplot is not installed";
    if (bash(dir, "command -v script && command -v timeout").status != 0)
        GTEST_SKIP() << "script(1), which gives the sweep a controlling terminal, is not installed";
    // A gnuplot that warns on its standard error before it draws, as the real one does on odd data.
    const std::string real = run_program("/bin/sh", {"-c", "command -v gnuplot"}).out;
    ASSERT_EQ(mkdir(dir.path("bin").c_str(), 0755), 0);
    dir.write("bin/gnuplot", "#!/bin/sh\necho 'warning: a warning from gnuplot' >&2\nexec " +
                                 real.substr(0, real.find('\n')) + " \"$@\"\n");
    ASSERT_EQ(chmod(dir.path("bin/gnuplot").c_str(), 0755), 0);
    const program_result r = bash(dir, "PATH=\"$2/bin:$PATH\" exec timeout -s KILL 60 script -qec \"stty tostop; "
                                       "$(printf '%q' \"$1\") --min 16 --max 16 --min-time 0.0005 --quiet --plot p.svg "
                                       ">/dev/null\" /dev/null");
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("--plot p.svg: gnuplot: "), std::string::npos) << r.out; // its warning, said by the sweep
    EXPECT_NE(slurp(dir.path("p.svg")).find("<svg"), std::string::npos);
}

// A gnuplot that never ends (here one that closes its output and sleeps) is given a bounded time,
// then stopped: the picture is lost (status 3), the rest written. The limit is cut from 60 s to
// 1 s for the test, through the variable the man page gives for it.
TEST_F(Hostile, GnuplotThatNeverEndsIsStopped)
{
    const program_result r = bash(dir, "mkdir bin && printf '#!/bin/sh\\nexec >&- 2>&-\\nexec sleep 600\\n' > bin/gnuplot && "
                                       "chmod +x bin/gnuplot && PATH=$PWD/bin:$PATH GRIDTALLY_GNUPLOT_SECONDS=1 exec \"$1\" "
                                       "--min 16 --max 16 --min-time 0.0005 --quiet --plot p.svg --csv c.csv");
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("--plot p.svg: gnuplot did not finish within 1 s and was stopped"), std::string::npos) << r.err;
    EXPECT_FALSE(exists(dir.path("p.svg")));
    EXPECT_TRUE(whole_csv(slurp(dir.path("c.csv"))));
}

struct gnuplot_case {
    const char* name;
    const char* setup; // prepares the environment and runs "$@" with --plot p.svg
};
void PrintTo(const gnuplot_case& c, std::ostream* os) { *os << c.name; }

const gnuplot_case gnuplot_cases[] = {
    {"StartUpFileInHome", "mkdir home && echo 'set datafile separator \",\"' > home/.gnuplot && HOME=$PWD/home exec \"$@\""},
    {"DirectoryNamedGnuplotOnPath", "mkdir -p bin/gnuplot && PATH=$PWD/bin:$PATH exec \"$@\""},
};

class GnuplotFound : public Hostile, public testing::WithParamInterface<gnuplot_case> {};

TEST_P(GnuplotFound, AsTheShellFindsItAndWithoutStartUpFile)
{
    if (!have_gnuplot())
        GTEST_SKIP() << "gnuplot is not installed";
    const program_result r =
        bash(dir, "shift 2\n" + std::string(GetParam().setup), {sweep, "--min", "16", "--max", "64", "--min-time", "0.0005", "--quiet", "--plot", "p.svg"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(slurp(dir.path("p.svg")).find("<svg"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Table, GnuplotFound, testing::ValuesIn(gnuplot_cases),
                         [](const testing::TestParamInfo<gnuplot_case>& p) { return std::string(p.param.name); });

// ---- the machine survey, the library's messages, the plan, the affinity mask ----------------

// Where Google Benchmark's survey of the machine cannot read a cache file under /sys, it would
// end the process: the JSON is written without the survey's figures instead.
struct survey_case {
    const char* name;
    const char* script; // runs "$@" (the sweep and its options) where the survey fails
};
void PrintTo(const survey_case& c, std::ostream* os) { *os << c.name; }

const survey_case survey_cases[] = {
    // Hidden behind an empty file, in a mount namespace of the test's own.
    {"CacheFileHidden", "exec unshare -m bash -c 'mount --bind /dev/null /sys/devices/system/cpu/cpu0/cache/index0/level "
                        "&& exec \"$@\"' bash \"$@\""},
    // Too few descriptors to open the files.
    {"FewDescriptors", "for fd in /proc/$$/fd/*; do fd=${fd##*/}; [ \"$fd\" -gt 2 ] && eval \"exec $fd>&-\"; done 2>/dev/null\n"
                       "ulimit -n 4 && exec \"$@\""},
};

class SurveyFails : public Hostile, public testing::WithParamInterface<survey_case> {};

TEST_P(SurveyFails, LeavesTheJsonWithoutItsFigures)
{
    if (!exists("/sys/devices/system/cpu/cpu0/cache/index0/level"))
        GTEST_SKIP() << "no cache information under /sys";
#if defined(__SANITIZE_ADDRESS__)
    if (std::string(GetParam().name) == "FewDescriptors")
        GTEST_SKIP() << "the sanitizers' own checks need descriptors of their own (the vptr check reads /proc)";
#endif
    if (std::string(GetParam().name) == "CacheFileHidden" && bash(dir, "unshare -m true").status != 0)
        GTEST_SKIP() << "no mount namespace can be made here (unshare -m needs root)";
    const program_result r = bash(dir, "shift 2\n" + std::string(GetParam().script),
                                  {sweep, "--min", "16", "--max", "24", "--min-time", "0.0005", "--quiet", "--json",
                                   "a.json", "--csv", "a.csv"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("Failed"), std::string::npos) << r.err;
    const json j = json::parse(slurp(dir.path("a.json")));
    EXPECT_FALSE(j["context"].contains("caches"));
    EXPECT_TRUE(j["context"].contains("host_name"));
    EXPECT_EQ(j["context"]["gridtally_partial"], "no");
    EXPECT_FALSE(j["benchmarks"].empty());
    EXPECT_TRUE(whole_csv(slurp(dir.path("a.csv"))));
    EXPECT_EQ(run_program(sweep, {"--compare", a_json(), dir.path("a.json")}).status, 0);
}

INSTANTIATE_TEST_SUITE_P(Table, SurveyFails, testing::ValuesIn(survey_cases),
                         [](const testing::TestParamInfo<survey_case>& p) { return std::string(p.param.name); });

// A matrix the library cannot allocate (--explain's padded one, under an address-space limit
// that leaves room for the sweep's own matrix only): its line goes to standard error, never into
// the table. With the tests' 4 MiB memory reference, the sweep's 16 MiB matrix is had from 36 MiB
// of address space up, and the padded one too from about 68 MiB.
TEST_F(Hostile, LibraryAllocationMessagesStayOffTheTable)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer cannot run under an address-space limit";
#endif
    const program_result r = run_program(sweep, sweep,
                                         {"--explain", "--min", "16M", "--max", "16M", "--steps", "1", "--repetitions",
                                          "2", "--min-time", "0.0005", "--quiet"},
                                         50ul << 20);
    EXPECT_EQ(r.out.find("Cannot allocate"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("Cannot allocate 2048 x 2064 matrix"), std::string::npos) << r.err;
    EXPECT_NE(r.out.find("rows x cols"), std::string::npos);
}

struct narrow_case {
    const char* name;
    std::vector<std::string> args;
    const char* said;
};
void PrintTo(const narrow_case& c, std::ostream* os) { *os << c.name; }

const narrow_case narrow_cases[] = {
    {"RowsAboveMax", {"--rows", "100000", "--min", "4K", "--max", "16K"},
     "--rows 100000: the narrowest matrix it allows, 100000 x 1 (391 KiB), is above --max 16K (16 KiB)"},
    {"ColsAboveMax", {"--cols", "8192", "--min", "1K", "--max", "16K"},
     "--cols 8192: the narrowest matrix it allows, 1 x 8192 (32 KiB), is above --max 16K (16 KiB)"},
};

class NarrowestMatrix : public Hostile, public testing::WithParamInterface<narrow_case> {};

TEST_P(NarrowestMatrix, AboveTheRangeIsRefused)
{
    const program_result r = run_program(sweep, GetParam().args + std::vector<std::string>{"--quiet"});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(GetParam().said), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
}

INSTANTIATE_TEST_SUITE_P(Table, NarrowestMatrix, testing::ValuesIn(narrow_cases),
                         [](const testing::TestParamInfo<narrow_case>& p) { return std::string(p.param.name); });

// A bound the user never gave follows the ones given: the default --min comes down to a --max
// below it (the narrowest matrix of a held count included), the default --max up to a --min
// above it; refused is only what the user said.
struct default_bound_case {
    const char* name;
    std::vector<std::string> args;
    const char* size; // the one size measured
};
void PrintTo(const default_bound_case& c, std::ostream* os) { *os << c.name; }

const default_bound_case default_bound_cases[] = {
    {"RowsWithASmallMax", {"--rows", "16384", "--max", "64K"}, "16384 x 1"},
    {"ColsWithALargeMin", {"--cols", "1", "--min", "1M"}, "262144 x 1"},
    {"SquareWithASmallMax", {"--max", "8"}, "8 x 8"},
};

class DefaultBounds : public Hostile, public testing::WithParamInterface<default_bound_case> {};

TEST_P(DefaultBounds, FollowTheOnesGiven)
{
    const program_result r = run_program(sweep, GetParam().args + std::vector<std::string>{"--repetitions", "1", "--placements",
                                                                                          "1", "--min-time", "0.0005", "--quiet"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("gridtally-sweep: 1 size,"), std::string::npos) << r.out.substr(0, 300);
    EXPECT_NE(r.out.find(std::string(" ") + GetParam().size + " "), std::string::npos) << r.out;
}

INSTANTIATE_TEST_SUITE_P(Table, DefaultBounds, testing::ValuesIn(default_bound_cases),
                         [](const testing::TestParamInfo<default_bound_case>& p) { return std::string(p.param.name); });

// The first CPU this process may run on.
int first_allowed_cpu()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0)
        return 0;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(static_cast<size_t>(c), &set))
            return c;
    return 0;
}

TEST_F(Hostile, AffinityMaskOfOneCpuIsPinnedAndACpuOutsideItIsRefused)
{
    if (bash(dir, "command -v taskset").status != 0)
        GTEST_SKIP() << "taskset is not installed";
    const std::string cpu = std::to_string(first_allowed_cpu());
    const program_result one = bash(dir, "exec taskset -c \"$3\" \"$1\" --min 16 --max 16 --min-time 0.0005 --quiet", {cpu});
    EXPECT_EQ(one.status, 0) << one.err;
    EXPECT_EQ(one.err.find("not pinned"), std::string::npos) << one.err;
    EXPECT_NE(one.out.find("CPU " + cpu + ","), std::string::npos) << one.out.substr(0, 300);

    const std::string other = std::to_string(first_allowed_cpu() + 1);
    const program_result outside =
        bash(dir, "exec taskset -c \"$3\" \"$1\" --min 16 --max 16 --quiet --cpu \"$4\"", {cpu, other});
    EXPECT_EQ(outside.status, 2) << outside.err;
    EXPECT_NE(outside.err.find("--cpu " + other + ": not among the CPUs this process may run on (" + cpu + ")"),
              std::string::npos)
        << outside.err;
}

// A steady clock the test moves by hand, for the progress line's redraw pause.
double hand_seconds = 0;
double hand_clock()
{
    return hand_seconds;
}

// The progress line counts a size measured again after the last pass by its place in the sweep,
// never past the total, and leaves the total as its last word. Its rounds go on from where the
// passes ended, as the runner numbers them (round index 2 of 2 here), and the line still says
// round 2/2, never 3/2.
TEST(Progress, SizesMeasuredAgainAreCountedWithinTheTotal)
{
    const std::vector<grid> grids = {{16, 16}, {32, 32}, {64, 64}};
    temp_dir dir;
    const std::string captured = dir.path("err.txt");
    const int to = open(captured.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(to, 0);
    {
        progress::setup how;
        how.schedule = sweep_schedule(2, 1);
        how.min_stretch = 0.001;
        how.now = hand_clock;
        how.fd = to;
        hand_seconds = 100;
        progress shown(progress_mode::terminal, grids, how);
        for (size_t i = 0; i < grids.size(); ++i) {
            shown.placement_starts(i, 0, 1, false, 2);
            for (int round = 0; round < 2; ++round) {
                shown.round_starts(grids[i], round);
                hand_seconds += 1; // past the redraw's pause
                shown.stretch_starts(grids[i], 0, round);
            }
            size_samples s;
            s.g = grids[i];
            shown.placement_done(i, grids.size(), 0, false, s);
        }
        hand_seconds += 1;
        shown.placement_starts(0, 0, 1, true, 2); // the first size, measured again
        shown.round_starts(grids[0], 2);
        shown.stretch_starts(grids[0], 1, 2);
        size_samples again;
        again.g = grids[0];
        shown.placement_done(0, grids.size(), 0, true, again);
        shown.end();
    }
    close(to);
    const std::string text = slurp(captured);
    EXPECT_EQ(text.find("[4/3]"), std::string::npos) << text;
    EXPECT_EQ(text.find("round 3/2"), std::string::npos) << text;
    EXPECT_NE(text.find("[3/3] 64 x 64 row_sums round 2/2, "), std::string::npos) << text;
    EXPECT_NE(text.find("[1/3] 16 x 16 col_sums round 2/2, "), std::string::npos) << text;
    EXPECT_NE(text.find("measured again"), std::string::npos) << text;
    const size_t last = text.rfind("\r\033[K");
    ASSERT_NE(last, std::string::npos);
    EXPECT_EQ(text.substr(last + 4, 6), "[3/3] ") << text.substr(last);
}

// Off a terminal, the line at the end of a pass counts the sizes really measured in it: a size
// whose matrix could not be had is not one of them.
TEST(Progress, PassLineCountsOnlyTheSizesMeasured)
{
    const std::vector<grid> grids = {{16, 16}, {32, 32}};
    temp_dir dir;
    FILE* to = std::fopen(dir.path("err.txt").c_str(), "w");
    ASSERT_NE(to, nullptr);
    {
        progress::setup how;
        how.schedule = sweep_schedule(2, 2);
        how.fd = fileno(to);
        progress shown(progress_mode::lines, grids, how);
        for (int pass = 0; pass < 2; ++pass)
            for (size_t i = 0; i < grids.size(); ++i) {
                shown.placement_starts(i, pass, 1, false, 1);
                size_samples s;
                s.g = grids[i];
                if (i == 1 || pass == 1) // the second size never; in the second pass, neither
                    s.failure = "cannot allocate a 32 x 32 matrix and its result vectors";
                shown.placement_done(i, grids.size(), pass, false, s);
            }
        shown.end();
    }
    std::fclose(to);
    const std::string text = slurp(dir.path("err.txt"));
    EXPECT_NE(text.find("pass 1/2: 1 of 2 sizes measured on a placement of its own"), std::string::npos) << text;
    EXPECT_EQ(text.find("every size measured"), std::string::npos) << text;
}

// A stop that comes once every size has all its rounds (while slow sizes are measured again)
// leaves a whole sweep; one that leaves a size short of its rounds leaves a partial one.
TEST(Report, PartialOnlyWhereASizeLacksRounds)
{
    volatile std::sig_atomic_t stop = 0;
    install_interrupt(&stop);
    stop = 1;
    options o;
    o.repetitions = 2;
    o.quiet = true;
    plan p;
    p.grids = {{16, 16}, {32, 32}};
    p.schedule = sweep_schedule(o.repetitions, 2);
    std::vector<size_samples> samples;
    for (const grid g : p.grids) {
        size_samples s;
        s.g = g;
        s.calls = {100, 100, 100};
        s.seconds = {{1e-5, 2e-5, 1e-5}, {1.1e-5, 2.1e-5, 1.1e-5}};
        s.reference_seconds = {1e-5, 1e-5};
        s.round_placement = {0, 1};
        s.placements.resize(2);
        s.placements[0].rounds = 1;
        s.placements[1].rounds = 1;
        s.validated = true;
        samples.push_back(s);
    }
    EXPECT_FALSE(form_report(o, p, samples, machine{}, run_notes{}, "sweep").rows.partial);
    samples.back().seconds.pop_back();
    samples.back().reference_seconds.pop_back();
    samples.back().round_placement.pop_back();
    samples.back().placements.pop_back();
    EXPECT_TRUE(form_report(o, p, samples, machine{}, run_notes{}, "sweep").rows.partial);
    samples.pop_back();
    EXPECT_TRUE(form_report(o, p, samples, machine{}, run_notes{}, "sweep").rows.partial);
    install_interrupt(nullptr);
    for (const int number : {SIGINT, SIGTERM, SIGHUP})
        signal(number, SIG_DFL);
}

} // namespace
