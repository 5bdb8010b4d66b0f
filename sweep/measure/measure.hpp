// The measurement: at each size, paired rounds in which the three kernels run back to back on one
// matrix, in an order that rotates from round to round, beside a fixed reference loop that shows
// how fast the machine itself ran. Only here is the clock read around kernel calls.
#ifndef GRIDTALLY_SWEEP_MEASURE_HPP
#define GRIDTALLY_SWEEP_MEASURE_HPP

#include <array>
#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

#include "base/sizes.hpp"
#include "kernel_table.hpp"
#include "machine/counters.hpp"
#include "measure/variants.hpp"

// What the rounds at one size gave, before any figure is formed from it.
struct size_samples {
    grid g{0, 0};
    std::array<int64_t, kernel_count> calls{}; // kernel calls in each timed stretch
    std::vector<std::array<double, kernel_count>> seconds; // per complete round, each kernel's stretch
    std::vector<double> reference_seconds; // per complete round
    int attempts = 0;    // measurements of this size; more than 1 after a slow machine
    std::string failure; // a wrong sum or a matrix that could not be had; empty if none
    bool validated = false;

    // With --explain: col_sums on the variant matrices, timed in the same rounds; nothing for a
    // variant not measured at this size, with the reason in variant_missing.
    bool explained = false;
    std::array<int64_t, variant_count> variant_calls{};
    std::vector<std::array<std::optional<double>, variant_count>> variant_seconds; // per complete round
    std::array<std::string, variant_count> variant_missing;
    std::optional<double> huge_share; // of the huge-page block backed by 2 MiB pages
    bool counted = false; // asked to count, whatever the kernel granted
    // With --counters: per complete round, per walk (the kernels, then the variants), each event's
    // count over that walk's timed stretch; nothing where it was not counted.
    std::vector<std::vector<std::vector<std::optional<double>>>> counts;
};

// The walks of a round, counted in this order: the kernels, then the variants.
inline constexpr size_t walk_count = kernel_count + variant_count;

struct measure_settings {
    int rounds = 15;
    double min_stretch = 0.005; // seconds: a shorter kernel runs several calls per stretch
    int retry = 2;
    double slow_factor = 1.10; // a reference this much slower than the fastest marks a slow machine
    // Called before each timed stretch of the rounds (for progress), outside the clock; may be null.
    // kernel is the walk's index: the kernel table's, then --explain's variants after it.
    void (*stretch_starts)(grid g, size_t kernel, int round) = nullptr;
    bool explain = false;
    std::string huge_pages_off;          // why this machine cannot give huge pages; "" if it can
    uint64_t last_level_bytes = 0;       // the last cache level: up to it, column walks start warm
    const counter_set* counters = nullptr; // given with --counters; counts when any event is open
};

// How a timed stretch reaches the clock and the fill, so that tests can see what lies inside it.
struct stretch_ops {
    double (*now)();
    void (*fill)(vector_t);
};

// Counting switched on and off around a stretch: ctx is handed to both.
struct stretch_counting {
    void (*start)(const void* ctx);
    void (*stop)(const void* ctx);
    const void* ctx;
};

// Refills vec, then times calls calls of kernel on mat: only the calls lie between the two
// readings. Counting, if given, starts after the refill and stops after the second reading, so
// that its system calls stay out of the time and the refill's stores out of the counts.
double timed_stretch(const stretch_ops& ops, kernel_fn kernel, matrix_t mat, vector_t vec, int64_t calls,
                     const stretch_counting* counting = nullptr);

// The seconds of the reference loop: fixed ALU work with no memory traffic.
double reference_seconds(double (*now)());

// Set by SIGINT: the sweep stops after the stretch under way.
extern volatile std::sig_atomic_t interrupted;

// Measures every size in order, retrying a size measured while the reference ran slow; stops
// early, with what it has, once interrupted is set. progress is called after each size.
std::vector<size_samples> measure_sweep(const std::vector<grid>& grids, const measure_settings& s,
                                        void (*progress)(size_t done, size_t total, const size_samples&));

// The first sum of vec that differs from the closed form of the sequential fill, or "".
std::string check_sums(const kernel_info& k, grid g, const vector_t& vec);

#endif
