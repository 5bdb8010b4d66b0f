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

#include "kernel_table.hpp"
#include "sweep_plan.hpp"

// What the rounds at one size gave, before any figure is formed from it.
struct size_samples {
    grid g{0, 0};
    std::array<int64_t, kernel_count> calls{}; // kernel calls in each timed stretch
    std::vector<std::array<double, kernel_count>> seconds; // per complete round, each kernel's stretch
    std::vector<double> reference_seconds; // per complete round
    int attempts = 0;    // measurements of this size; more than 1 after a slow machine
    std::string failure; // a wrong sum or a matrix that could not be had; empty if none
    bool validated = false;
};

struct measure_settings {
    int rounds = 15;
    double min_stretch = 0.005; // seconds: a shorter kernel runs several calls per stretch
    int retry = 2;
    double slow_factor = 1.10; // a reference this much slower than the fastest marks a slow machine
    // Called before each timed stretch of the rounds (for progress), outside the clock; may be null.
    void (*stretch_starts)(grid g, size_t kernel, int round) = nullptr;
};

// How a timed stretch reaches the clock and the fill, so that tests can see what lies inside it.
struct stretch_ops {
    double (*now)();
    void (*fill)(vector_t);
};

// The process CPU clock in seconds.
double cpu_seconds();

// Refills vec, then times calls calls of kernel on mat: only the calls lie between the two readings.
double timed_stretch(const stretch_ops& ops, kernel_fn kernel, matrix_t mat, vector_t vec, int64_t calls);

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
