#include "cli/early_figure.hpp"

#include <unistd.h>

#include <cstdio>

#include "base/sizes.hpp"
#include "base/text_wrap.hpp"
#include "results/headline.hpp"
#include "results/rows.hpp"

std::string early_figure_line(const std::vector<size_samples>& so_far, const std::vector<cache_level>& caches,
                              int pass, int passes, double seconds, uint64_t up_to, size_t of)
{
    const headline h = make_headline(make_rows(so_far, so_far.size(), caches, 0, false));
    if (h.sentence.empty())
        return "";
    const std::string which = up_to != 0 ? "the sizes up to " + format_bytes(up_to) + ", "
                              : of != 0  ? std::to_string(so_far.size()) + " of " + std::to_string(of) + " sizes, "
                                         : "";
    char at[128];
    std::snprintf(at, sizeof at, "so far (pass %d of %d, %s%.0f s): ", pass, passes, which.c_str(), seconds);
    return at + h.sentence;
}

early_figure::early_figure(measure_observer& progress, const std::vector<cache_level>& caches,
                           const std::vector<grid>& grids, int passes, bool terminal, bool quiet, int fd,
                           double (*seconds)(), const std::vector<size_t>& order)
    : progress_(progress), caches_(caches), grids_(grids), so_far_(grids.size()), passes_(passes), terminal_(terminal),
      quiet_(quiet), fd_(fd), seconds_(seconds), visited_(grids.size()), position_(grids.size())
{
    for (size_t i = 0; i < position_.size(); ++i)
        position_[i] = i;
    for (size_t at = 0; at < order.size() && at < position_.size(); ++at)
        if (order[at] < position_.size()) {
            position_[order[at]] = at;
            spread_ = spread_ || order[at] != at;
        }
}

void early_figure::say(const std::string& line) const
{
    if (line.empty())
        return;
    // On a terminal the progress line is cleared first, and the figure broken at spaces into
    // lines that fit the width, each after the first indented by two: none wraps mid-word.
    const std::string text =
        terminal_ ? "\r\033[K" + wrapped(line, terminal_columns(fd_), 2) : line + "\n";
    for (size_t at = 0; at < text.size();) {
        const ssize_t n = ::write(fd_, text.data() + at, text.size() - at);
        if (n <= 0)
            return; // a figure on standard error is no output: a lost line is not worth a failure
        at += static_cast<size_t>(n);
    }
}

void early_figure::placement_starts(size_t size, int pass, int attempt, bool again, int rounds)
{
    progress_.placement_starts(size, pass, attempt, again, rounds);
}

void early_figure::placement_set_up(grid g)
{
    progress_.placement_set_up(g);
}

void early_figure::round_starts(grid g, int round)
{
    progress_.round_starts(g, round);
}

void early_figure::stretch_starts(grid g, size_t walk, int round)
{
    progress_.stretch_starts(g, walk, round);
}

void early_figure::placement_done(size_t size, size_t sizes, int pass, bool again, const size_samples& s)
{
    progress_.placement_done(size, sizes, pass, again, s);
    if (size < so_far_.size()) {
        so_far_[size] = s;
        visited_[size] = true;
    }
    if (said_ || quiet_ || again || pass != 0 || passes_ < 2)
        return;
    const size_t count = (size < position_.size() ? position_[size] : size) + 1;
    // In the spread order, once a quarter of the sizes is measured: every fourth, from the
    // smallest to the largest, each level's sizes in their share, a quarter of the pass's time.
    const size_t quarter = (sizes + 3) / 4;
    if (spread_ && !said_within_ && quarter >= 2 && count == quarter && count < sizes) {
        said_within_ = true;
        std::vector<size_samples> measured;
        for (size_t i = 0; i < so_far_.size(); ++i)
            if (visited_[i])
                measured.push_back(so_far_[i]);
        say(early_figure_line(measured, caches_, 1, passes_, seconds_ ? seconds_() : 0, 0, sizes));
    }
    // In size order, once in the first pass when its sizes leave the last cache level: those
    // within the caches take a small share of the pass, the larger ones most of it.
    const uint64_t last = caches_.empty() ? 0 : caches_.back().bytes;
    if (!spread_ && !said_within_ && last > 0 && size + 1 < sizes && size + 1 < grids_.size() &&
        grids_[size].bytes() <= last && grids_[size + 1].bytes() > last) {
        said_within_ = true;
        say(early_figure_line(std::vector<size_samples>(so_far_.begin(), so_far_.begin() + static_cast<long>(size) + 1),
                              caches_, 1, passes_, seconds_ ? seconds_() : 0, last));
    }
    // Once, when the first pass ends; a sweep of one pass has its table next.
    if (count != sizes)
        return;
    said_ = true;
    say(early_figure_line(so_far_, caches_, 1, passes_, seconds_ ? seconds_() : 0));
}
