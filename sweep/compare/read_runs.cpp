/*
 * Turns the text of a saved sweep's JSON into a saved_run and sets several such runs against the
 * first one in a compare_table. read_saved_run bounds the nesting, parses, and files each
 * benchmark entry under its size and kernel; a run with an impossible name or figure is refused
 * whole, with a message. compare_runs keeps the sizes that all runs share, works out ratios and
 * ranges cell by cell, and then derives the re-run analysis and the headlines, which read those
 * cells. agreement_line and rerun_lines put the finished table into words. inflated stands apart:
 * it undoes gzip on a text and passes other text through.
 */
#include "compare/compare.hpp"

#include <nlohmann/json.hpp>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <tuple>
#include <vector>

#include "base/text.hpp"
#include "base/thresholds.hpp"
#include "compare/saved_figures.hpp"
#include "measure/variants.hpp"

namespace {

using json = nlohmann::json;

// The sweep writes its entries three deep (the file, the benchmarks, an entry); this leaves room
// for any later nesting while keeping a crafted file from nesting without end.
constexpr int deepest_nesting = 32;

// The longest run_name taken: the sweep's longest (a variant's name, two 19-digit counts and a
// repeats tail) is under a hundred bytes.
constexpr size_t longest_name = 200;

// How deep text's arrays and objects nest, strings skipped; counted without recursion.
int nesting_of(const std::string& text)
{
    int depth = 0;
    int deepest = 0;
    bool in_string = false;
    // Brackets are counted without checking that they pair up; json::parse refuses a wrong pairing
    // later. Inside a string a backslash skips the byte after it, so an escaped quote does not end
    // the string, and brackets in a string do not count: {"a":["[["]} gives 2.
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            deepest = std::max(deepest, ++depth);
            // The caller needs to know only that the limit is passed, so the scan stops at the
            // first bracket beyond it and returns 33 for a limit of 32, however deep the rest
            // goes.
            if (deepest > deepest_nesting)
                return deepest;
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return deepest;
}

// A decimal count of 1 to 18 digits at text[at], read up to the first non-digit; nothing else.
std::optional<int64_t> count_at(const std::string& text, size_t* at)
{
    const size_t start = *at;
    int64_t v = 0;
    // Eighteen digits reach at most 999999999999999999, which int64_t holds, so the sum cannot
    // overflow. At a 19-digit count the loop stops after 18, and the digit still waiting makes the
    // test below refuse the whole count instead of cutting it short.
    while (*at < text.size() && text[*at] >= '0' && text[*at] <= '9' && *at - start < 18) {
        v = v * 10 + (text[*at] - '0');
        ++*at;
    }
    if (*at == start || (*at < text.size() && text[*at] >= '0' && text[*at] <= '9'))
        return std::nullopt;
    return v;
}

// Whether text continues with word at *at; moves past it if so.
bool take(const std::string& text, size_t* at, const char* word)
{
    // A position at the very end of text is allowed and simply does not match. On a mismatch *at
    // stays where it was, which lets parse_run_name go on to fail or to try something else from
    // the same place.
    const std::string w = word;
    if (text.compare(*at, w.size(), w) != 0)
        return false;
    *at += w.size();
    return true;
}

// A run's name as the sweep writes it, KERNEL/rows:R/cols:C with an optional /repeats:N: the
// walk's name and the size; nothing for any other name.
struct run_name_parts {
    std::string walk;
    int64_t rows = 0;
    int64_t cols = 0;
};
std::optional<run_name_parts> parse_run_name(const std::string& name)
{
    if (name.size() > longest_name)
        return std::nullopt;
    run_name_parts parts;
    size_t at = name.find('/');
    if (at == std::string::npos || at == 0)
        return std::nullopt;
    parts.walk = name.substr(0, at);
    if (parts.walk.find_first_not_of("abcdefghijklmnopqrstuvwxyz_") != std::string::npos)
        return std::nullopt;
    std::optional<int64_t> rows;
    std::optional<int64_t> cols;
    // The tests run from left to right, each moving at past what it read. For
    // col_sums/rows:1024/cols:512/repeats:9, at goes from the first slash past /rows:, 1024,
    // /cols: and 512, and stops at /repeats:. A count of 0 passes here, as the optional holds a
    // value; read_saved_json refuses it afterwards with a message of its own.
    if (!take(name, &at, "/rows:") || !(rows = count_at(name, &at)) || !take(name, &at, "/cols:") ||
        !(cols = count_at(name, &at)))
        return std::nullopt;
    // The name must end after the column count or after a whole repeats tail, so trailing text
    // such as cols:512x is refused. The repeat count is read only to check its form and is then
    // dropped.
    if (at != name.size() && (!take(name, &at, "/repeats:") || !count_at(name, &at) || at != name.size()))
        return std::nullopt;
    parts.rows = *rows;
    parts.cols = *cols;
    return parts;
}

// Whether a walk is one of --explain's variant matrices.
bool is_variant(const std::string& walk)
{
    return std::any_of(std::begin(variant_table), std::end(variant_table),
                       [&](const variant_info& v) { return walk == v.name; });
}

// A string entry of the file as it is; "" for one that is missing or not a string.
std::string raw_text_at(const json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return "";
    return it->get<std::string>();
}

// The same as printable text.
std::string text_at(const json& object, const char* key)
{
    return printable(raw_text_at(object, key));
}

// "2026-12-22T06:30:50+00:00" -> "2026-12-22 06:30": the minute tells runs of one day apart.
std::string short_date(std::string date)
{
    // Any text too short, or without a T at index 10, comes back unchanged, so an unusual date
    // still shows in the label. Cutting to 16 characters drops the seconds and the zone offset.
    if (date.size() >= 16 && date[10] == 'T') {
        date[10] = ' ';
        date.resize(16);
    }
    return date;
}

std::optional<double> number_at(const json& b, const char* key)
{
    // Integers are numbers too and come back as double. A missing entry, a null, a string or a
    // boolean all read as nothing, so callers treat them as a figure the run did not give.
    const auto it = b.find(key);
    if (it == b.end() || !it->is_number())
        return std::nullopt;
    return it->get<double>();
}

// Declared ahead because read_saved_run calls it before its body appears. It lets the library's
// exceptions out, and read_saved_run is where they are caught, so it has to be reached through
// there.
result<saved_run> read_saved_json(const std::string& path, const std::string& text);

} // namespace

