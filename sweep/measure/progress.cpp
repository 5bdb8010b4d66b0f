#include "measure/progress.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "base/statistics.hpp"
#include "measure/variants.hpp"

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
                          double elapsed, std::optional<double> left)
{
    char text[256];
    std::snprintf(text, sizeof text, "[%zu/%zu] %lld x %lld %s round %d/%d, %s elapsed, %s", index, total,
                  static_cast<long long>(g.rows), static_cast<long long>(g.cols), kernel, round, rounds,
                  format_duration(elapsed).c_str(),
                  left ? ("about " + format_duration(*left) + " left").c_str() : "estimating the time left");
    return text;
}

namespace {

using clock_type = std::chrono::steady_clock;

// One sweep's reporter; measure_sweep takes plain function pointers, so its state lives here.
struct reporter {
    progress_mode mode = progress_mode::quiet;
    std::vector<grid> grids;
    int rounds = 0;
    double min_stretch = 0;
    clock_type::time_point start;
    clock_type::time_point size_start;
    clock_type::time_point drawn;
    size_t done = 0;
    std::optional<element_rates> rates;
    double correction = 1;
    bool line_open = false;
};

reporter now_reporting;

double since(clock_type::time_point t)
{
    return std::chrono::duration<double>(clock_type::now() - t).count();
}

// The line rewritten in place, cut to the terminal's width: a line that wrapped could no longer
// be rewritten by a carriage return.
void draw(const std::string& line)
{
    std::string shown = line;
    winsize w{};
    if (ioctl(STDERR_FILENO, TIOCGWINSZ, &w) == 0 && w.ws_col > 1 && shown.size() >= w.ws_col)
        shown.resize(w.ws_col - 1u);
    std::fprintf(stderr, "\r\033[K%s", shown.c_str());
    std::fflush(stderr);
    now_reporting.line_open = true;
    now_reporting.drawn = clock_type::now();
}

} // namespace

void progress_begin(progress_mode mode, const std::vector<grid>& grids, int rounds, double min_stretch)
{
    now_reporting = reporter{};
    now_reporting.mode = mode;
    now_reporting.grids = grids;
    now_reporting.rounds = rounds;
    now_reporting.min_stretch = min_stretch;
    now_reporting.start = now_reporting.size_start = clock_type::now();
}

void progress_stretch(grid g, size_t kernel, int round)
{
    reporter& p = now_reporting;
    if (p.mode != progress_mode::terminal)
        return;
    // Redrawn a few times a second at most, so that the terminal costs the sweep nothing to speak of.
    if (p.line_open && since(p.drawn) < 0.1)
        return;
    std::optional<double> left;
    if (p.rates)
        left = seconds_left(p.grids, p.done, round, p.rounds, p.min_stretch, *p.rates, p.correction);
    // The walks after the three kernels are --explain's variants of col_sums.
    const char* name = kernel < kernel_count ? kernel_table[kernel].name : variant_table[kernel - kernel_count].name;
    draw(progress_line(p.done + 1, p.grids.size(), g, name, round + 1, p.rounds, since(p.start),
                       left));
}

void progress_size_done(size_t done, size_t total, const size_samples& s)
{
    reporter& p = now_reporting;
    p.done = done;
    if (const auto r = rates_of(s)) {
        p.rates = r;
        const double expected = expected_seconds(s.g.bytes() / 4, static_cast<double>(s.seconds.size()),
                                                 p.min_stretch, *r);
        const double took = since(p.size_start) / std::max(1, s.attempts);
        if (expected > 0)
            p.correction = std::max(1.0, took / expected);
    }
    p.size_start = clock_type::now();
    if (p.mode == progress_mode::lines) {
        std::fprintf(stderr, "[%zu/%zu] %ld x %ld (%s)%s\n", done, total, s.g.rows, s.g.cols,
                     format_bytes(s.g.bytes()).c_str(),
                     s.attempts > 1 ? (", measured " + std::to_string(s.attempts) + " times").c_str() : "");
        std::fflush(stderr);
    } else if (p.mode == progress_mode::terminal && done == total) {
        // The stretches of the next size redraw the line; the last size leaves its total behind.
        draw("[" + std::to_string(done) + "/" + std::to_string(total) + "] every size measured, " +
             format_duration(since(p.start)) + " elapsed");
    }
}

void progress_end()
{
    if (now_reporting.line_open) {
        std::fputc('\n', stderr);
        std::fflush(stderr);
        now_reporting.line_open = false;
    }
}
