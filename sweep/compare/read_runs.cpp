#include "compare/compare.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <regex>
#include <tuple>
#include <set>

namespace {

using json = nlohmann::json;

// Text fit for a terminal line: a control character (an escape, a newline) becomes '?'.
std::string printable(std::string text)
{
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    return text;
}

// A string entry of the file as printable text; "" for one that is missing or not a string.
std::string text_at(const json& object, const char* key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return "";
    return printable(it->get<std::string>());
}

// "2026-12-22T06:30:50+00:00" -> "2026-12-22 06:30": the minute tells runs of one day apart.
std::string short_date(std::string date)
{
    if (date.size() >= 16 && date[10] == 'T') {
        date[10] = ' ';
        date.resize(16);
    }
    return date;
}

std::optional<double> number_at(const json& b, const char* key)
{
    const auto it = b.find(key);
    if (it == b.end() || !it->is_number())
        return std::nullopt;
    return it->get<double>();
}


result<saved_run> read_saved_json(const std::string& path, const std::string& text);

} // namespace

result<saved_run> read_saved_run(const std::string& path, const std::string& text)
{
    if (text.empty())
        return failed{"the file is empty"};
    // Any entry of the wrong kind ends the reading with the library's description of it.
    try {
        return read_saved_json(path, text);
    } catch (const json::parse_error& e) {
        return failed{"not JSON (a syntax error at byte " + std::to_string(e.byte) + ")"};
    } catch (const json::exception& e) {
        return failed{std::string("an entry that is not as the sweep writes it (") + e.what() + ")"};
    }
}

namespace {

result<saved_run> read_saved_json(const std::string& path, const std::string& text)
{
    const json j = json::parse(text);
    if (!j.is_object() || !j.contains("context") || !j["context"].is_object()) {
        return failed{"JSON without a context object, so not a gridtally-sweep --json file"};
    }
    const json& context = j["context"];
    if (std::none_of(context.items().begin(), context.items().end(),
                     [](const auto& item) { return item.key().rfind("gridtally_", 0) == 0; })) {
        return failed{"its context has no gridtally_* entry, so it is not a gridtally-sweep --json file"};
    }
    if (!j.contains("benchmarks") || !j["benchmarks"].is_array() || j["benchmarks"].empty()) {
        return failed{"it holds no benchmarks"};
    }
    saved_run run;
    run.path = path;
    run.host = text_at(context, "host_name");
    run.date = short_date(text_at(context, "date"));
    run.rounds = text_at(context, "gridtally_rounds");
    if (run.rounds.find_first_not_of("0123456789") != std::string::npos)
        run.rounds.clear();
    run.label = (run.host.empty() ? path : run.host) + ", CPU " + text_at(context, "gridtally_cpu") +
                (run.date.empty() ? "" : ", " + run.date);
    for (const auto& [name, level, type] : {std::tuple{"L1d", 1, "Data"}, std::tuple{"L2", 2, "Unified"},
                                            std::tuple{"L3", 3, "Unified"}, std::tuple{"L4", 4, "Unified"}}) {
        const std::string bytes = text_at(context, (std::string("gridtally_cache_") + name).c_str());
        if (!bytes.empty() && bytes.size() < 16 && bytes.find_first_not_of("0123456789") == std::string::npos)
            run.caches.push_back({level, type, std::stoull(bytes)});
    }
    // The sweep names each run KERNEL/rows:R/cols:C/repeats:N.
    const std::regex name_form("([a-z_]+)/rows:([0-9]{1,13})/cols:([0-9]{1,13})(/repeats:[0-9]+)?");
    for (const json& b : j["benchmarks"]) {
        const std::string name = b.is_object() ? text_at(b, "run_name") : "";
        std::smatch m;
        const bool named = std::regex_match(name, m, name_form);
        const auto kernel = named ? std::find_if(std::begin(kernel_table), std::end(kernel_table),
                                                 [&](const kernel_info& k) { return m[1] == k.name; })
                                  : std::end(kernel_table);
        if (kernel == std::end(kernel_table))
            return failed{"benchmark '" + (name.empty() ? b.dump().substr(0, 60) : name) +
                          "' is not one of the sweep's (KERNEL/rows:R/cols:C)"};
        const grid g{std::stoll(m[2]), std::stoll(m[3])};
        if (g.rows < 1 || g.cols < 1)
            return failed{"benchmark '" + name + "' names a size of zero"};
        const auto key = std::make_pair(g.rows, g.cols);
        if (run.cells.find(key) == run.cells.end())
            run.sizes.push_back(g);
        saved_cell& cell = run.cells[key][static_cast<size_t>(kernel - std::begin(kernel_table))];
        if (b.contains("error_occurred") && b.at("error_occurred").get<bool>())
            cell.failure = text_at(b, "error_message");
        const std::string type = text_at(b, "run_type");
        const std::optional<double> ns = number_at(b, "ns_per_element");
        if (ns && !(std::isfinite(*ns) && *ns > 0))
            return failed{"benchmark '" + name + "' has an ns_per_element of " + b.at("ns_per_element").dump() +
                          ", which no measurement gives"};
        if (type == "iteration" && ns)
            cell.ns.push_back(*ns);
        else if (type == "aggregate" && text_at(b, "aggregate_name") == "median" && ns) {
            cell.median_ns = *ns;
            cell.penalty = number_at(b, "penalty_vs_row_sums");
            const auto low = number_at(b, "penalty_ci_low");
            const auto high = number_at(b, "penalty_ci_high");
            if (low && high && *low > 0 && *low <= *high)
                cell.penalty_ci = interval{*low, *high};
        }
    }
    return run;
}

} // namespace