result<saved_run> read_saved_run(const std::string& path, const std::string& text)
{
    if (text.empty())
        return failed{"the file is empty"};
    // This has to come before json::parse, so that an overly deep file is refused before a tree is
    // built from it.
    if (nesting_of(text) > deepest_nesting)
        return failed{"its entries nest deeper than " + std::to_string(deepest_nesting) +
                      " levels, which no sweep writes"};
    // Any entry of the wrong kind ends the reading with the library's description of it.
    try {
        return read_saved_json(path, text);
    } catch (const json::parse_error& e) {
        // parse_error derives from json::exception, so its handler stands first; after the general
        // one it would not be reached, and a syntax error would lose its byte position.
        return failed{"not JSON (a syntax error at byte " + std::to_string(e.byte) + ")"};
    } catch (const json::exception& e) {
        return failed{std::string("an entry that is not as the sweep writes it (") + e.what() + ")"};
    }
}

namespace {

result<saved_run> read_saved_json(const std::string& path, const std::string& text)
{
    const json j = json::parse(text);
    // Each contains goes before the matching [] because j is const: asking a const json for a
    // missing key by [] is undefined, not an insertion or an exception.
    if (!j.is_object() || !j.contains("context") || !j["context"].is_object()) {
        return failed{"JSON without a context object, so not a gridtally-sweep --json file"};
    }
    const json& context = j["context"];
    // One key with the prefix is enough. It tells a sweep's file from other JSON that also has a
    // context object and benchmarks.
    if (std::none_of(context.items().begin(), context.items().end(),
                     [](const auto& item) { return item.key().rfind("gridtally_", 0) == 0; })) {
        return failed{"its context has no gridtally_* entry, so it is not a gridtally-sweep --json file"};
    }
    if (!j.contains("benchmarks") || !j["benchmarks"].is_array() || j["benchmarks"].empty()) {
        return failed{"it holds no benchmarks"};
    }
    saved_run run;
    run.path = printable(path);
    run.host = text_at(context, "host_name");
    run.date = short_date(text_at(context, "date"));
    run.rounds = text_at(context, "gridtally_rounds");
    // An empty text passes this test unchanged; anything other than digits is dropped, so rounds
    // is either digits or "".
    if (run.rounds.find_first_not_of("0123456789") != std::string::npos)
        run.rounds.clear();
    if (const std::string asked = text_at(context, "gridtally_precision"); !asked.empty() && asked.size() < 32) {
        // strtod stops at the first character it cannot use, so end must be the end of the text:
        // "0.05" is taken, "0.05x" is not. The bounds leave out 0, 1 and a NaN, and the run then
        // counts as naming no precision.
        char* end = nullptr;
        const double fraction = std::strtod(asked.c_str(), &end);
        if (end == asked.c_str() + asked.size() && fraction > 0 && fraction < 1)
            run.precision = fraction;
    }
    run.partial = text_at(context, "gridtally_partial") == "yes";
    // The path stands in for a missing host. Two runs may still end up with the same label here;
    // compare_runs adds their paths when that happens.
    run.label = (run.host.empty() ? run.path : run.host) + ", CPU " + text_at(context, "gridtally_cpu") +
                (run.date.empty() ? "" : ", " + run.date);
    for (const auto& [name, level, type] : {std::tuple{"L1d", 1, "Data"}, std::tuple{"L2", 2, "Unified"},
                                            std::tuple{"L3", 3, "Unified"}, std::tuple{"L4", 4, "Unified"}}) {
        // Fewer than 16 digits cannot overflow std::stoull, and with digits alone it has no cause
        // to throw. A level that is missing or malformed is skipped without refusing the run,
        // since the caches only serve the picture's marks and the split at the L2.
        const std::string bytes = text_at(context, (std::string("gridtally_cache_") + name).c_str());
        if (!bytes.empty() && bytes.size() < 16 && bytes.find_first_not_of("0123456789") == std::string::npos)
            run.caches.push_back({level, type, std::stoull(bytes)});
    }
    // The sweep names each run KERNEL/rows:R/cols:C/repeats:N. With --explain it also writes
    // col_sums on its variant matrices; only the three kernels are compared.
    for (const json& b : j["benchmarks"]) {
        // Two forms of the name are kept: the raw one is parsed, so that cleaning it cannot turn a
        // wrong name into a right one, and the printable one, cut to 200 bytes, goes into
        // messages. An entry that is not an object gets an empty name and is refused below.
        const std::string raw_name = b.is_object() ? raw_text_at(b, "run_name") : "";
        const std::string name = printable(raw_name.substr(0, longest_name));
        const std::optional<run_name_parts> parts = parse_run_name(raw_name);
        // Variant walks are passed over before their sizes and figures are looked at, so nothing
        // in them can refuse the run.
        if (parts && is_variant(parts->walk)) {
            run.variants_left_out = true;
            continue;
        }
        // The position found in kernel_table is also the index into the cell array, so the table's
        // order is the order of the kernels wherever cells are indexed by k.
        const auto kernel = parts ? std::find_if(std::begin(kernel_table), std::end(kernel_table),
                                                 [&](const kernel_info& k) { return parts->walk == k.name; })
                                  : std::end(kernel_table);
        if (kernel == std::end(kernel_table))
            return failed{name.empty() ? std::string("a benchmark entry without a run_name as the sweep writes it")
                                       : "benchmark '" + name + (raw_name.size() > longest_name ? "...'" : "'") +
                                             " is not one of the sweep's (KERNEL/rows:R/cols:C)"};
        const grid g{parts->rows, parts->cols};
        if (g.rows < 1 || g.cols < 1)
            return failed{"benchmark '" + name + "' names a size of zero"};
        // Dividing keeps the test itself from overflowing, and the check for zero above has to
        // come first because cols is a divisor. With 4294967296 rows and as many columns,
        // UINT64_MAX / 4 / cols is 1073741823, less than the rows, so the size is refused.
        if (static_cast<uint64_t>(g.rows) > UINT64_MAX / 4 / static_cast<uint64_t>(g.cols))
            return failed{"benchmark '" + name + "' names a size whose working set is beyond 64 bits, which no "
                          "sweep measures"};
        const auto key = std::make_pair(g.rows, g.cols);
        // The lookup must come before run.cells[key] below, which creates the entry: afterwards
        // the size would always be found and sizes would stay empty. This way each size is listed
        // once, at its first entry, however many entries follow.
        if (run.cells.find(key) == run.cells.end())
            run.sizes.push_back(g);
        saved_cell& cell = run.cells[key][static_cast<size_t>(kernel - std::begin(kernel_table))];
        // get<bool> throws when the entry is not a boolean, and read_saved_run turns that into a
        // refusal. With a message in failure, compare_runs leaves all of this cell's figures out.
        if (b.contains("error_occurred") && b.at("error_occurred").get<bool>())
            cell.failure = text_at(b, "error_message");
        const std::string type = text_at(b, "run_type");
        const std::optional<double> ns = number_at(b, "ns_per_element");
        // The figures are checked for every entry of the three kernels, before its run_type is
        // looked at, so an impossible value refuses the file even in an entry that would otherwise
        // be ignored.
        if (const problem why = impossible_figures({"ns_per_element", ns, number_at(b, "penalty_vs_row_sums"),
                                                    number_at(b, "penalty_ci_low"), number_at(b, "penalty_ci_high")}))
            return failed{"benchmark '" + name + "' " + *why};
        if (const problem why = impossible_spread(number_at(b, "placement_spread_low"), number_at(b, "placement_spread_high")))
            return failed{"benchmark '" + name + "' " + *why};
        // Iteration entries add up in ns, one per round. Of the aggregates only the median is
        // taken, and it alone supplies the penalty, the marks and the placements; other aggregates
        // fall through both branches.
        if (type == "iteration" && ns)
            cell.ns.push_back(*ns);
        else if (type == "aggregate" && text_at(b, "aggregate_name") == "median" && ns) {
            cell.median_ns = *ns;
            cell.penalty = number_at(b, "penalty_vs_row_sums");
            const auto low = number_at(b, "penalty_ci_low");
            const auto high = number_at(b, "penalty_ci_high");
            if (low && high)
                cell.penalty_ci = interval{*low, *high};
            // A mark that the run does not write reads as 0 and so as false, the same as one
            // written as 0; wide and placement_decides below work alike.
            cell.noisy = number_at(b, "noisy").value_or(0) != 0;
            // A count outside 1 to 1000 is left out as if the run had not given it, without
            // refusing the file.
            const auto placements = number_at(b, "size_placements");
            if (placements && *placements >= 1 && *placements <= 1000)
                cell.placements = *placements;
            // Here a missing value has to stay apart from "no", so reached is set for exactly 0 or
            // 1 and is otherwise left empty; reruns_of then leaves the size out of its split by
            // reached.
            if (const auto reached = number_at(b, "reached_precision"); reached && (*reached == 0 || *reached == 1))
                cell.reached = *reached == 1;
            cell.wide = number_at(b, "wide").value_or(0) != 0;
            cell.placement_decides = number_at(b, "placement_dominates").value_or(0) != 0;
            cell.placement_spread = saved_spread(number_at(b, "placement_spread_low"), number_at(b, "placement_spread_high"));
        }
    }
    // Only --explain's variant walks: nothing to set beside another run.
    if (run.sizes.empty())
        return failed{"it holds no size of the three kernels"};
    return run;
}

} // namespace

