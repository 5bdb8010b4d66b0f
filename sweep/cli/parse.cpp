/*
 * Turns the command line into the options a sweep or a comparison runs with, or into the status to
 * end with. parse_options registers the options with CLI11, bound to the result's own fields or to
 * locals, and the validators at the top check the typed text, some rewriting it, before CLI11
 * converts it. After the parse come, in this order, the leftover words, the --compare rules, the
 * defaults for what was not typed, and the conversions and cross-checks that need those defaults
 * in place. The help and the defaults both look settings up by option name. A refusal sets the
 * status and returns at once; where the status stays empty, the options are ready to use.
 */
#include "cli/parse.hpp"

#include <CLI/CLI.hpp>

#include <sys/ioctl.h>
#include <unistd.h>

#include "base/diagnostics.hpp"
#include "base/settings.hpp"
#include "base/text_wrap.hpp"
#include "output/output_file.hpp"
#include <algorithm>
#include <cctype>
#include <charconv>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <cstdio>

namespace {

// CLI11 checks whose messages state what the option accepts, in the option's own terms.
// A count is decimal digits, perhaps after a sign, as the sizes are: CLI11's own conversion would
// read 010 as octal 8 (--cpu 010 pinning to CPU 8), 0x10 as hex and "true" as 1. The text goes on
// as the plain decimal number it stands for, so that the conversion after this finds no such prefix.
CLI::Validator count_in(int64_t lo, int64_t hi, const std::string& what)
{
    // The rewritten text reaches the conversion only because callers attach this with transform():
    // CLI11 runs a validator given to check() on a copy. "+010" is read in base 10 and goes on as
    // "10".
    return CLI::Validator(
        [lo, hi, what](std::string& text) -> std::string {
            const char* first = text.data();
            const char* const last = text.data() + text.size();
            // std::from_chars takes a leading minus but no plus, so the plus is stepped over by
            // hand.
            if (first != last && *first == '+')
                ++first;
            int64_t value = 0;
            const auto [end, error] = std::from_chars(first, last, value);
            // The empty case is tested first, so *first is not looked at when no characters are
            // left. A minus is accepted only as the very first character, which refuses "+-5";
            // "-5" is read as a number and falls to the range test. Trailing text, as in "2K",
            // leaves end short of last, and a number too large for int64_t comes back as an error,
            // so both are refused too.
            if (first == last || (*first != '-' && std::isdigit(static_cast<unsigned char>(*first)) == 0) ||
                (*first == '-' && first != text.data()) || error != std::errc() || end != last || value < lo ||
                value > hi)
                return "'" + text + "': give " + what;
            text = std::to_string(value);
            return "";
        },
        what);
}

// Above 0 and at most hi, written as a plain decimal: "nan", "inf", "-0" and hex floats are refused.
CLI::Validator seconds_up_to(double hi, const std::string& what)
{
    // Leaves the text as it was typed, so check() is enough for it, unlike the validators that
    // rewrite.
    return CLI::Validator(
        [hi, what](std::string& text) -> std::string {
            double value = 0;
            // The first character must be a digit or a point, so a sign can stand only further in,
            // as in "5e-3". The character set alone would still let "1-2" through; lexical_cast
            // refuses that because it must use up the whole text.
            const bool plain = !text.empty() && (std::isdigit(static_cast<unsigned char>(text[0])) != 0 || text[0] == '.') &&
                               text.find_first_not_of("0123456789.eE+-") == std::string::npos;
            if (!plain || !CLI::detail::lexical_cast(text, value) || !(value > 0 && value <= hi))
                return "'" + text + "': give " + what;
            return "";
        },
        what);
}

// A precision as a percentage, "2%" or "2", from 0.1 to 50: the fraction it stands for in value.
CLI::Validator percentage()
{
    // Takes the sign off and leaves a percentage, not yet a fraction: "2%" goes on as "2", and
    // parse_options divides by 100 to get 0.02. The message quotes the text as typed, since digits
    // is a separate copy.
    return CLI::Validator(
        [](std::string& text) -> std::string {
            std::string digits = text;
            if (!digits.empty() && digits.back() == '%')
                digits.pop_back();
            double value = 0;
            // Digits and points alone, so signs and exponents are refused here; "1.2.3" passes
            // this test and fails in lexical_cast.
            const bool plain = !digits.empty() && digits.find_first_not_of("0123456789.") == std::string::npos;
            if (!plain || !CLI::detail::lexical_cast(digits, value) || !(value >= 0.1 && value <= 50))
                return "'" + text + "': give a percentage from 0.1 to 50, such as 2%";
            text = digits;
            return "";
        },
        "PERCENT");
}

// A duration, "90", "90s", "2m", "1.5h", above 0 and at most a day: seconds in value.
CLI::Validator duration()
{
    // Normalizes to seconds, so that parse_options can read the result without knowing units: "2m"
    // becomes "120.000000" and "1.5h" becomes "5400.000000".
    return CLI::Validator(
        [](std::string& text) -> std::string {
            std::string digits = text;
            double unit = 1;
            if (!digits.empty() && (digits.back() == 's' || digits.back() == 'm' || digits.back() == 'h')) {
                // A bare number and one ending in s both count as seconds. At most one unit letter
                // is removed, so "1hm" keeps its h and is refused below.
                unit = digits.back() == 'h' ? 3600 : digits.back() == 'm' ? 60 : 1;
                digits.pop_back();
            }
            double value = 0;
            const bool plain = !digits.empty() && digits.find_first_not_of("0123456789.") == std::string::npos;
            // The limit applies to the product, not to the number typed: "24h" is 86400 and
            // passes, "25h" is 90000 and does not, while "3000" without a unit is within range.
            if (!plain || !CLI::detail::lexical_cast(digits, value) || !(value * unit > 0 && value * unit <= 86400))
                return "'" + text + "': give a time above 0 and at most a day, such as 90s, 2m or 1h";
            text = std::to_string(value * unit);
            return "";
        },
        "TIME");
}

// --compare reads saved runs, so an option that shapes a measurement has nothing to act on there.
problem check_compare_options(const CLI::App& app, bool comparing, size_t labels, size_t files)
{
    // An empty problem means nothing is wrong. Outside a comparison the single thing to refuse is
    // a stray --label; the rules below concern --compare alone.
    if (!comparing)
        return labels == 0 ? std::nullopt
                           : problem("--label names the runs of --compare: give it with --compare");
    if (files < 2)
        return "--compare needs two or more sweep JSON files (saved with --json)";
    // No labels at all is fine. Otherwise the counts must match, because labels belong to files by
    // position: two labels for three files would leave one run without a name.
    if (labels != 0 && labels != files)
        return "--label was given " + std::to_string(labels) + (labels == 1 ? " time" : " times") + " for " +
               std::to_string(files) + " --compare files: give one per file, in order";
    // Goes by whether the option was typed, not by its value, so giving one with its default value
    // is refused as well. A new option that shapes a measurement has to be added here, or
    // --compare will accept it silently; a name that is not registered makes app.count throw.
    for (const char* name : {"--min", "--max", "--rows", "--cols", "--steps", "--repetitions", "--placements",
                             "--precision", "--max-placements", "--budget", "--min-time", "--retry", "--cpu", "--quick",
                             "--json", "--explain", "--counters"})
        if (app.count(name) != 0)
            return std::string("--compare reads saved runs and measures nothing: ") + name + " is not taken with it";
    return std::nullopt;
}


// The groups of --help, in its order; every option is in one of them.
const char* const what_group = "What to measure";
const char* const how_group = "How to measure";
const char* const outputs_group = "Outputs";
const char* const compare_group = "Comparing saved runs";
const char* const other_group = "Other";

constexpr size_t help_column = 24; // where the descriptions begin

// The columns the help may take: 80, or the terminal's width if standard output is one (from 60
// to 120), as the table fits the terminal.
size_t help_width()
{
    winsize w{};
    // The width is asked for only when standard output is a terminal, so help sent to a file or
    // pipe is 80 columns wide whatever window it came from. A terminal that reports zero columns
    // gets 80 as well. One of 200 columns gives 120, one of 40 gives 60.
    if (isatty(STDOUT_FILENO) != 0 && ioctl(STDOUT_FILENO, TIOCGWINSZ, &w) == 0 && w.ws_col > 0)
        return std::clamp<size_t>(w.ws_col, 60, 120);
    return 80;
}

// "--max 512, --steps 2, ...": what --quick sets, from the table of settings.
std::string quick_settings()
{
    // Settings that --quick leaves alone have an empty quick text and are skipped. The result goes
    // into the description of --quick, which thus follows the table when a value there changes.
    std::string said;
    for (const setting_default& d : setting_defaults)
        if (!d.quick.empty())
            said += (said.empty() ? "" : ", ") + std::string(d.option) + " " + std::string(d.quick);
    return said;
}

// The help: the usage, the description, then each group's options with what each takes and its
// default in brackets (with --quick's and --explain's), every line within width columns.
std::string help_text(const CLI::App& app, size_t width)
{
    std::string t = "usage: gridtally-sweep [OPTION...]\n"
                    "       gridtally-sweep --compare A.json B.json... [--label NAME]... [--csv FILE]\n"
                    "                       [--markdown FILE] [--html FILE] [--plot FILE]\n\n";
    t += wrapped(app.get_description(), width, 0);
    for (const char* group : {what_group, how_group, outputs_group, compare_group, other_group}) {
        t += std::string("\n") + group + ":\n";
        // Walks the whole list once per group, which keeps the options of a group in the order
        // they were registered. An option whose group is not among the five would be missing from
        // the help.
        for (const CLI::Option* opt : app.get_options()) {
            if (opt->get_group() != group)
                continue;
            std::string names;
            for (const std::string& n : opt->get_snames())
                names += (names.empty() ? "-" : ", -") + n;
            for (const std::string& n : opt->get_lnames())
                names += (names.empty() ? "--" : ", --") + n;
            std::string left = "  " + names + (opt->get_option_text().empty() ? "" : " " + opt->get_option_text());
            std::string says = opt->get_description();
            // get_name() gives the long name with its dashes, such as "--min", the same key
            // parse_options uses to fetch the default. An option without an entry in the table,
            // such as --csv, gets no bracket.
            if (const setting_default* d = find_setting(opt->get_name())) { // kept on one line: \x01 stands for its spaces until wrapped
                std::string said = "[default: " + default_said(*d) + "]";
                std::replace(said.begin(), said.end(), ' ', '\x01');
                says += " " + said;
            }
            // The blanks put in front reserve the left column, so the first line wraps at the
            // right place before the option's name is known to fit there.
            std::string body = wrapped(std::string(help_column, ' ') + says, width, help_column);
            std::replace(body.begin(), body.end(), '\x01', ' ');
            // The name shares the first line if at least two blanks remain after it. "  --min
            // SIZE" has 12 characters, so it replaces the first 12 of the 24 blanks; "  --compare
            // A.json B.json..." has 28 and gets a line to itself, with the description starting on
            // the next.
            if (left.size() + 1 < help_column)
                t += left + body.substr(left.size());
            else
                t += left + "\n" + body;
        }
    }
    return t;
}

// The number of single-character edits that turn a into b.
size_t edits_between(const std::string& a, const std::string& b)
{
    // The usual edit distance, kept in a single row: after pass i, row[j] is the number of edits
    // that turn the first i characters of a into the first j of b. Two swapped letters count as
    // two edits, so "--plto" is 2 away from "--plot".
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        // Holds the previous pass's value for j - 1, which the update of the row has already
        // overwritten by the time it is needed.
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            // The cheapest of three ways: drop a's character, insert b's, or go on from the
            // diagonal, which is free when the two characters match. At this point row[j] is still
            // the previous pass's value and row[j - 1] already this pass's.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// " (did you mean --plot?)" for an option a letter or two away from one of ours, else "".
std::string nearest_option(const CLI::App& app, const std::string& given)
{
    // Drops an attached value, so that "--plto=x.svg" is compared as "--plto"; without an equals
    // sign the whole word is kept.
    const std::string name = given.substr(0, given.find('='));
    std::string best;
    // The comparison below is strict, so two edits are the most that earn a suggestion. Of equally
    // near names the one registered first stays.
    size_t fewest = 3; // more edits than this and it is another word
    for (const CLI::Option* opt : app.get_options())
        for (const std::string& n : opt->get_lnames())
            if (const size_t e = edits_between(name, "--" + n); e < fewest) {
                fewest = e;
                best = "--" + n;
            }
    // Starts with a colon because the caller appends it straight to the quoted word: "unknown
    // argument '--plto': did you mean --plot? (see --help)".
    return best.empty() ? "" : ": did you mean " + best + "?";
}

// A refusal of CLI11's in the program's own words: "--json needs a value: FILE".
std::string parse_message(const CLI::App& app, const CLI::ParseError& e)
{
    const std::string what = e.what();
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr) {
        // CLI11 puts the option's name before the first colon of this message. Should that text
        // not name an option, the lookup returns null instead of throwing, and the message goes
        // out as CLI11 worded it, as the validators' messages do.
        const std::string name = what.substr(0, what.find(':'));
        const CLI::Option* opt = app.get_option_no_throw(name);
        if (opt != nullptr)
            return name + " needs a value" + (opt->get_option_text().empty() ? "" : ": " + opt->get_option_text()) +
                   " (see --help)";
    }
    return what;
}

} // namespace

