// A saved run read from the CSV that --csv writes: per size and kernel its median, its rounds
// counted and its penalty with the interval, but not each round, so its ns figures are compared
// without a range. The same figures are refused as in its JSON.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/sizes.hpp"
#include "base/text.hpp"
#include "compare/compare.hpp"
#include "compare/saved_figures.hpp"
#include "measure/variants.hpp"

namespace {

// The columns read; the sweep writes more, which are left alone.
constexpr const char* needed[] = {"rows", "cols", "kernel", "median_ns_per_element", "rounds",
                                  "penalty_vs_row_sums", "penalty_ci_low", "penalty_ci_high"};

std::vector<std::string> fields_of(const std::string& line)
{
    std::vector<std::string> f;
    size_t from = 0;
    for (size_t at; (at = line.find(',', from)) != std::string::npos; from = at + 1)
        f.push_back(line.substr(from, at - from));
    f.push_back(line.substr(from));
    return f;
}

// The whole field as a count of 1 to 18 digits, or nothing.
std::optional<int64_t> count_field(const std::string& f)
{
    int64_t v = 0;
    if (f.empty() || f.size() > 18 || f.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    std::from_chars(f.data(), f.data() + f.size(), v);
    return v;
}

// The whole field as a number; nothing for an empty field; false in *ok for anything else.
std::optional<double> number_field(const std::string& f, bool* ok)
{
    if (f.empty())
        return std::nullopt;
    double v = 0;
    const auto [end, error] = std::from_chars(f.data(), f.data() + f.size(), v);
    if (error != std::errc() || end != f.data() + f.size())
        *ok = false;
    return v;
}

} // namespace

bool looks_like_sweep_csv(const std::string& text)
{
    return text.rfind("rows,cols,", 0) == 0;
}

result<saved_run> read_saved_csv(const std::string& path, const std::string& text)
{
    if (text.empty() || text.back() != '\n')
        return failed{"its last line is not ended, so it is not whole"};
    // Lines end in LF as the sweep writes them, or in CR LF as CSV's own rule (RFC 4180) and a
    // spreadsheet that saved the file have them.
    std::vector<std::string> lines;
    for (size_t from = 0, at; (at = text.find('\n', from)) != std::string::npos; from = at + 1)
        lines.push_back(text.substr(from, (at > from && text[at - 1] == '\r' ? at - 1 : at) - from));
    const std::vector<std::string> header = fields_of(lines[0]);
    std::map<std::string, size_t> column;
    for (size_t i = 0; i < header.size(); ++i)
        column.emplace(header[i], i);
    for (const char* name : needed)
        if (column.count(name) == 0)
            return failed{std::string("its header has no ") + name + " column, so it is not a gridtally-sweep --csv file"};
    if (lines.size() < 2)
        return failed{"it holds no sizes"};
    saved_run run;
    run.path = printable(path);
    run.label = printable(path.substr(path.rfind('/') + 1)); // no context: the file's name names the run
    int64_t most_rounds = 0;
    for (size_t n = 1; n < lines.size(); ++n) {
        const std::string where = "line " + std::to_string(n + 1);
        const std::vector<std::string> f = fields_of(lines[n]);
        if (f.size() != header.size())
            return failed{where + " has " + counted(f.size(), "field", "fields") + " where the header has " +
                          std::to_string(header.size())};
        const auto at = [&](const char* name) -> const std::string& { return f[column.at(name)]; };
        const std::string& walk = at("kernel");
        const std::optional<int64_t> rows = count_field(at("rows"));
        const std::optional<int64_t> cols = count_field(at("cols"));
        const std::optional<int64_t> rounds = count_field(at("rounds"));
        if (!rows || !cols || !rounds)
            return failed{where + " has a rows, cols or rounds field that is not a count"};
        const grid g{*rows, *cols};
        const std::string entry = where + " (" + printable(walk.substr(0, 40)) + " " + grid_text(g) + ")";
        if (g.rows < 1 || g.cols < 1)
            return failed{entry + " names a size of zero"};
        if (static_cast<uint64_t>(g.rows) > UINT64_MAX / 4 / static_cast<uint64_t>(g.cols))
            return failed{entry + " names a size whose working set is beyond 64 bits, which no sweep measures"};
        if (std::any_of(std::begin(variant_table), std::end(variant_table),
                        [&](const variant_info& v) { return walk == v.name; })) {
            run.variants_left_out = true;
            continue;
        }
        const auto kernel = std::find_if(std::begin(kernel_table), std::end(kernel_table),
                                         [&](const kernel_info& k) { return walk == k.name; });
        if (kernel == std::end(kernel_table))
            return failed{entry + " is not one of the sweep's kernels"};
        bool ok = true;
        const saved_figures figures{"median_ns_per_element", number_field(at("median_ns_per_element"), &ok),
                                    number_field(at("penalty_vs_row_sums"), &ok),
                                    number_field(at("penalty_ci_low"), &ok), number_field(at("penalty_ci_high"), &ok)};
        if (!ok)
            return failed{entry + " has a figure that is not a number"};
        if (const problem why = impossible_figures(figures))
            return failed{entry + " " + *why};
        // Written since the placement spread was; a run saved before has neither column.
        const auto optional_field = [&](const char* name) -> std::optional<double> {
            return column.count(name) != 0 ? number_field(f[column.at(name)], &ok) : std::nullopt;
        };
        const std::optional<double> spread_low = optional_field("placement_spread_low");
        const std::optional<double> spread_high = optional_field("placement_spread_high");
        if (!ok)
            return failed{entry + " has a figure that is not a number"};
        if (const problem why = impossible_spread(spread_low, spread_high))
            return failed{entry + " " + *why};
        const auto key = std::make_pair(g.rows, g.cols);
        if (run.cells.find(key) == run.cells.end())
            run.sizes.push_back(g);
        saved_cell& cell = run.cells[key][static_cast<size_t>(kernel - std::begin(kernel_table))];
        cell.median_ns = figures.ns;
        cell.rounds = figures.ns ? static_cast<size_t>(*rounds) : 0;
        cell.penalty = figures.penalty;
        if (figures.low && figures.high)
            cell.penalty_ci = interval{*figures.low, *figures.high};
        cell.placement_spread = saved_spread(spread_low, spread_high);
        const auto yes = [&](const char* name) { return column.count(name) != 0 && f[column.at(name)] == "yes"; };
        cell.wide = yes("wide");
        cell.placement_decides = yes("placement_dominates");
        most_rounds = std::max(most_rounds, *rounds);
    }
    if (run.sizes.empty())
        return failed{"it holds no size of the three kernels"};
    run.rounds = std::to_string(most_rounds);
    return run;
}