std::optional<overall_ratio> geometric_mean_ratio(const std::vector<double>& ratios)
{
    // Ratios that are zero, negative or not finite have no usable logarithm and are dropped, and
    // the sizes reported count only those kept. Averaging logarithms treats a doubling and a
    // halving as equal and opposite: 0.5 and 2 give 1, and 2 and 8 give 4, not 5.
    std::vector<double> logs;
    for (const double r : ratios)
        if (r > 0 && std::isfinite(r))
            logs.push_back(std::log(r));
    if (logs.empty())
        return std::nullopt;
    const double n = static_cast<double>(logs.size());
    double mean = 0;
    for (const double l : logs)
        mean += l / n;
    overall_ratio o;
    o.ratio = std::exp(mean);
    o.sizes = logs.size();
    if (logs.size() >= 2) {
        double ss = 0;
        for (const double l : logs)
            ss += (l - mean) * (l - mean);
        // ss / (n - 1) is the variance of the logarithms, and dividing by n again gives the
        // squared standard error of their mean. The test for two values keeps n - 1 from being 0.
        // Taking exp of both ends makes the range lopsided around the ratio but keeps it positive.
        const double half = student_t_975(logs.size() - 1) * std::sqrt(ss / (n - 1) / n);
        o.range = interval{std::exp(mean - half), std::exp(mean + half)};
    }
    return o;
}

