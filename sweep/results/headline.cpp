#include "results/headline.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

#include "base/thresholds.hpp"

bool power_of_two_width(int64_t cols)
{
    return cols >= 64 && (cols & (cols - 1)) == 0;
}

std::string headline_figure(double v)
{
    char text[32];
    if (std::fabs(v) >= 9.95)
        std::snprintf(text, sizeof text, "%.0f", v);
    else if (std::fabs(v) >= 0.995)
        std::snprintf(text, sizeof text, "%.1f", v);
    else
        std::snprintf(text, sizeof text, "%.2f", v);
    return text;
}

namespace {

std::optional<double> col_penalty(const size_row& row)
{
    return row.failure.empty() ? row.cells[col_sums_index].penalty : std::nullopt;
}

// "1.0 to 1.6 times", or "4.3 times" where both ends round alike.
std::string range_text(interval r)
{
    const std::string lo = headline_figure(r.low);
    const std::string hi = headline_figure(r.high);
    return (lo == hi ? lo : lo + " to " + hi) + " times";
}

std::string level_text(const std::string& level)
{
    return level == "memory" ? "beyond the caches" : "in " + level;
}

} // namespace

headline make_headline(const sweep_rows& r)
{
    headline h;
    const std::vector<size_row>& rows = r.rows;
    // The spikes first: each power-of-two width against its nearest measured neighbours on either
    // side that are not such widths, above them by more than the precision twice over and with
    // its interval above them too, so that a width whose own interval reaches down to them (which
    // a second run may find level with them) is not named in one run and left out in the next.
    std::vector<bool> spike(rows.size(), false);
    for (size_t i = 0; i < rows.size(); ++i) {
        const std::optional<double> p = col_penalty(rows[i]);
        if (!p || !power_of_two_width(rows[i].g.cols))
            continue;
        std::optional<double> below;
        std::optional<double> above;
        for (size_t j = i; j-- > 0 && !below;)
            if (!power_of_two_width(rows[j].g.cols))
                below = col_penalty(rows[j]);
        for (size_t j = i + 1; j < rows.size() && !above; ++j)
            if (!power_of_two_width(rows[j].g.cols))
                above = col_penalty(rows[j]);
        if (!below && !above)
            continue;
        const double near = std::max(below.value_or(0), above.value_or(0));
        const std::optional<interval>& within = rows[i].cells[col_sums_index].penalty_interval;
        if (*p > near * (1 + 2 * penalty_precision) && (!within || within->low > near)) {
            spike[i] = true;
            h.spikes.push_back({rows[i].g, rows[i].fits_in, *p});
        }
    }
    // Then each level's range over its sizes away from power-of-two widths, or over all but the
    // spikes where every width is one (a level of one size, say, its neighbours in other levels).
    for (size_t i = 0; i < rows.size(); ++i) {
        if (!col_penalty(rows[i]))
            continue;
        const std::string& level = rows[i].fits_in;
        if (h.levels.empty() || h.levels.back().level != level)
            h.levels.push_back({level, {INFINITY, -INFINITY}, 0, true});
    }
    for (level_range& l : h.levels) {
        bool away = false;
        for (const size_row& row : rows)
            away = away || (row.fits_in == l.level && col_penalty(row) && !power_of_two_width(row.g.cols));
        l.every_width_a_power_of_two = !away;
        for (size_t i = 0; i < rows.size(); ++i) {
            const std::optional<double> p = col_penalty(rows[i]);
            if (!p || rows[i].fits_in != l.level || spike[i] || (away && power_of_two_width(rows[i].g.cols)))
                continue;
            l.range = {std::min(l.range.low, *p), std::max(l.range.high, *p)};
            ++l.sizes;
        }
    }
    h.levels.erase(std::remove_if(h.levels.begin(), h.levels.end(), [](const level_range& l) { return l.sizes == 0; }),
                   h.levels.end());
    if (h.levels.empty() && h.spikes.empty())
        return h;
    h.sentence = "result: col_sums takes";
    for (size_t i = 0; i < h.levels.size(); ++i) {
        const level_range& l = h.levels[i];
        h.sentence += std::string(i == 0 ? " " : i + 1 == h.levels.size() ? " and " : ", ") + range_text(l.range) +
                      (i == 0 ? " row_sums' time " : " ") + level_text(l.level) +
                      (l.every_width_a_power_of_two ? " (every width there a power of two)" : "");
    }
    if (h.spikes.empty()) {
        h.sentence += "; no spike at a power-of-two width";
        return h;
    }
    h.sentence += std::string(h.levels.empty() ? "" : ";") + " spikes where rows lie a power of two apart and share cache sets:";
    for (size_t i = 0; i < h.spikes.size(); ++i)
        h.sentence += std::string(i == 0 ? " " : ", ") + headline_figure(h.spikes[i].penalty) + " times at " +
                      grid_text(h.spikes[i].g, "x") + " (" + h.spikes[i].level + ")";
    return h;
}
