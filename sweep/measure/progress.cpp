#include "measure/progress.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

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
        for (const auto& round : s.seconds)
            per_call.push_back(round[k] / static_cast<double>(std::max<int64_t>(1, s.calls[k])));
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

std::string progress_line(size_t index, size_t total, grid g, const char* kernel, int round, int rounds,
                          double elapsed, std::optional<double> left, int pass, int passes)
{
    const std::string passing = passes > 1 ? "pass " + std::to_string(pass) + "/" + std::to_string(passes) + " " : "";
    return "[" + std::to_string(index) + "/" + std::to_string(total) + "] " + grid_text(g) + " " + kernel + " " +
           passing + "round " + std::to_string(round) + "/" + std::to_string(rounds) + ", " +
           format_duration(elapsed) + " elapsed, " +
           (left ? "about " + format_duration(*left) + " left" : std::string("estimating the time left"));
}

namespace {

double since(std::chrono::steady_clock::time_point t)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

int rounds_in_pass(int rounds, int passes, int pass)
{
    return rounds / passes + (pass < rounds % passes ? 1 : 0);
}

} // namespace

progress::progress(progress_mode mode, const std::vector<grid>& grids, int rounds, int passes, double min_stretch)
    : mode_(mode), grids_(grids), rounds_(rounds), passes_(std::max(1, std::min(passes, rounds))),
      min_stretch_(min_stretch), start_(clock_type::now()), placement_start_(start_), drawn_(start_)
{
}

progress::~progress()
{
    end();
}

// What is left of the pass under way after rounds_done rounds of size `size`, and every later
// pass, each at the rates of the size measured last, times the correction for the work around
// the stretches.
double progress::left_after(size_t size, int pass, int rounds_done) const
{
    if (!rates_)
        return 0;
    double left = seconds_left(grids_, size, rounds_done, rounds_in_pass(rounds_, passes_, pass), min_stretch_,
                               *rates_, correction_);
    for (int p = pass + 1; p < passes_; ++p)
        left += seconds_left(grids_, 0, 0, rounds_in_pass(rounds_, passes_, p), min_stretch_, *rates_, correction_);
    return left;
}

// The line rewritten in place, cut to the terminal's width: a line that wrapped could no longer
// be rewritten by a carriage return.
void progress::draw(const std::string& line)
{
    std::string shown = line;
    winsize w{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &w) == 0 && w.ws_col > 1 && shown.size() >= w.ws_col)
        shown.resize(w.ws_col - 1u);
    std::fprintf(stderr, "\r\033[K%s", shown.c_str());
    std::fflush(stderr);
    line_open_ = true;
    drawn_ = clock_type::now();
}

void progress::stretch_starts(grid g, size_t walk, int round)
{
    if (mode_ != progress_mode::terminal)
        return;
    // Redrawn a few times a second at most, so that the terminal costs the sweep nothing to speak of.
    if (line_open_ && since(drawn_) < 0.1)
        return;
    // Rounds before this pass's first belong to earlier passes.
    int before = 0;
    for (int p = 0; p < pass_; ++p)
        before += rounds_in_pass(rounds_, passes_, p);
    // Past the last pass, the sizes that ran slow are measured again, in no set order: the line
    // counts the size by its place in the sweep, and no time left is estimated for them.
    const bool judged_again = next_ >= grids_.size();
    const auto at = std::find_if(grids_.begin(), grids_.end(),
                                 [&](const grid& each) { return each.rows == g.rows && each.cols == g.cols; });
    const size_t index = at != grids_.end() ? static_cast<size_t>(at - grids_.begin()) : std::min(next_, grids_.size() - 1);
    std::optional<double> left;
    if (rates_ && !judged_again)
        left = left_after(next_, pass_, round - before);
    // The walks after the three kernels are --explain's variants of col_sums.
    const char* name = walk < kernel_count ? kernel_table[walk].name : variant_table[walk - kernel_count].name;
    std::string line = progress_line(index + 1, grids_.size(), g, name, round + 1, rounds_, since(start_), left,
                                     pass_ + 1, passes_);
    if (judged_again)
        line = line.substr(0, line.rfind(", ")) + ", measured again against a faster machine";
    draw(line);
}

void progress::placement_done(size_t size, size_t sizes, int pass, int passes, bool again, const size_samples& s)
{
    if (const auto r = rates_of(s)) {
        rates_ = r;
        const auto rounds = static_cast<double>(s.placements.empty() ? 0 : s.placements.back().rounds);
        const double expected = expected_seconds(s.g.bytes() / 4, rounds, min_stretch_, *r);
        const int attempts = s.placements.empty() ? 1 : s.placements.back().attempts;
        const double took = since(placement_start_) / std::max(1, attempts);
        if (expected > 0 && !again)
            correction_ = std::max(1.0, took / expected);
    }
    placement_start_ = clock_type::now();
    next_ = size + 1;
    pass_ = pass;
    if (next_ == sizes && pass + 1 < passes) {
        next_ = 0;
        pass_ = pass + 1;
    }
    const bool last_pass = pass + 1 == passes;
    if (mode_ == progress_mode::lines) {
        if (last_pass || again)
            std::fprintf(stderr, "[%zu/%zu] %s (%s)%s%s\n", size + 1, sizes, grid_text(s.g).c_str(),
                         format_bytes(s.g.bytes()).c_str(), again ? ", measured again against a faster machine" : "",
                         s.attempts > 1 ? (", measured " + std::to_string(s.attempts) + " times").c_str() : "");
        else if (size + 1 == sizes)
            std::fprintf(stderr, "pass %d/%d: every size measured on a placement of its own, %s elapsed\n", pass + 1,
                         passes, format_duration(since(start_)).c_str());
        std::fflush(stderr);
    } else if (mode_ == progress_mode::terminal && last_pass && (size + 1 == sizes || again)) {
        // The stretches of the next size redraw the line; the last size, and each measured again
        // after it, leaves the total behind.
        draw("[" + std::to_string(sizes) + "/" + std::to_string(sizes) + "] every size measured, " +
             format_duration(since(start_)) + " elapsed");
    }
}

void progress::end()
{
    if (line_open_) {
        std::fputc('\n', stderr);
        std::fflush(stderr);
        line_open_ = false;
    }
}