namespace {

// "1.31 times [1.27, 1.35]", however many digits a saved run's figures give it.
std::string overall_text(const overall_ratio& o)
{
    if (o.range)
        return text_format("%.2f times [%.2f, %.2f]", o.ratio, o.range->low, o.range->high);
    return text_format("%.2f times", o.ratio);
}

// One later run's sentence: each kernel's ns per element, then each column walk's penalty.
std::string compare_headline(const compare_table& t, size_t i)
{
    const std::string self = "run " + std::to_string(i + 1);
    std::string s = "result: " + self + "'s";
    size_t sizes = 0;
    bool first = true;
    // penalties is both the pass and the first kernel of that pass: pass 0 takes ns per element
    // from kernel 0 on, pass 1 takes penalties from kernel 1 on, as row_sums has none over itself.
    for (size_t penalties = 0; penalties < 2; ++penalties)
        for (size_t k = penalties; k < kernel_count; ++k) {
            std::vector<double> ratios;
            for (const compare_row& row : t.rows) {
                const compare_cell& c = row.runs[k][i];
                const compare_cell& base = row.runs[k][0];
                if (penalties == 0 && c.ratio)
                    ratios.push_back(*c.ratio);
                if (penalties == 1 && c.penalty && base.penalty && *base.penalty > 0)
                    ratios.push_back(*c.penalty / *base.penalty);
            }
            const std::optional<overall_ratio> o = geometric_mean_ratio(ratios);
            if (!o)
                continue;
            // The closing words give the largest number of sizes behind any one figure; a figure
            // with missing cells may rest on fewer.
            sizes = std::max(sizes, o->sizes);
            // Only the first figure written carries "is" and "run 1's"; later ones lean on it,
            // joined by a comma, or by a semicolon where the penalties begin.
            s += std::string(first ? " " : penalties == 1 && k == 1 ? "; its " : ", its ") + kernel_table[k].name +
                 (penalties == 1 ? " penalty " : " ") + (first ? "is " : "") + overall_text(*o) + (first ? " run 1's" : "");
            first = false;
        }
    // first is still true when no kernel had a usable ratio, so no geometric mean exists and the
    // sentence says that instead.
    if (first)
        return s + " figures: none to compare with run 1's";
    return s + " (geometric means over " + counted(sizes, "size", "sizes") + ", with their 95 % intervals)";
}


// Gathers the counts that rerun_lines prints. It needs t.caches and t.rows filled, and it copes
// with no rows at all, because compare_runs calls it before refusing a table without sizes.
compare_table::reruns_against_first reruns_of(const compare_table& t, std::optional<double> first_precision)
{
    compare_table::reruns_against_first a;
    a.precision = first_precision.value_or(penalty_precision);
    for (const cache_level& c : t.caches)
        if (c.level == 2)
            a.l2_bytes = c.bytes;
    // Placements per size, per run: a size's cells all carry its count, so row_sums' stands for it.
    const size_t run_count = t.rows.empty() ? 0 : t.rows.front().runs[0].size();
    for (size_t i = 0; i < run_count; ++i) {
        compare_table::reruns_against_first::placements_of_run p;
        std::vector<double> counts;
        for (const compare_row& row : t.rows) {
            const compare_cell& c = row.runs[0][i];
            if (!c.placements)
                continue;
            counts.push_back(*c.placements);
            // A run that gives placements but does not say whether it reached its precision counts
            // here as not having reached it.
            p.reached += c.reached.value_or(false) ? 1u : 0u;
        }
        p.sizes = counts.size();
        p.median = median(counts);
        if (!counts.empty()) {
            p.fewest = *minimum(counts);
            p.most = *maximum(counts);
        }
        a.placements.push_back(p);
    }
    std::vector<double> half;
    std::vector<double> half_beyond;
    for (const compare_row& row : t.rows)
        for (size_t k = 1; k < kernel_count; ++k) {
            const compare_cell& first = row.runs[k][0];
            // The walk starts at run 0 so that the first run's own intervals enter the
            // half-widths; the test on i further down keeps it from being compared with itself.
            for (size_t i = 0; i < row.runs[k].size(); ++i) {
                const compare_cell& c = row.runs[k][i];
                if (c.penalty && c.penalty_ci && *c.penalty > 0) {
                    // Half the interval as a share of the penalty: a penalty of 4 with the
                    // interval [3.8, 4.4] gives 0.6 / 2 / 4 = 0.075, or 7.5 %.
                    const double h = (c.penalty_ci->high - c.penalty_ci->low) / 2 / *c.penalty;
                    half.push_back(h);
                    if (a.l2_bytes != 0 && row.g.bytes() > a.l2_bytes)
                        half_beyond.push_back(h);
                }
                if (i == 0 || !c.penalty || !first.penalty || !first.penalty_ci || !(*first.penalty > 0))
                    continue;
                ++a.compared;
                a.inside += *c.penalty >= first.penalty_ci->low && *c.penalty <= first.penalty_ci->high ? 1u : 0u;
                // Two intervals overlap when each begins no later than the other ends; touching
                // ends count as overlapping. Later penalties without an interval are in compared
                // but not in with_interval, so the two shares have different totals.
                if (c.penalty_ci) {
                    ++a.with_interval;
                    a.overlapping += c.penalty_ci->low <= first.penalty_ci->high && c.penalty_ci->high >= first.penalty_ci->low ? 1u : 0u;
                }
                const size_t mark = first.noisy ? 1 : 0;
                // The distance is relative to the first run's penalty and counts in both
                // directions. At a precision of 0.05, 4.3 against 4.0 is 0.075 away and counts as
                // beyond, while 4.1 is 0.025 away and does not.
                const size_t beyond = std::fabs(*c.penalty / *first.penalty - 1) > a.precision ? 1u : 0u;
                ++a.by_mark[mark];
                a.beyond_precision[mark] += beyond;
                if (first.reached) {
                    const size_t not_reached = *first.reached ? 0 : 1;
                    ++a.by_reached[not_reached];
                    a.beyond_by_reached[not_reached] += beyond;
                }
                // A penalty with both marks goes under p alone, so each later penalty falls into
                // exactly one of the three groups. A first run without these marks puts everything
                // into group 0, and rerun_lines then leaves that line out.
                const size_t kind = first.placement_decides ? 2 : first.wide ? 1 : 0;
                ++a.by_kind[kind];
                a.beyond_by_kind[kind] += beyond;
                if (first.placement_decides && first.placement_spread) {
                    ++a.with_spread;
                    a.inside_spread += *c.penalty >= first.placement_spread->low && *c.penalty <= first.placement_spread->high
                                           ? 1u
                                           : 0u;
                }
            }
        }
    a.half_width = median(half);
    a.half_width_beyond_l2 = median(half_beyond);
    return a;
}

// "12 of 40 (30 %)".
std::string share(size_t part, size_t whole)
{
    std::string s = std::to_string(part) + " of " + std::to_string(whole);
    // Adding 0.5 before the cast rounds to the nearest whole percent: 2 of 3 is 66.67, then 67.17,
    // and prints 67. With a whole of 0 there is no percentage, just "0 of 0".
    if (whole != 0)
        s += " (" + std::to_string(static_cast<int>(100.0 * static_cast<double>(part) / static_cast<double>(whole) + 0.5)) + " %)";
    return s;
}

// "3.2 %", "-" for nothing.
std::string percent_of(std::optional<double> v)
{
    if (!v)
        return "-";
    return text_format("%.1f %%", 100 * *v); // an interval's ends are only positive: any width
}

} // namespace

