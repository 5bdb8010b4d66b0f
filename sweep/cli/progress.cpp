#include "cli/progress.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <tuple>
#include <utility>

#include "base/statistics.hpp"
#include "measure/variants.hpp"
#include "base/sizes.hpp"

std::optional<element_rates> rates_of(const size_samples& s)
{
    if (s.seconds.empty())
        return std::nullopt;
    const double elements = static_cast<double>(s.g.rows) * static_cast<double>(s.g.cols);
    element_rates r{};
    for (size_t k = 0; k < kernel_count; ++k) {
        std::vector<double> per_call;
        for (size_t i = 0; i < s.seconds.size(); ++i)
            per_call.push_back(s.seconds[i][k] / static_cast<double>(std::max<int64_t>(1, s.calls_in(i, k))));
        r[k] = median(per_call).value_or(0) / elements;
    }
    return r;
}

double expected_seconds(uint64_t elements, double rounds, double min_stretch, const element_rates& rates)
{
    double round = 0;
    for (const double rate : rates)
        round += std::max(min_stretch, rate * static_cast<double>(elements));
    return rounds * round;
}

double seconds_left(const std::vector<grid>& grids, size_t next, int rounds_done, int rounds, double min_stretch,
                    const element_rates& rates, double correction)
{
    double left = 0;
    for (size_t j = next; j < grids.size(); ++j) {
        const int to_do = j == next ? std::max(0, rounds - rounds_done) : rounds;
        left += expected_seconds(grids[j].bytes() / 4, to_do, min_stretch, rates);
    }
    return left * correction;
}

