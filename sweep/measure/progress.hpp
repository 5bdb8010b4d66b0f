// Progress of the sweep on standard error. On a terminal: one line, rewritten in place, with the
// count, the size and kernel being measured, the time so far and an estimate of the time left.
// Elsewhere: one line per size measured. With --quiet: nothing.
#ifndef GRIDTALLY_SWEEP_PROGRESS_HPP
#define GRIDTALLY_SWEEP_PROGRESS_HPP

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "base/sizes.hpp"
#include "kernel_table.hpp"
#include "measure/measure.hpp"

enum class progress_mode { quiet, lines, terminal };

// What each kernel's call costs per matrix element, in seconds, as last measured.
using element_rates = std::array<double, kernel_count>;

// The rates of a measured size: each kernel's median seconds per call over its elements. Nothing
// for a size with no complete round.
std::optional<element_rates> rates_of(const size_samples& s);

// The seconds that rounds rounds of a size of elements elements are expected to take: in every
// round each kernel runs one timed stretch of at least min_stretch seconds, longer once its calls
// take longer (its rate times the elements).
double expected_seconds(uint64_t elements, double rounds, double min_stretch, const element_rates& rates);

// The seconds left: what is left of the size under way (rounds_done of rounds done) and every
// size after it (grids[next + 1] on), each at the rates of the size measured last, times
// correction (how much longer than expected that size took, for the work around the stretches).
double seconds_left(const std::vector<grid>& grids, size_t next, int rounds_done, int rounds, double min_stretch,
                    const element_rates& rates, double correction);

// "45 s", "3 min 05 s", "2 h 07 min".
std::string format_duration(double seconds);

// The terminal's line: "[3/25] 256 x 256 col_sums round 4/15, 12 s elapsed, about 34 s left",
// with "estimating the time left" until a size has been measured, and the pass ("pass 2/8 ")
// before the round when the sizes are measured in more than one pass.
std::string progress_line(size_t index, size_t total, grid g, const char* kernel, int round, int rounds,
                          double elapsed, std::optional<double> left, int pass = 1, int passes = 1);

// The sweep's progress on standard error, as the runner's observer: made before measuring, ended
// (or destroyed) after it.
class progress final : public measure_observer {
public:
    progress(progress_mode mode, const std::vector<grid>& grids, int rounds, int passes, double min_stretch);
    progress(const progress&) = delete;
    progress& operator=(const progress&) = delete;
    ~progress() override;

    void stretch_starts(grid g, size_t walk, int round) override;
    void placement_done(size_t size, size_t sizes, int pass, int passes, bool again, const size_samples& s) override;
    // Closes the line on a terminal.
    void end();

private:
    using clock_type = std::chrono::steady_clock;
    double left_after(size_t size, int pass, int rounds_done) const;
    void draw(const std::string& line);

    progress_mode mode_;
    std::vector<grid> grids_;
    int rounds_;
    int passes_;
    double min_stretch_;
    clock_type::time_point start_;
    clock_type::time_point placement_start_;
    clock_type::time_point drawn_;
    size_t next_ = 0; // the size under way in the pass under way
    int pass_ = 0;
    std::optional<element_rates> rates_;
    double correction_ = 1;
    bool line_open_ = false;
};

#endif