std::vector<std::string> rerun_lines(const compare_table& t)
{
    const compare_table::reruns_against_first& a = t.reruns;
    if (t.labels.size() < 2)
        return {};
    std::vector<std::string> lines;
    // This line and the two after it are written for any comparison of two or more runs; the later
    // ones appear only when the first run's marks, or the runs' placement counts, give them
    // something to say.
    lines.push_back("re-runs against run 1: " + share(a.inside, a.compared) +
                    " later penalties inside run 1's 95 % interval; " + share(a.overlapping, a.with_interval) +
                    " later intervals overlap it");
    lines.push_back("median half-width of the penalties' intervals: " + percent_of(a.half_width) + " at every size" +
                    (a.l2_bytes != 0 ? ", " + percent_of(a.half_width_beyond_l2) + " beyond the L2 (" +
                                           format_bytes(a.l2_bytes) + ")"
                                     : std::string()));
    lines.push_back("beyond +-" + percent_text(a.precision) + " of run 1's penalty: " +
                    share(a.beyond_precision[0], a.by_mark[0]) + " that run 1 left unmarked, " +
                    share(a.beyond_precision[1], a.by_mark[1]) + " that it marked noisy (~ or !)");
    if (a.by_kind[1] + a.by_kind[2] != 0)
        lines.push_back("by run 1's marks: " + share(a.beyond_by_kind[0], a.by_kind[0]) + " beyond it unmarked, " +
                        share(a.beyond_by_kind[1], a.by_kind[1]) + " marked ~ (not p), " +
                        share(a.beyond_by_kind[2], a.by_kind[2]) + " marked p or c");
    if (a.with_spread != 0)
        lines.push_back("where run 1 marked p or c: " + share(a.inside_spread, a.with_spread) +
                        " later penalties inside its placement spread (where one new placement was expected)");
    if (a.by_reached[0] + a.by_reached[1] != 0)
        lines.push_back("by run 1's size: " + share(a.beyond_by_reached[0], a.by_reached[0]) +
                        " beyond it where the size reached its precision, " +
                        share(a.beyond_by_reached[1], a.by_reached[1]) + " where it did not");
    std::string placed;
    for (size_t i = 0; i < a.placements.size(); ++i) {
        const auto& p = a.placements[i];
        // Runs without placement counts are passed over, but the number printed is still i + 1, so
        // the remaining ones keep the numbers they have elsewhere.
        if (!p.median)
            continue;
        char text[96];
        std::snprintf(text, sizeof text, "run %zu %g (%g to %g), ", i + 1, *p.median, p.fewest, p.most);
        placed += (placed.empty() ? "" : "; ") + std::string(text) + share(p.reached, p.sizes) + " sizes reached it";
    }
    if (!placed.empty())
        lines.push_back("placements per size (median, fewest to most), and sizes that reached their precision: " + placed);
    return lines;
}