std::string format_duration(double seconds)
{
    const long s = std::lround(std::max(0.0, seconds));
    char text[48];
    if (s < 60)
        std::snprintf(text, sizeof text, "%ld s", s);
    else if (s < 3600)
        std::snprintf(text, sizeof text, "%ld min %02ld s", s / 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%ld h %02ld min", s / 3600, s / 60 % 60);
    return text;
}

namespace {

// The line's parts in their order, each with the rank it is cut at when the line is too wide
// (the lowest first).
std::vector<std::pair<std::string, int>> line_parts(size_t index, size_t total, grid g, const char* kernel, int round,
                                                    int rounds, double elapsed, std::optional<double> left, int pass,
                                                    int passes, int attempt, int attempts, bool again)
{
    std::vector<std::pair<std::string, int>> parts;
    parts.emplace_back("[" + std::to_string(index) + "/" + std::to_string(total) + "]", 7);
    parts.emplace_back(" " + grid_text(g), 5);
    parts.emplace_back(std::string(" ") + kernel, 3);
    // Beyond the fixed passes, and while a placement is measured again after them, the number is
    // the size's own placement's: the sizes have as many as their precision asked for.
    if (pass > passes || (again && passes > 1))
        parts.emplace_back(" placement " + std::to_string(pass), 1);
    else if (passes > 1)
        parts.emplace_back(" pass " + std::to_string(pass) + "/" + std::to_string(passes), 1);
    if (attempt > 1)
        parts.emplace_back(" again " + std::to_string(attempt) + "/" + std::to_string(attempts), 4);
    parts.emplace_back(" round " + std::to_string(round) + "/" + std::to_string(rounds), 2);
    parts.emplace_back(", " + format_duration(elapsed) + " elapsed", 0);
    // After every pass, a size that ran slow is measured again: that, not a time left, ends the line.
    if (again)
        parts.emplace_back(", measured again against a faster machine", 8);
    else
        parts.emplace_back(left ? ", about " + format_duration(*left) + " left" : std::string(", estimating the time left"),
                           8);
    return parts;
}

std::string fitted(std::vector<std::pair<std::string, int>> parts, size_t width)
{
    const auto joined = [&] {
        std::string line;
        for (const auto& p : parts)
            line += p.second >= 0 ? p.first : "";
        return line;
    };
    std::string line = joined();
    for (int rank = 0; width != 0 && line.size() > width && rank < 8; ++rank) {
        for (auto& p : parts)
            if (p.second == rank)
                p.second = -1;
        line = joined();
    }
    if (width != 0 && line.size() > width) // the count goes before the time left does
        line = line.substr(line.size() - width);
    return line.substr(std::min(line.find_first_not_of(", "), line.size()));
}

} // namespace

std::string progress_line(size_t index, size_t total, grid g, const char* kernel, int round, int rounds,
                          double elapsed, std::optional<double> left, int pass, int passes, int attempt, int attempts)
{
    return fitted(line_parts(index, total, g, kernel, round, rounds, elapsed, left, pass, passes, attempt, attempts, false),
                  0);
}

std::string fitted_progress_line(size_t width, size_t index, size_t total, grid g, const char* kernel, int round,
                                 int rounds, double elapsed, std::optional<double> left, int pass, int passes,
                                 int attempt, int attempts, bool again)
{
    return fitted(line_parts(index, total, g, kernel, round, rounds, elapsed, left, pass, passes, attempt, attempts, again),
                  width);
}

namespace {

double steady_seconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

progress::progress(progress_mode mode, const std::vector<grid>& grids, const setup& how)
    : mode_(mode), grids_(grids), how_(how), rates_(grids.size()), seen_(grids.size()), done_sizes_(grids.size()),
      order_(how.schedule.order(grids.size())), position_(grids.size())
{
    for (size_t at = 0; at < order_.size(); ++at)
        position_[order_[at]] = at;
    start_ = now();
    drawn_ = start_;
    placement_start_ = start_;
}

progress::~progress()
{
    end();
}

double progress::now() const
{
    return how_.now != nullptr ? how_.now() : steady_seconds();
}

void progress::write(const std::string& text) const
{
    for (size_t at = 0; at < text.size();) {
        const ssize_t n = ::write(how_.fd, text.data() + at, text.size() - at);
        if (n <= 0)
            return; // progress is no output: a lost line is not worth a failure
        at += static_cast<size_t>(n);
    }
}

std::optional<element_rates> progress::rates_for(size_t i) const
{
    // A width of a power of two from 256 columns on puts a column's elements in the same few
    // cache sets, and its column walk costs far more than at the widths beside it.
    const auto spiking = [&](size_t j) {
        return grids_[j].cols >= 256 && std::has_single_bit(static_cast<uint64_t>(grids_[j].cols));
    };
    // The size's own rates once measured; before that, between the nearest sizes measured below
    // and above it (no spike among them while others are measured), each kernel's rate per
    // element in proportion to the logarithm of the elements; beside one of them only, its rates.
    std::optional<element_rates> r = rates_[i];
    if (!r) {
        std::optional<size_t> below, above, spike_below, spike_above;
        const auto nearest = [&](size_t j, std::optional<size_t>* other, std::optional<size_t>* spike) {
            if (!rates_[j])
                return;
            if (!spiking(j))
                *other = j;
            else if (!*spike)
                *spike = j;
        };
        for (size_t j = i; j-- > 0 && !below;)
            nearest(j, &below, &spike_below);
        for (size_t j = i + 1; j < grids_.size() && !above; ++j)
            nearest(j, &above, &spike_above);
        if (!below && !above) {
            below = spike_below;
            above = spike_above;
        }
        if (below && above) {
            const double low = std::log(elements(*below)), high = std::log(elements(*above));
            const double w = high > low ? (std::log(elements(i)) - low) / (high - low) : 0;
            element_rates between{};
            for (size_t k = 0; k < kernel_count; ++k) {
                const double a = (*rates_[*below])[k], b = (*rates_[*above])[k];
                between[k] = a > 0 && b > 0 ? std::exp((1 - w) * std::log(a) + w * std::log(b)) : (1 - w) * a + w * b;
            }
            r = between;
        } else if (below || above) {
            r = rates_[below ? *below : *above];
        } else {
            r = last_rates_;
        }
    }
    if (!r)
        return r;
    // Beyond the last level, before the size is measured: a column walk reads a new cache line
    // for every element, where the row walk reads 4 bytes of one. The sizes measured beside it
    // may run from a cache and say far less.
    if (!rates_[i] && how_.last_level_bytes > 0 && grids_[i].bytes() > how_.last_level_bytes) {
        element_rates beyond = *r;
        beyond[col_sums_index] = std::max(beyond[col_sums_index], beyond[row_sums_index] * how_.line_bytes / 4);
        r = beyond;
    }
    // A spike not yet measured: its column walk costs as many times its row walk as at the
    // widest such width measured below it (the spikes grow with the width), else the narrowest
    // above it, where the sizes measured beside it, no powers of two, say far less.
    if (!rates_[i] && spiking(i)) {
        std::optional<size_t> spike;
        for (size_t j = i; j-- > 0 && !spike;)
            if (rates_[j] && spiking(j) && (*rates_[j])[row_sums_index] > 0)
                spike = j;
        for (size_t j = i + 1; j < grids_.size() && !spike; ++j)
            if (rates_[j] && spiking(j) && (*rates_[j])[row_sums_index] > 0)
                spike = j;
        if (spike) {
            element_rates at_spike = *r;
            at_spike[col_sums_index] =
                std::max(at_spike[col_sums_index], at_spike[row_sums_index] * (*rates_[*spike])[col_sums_index] /
                                                       (*rates_[*spike])[row_sums_index]);
            r = at_spike;
        }
    }
    return r;
}

double progress::modelled(size_t i, double rounds) const
{
    const std::optional<element_rates> r = rates_for(i);
    if (!r)
        return 0;
    // A stretch at the floor runs as many calls as reach the runner's headroom over it.
    const double floor = stretch_headroom * how_.min_stretch;
    double round = 0;
    for (size_t w = 0; w < how_.walks; ++w) // the variants walk the columns as col_sums does
        round += std::max(floor, (*r)[w < kernel_count ? w : col_sums_index] * elements(i));
    return rounds * round;
}

double progress::calls_outside(size_t i, bool first) const
{
    const std::optional<element_rates> r = rates_for(i);
    if (!r)
        return 0;
    // As the runner finds the calls: one call of at least twice its goal is taken as it is; one
    // of at least the goal is timed twice more; else the calls grow to reach past the goal and
    // are timed three times at that count, about four stretches' worth. A later placement runs
    // one call of each walk shorter than four stretches, to warm it.
    const double goal = stretch_headroom * how_.min_stretch;
    const double long_call = 4 * how_.min_stretch;
    const double col = (*r)[col_sums_index] * elements(i);
    double calls = 0;
    for (size_t w = 0; w < how_.walks; ++w) {
        const double once = (*r)[w < kernel_count ? w : col_sums_index] * elements(i);
        if (!first)
            calls += once < long_call ? once : 0;
        else if (w >= kernel_count && col >= long_call)
            continue; // a variant of a long col_sums runs one call per stretch, untimed
        else
            calls += once >= 2 * goal ? once : once >= goal ? 3 * once : 4 * goal;
    }
    return calls;
}

void progress::add(work* w, size_t i, double rounds, bool first, double count) const
{
    w->model += modelled(i, rounds) * count;
    w->placements += count;
    w->elements += elements(i) * count;
    w->sized += first ? count : 0;
    w->sized_elements += first ? elements(i) * count : 0;
    w->calls += calls_outside(i, first) * count;
    w->warming += calls_outside(i, false) * count;
}

double progress::recency(double at) const
{
    const double elapsed = now() - start_;
    return std::exp(-std::max(0.0, elapsed - at) / std::max(elapsed / 4, 1e-9));
}

double progress::cost(const time_model& t, const work& w, bool retries) const
{
    if (retries)
        return t.per_second * (w.model + w.warming) + t.retry_per_placement * w.placements +
               t.retry_per_element * w.elements + t.rest * w.placements;
    return t.per_second * (w.model + w.calls) + t.first_per_placement * w.sized +
           t.first_per_element * w.sized_elements + t.per_placement * (w.placements - w.sized) +
           t.per_element * (w.elements - w.sized_elements) + t.rest * (w.placements - w.sized) +
           t.first_rest * w.sized;
}

double progress::elements(size_t i) const
{
    return static_cast<double>(grids_[i].rows) * static_cast<double>(grids_[i].cols);
}

size_t progress::position(size_t size, int pass) const
{
    return pass < how_.schedule.fixed_passes() && size < position_.size() ? position_[size] : size;
}

size_t progress::nth(size_t at, int pass) const
{
    return pass < how_.schedule.fixed_passes() && at < order_.size() ? order_[at] : at;
}

double progress::wall() const
{
    return how_.wall != nullptr ? how_.wall() : now() - start_;
}

progress::work progress::further_work() const
{
    const sweep_schedule& plan = how_.schedule;
    work w;
    if (plan.max_placements() <= plan.fixed_passes())
        return w;
    for (size_t j = 0; j < grids_.size(); ++j) {
        if (done_sizes_[j])
            continue;
        int taken = std::max(plan.fixed_passes(), static_cast<int>(seen_[j].size()));
        if (j == size_ && placement_open_ && pass_ >= plan.fixed_passes() && !rejudging_)
            taken = std::max(taken, pass_ + 1); // the placement under way is counted as measured
        const int more = std::max(0, plan.max_placements() - taken);
        add(&w, j, plan.rounds_in_pass(plan.fixed_passes()), false, more);
    }
    return w;
}

double progress::budget_room(double fixed_end) const
{
    double budget = budget_ > 0 ? budget_ : how_.budget;
    if (budget <= 0 && how_.budget_factor > 0)
        budget = std::max(how_.budget_floor, how_.budget_factor * fixed_end);
    return budget > 0 ? std::max(0.0, budget - fixed_end) : INFINITY;
}

progress::work progress::rejudged(size_t size, int pass) const
{
    work again;
    for (size_t i = size; i < seen_.size(); ++i)
        for (const seen_placement& p : seen_[i])
            if ((i > size || p.pass > pass) && p.attempts <= how_.retry && fastest_ > 0 &&
                ran_slow(p.reference, fastest_))
                add(&again, i, p.rounds, false);
    return again;
}

namespace {

// A least-squares line of y over x, with its spread: a time per placement and per element.
struct line_fit {
    double n = 0, x = 0, y = 0, xx = 0, xy = 0, yy = 0;
    void add(double at, double value)
    {
        ++n;
        x += at;
        y += value;
        xx += at * at;
        xy += at * value;
        yy += value * value;
    }
    // The time per placement and per element; through the origin where the line would start
    // below it, and a time per placement alone where the elements do not show one beyond the
    // scatter about the line (a slope under three times its standard error, or fewer than six
    // placements to judge that by): the first tenth of a quick sweep may hold sizes of a few
    // thousand elements only, whose fill is far less than a placement's scatter, and a slope
    // from them would be the scatter's, multiplied by the millions of elements to come.
    std::pair<double, double> solve() const
    {
        if (n <= 0)
            return {0, 0};
        const double sxx = xx - x * x / n, sxy = xy - x * y / n, syy = yy - y * y / n;
        double slope = sxx > 1e-9 * xx && sxy > 0 ? sxy / sxx : 0;
        if (slope > 0) {
            const double scatter = n >= 6 ? std::max(0.0, syy - slope * sxy) / (n - 2) : INFINITY;
            if (slope * slope * sxx < 9 * scatter)
                slope = 0;
        }
        double base = (y - slope * x) / n;
        if (base < 0) {
            base = 0;
            slope = xx > 0 ? std::max(0.0, xy / xx) : 0;
        }
        return {base, slope};
    }
};

} // namespace

progress::time_model progress::time_of_work(double done) const
{
    // Seconds per modelled second: the stretches' own, the time between each one's start and
    // end against the model of them at the rates known now, the latest counting most.
    time_model t;
    double timed = 0, model = 0;
    for (const done_placement& p : done_)
        if (p.in_stretches > 0) {
            const double w = recency(p.at);
            timed += w * p.in_stretches;
            model += w * modelled(p.size, p.rounds);
        }
    if (model <= 0 || timed <= 0) { // no stretch timed yet: the plain ratio of the work done
        const double elapsed = now() - start_;
        t.per_second = done > 0 ? std::clamp(elapsed / done, 0.5, 20.0) : 1;
        return t;
    }
    t.per_second = std::clamp(timed / model, 0.5, 20.0);
    // The set-up, the mapping and the fill, by least squares on the placements' elements: the
    // first touch of every page costs the same per element from the smallest size to the
    // largest, so that the small sizes of the first tenth already show it. An attempt after a
    // slow machine maps its matrix on the frames its size just freed and moves its pages off
    // them: a line of its own once a few show it. The rest beyond the calls outside the
    // stretches (the references, the line) is a time per placement, a size's first apart.
    line_fit first, later, retry;
    double rest = 0, rests = 0, first_rest = 0, first_rests = 0;
    for (const done_placement& p : done_) {
        if (p.in_stretches <= 0)
            continue;
        (p.retry ? retry : p.sized ? first : later).add(elements(p.size), p.setup);
        const double beyond =
            p.real - p.in_stretches - p.setup - t.per_second * calls_outside(p.size, p.sized);
        (p.sized ? first_rest : rest) += std::max(0.0, beyond);
        ++(p.sized ? first_rests : rests);
    }
    // A size's first placement takes frames none of its placements had; an attempt after a slow
    // machine lands on those its size just freed, nearly all, and moves its pages off them; a
    // later placement lands on some of its size's earlier frames, more with every pass (in
    // sweeps beside a full-load neighbour 9-32 ns per element, where a retry's took 11-29 in
    // the first tenth): until a few show theirs, a retry's.
    const line_fit& firsts = first.n > 0 ? first : later.n > 0 ? later : retry;
    std::tie(t.first_per_placement, t.first_per_element) = firsts.solve();
    std::tie(t.retry_per_placement, t.retry_per_element) =
        retry.n >= 3 ? retry.solve() : later.n >= 3 ? later.solve() : firsts.solve();
    if (later.n >= 3)
        std::tie(t.per_placement, t.per_element) = later.solve();
    else {
        t.per_placement = t.retry_per_placement;
        t.per_element = t.retry_per_element;
    }
    t.rest = rests > 0 ? rest / rests : first_rests > 0 ? first_rest / first_rests : 0;
    t.first_rest = first_rests > 0 ? first_rest / first_rests : t.rest;
    return t;
}

std::optional<double> progress::seconds_left_now() const
{
    if (!last_rates_)
        return std::nullopt;
    double done = 0;
    for (const done_placement& p : done_)
        done += modelled(p.size, p.rounds);
    // The round under way counts the walks before the one starting as done.
    const double in_round = static_cast<double>(std::max<size_t>(walks_started_, 1) - 1) / static_cast<double>(how_.walks);
    const double rounds_done = std::min<double>(rounds_done_ + in_round, placement_rounds_);
    done += modelled(size_, rounds_done);
    double left = modelled(size_, std::max(0.0, placement_rounds_ - rounds_done));
    // Attempts after a slow machine add to the placements still to come as many as they added
    // per first attempt so far, the latest counting most: each is a placement of its own.
    double firsts = 0, retries = 0;
    for (const done_placement& p : done_) {
        const double w = recency(p.at);
        firsts += w * p.firsts;
        retries += w * p.retries;
    }
    const double retry_share = firsts > 0 ? retries / firsts : 0;
    // What the work really takes beside what the model says of it: how far the stretches' time
    // on the clock lies from their model (a busy machine, rates moved since measured), and the
    // time around the stretches (the mapping, the fill, the references), which a small size's
    // placements show far more than a large one's: a time per placement and per element.
    const time_model t = time_of_work(done);
    // First attempts, and the retries they are expected to bring; measuring again is retries.
    const auto cost = [&](const work& w) { return this->cost(t, w, false) + retry_share * this->cost(t, w, true); };
    const auto again = [&](const work& w) { return this->cost(t, w, true) * (1 + retry_share); };
    left *= t.per_second;
    if (placement_open_ && !round_started_) { // the placement under way is still being set up
        work rest;
        add(&rest, size_, 0, sizing_);
        const bool retry = attempt_ > 1 || rejudging_;
        if (setup_ >= 0) { // set up: its calls and the rest to come
            rest.placements = rest.sized = rest.elements = rest.sized_elements = 0;
            left += (retry ? t.rest : sizing_ ? t.first_rest : t.rest);
        }
        left += this->cost(t, rest, retry);
    }
    if (rejudging_)
        return left + again(rejudged(size_, pass_));
    const sweep_schedule& plan = how_.schedule;
    work to_come;
    const bool further = pass_ >= plan.fixed_passes();
    if (!further) {
        // A size not yet measured has its first placement to come, which finds its calls.
        for (size_t at = position(size_, pass_) + 1; at < order_.size(); ++at) {
            const size_t j = nth(at, pass_);
            add(&to_come, j, plan.rounds_in_pass(pass_), !rates_[j] && seen_[j].empty());
        }
        for (int p = pass_ + 1; p < plan.fixed_passes(); ++p)
            for (size_t j = 0; j < grids_.size(); ++j)
                add(&to_come, j, plan.rounds_in_pass(p), false);
    }
    // The fixed passes, in seconds of the clock: the rest of the placement under way and of
    // the passes every size gets.
    const double fixed = left + cost(to_come);
    // The further passes: every placement the precision rule may still ask for, as far as the
    // budget lets them start after the fixed passes end (and once they run, after now). The
    // placement under way is in `fixed` already.
    const double beyond = std::min(cost(further_work()), budget_room(wall() + fixed));
    // After every pass the placements seen to run slow against the fastest machine so far are
    // measured again. Those still to come are measured against that machine already.
    return fixed + beyond + again(rejudged(0, -1));
}

// The line rewritten in place, cut to the terminal's width: a line that wrapped could no longer
// be rewritten by a carriage return.
void progress::draw(const std::string& line)
{
    write("\r\033[K" + line);
    line_open_ = true;
    drawn_ = now();
}

void progress::close_placement()
{
    if (!placement_open_)
        return;
    end_stretch();
    done_placement p{size_,   placement_rounds_,         now() - placement_start_, in_stretches_, std::max(0.0, setup_),
                     sizing_, attempt_ > 1 || rejudging_, now() - start_,          0,             0};
    // The share of retries is learned in the passes: after them every attempt is one again.
    if (!rejudging_)
        (attempt_ > 1 ? p.retries : p.firsts) = 1;
    done_.push_back(p);
    placement_open_ = false;
}

void progress::placement_starts(size_t size, int pass, int attempt, bool again, int rounds)
{
    close_placement(); // an attempt that ran slow, measured again now
    placement_open_ = true;
    size_ = std::min(size, grids_.empty() ? 0 : grids_.size() - 1);
    sizing_ = attempt == 1 && !again && size_ < rates_.size() && !rates_[size_] && seen_[size_].empty();
    in_stretches_ = 0;
    setup_ = -1;
    pass_ = pass;
    attempt_ = attempt;
    rejudging_ = again;
    // The budget as the runner sets it when the first further pass begins.
    if (!again && pass >= how_.schedule.fixed_passes() && budget_ <= 0)
        budget_ = how_.budget > 0 ? how_.budget : how_.budget_factor > 0 ? std::max(how_.budget_floor, how_.budget_factor * wall()) : 0;
    placement_rounds_ = rounds;
    rounds_done_ = 0;
    round_started_ = false;
    walks_started_ = 0;
    placement_start_ = now();
}

void progress::placement_set_up(grid)
{
    if (placement_open_ && setup_ < 0)
        setup_ = now() - placement_start_;
}

void progress::end_stretch()
{
    if (stretch_open_)
        in_stretches_ += now() - stretch_start_;
    stretch_open_ = false;
}

void progress::round_starts(grid, int)
{
    end_stretch(); // the round's reference is no part of a stretch
    // The round before this one is done once the next begins.
    if (round_started_ && rounds_done_ < placement_rounds_)
        ++rounds_done_;
    round_started_ = true;
    walks_started_ = 0;
}

void progress::stretch_starts(grid g, size_t walk, int round)
{
    ++walks_started_;
    // The stretch lasts until the next one starts, its round ends or its placement does.
    end_stretch();
    stretch_open_ = placement_open_;
    stretch_start_ = now();
    if (mode_ != progress_mode::terminal)
        return;
    // Redrawn a few times a second at most, so that the terminal costs the sweep nothing to speak of.
    if (line_open_ && now() - drawn_ < 0.1)
        return;
    winsize w{};
    const size_t width = ioctl(how_.fd, TIOCGWINSZ, &w) == 0 && w.ws_col > 1 ? w.ws_col - 1u : 0;
    // The walks after the three kernels are --explain's variants of col_sums.
    const char* name = walk < kernel_count ? kernel_table[walk].name : variant_table[walk - kernel_count].name;
    // The round counted over the size's placements, never past the schedule's total: a size
    // measured again after every pass runs rounds beyond it.
    const sweep_schedule& plan = how_.schedule;
    const size_t count = (rejudging_ ? size_ : position(size_, pass_)) + 1;
    draw(fitted_progress_line(width, count, grids_.size(), g, name, std::min(round + 1, plan.rounds()), plan.rounds(),
                              now() - start_, seconds_left_now(), pass_ + 1, plan.fixed_passes(),
                              attempt_, how_.retry + 1, rejudging_));
    stretch_start_ = drawn_; // the stretch itself starts once the line is drawn
}

void progress::placement_done(size_t size, size_t sizes, int pass, bool again, const size_samples& s)
{
    // The rounds this placement ran are done; each attempt before it was closed as it ended.
    if (placement_open_ && !again && !s.placements.empty()) // fewer where the stop came within it
        placement_rounds_ = static_cast<int>(s.placements.back().rounds);
    close_placement();
    if (size < seen_.size()) {
        done_sizes_[size] = !s.failure.empty() || how_.schedule.done(s);
        seen_[size].clear();
        for (const placement_record& p : s.placements) {
            seen_[size].push_back({p.pass, static_cast<int>(p.rounds), p.reference, p.attempts});
            if (p.reference && (fastest_ == 0 || *p.reference < fastest_))
                fastest_ = *p.reference;
        }
    }
    rounds_done_ = 0;
    round_started_ = false;
    walks_started_ = 0;
    placement_rounds_ = 0;
    if (const auto r = rates_of(s)) {
        if (size < rates_.size())
            rates_[size] = r;
        last_rates_ = r;
    }
    // The next placement is the next size's in this pass, or the first of the next pass.
    // Beyond the fixed passes a further pass may follow any pass: the precision decides.
    // The count is of the pass's order, the sizes visited so far in it; after every pass, of the
    // sizes smallest first, the order they are measured again in.
    const int passes = std::max(how_.schedule.fixed_passes(), pass + 1);
    const bool further = pass >= how_.schedule.fixed_passes();
    const size_t count = again ? size + 1 : position(size, pass) + 1;
    const bool more = count < sizes && count < order_.size();
    size_ = more                                                  ? (again ? count : nth(count, pass))
            : (pass + 1 < passes || further) && !order_.empty() ? nth(0, pass + 1)
                                                                  : size;
    pass_ = more ? pass : std::min(pass + 1, std::max(passes - 1, further ? pass + 1 : 0));
    attempt_ = 1;
    const bool last_pass = pass + 1 == how_.schedule.fixed_passes();
    if (!again && !s.failure.empty())
        ++pass_unmeasured_;
    const size_t unmeasured = pass_unmeasured_;
    if (!again && count == sizes)
        pass_unmeasured_ = 0;
    if (mode_ == progress_mode::lines) {
        std::string line;
        if (further && !again)
            line = "[" + std::to_string(count) + "/" + std::to_string(sizes) + "] " + grid_text(s.g) +
                   ", placement " + std::to_string(s.placements.size()) + " for the precision\n";
        else if (last_pass || again)
            line = "[" + std::to_string(count) + "/" + std::to_string(sizes) + "] " + grid_text(s.g) + " (" +
                   format_bytes(s.g.bytes()) + ")" + (again ? ", measured again against a faster machine" : "") +
                   (s.attempts > 1 ? ", measured " + std::to_string(s.attempts) + " times" : "") + "\n";
        else if (count == sizes)
            line = "pass " + std::to_string(pass + 1) + "/" + std::to_string(passes) + ": " +
                   (unmeasured == 0 ? std::string("every size")
                                    : std::to_string(sizes - unmeasured) + " of " + std::to_string(sizes) + " sizes") +
                   " measured on a placement of its own, " + format_duration(now() - start_) + " elapsed\n";
        write(line);
    } else if (mode_ == progress_mode::terminal && last_pass && (count == sizes || again)) {
        // The stretches of the next size redraw the line; the last size, and each measured again
        // after it, leaves the total behind.
        draw("[" + std::to_string(sizes) + "/" + std::to_string(sizes) + "] every size measured, " +
             format_duration(now() - start_) + " elapsed");
    }
}

void progress::end(bool whole)
{
    // A whole sweep leaves its total, whatever ran after the last fixed pass (further placements,
    // placements measured again): not a line of a placement that is over.
    if (whole && mode_ == progress_mode::terminal && line_open_)
        draw("[" + std::to_string(grids_.size()) + "/" + std::to_string(grids_.size()) + "] every size measured, " +
             format_duration(now() - start_) + " elapsed");
    if (line_open_) {
        write("\n");
        line_open_ = false;
    }
}
