// The machine the sweep measures on, surveyed before it measures: the process pinned, the caches,
// the clock, the streaming read limit, and what may disturb the figures.
#ifndef GRIDTALLY_SWEEP_MACHINE_SURVEY_HPP
#define GRIDTALLY_SWEEP_MACHINE_SURVEY_HPP

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/diagnostics.hpp"
#include "base/options.hpp"
#include "base/run_notes.hpp"
#include "base/sizes.hpp"
#include "machine/caches.hpp"
#include "machine/counters.hpp"
#include "machine/huge_pages.hpp"
#include "machine/latency.hpp"
#include "machine/tlb.hpp"

// Pins the process to o.cpu if given; the refusal, or nothing.
problem pin_cpu(const options& o);

// The one CPU the process's affinity mask allows, if it allows one only.
std::optional<int> only_allowed_cpu();

// The largest block of the machine survey that GRIDTALLY_SURVEY_MIB asks for, for tests: a whole
// number of MiB from 1 to 512, in bytes; else 0, for the survey's own.
uint64_t survey_top_asked();

// Busy and total time of each CPU, from /proc/stat.
struct cpu_times {
    std::vector<uint64_t> busy;
    std::vector<uint64_t> total;
};
cpu_times read_cpu_times(const std::string& path = "/proc/stat");

// The CPUs other than own that were busy more than half of the time between two readings,
// as "cpuN NN%".
std::vector<std::string> busy_cpus(const cpu_times& before, const cpu_times& after, int own);

// What the machine is, as the survey found it: the CPU, its caches and TLBs, the clock's grain,
// the streaming read limit, how the kernels were built. What the run noticed (its warnings) is
// kept apart, in run_notes.
struct machine {
    int cpu = 0;
    bool pinned = false;
    std::vector<cache_level> caches;
    double stream_bps = 0; // streaming read limit, bytes per second: the best of the measurements
    std::vector<double> stream_samples; // each measurement of it, in bytes per second: at the start, at the end
    uint64_t stream_block = 0;          // the bytes it reads
    std::string stream_width;           // the loads it reads with, the widest the CPU has: "AVX-512"
    unsigned stream_width_bytes = 0;    // the bytes of one of them: 64
    double stream_seconds = 0.3;        // CPU seconds of reading at least, per measurement
    // The same read with 8-byte scalar loads, no wider than the kernels' own, measured once at the
    // start: what one core reads without vector loads. 0 if not measured.
    double stream_scalar_bps = 0;
    double min_stretch = 20e-6; // seconds: the clock's grain sets the shortest stretch worth timing
    std::string kernel_flags; // the compile options of the kernels measured
    std::string cpu_model;    // as /proc/cpuinfo names it; "" if it does not
    std::string os_kernel;    // "Linux 6.1.0-18-amd64"
    std::string compiler;     // the compiler that built the kernels: "g++ 12.2.0"
    // With --explain: the huge-page setting, why it rules the pages variant out ("" if it does
    // not), and the data TLBs cpuid names.
    thp_mode thp = thp_mode::unknown;
    std::string huge_pages_off;
    dtlb_entries dtlb;
    // The latency ladder, measured at the start: ns per dependent load per working set, and the
    // cache edges it shows beside /sys's sizes.
    latency_ladder ladder;
    double stream_ns() const { return stream_bps > 0 ? 4e9 / stream_bps : 0; }
};

// The CPU's model name from a /proc/cpuinfo-style file, or "".
std::string read_cpu_model(const std::string& path = "/proc/cpuinfo");

// Surveys the machine, giving each warning in notes as it is found.
machine survey_machine(const options& o, run_notes& notes);

// Measures the streaming read limit once more (after the sweep, so that it is known at both ends
// of it), with the loads of m.stream_width_bytes, and sets stream_bps to the best of every
// measurement (stream_limit_of).
void measure_stream_again(machine& m, int repeats);

// The streaming read limit the measurements give: the best of them, 0 if there are none. Each
// measurement is already the best of its passes, the pass that had the memory most to itself; a
// median of such bests would be set below the most the core read whenever the other tenants' load
// changed between the start and the end of the sweep, and below a peer tool's best of its passes.
double stream_limit_of(const std::vector<double>& samples);

// With --counters, opens the events; those the kernel refuses are kept in notes, with one warning.
counter_set open_sweep_counters(const options& o, run_notes& notes);

#endif