result<compare_table> compare_runs(const std::vector<saved_run>& runs, const std::vector<std::string>& labels)
{
    compare_table t;
    std::set<std::pair<int64_t, int64_t>> every_size;
    for (const saved_run& r : runs) {
        for (const grid g : r.sizes)
            every_size.insert({g.rows, g.cols});
        t.paths.push_back(r.path);
        t.variants_left_out = t.variants_left_out || r.variants_left_out;
        // The caches come from the first run alone. If it names none the table has none, even when
        // a later run does.
        if (t.caches.empty() && &r == &runs.front())
            t.caches = r.caches;
        t.rounds.push_back(r.rounds);
        t.partial.push_back(r.partial);
    }
    for (size_t i = 0; i < runs.size(); ++i) {
        // Labels given by the caller are used as they are, and a run beyond the end of that list
        // falls back to its own label. The path is added only when no labels were given at all.
        std::string label = i < labels.size() ? printable(labels[i]) : runs[i].label;
        // Two runs of one host in the same minute would share a label: the file tells them apart.
        if (labels.empty() && std::count_if(runs.begin(), runs.end(),
                                            [&](const saved_run& r) { return r.label == runs[i].label; }) > 1)
            label += " (" + runs[i].path + ")";
        t.labels.push_back(label);
    }
    // Everything below reads runs[0] or runs.front(), so an empty list has to leave here, with an
    // empty table.
    if (runs.empty())
        return t;
    for (const grid g : runs[0].sizes) {
        // Walking the first run's sizes gives the rows its order. A size is kept only if every run
        // has a cell entry for it, which is also what lets cells.at(key) below find it.
        const auto key = std::make_pair(g.rows, g.cols);
        if (!std::all_of(runs.begin(), runs.end(), [&](const saved_run& r) { return r.cells.count(key) != 0; }))
            continue;
        compare_row row;
        row.g = g;
        for (size_t k = 0; k < kernel_count; ++k) {
            for (const saved_run& r : runs) {
                const saved_cell& saved = r.cells.at(key)[k];
                compare_cell c;
                // A cell that failed keeps its place in the list with no figures, so that
                // runs[k][i] still means run i.
                if (saved.failure.empty()) {
                    // The run's own median is preferred and is computed from the rounds only when
                    // the file gives none. Without single rounds, as from a CSV, the stated count
                    // is used.
                    c.median_ns = saved.median_ns ? saved.median_ns : median(saved.ns);
                    c.rounds = saved.ns.empty() ? saved.rounds : saved.ns.size();
                    c.median_interval = median_interval(saved.ns, median_confidence_for_ratio);
                    c.penalty = saved.penalty;
                    c.penalty_ci = saved.penalty_ci;
                    c.noisy = saved.noisy;
                    c.placements = saved.placements;
                    c.reached = saved.reached;
                    c.wide = saved.wide;
                    c.placement_decides = saved.placement_decides;
                    c.placement_spread = saved.placement_spread;
                }
                row.runs[k].push_back(c);
            }
            const compare_cell base = row.runs[k][0];
            if (base.median_ns)
                row.runs[k][0].ratio = 1;
            for (size_t i = 1; i < runs.size(); ++i) {
                compare_cell& c = row.runs[k][i];
                // Without a positive first median there is nothing to divide by, and this pair is
                // passed over, its penalties included.
                if (!c.median_ns || !base.median_ns || !(*base.median_ns > 0))
                    continue;
                c.ratio = *c.median_ns / *base.median_ns;
                if (c.median_interval && base.median_interval && base.median_interval->low > 0) {
                    // The widest range the two intervals allow. With [9.8, 10.2] for run 1 and
                    // [12.6, 13.4] for run 2 it runs from 12.6 / 10.2 = 1.24 to 13.4 / 9.8 = 1.37;
                    // it leaves out 1, so the figures differ. An end of exactly 1 counts as
                    // agreeing.
                    c.ratio_range = interval{c.median_interval->low / base.median_interval->high,
                                             c.median_interval->high / base.median_interval->low};
                    c.differs = c.ratio_range->low > 1 || c.ratio_range->high < 1;
                    ++t.figures_compared;
                    t.figures_differing += c.differs ? 1 : 0;
                }
                if (k == 0 || !c.penalty_ci || !base.penalty_ci)
                    continue;
                // For positive ends this amounts to asking whether the two intervals overlap.
                // [3.8, 4.2] against run 1's [4.0, 4.4] gives 0.86 to 1.05, which includes 1, so
                // the penalties agree.
                c.penalty_ratio_range = interval{c.penalty_ci->low / base.penalty_ci->high,
                                                 c.penalty_ci->high / base.penalty_ci->low};
                c.penalty_differs = c.penalty_ratio_range->low > 1 || c.penalty_ratio_range->high < 1;
                ++t.penalties_compared;
                if (c.penalty_differs)
                    t.penalties_differing.push_back(std::string(kernel_table[k].name) + " " + grid_text(g) + " (run " +
                                                    std::to_string(i + 1) + ")");
            }
        }
        t.rows.push_back(row);
    }
    for (size_t i = 0; i < runs.size(); ++i) {
        // The minimum starts at SIZE_MAX so that the first cell replaces it. If no cell of the run
        // had a median or counted a round, the maximum is still 0 and the pair becomes 0 and 0
        // instead of showing that start value.
        std::pair<size_t, size_t> held{SIZE_MAX, 0};
        for (const compare_row& row : t.rows)
            for (const auto& cells : row.runs)
                if (cells[i].median_ns)
                    held = {std::min(held.first, cells[i].rounds), std::max(held.second, cells[i].rounds)};
        t.rounds_held.push_back(held.second == 0 ? std::pair<size_t, size_t>{0, 0} : held);
    }
    // Each row is a distinct member of every_size, so this unsigned subtraction cannot wrap.
    t.left_out = every_size.size() - t.rows.size();
    t.reruns = reruns_of(t, runs.front().precision);
    if (t.rows.empty()) {
        std::string why = "no size is in every run:";
        for (const saved_run& r : runs)
            why += " " + r.path +
                   (r.sizes.empty() ? " has none" : " has " + grid_text(r.sizes.front()) + " to " + grid_text(r.sizes.back())) +
                   (&r == &runs.back() ? "" : ";");
        return failed{why};
    }
    // The headlines come last because they average the ratios and penalties stored in the rows,
    // and they have figures to average only once some size is shared.
    for (size_t i = 1; i < runs.size(); ++i)
        t.headlines.push_back(compare_headline(t, i));
    return t;
}