result<compare_table> compare_runs(const std::vector<saved_run>& runs, const std::vector<std::string>& labels)
{
    compare_table t;
    std::set<std::pair<int64_t, int64_t>> every_size;
    for (const saved_run& r : runs) {
        for (const grid g : r.sizes)
            every_size.insert({g.rows, g.cols});
        t.paths.push_back(r.path);
        if (t.caches.empty() && &r == &runs.front())
            t.caches = r.caches;
        t.rounds.push_back(r.rounds);
    }
    for (size_t i = 0; i < runs.size(); ++i) {
        std::string label = i < labels.size() ? printable(labels[i]) : runs[i].label;
        // Two runs of one host in the same minute would share a label: the file tells them apart.
        if (labels.empty() && std::count_if(runs.begin(), runs.end(),
                                            [&](const saved_run& r) { return r.label == runs[i].label; }) > 1)
            label += " (" + runs[i].path + ")";
        t.labels.push_back(label);
    }
    if (runs.empty())
        return t;
    for (const grid g : runs[0].sizes) {
        const auto key = std::make_pair(g.rows, g.cols);
        if (!std::all_of(runs.begin(), runs.end(), [&](const saved_run& r) { return r.cells.count(key) != 0; }))
            continue;
        compare_row row;
        row.g = g;
        for (size_t k = 0; k < kernel_count; ++k) {
            for (const saved_run& r : runs) {
                const saved_cell& saved = r.cells.at(key)[k];
                compare_cell c;
                if (saved.failure.empty()) {
                    c.median_ns = saved.median_ns ? saved.median_ns : median(saved.ns);
                    c.rounds = saved.ns.size();
                    c.median_interval = median_interval(saved.ns, median_confidence_for_ratio);
                    c.penalty = saved.penalty;
                    c.penalty_ci = saved.penalty_ci;
                }
                row.runs[k].push_back(c);
            }
            const compare_cell base = row.runs[k][0];
            if (base.median_ns)
                row.runs[k][0].ratio = 1;
            for (size_t i = 1; i < runs.size(); ++i) {
                compare_cell& c = row.runs[k][i];
                if (!c.median_ns || !base.median_ns || !(*base.median_ns > 0))
                    continue;
                c.ratio = *c.median_ns / *base.median_ns;
                if (c.median_interval && base.median_interval && base.median_interval->low > 0) {
                    c.ratio_range = interval{c.median_interval->low / base.median_interval->high,
                                             c.median_interval->high / base.median_interval->low};
                    c.differs = c.ratio_range->low > 1 || c.ratio_range->high < 1;
                    ++t.figures_compared;
                    t.figures_differing += c.differs ? 1 : 0;
                }
                if (k == 0 || !c.penalty_ci || !base.penalty_ci)
                    continue;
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
    t.left_out = every_size.size() - t.rows.size();
    if (t.rows.empty()) {
        std::string why = "no size is in every run:";
        for (const saved_run& r : runs)
            why += " " + r.path + " has " + grid_text(r.sizes.front()) + " to " + grid_text(r.sizes.back()) +
                   (&r == &runs.back() ? "" : ";");
        return failed{why};
    }
    return t;
}

std::string agreement_line(const compare_table& t)
{
    constexpr size_t named = 8;
    const size_t differ = t.penalties_differing.size();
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
