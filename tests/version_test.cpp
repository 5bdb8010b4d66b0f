// --version: gridtally-sweep names itself and the one project version, checked like any other
// output; gridtally has no options, so its first argument is a count even when it looks like one.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include <sstream>
#include <string>
#include <vector>

#include "run_program.hpp"
#include "text_pattern.hpp"

namespace {

const std::string sweep = SWEEP_BIN;
const std::string gridtally = GRIDTALLY_BIN;

struct version_case {
    std::vector<std::string> args;
    const char* stdout_path; // nullptr: captured
    int status;
    std::string out;
    std::string err;
};

void PrintTo(const version_case& c, std::ostream* os)
{
    for (const std::string& a : c.args)
        *os << a << ' ';
    if (c.stdout_path != nullptr)
        *os << "> " << c.stdout_path;
}

class SweepVersion : public testing::TestWithParam<version_case> {};

TEST_P(SweepVersion, PrintsTheProjectVersionAndMeasuresNothing)
{
    const version_case& c = GetParam();
    const program_result r = run_program(sweep, "gridtally-sweep", c.args, 0, c.stdout_path);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
}

const std::string version_line = "gridtally-sweep " GRIDTALLY_VERSION "\n";

INSTANTIATE_TEST_SUITE_P(
    Table, SweepVersion,
    testing::Values(version_case{{"--version"}, nullptr, 0, version_line, ""},
                    // Wherever it stands, nothing is measured: no progress, no table.
                    version_case{{"--quick", "--min", "16", "--version"}, nullptr, 0, version_line, ""},
                    version_case{{"--version", "--quick"}, nullptr, 0, version_line, ""},
                    // A version that was not written is no success.
                    version_case{{"--version"}, "/dev/full", 4, "",
                                 "gridtally-sweep: standard output: cannot write: No space left on device\n"},
                    version_case{{"--help"}, "/dev/full", 4, "",
                                 "gridtally-sweep: standard output: cannot write: No space left on device\n"}));

// With standard output closed, neither the version nor the help can be seen: no success.
TEST(SweepVersion, ClosedStandardOutputIsAFailure)
{
    for (const char* option : {"--version", "--help"}) {
        const program_result r = run_program("/bin/sh", {"-c", "exec \"$0\" \"$1\" >&-", sweep, option});
        EXPECT_EQ(r.status, 4) << option;
        EXPECT_EQ(r.err, "gridtally-sweep: standard output is closed: nothing could be written\n") << option;
    }
}

TEST(SweepVersionLine, IsThreeNumbersAndListedInHelp)
{
    EXPECT_TRUE(text_pattern("gridtally-sweep [0-9]+\\.[0-9]+\\.[0-9]+\n").matches(version_line))
        << version_line;
    const program_result r = run_program(sweep, {"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(text_pattern("\n  --version +[^\n]*version").found_in(r.out)) << r.out;
}

// The help lists every option in its group, in the groups' order, each line within 80 columns
// off a terminal and each default in brackets of its own.
TEST(SweepHelp, GroupsEveryOptionWithinEightyColumns)
{
    const program_result r = run_program(sweep, {"--help"});
    ASSERT_EQ(r.status, 0) << r.err;
    size_t at = 0;
    for (const char* group : {"\nWhat to measure:\n", "\nHow to measure:\n", "\nOutputs:\n", "\nComparing saved runs:\n",
                              "\nOther:\n"}) {
        const size_t found = r.out.find(group, at);
        ASSERT_NE(found, std::string::npos) << group << "\n" << r.out;
        at = found;
    }
    struct placed {
        std::string option;
        std::string group; // the group it is listed under
    };
    for (const placed& p : {placed{"--min SIZE", "What to measure"}, placed{"--explain", "What to measure"},
                            placed{"--repetitions N", "How to measure"}, placed{"--cpu N", "How to measure"},
                            placed{"--html FILE", "Outputs"}, placed{"--wide", "Outputs"},
                            placed{"--label NAME", "Comparing saved runs"}, placed{"-h, --help", "Other"}}) {
        const size_t option = r.out.find("\n  " + p.option + " ");
        ASSERT_NE(option, std::string::npos) << p.option << "\n" << r.out;
        const size_t heading = r.out.rfind(":\n", option);
        EXPECT_EQ(r.out.substr(r.out.rfind('\n', heading - 1) + 1, heading - r.out.rfind('\n', heading - 1) - 1), p.group)
            << p.option;
    }
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);)
        EXPECT_LE(line.size(), 80u) << line;
    EXPECT_NE(r.out.find(" [default: 9; 8 with --quick]\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" [default: 3%; 5% with --quick]\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("=9"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("INT:"), std::string::npos) << r.out;
}

// What the program writes to standard output on a pseudo-terminal of the given width.
std::string on_terminal(const std::vector<std::string>& args, unsigned short columns)
{
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master, 0);
    EXPECT_EQ(grantpt(master), 0);
    EXPECT_EQ(unlockpt(master), 0);
    const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
    EXPECT_GE(terminal, 0);
    winsize w{};
    w.ws_col = columns;
    w.ws_row = 40;
    EXPECT_EQ(ioctl(terminal, TIOCSWINSZ, &w), 0);
    termios raw{};
    tcgetattr(terminal, &raw);
    cfmakeraw(&raw); // no \r added to each \n
    tcsetattr(terminal, TCSANOW, &raw);
    const pid_t child = fork();
    if (child == 0) {
        dup2(terminal, STDOUT_FILENO);
        std::vector<char*> argv = {const_cast<char*>(sweep.c_str())};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(sweep.c_str(), argv.data());
        _exit(127);
    }
    close(terminal);
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) // EIO once the child has closed the terminal
        out.append(buf, static_cast<size_t>(n));
    int status = 0;
    waitpid(child, &status, 0);
    close(master);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return out;
}

// On a terminal the help takes the terminal's width as the table does: an 80-column one gets
// lines within 80 columns, a 120-column one lines up to 120, and no word is cut at either.
TEST(SweepHelp, FitsTheTerminal)
{
    for (const unsigned short columns : {static_cast<unsigned short>(80), static_cast<unsigned short>(120)}) {
        const std::string help = on_terminal({"--help"}, columns);
        ASSERT_NE(help.find("Comparing saved runs:"), std::string::npos) << help;
        size_t widest = 0;
        std::istringstream lines(help);
        for (std::string line; std::getline(lines, line);) {
            EXPECT_LE(line.size(), columns) << line;
            widest = std::max(widest, line.size());
        }
        EXPECT_GT(widest, columns - 20u) << help; // the width is used, not left at 80
        // Every word of the descriptions whole: the help's words are the words of the one-line help.
        std::string flat = help;
        std::replace(flat.begin(), flat.end(), '\n', ' ');
        for (const char* word : {"[default: 9; 8 with --quick]", "self-contained",
                                 "perf_event_open,", "storage order changes"})
            EXPECT_NE(text_pattern(" +").replace(flat, " ").find(word), std::string::npos) << word << "\n" << help;
    }
}

// An option given without its value is refused in the program's words, naming what it takes.
TEST(SweepHelp, AMissingValueIsNamed)
{
    for (const char* option : {"--json", "--steps", "--min"}) {
        const program_result r = run_program(sweep, "gridtally-sweep", {"--quick", option});
        EXPECT_EQ(r.status, 2) << option;
        EXPECT_EQ(r.out, "") << option;
        EXPECT_TRUE(text_pattern("gridtally-sweep: " + std::string(option) +
                                 " needs a value: (FILE|N|SIZE) \\(see --help\\)\n")
                        .matches(r.err))
            << r.err;
    }
}

// gridtally's command line is two counts: --version converts as atoi converts it, to 0, and is
// refused as a count of zero.
TEST(GridtallyVersion, IsACountLikeAnyOther)
{
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"--version", "3"}, std::vector<std::string>{"3", "--version"}}) {
        const program_result r = run_program(gridtally, args);
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_EQ(r.out, args[0] == "3" ? "Invalid rows or cols: 3 0\n" : "Invalid rows or cols: 0 3\n");
        EXPECT_EQ(r.err, "");
    }
}

} // namespace