std::string agreement_line(const compare_table& t)
{
    constexpr size_t named = 8;
    const size_t differ = t.penalties_differing.size();
    // Each differing penalty was also counted as compared, so the subtraction cannot go below
    // zero. With ten that differ, the first eight are named and "and 2 more" follows.
    std::string line = std::to_string(t.penalties_compared - differ) + " of " +
                       std::to_string(t.penalties_compared) + (t.penalties_compared == 1 ? " penalty agrees" : " penalties agree") +
                       " within their ranges; " + std::to_string(differ) + " differ" + (differ == 0 ? "" : ": ");
    for (size_t i = 0; i < differ && i < named; ++i)
        line += (i == 0 ? "" : ", ") + t.penalties_differing[i];
    if (differ > named)
        line += " and " + std::to_string(differ - named) + " more";
    return line + "; " + std::to_string(t.figures_differing) + " of " + std::to_string(t.figures_compared) +
           " ns figures differ (*)";
}

result<std::string> inflated(std::string text, size_t limit)
{
    if (text.size() < 2 || static_cast<unsigned char>(text[0]) != 0x1f || static_cast<unsigned char>(text[1]) != 0x8b)
        return text;
    // Zeroing the struct leaves zlib's allocator hooks null, which makes it use its own defaults.
    z_stream z{};
    if (inflateInit2(&z, 16 + MAX_WBITS) != Z_OK) // 16: a gzip header and trailer around the deflate data
        return failed{"cannot set up zlib to read it"};
    std::string out;
    std::vector<char> buf(65536); // on the heap, as the files' own reads
    z.next_in = reinterpret_cast<Bytef*>(text.data());
    z.avail_in = static_cast<uInt>(text.size());
    int status = Z_OK;
    // The whole input is handed over once, and each pass refills the 64 KiB buffer with the next
    // piece of output. Any status other than Z_OK or Z_STREAM_END leaves the loop and ends in the
    // failure below.
    while (status == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buf.data());
        z.avail_out = static_cast<uInt>(buf.size());
        status = inflate(&z, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END)
            break;
        const size_t got = buf.size() - z.avail_out;
        // The limit is tested before the piece is appended, so out never grows beyond it, whatever
        // the compressed data would expand to. This return leaves early and therefore has to
        // release zlib's state itself.
        if (out.size() + got > limit) {
            inflateEnd(&z);
            return failed{"it inflates to more than " + std::to_string(limit >> 20) + " MiB, far more than any sweep writes"};
        }
        out.append(buf.data(), got);
        if (status == Z_OK && got == 0 && z.avail_in == 0) { // the data ended before the gzip stream did
            status = Z_BUF_ERROR;
            break;
        }
    }
    inflateEnd(&z);
    // Only Z_STREAM_END shows that the stream was complete and its trailer matched, so a partial
    // text is not returned even if some of it inflated well.
    if (status != Z_STREAM_END)
        return failed{"it is a gzip file that is cut short or damaged"};
    return out;
}