parse_result parse_options(int argc, const char* const* argv, int cpu_count)
{
    parse_result result;
    // A reference into the result, so the fields CLI11 fills through it are the ones returned.
    options& o = result.opts;
    // Begins at argv[0], so the recorded line includes the program's name and can be pasted back
    // into a shell.
    for (int i = 0; i < argc; ++i) {
        const std::string word = argv[i];
        const bool plain = !word.empty() && word.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                                                   "0123456789-_./=:,+@%") == std::string::npos;
        // Within single quotes a shell takes everything literally except the single quote itself,
        // which has to close the quotes, be escaped and open them again: it's becomes 'it'\''s'.
        // An empty word is not plain, so it shows up as '' instead of vanishing.
        std::string quoted = "'";
        for (const char c : word)
            quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        o.command_line += (i == 0 ? "" : " ") + (plain ? word : quoted + "'");
    }
    CLI::App app{"gridtally-sweep: how the cost of walking a row-major matrix by rows, down its columns "
                 "and by columns in storage order changes as the matrix outgrows each cache level. Each "
                 "round times the three kernels back to back on one matrix, in an order that rotates."};
    // Unknown words are collected in app.remaining() instead of making the parse throw, so that
    // the loop after the parse can refuse them with a suggestion.
    app.allow_extras();
    // Has to stand before the options are added, because CLI11 copies these defaults into an
    // option when it creates it. --compare and --label replace the policy with their own.
    app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::TakeLast); // the last one given counts
    // These two and cpu are locals that reach the options only if the option was typed, so their
    // zeros here are not taken for a request.
    int64_t fixed_rows = 0;
    int64_t fixed_cols = 0;
    int cpu = 0;
    constexpr int64_t max_count = int64_t{1} << 40;
    // What to measure.
    auto* min_opt = app.add_option("--min", o.min_text, "smallest matrix: a side such as 16, or a working set such as 4K")
        ->option_text("SIZE")
        ->group(what_group);
    auto* max_opt = app.add_option("--max", o.max_text,
                                   "largest matrix: a side such as 8192, or a working set such as 256M")
                        ->option_text("SIZE")
                        ->group(what_group);
    auto* rows_opt = app.add_option("--rows", fixed_rows, "hold the row count at N (wide matrices); a side then means columns")
                         ->transform(count_in(1, max_count, "a row count from 1 to 2^40"))
                         ->option_text("N")
                         ->group(what_group);
    auto* cols_opt = app.add_option("--cols", fixed_cols,
                                    "hold the column count at N (tall matrices); a side then means rows; not with --rows")
                         ->transform(count_in(1, max_count, "a column count from 1 to 2^40"))
                         ->option_text("N")
                         ->group(what_group);
    // CLI11 records an exclusion on both options, so one call covers either order on the command
    // line. The choice of shape at the end relies on it: rows and columns are not both given
    // there.
    rows_opt->excludes(cols_opt);
    auto* steps_opt = app.add_option("--steps", o.steps, "sizes per doubling of the working set, 1 to 16")
                          ->transform(count_in(1, 16, "a whole number of sizes per doubling from 1 to 16"))
                                            ->option_text("N")
                          ->group(what_group);
    app.add_flag("--quick", o.quick, "a short sweep of a few seconds: " + quick_settings() + " for whatever is not given")
        ->group(what_group);
    app.add_flag("--explain", o.explain, "split col_sums' cost into parts: also walk the columns of the same "
                                         "matrix on 2 MiB pages and of one with 16 more columns, in the same rounds")
        ->group(what_group);
    app.add_flag("--counters", o.counters, "count L1D, last-level and dTLB read misses per element (perf_event_open, "
                                           "where the kernel grants them)")
        ->group(what_group);
    // How to measure.
    auto* reps_opt = app.add_option("--repetitions", o.repetitions,
                                    "paired rounds of the three kernels at each size over its first --placements "
                                    "placements, 1 to 1000; each further placement gets as many as the first")
                         ->transform(count_in(1, 1000, "a whole number of rounds from 1 to 1000"))
                                          ->option_text("N")
                         ->group(how_group);
    auto* placements_opt = app.add_option("--placements", o.placements,
                   "fresh placements every matrix gets, one per pass over the sizes; 1 for one fixed layout")
        ->transform(count_in(1, 1000, "a whole number of placements from 1 to 1000"))
        ->option_text("N")
        ->group(how_group);
    // Kept as text so that a typed precision and the default from the table go through the same
    // conversion after the parse.
    std::string precision_text;
    auto* precision_opt =
        app.add_option("--precision", precision_text,
                       "measure a size again, one more placement per pass, while a penalty's 95 % interval reaches "
                       "beyond +-P of it")
            ->transform(percentage())
            ->option_text("P")
            ->group(how_group);
    // The range is checked here, but the comparison with --placements has to wait until the
    // defaults of both are known.
    auto* most_opt = app.add_option("--max-placements", o.max_placements,
                                    "the most placements a size gets under --precision, at least --placements")
                         ->transform(count_in(1, 1000, "a whole number of placements from 1 to 1000"))
                         ->option_text("N")
                         ->group(how_group);
    std::string budget_text;
    auto* budget_opt = app.add_option("--budget", budget_text,
                                      "no placement beyond --placements starts once the sweep has run this long, "
                                      "such as 90s or 2m (without it: 1.2 times what the first --placements passes "
                                      "took, at least 10s; with --quick, 1.2 times)")
                           ->transform(duration())
                           ->option_text("TIME")
                           ->group(how_group);
    auto* time_opt = app.add_option("--min-time", o.min_time,
                                    "seconds each kernel's timed stretch runs at least")
                         ->check(seconds_up_to(60.0, "seconds above 0 and at most 60, such as 0.005"))
                                          ->option_text("SECONDS")
                         ->group(how_group);
    auto* retry_opt = app.add_option("--retry", o.retry, "measure a size again up to N times if the machine ran slow meanwhile")
        ->transform(count_in(0, 10, "a number of retries from 0 to 10"))
        ->option_text("N")
        ->group(how_group);
    // The upper end is held at 0 or more, so a cpu_count of 0 still leaves CPU 0 to choose instead
    // of a range that ends before it begins. With 8 CPUs the range is 0 to 7.
    auto* cpu_opt = app.add_option("--cpu", cpu, "pin the sweep to this CPU, from 0 to " +
                                                     std::to_string(std::max(0, cpu_count - 1)))
                        ->transform(count_in(0, std::max(0, cpu_count - 1),
                                        "a CPU number from 0 to " + std::to_string(std::max(0, cpu_count - 1))))
                        ->option_text("N")
                        ->group(how_group);
    // Outputs.
    const CLI::Validator named([](std::string& text) { return text.empty() ? std::string("give a file name") : ""; },
                               "FILE");
    app.add_option("--json", o.json_path, "write the runs as Google Benchmark's JSON to FILE")
        ->check(named)
        ->option_text("FILE")
        ->group(outputs_group);
    app.add_option("--csv", o.csv_path, "write one line per size and kernel to FILE")
        ->check(named)
        ->option_text("FILE")
        ->group(outputs_group);
    app.add_option("--plot", o.plot_target, "draw the picture: FILE.png, FILE.svg, or - for a text chart")
        ->check(named)
        ->option_text("FILE")
        ->group(outputs_group);
    app.add_option("--html", o.html_path, "write one self-contained page of the results to FILE")
        ->check(named)
        ->option_text("FILE")
        ->group(outputs_group);
    app.add_option("--markdown", o.markdown_path, "write the table as a Markdown table to FILE")
        ->check(named)
        ->option_text("FILE")
        ->group(outputs_group);
    app.add_flag("--wide", o.wide, "every column of every table (the sweep's, --explain's and --compare's); without "
                                   "it each table fits 120 columns, or a narrower terminal: the sweep's leaves out in "
                                   "turn each kernel's limit%, GB/s and cv%, the memory speed, the rows x cols, the "
                                   "column walks' ns/elem and the fits in, and every table names what it left out")
        ->group(outputs_group);
    app.add_flag("--quiet", o.quiet, "no progress and no notes on standard error; warnings stay")->group(outputs_group);
    // Comparing saved runs.
    auto* compare_opt = app.add_option("--compare", o.compare_paths,
                                       "set saved --json or --csv runs side by side (two or more files); measures nothing")
                            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
                            ->option_text("A.json B.json...")
                            ->group(compare_group);
    // A list option would take all the words that follow it, so expected(1) holds each --label to
    // one. TakeAll then gathers the repeats, of which the general policy would keep just the last,
    // and makes label_opt->count() the number of labels that is compared with the number of files.
    auto* label_opt = app.add_option("--label", o.labels, "name a --compare run in the outputs (once per file, in order)")
                          ->check(CLI::Validator([](std::string& text) { return text.empty() ? std::string("give a label") : ""; },
                                                 "NAME"))
                          ->expected(1)
                          ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
                          ->option_text("NAME")
                          ->group(compare_group);
    // Other.
    app.get_help_ptr()->description("print this help and exit")->group(other_group);
    app.set_version_flag("--version", "gridtally-sweep " GRIDTALLY_VERSION "\n", "print the version and exit")
        ->group(other_group);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForVersion& e) { // a ParseError too, so caught first
        // Checked like every other output: a version that was not written is no success.
        const problem why = write_stream(stdout, e.what());
        // The status is set whether or not the text got out, which tells the caller to end and not
        // to start a sweep.
        result.status = why ? report_lost("standard output", *why) : exit_status::ok;
        return result;
    } catch (const CLI::ParseError& e) {
        // CLI11 reports --help by throwing as well, and the zero exit code tells it apart from a
        // real refusal.
        if (e.get_exit_code() == 0) { // --help, checked as the version is
            const problem why = write_stream(stdout, help_text(app, help_width()));
            result.status = why ? report_lost("standard output", *why) : exit_status::ok;
            return result;
        }
        result.status = refuse(parse_message(app, e));
        return result;
    }
    // Both branches lead to the return, so the first unknown word is the one reported and the user
    // sees a single message.
    for (const std::string& extra : app.remaining()) {
        // Searching backwards from position 0 can match only at the very start, so this is a
        // prefix test.
        if (extra.rfind("--benchmark_", 0) == 0)
            result.status = refuse("'" + extra + "': Google Benchmark options are not taken: the sweep runs "
                                   "its own paired rounds (see --help)");
        else
            result.status = refuse("unknown argument '" + extra + "'" +
                                   (extra.rfind("--", 0) == 0 ? nearest_option(app, extra) : "") + " (see --help)");
        return result;
    }
    if (const problem why = check_compare_options(app, compare_opt->count() != 0, label_opt->count(),
                                                  o.compare_paths.size())) {
        result.status = refuse(*why);
        return result;
    }
    // Noted before the defaults are filled in: afterwards the two texts no longer show whether the
    // user chose them.
    o.min_given = min_opt->count() != 0;
    o.max_given = max_opt->count() != 0;
    // Whatever was not given takes its default from the table of settings, as --quick and
    // --explain have it.
    const auto unless_given = [&](const CLI::Option* opt, auto& field, auto read) {
        // Relies on the parse being over, since --quick and --explain choose among the defaults
        // wherever they stood on the line. A value that was typed is left as it is, so "--quick
        // --steps 4" keeps 4 steps.
        if (opt->count() == 0)
            field = read(opt->get_name(), o.quick, o.explain);
    };
    unless_given(min_opt, o.min_text, default_text);
    unless_given(max_opt, o.max_text, default_text);
    unless_given(steps_opt, o.steps, default_int);
    unless_given(reps_opt, o.repetitions, default_int);
    unless_given(placements_opt, o.placements, default_int);
    unless_given(precision_opt, precision_text, default_text);
    unless_given(most_opt, o.max_placements, default_int);
    unless_given(time_opt, o.min_time, default_double);
    unless_given(retry_opt, o.retry, default_int);
    if (o.quick) { // a short look: a budget without its floor, and no wait for the machine's drift
        // By the help of --budget, first passes that took 5 s allow 1.2 times that, 6 s, under
        // --quick, where a full sweep would have its 10 s floor.
        o.budget_factor = 1.2;
        o.budget_floor = 0;
        o.placement_span = 0;
    }
    // Turns the percentage into a fraction. A default has not been through percentage(), and
    // strtod gives 0 for a text without a number where stod would throw.
    o.precision = std::strtod(precision_text.c_str(), nullptr) / 100;
    // The text is plain seconds by now, as duration() rewrote it. With no --budget typed, o.budget
    // stays as the options were built with.
    if (budget_opt->count() != 0)
        o.budget = std::stod(budget_text);
    // More placements asked for than the most a size may get: every size gets them.
    if (placements_opt->count() != 0 && most_opt->count() == 0)
        o.max_placements = std::max(o.max_placements, o.placements);
    // Compares with the smaller of placements and rounds, as the lines above have settled them.
    // With --placements 5 and --repetitions 10, --max-placements 3 is refused because 3 is below
    // 5; with --repetitions 3 it passes, since 3 rounds need no more than 3 placements.
    if (o.max_placements < std::min(o.placements, o.repetitions)) { // no more placements than rounds
        result.status = refuse("--max-placements " + std::to_string(o.max_placements) + " is fewer than --placements " +
                               std::to_string(o.placements) + ": give at least as many");
        return result;
    }
    // Goes by the count and not the value, because 0 is a CPU one can ask for.
    if (cpu_opt->count() != 0)
        o.cpu = cpu;
    // With neither option typed, the shape stays as the options were built with.
    if (rows_opt->count() != 0)
        o.shape = {sweep_shape::kind::fixed_rows, fixed_rows};
    else if (cols_opt->count() != 0)
        o.shape = {sweep_shape::kind::fixed_cols, fixed_cols};
    // The status is still empty here, which tells the caller to run with these options.
    return result;
}
