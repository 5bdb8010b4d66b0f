// gridtally-sweep: the traversal penalty of the three sum kernels across matrix sizes. Google
// Benchmark runs the repetitions and keeps the statistics; each timed stretch holds kernel calls
// only, read with the process CPU clock. Every result is checked against its closed form.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "matvec.hpp"
#include "plot.hpp"
#include "sequential_sums.hpp"
#include "stream_read.hpp"
#include "sweep_plan.hpp"

namespace {

using kernel_fn = int (*)(matrix_t, vector_t);

struct kernel_info {
    const char* name;
    kernel_fn fn;
    bool by_column;
};

const kernel_info kernels[] = {
    {"row_sums", row_sums, false},
    {"col_sums", col_sums, true},
    {"opt_col_sums", opt_col_sums, true},
};
constexpr int kernel_count = 3;

// What one size and one kernel gave: Google Benchmark's aggregates of our counters.
struct cell {
    grid g{0, 0};
    int kernel = 0;
    double median_ns = 0;
    double min_ns = 0;
    double max_ns = 0;
    double cv = 0; // coefficient of variation of ns per element, as a fraction
    int64_t batch = 1;
    bool done = false;
    std::string failure; // a validation or set-up failure
};

double cpu_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// How finely the process CPU clock can time a stretch: the smallest step between two readings,
// and what one reading costs.
struct clock_quality {
    double step = 0;
    double cost = 0;
};

clock_quality measure_clock()
{
    clock_quality q;
    q.step = 1;
    const int readings = 2000;
    const double start = cpu_seconds();
    double last = start;
    for (int i = 0; i < readings; ++i) {
        const double now = cpu_seconds();
        if (now > last && now - last < q.step)
            q.step = now - last;
        last = now;
    }
    q.cost = (last - start) / readings;
    return q;
}

// The one matrix of the current size, built and filled once for all three kernels.
struct matrix_holder {
    matrix_t mat{};
    bool live = false;

    const matrix_t* get(grid g)
    {
        if (live && mat.rows == g.rows && mat.cols == g.cols)
            return &mat;
        release();
        if (matrix_init(&mat, g.rows, g.cols) != 0)
            return nullptr;
        live = true;
        matrix_fill_sequential(mat);
        return &mat;
    }
    void release()
    {
        if (live)
            matrix_free_data(&mat);
        live = false;
    }
    ~matrix_holder() { release(); }
};

// The first sum that differs from the closed form of the sequential fill, or "".
std::string check_sums(const kernel_info& k, grid g, const vector_t& vec)
{
    for (int64_t i = 0; i < vec.len; ++i) {
        const int32_t want = k.by_column ? sequential_col_sum(g.rows, g.cols, i) : sequential_row_sum(g.cols, i);
        if (vec.data[i] != want)
            return std::string(k.name) + " on " + std::to_string(g.rows) + " x " + std::to_string(g.cols) +
                   ": element " + std::to_string(i) + " is " + std::to_string(vec.data[i]) + ", expected " +
                   std::to_string(want);
    }
    return "";
}

struct run_settings {
    double min_stretch = 20e-6; // seconds: a shorter stretch runs several kernel calls
};

void measure(benchmark::State& state, cell* c, matrix_holder* holder, const run_settings* settings)
{
    const kernel_info& k = kernels[c->kernel];
    const matrix_t* mat = holder->get(c->g);
    if (mat == nullptr) {
        c->failure = "cannot allocate a " + std::to_string(c->g.rows) + " x " + std::to_string(c->g.cols) + " matrix";
        state.SkipWithError(c->failure.c_str());
        return;
    }
    vector_t vec;
    if (vector_init(&vec, k.by_column ? mat->cols : mat->rows) != 0) {
        c->failure = "cannot allocate the result vector";
        state.SkipWithError(c->failure.c_str());
        return;
    }
    // One untimed call warms the caches and sizes the batch of calls per timed stretch.
    vector_fill_sequential(vec);
    const double t0 = cpu_seconds();
    k.fn(*mat, vec);
    const double once = cpu_seconds() - t0;
    c->batch = once >= settings->min_stretch ? 1
                                             : static_cast<int64_t>(std::ceil(settings->min_stretch / std::max(once, 1e-9)));
    const int64_t batch = c->batch;

    double timed = 0;
    for (auto _ : state) {
        vector_fill_sequential(vec);
        const double begin = cpu_seconds();
        for (int64_t b = 0; b < batch; ++b)
            k.fn(*mat, vec);
        const double end = cpu_seconds();
        benchmark::DoNotOptimize(vec.data);
        benchmark::ClobberMemory();
        state.SetIterationTime(end - begin);
        timed += end - begin;
    }
    const std::string wrong = check_sums(k, c->g, vec);
    vector_free_data(&vec);
    if (!wrong.empty()) {
        c->failure = wrong;
        state.SkipWithError(wrong.c_str());
        return;
    }
    const double calls = static_cast<double>(state.iterations()) * static_cast<double>(batch);
    const double elements = static_cast<double>(c->g.rows) * static_cast<double>(c->g.cols);
    state.counters["ns_per_element"] = timed * 1e9 / (calls * elements);
    state.counters["bytes_per_second"] = calls * static_cast<double>(c->g.bytes()) / timed;
    state.counters["calls_per_stretch"] = static_cast<double>(batch);
    state.counters["validated"] = 1;
}

double minimum(const std::vector<double>& v)
{
    return *std::min_element(v.begin(), v.end());
}

double maximum(const std::vector<double>& v)
{
    return *std::max_element(v.begin(), v.end());
}

// Collects the aggregates into the cells and shows progress on standard error.
class sweep_reporter : public benchmark::BenchmarkReporter {
public:
    sweep_reporter(std::map<std::string, cell*> cells, size_t total) : cells_(std::move(cells)), total_(total)
    {
        tty_ = isatty(STDERR_FILENO) != 0;
    }

    bool ReportContext(const Context& context) override
    {
        if (context.cpu_info.scaling == benchmark::CPUInfo::Scaling::ENABLED)
            std::fprintf(stderr, "gridtally-sweep: warning: CPU frequency scaling is enabled; times may drift "
                                 "with the clock rate\n");
        return true;
    }

    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& r : runs) {
            const auto it = cells_.find(r.run_name.function_name);
            if (it == cells_.end())
                continue;
            cell* c = it->second;
            c->done = true;
            if (r.error_occurred || r.run_type != Run::RT_Aggregate)
                continue;
            const auto counter = r.counters.find("ns_per_element");
            if (counter == r.counters.end())
                continue;
            const double v = counter->second.value;
            if (r.aggregate_name == "median")
                c->median_ns = v;
            else if (r.aggregate_name == "min")
                c->min_ns = v;
            else if (r.aggregate_name == "max")
                c->max_ns = v;
            else if (r.aggregate_name == "cv")
                c->cv = v;
        }
        if (runs.empty())
            return;
        const auto it = cells_.find(runs.front().run_name.function_name);
        if (it == cells_.end())
            return;
        ++finished_;
        const cell* c = it->second;
        const bool last_of_size = c->kernel == kernel_count - 1;
        if (tty_ || last_of_size) {
            std::fprintf(stderr, "%s[%zu/%zu] %ld x %ld (%s) %s", tty_ ? "\r\033[K" : "", finished_, total_,
                         c->g.rows, c->g.cols, format_bytes(c->g.bytes()).c_str(), kernels[c->kernel].name);
            if (!tty_ || finished_ == total_)
                std::fputc('\n', stderr);
            std::fflush(stderr);
        }
    }

private:
    std::map<std::string, cell*> cells_;
    size_t total_;
    size_t finished_ = 0;
    bool tty_ = false;
};

// A path that --json, --csv or --plot will write: refused now, before the sweep runs, if it
// cannot be opened for writing.
bool writable(const std::string& option, const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "a");
    if (f == nullptr) {
        std::fprintf(stderr, "gridtally-sweep: %s %s: cannot write: %s\n", option.c_str(), path.c_str(),
                     std::strerror(errno));
        return false;
    }
    std::fclose(f);
    return true;
}

double median_of(std::vector<double> v)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

int refuse(const std::string& message)
{
    std::fprintf(stderr, "gridtally-sweep: %s\n", message.c_str());
    return 2;
}

void warn(const std::string& message)
{
    std::fprintf(stderr, "gridtally-sweep: warning: %s\n", message.c_str());
}

struct options {
    std::string min_text = "16";
    std::string max_text = "8192";
    sweep_shape shape;
    int steps = 3;
    int repetitions = 7;
    double min_time = 0.01;
    int cpu = -1;
    std::string json_path;
    std::string csv_path;
    std::string plot_target;
    bool quick = false;
    std::vector<std::string> passed_on; // --benchmark_* options, for Google Benchmark
};

// Fills *o from the command line; returns -1 to go on, or the exit status.
int parse_options(int argc, char** argv, options* o)
{
    CLI::App app{"gridtally-sweep: how the cost of walking a row-major matrix by rows, down its columns "
                 "and by columns in storage order changes as the matrix outgrows each cache level.\n"
                 "Options --benchmark_* go to Google Benchmark."};
    app.allow_extras();
    int64_t fixed_rows = 0;
    int64_t fixed_cols = 0;
    app.add_option("--min", o->min_text, "smallest matrix: a side such as 16, or a working set such as 4K")
        ->capture_default_str();
    auto* max_opt = app.add_option("--max", o->max_text, "largest matrix: a side such as 8192, or a working set such as 256M")
                        ->capture_default_str();
    auto* rows_opt = app.add_option("--rows", fixed_rows, "hold the row count at N (wide matrices); a side then means columns")
                         ->check(CLI::Range(int64_t{1}, int64_t{1} << 40));
    auto* cols_opt = app.add_option("--cols", fixed_cols, "hold the column count at N (tall matrices); a side then means rows")
                         ->check(CLI::Range(int64_t{1}, int64_t{1} << 40));
    rows_opt->excludes(cols_opt);
    auto* steps_opt = app.add_option("--steps", o->steps, "sizes per doubling of the working set")
                          ->check(CLI::Range(1, 16))
                          ->capture_default_str();
    auto* reps_opt = app.add_option("--repetitions", o->repetitions, "repetitions of each measurement")
                         ->check(CLI::Range(1, 1000))
                         ->capture_default_str();
    auto* time_opt = app.add_option("--min-time", o->min_time, "seconds each repetition runs at least")
                         ->check(CLI::Range(0.0, 60.0))
                         ->capture_default_str();
    app.add_option("--cpu", o->cpu, "pin the sweep to this CPU")->check(CLI::NonNegativeNumber);
    app.add_option("--json", o->json_path, "write Google Benchmark's JSON of every run to FILE");
    app.add_option("--csv", o->csv_path, "write one line per size and kernel to FILE");
    app.add_option("--plot", o->plot_target, "draw the picture: FILE.png, FILE.svg, or - for a text chart");
    app.add_flag("--quick", o->quick, "a short sweep, 16 x 16 to 512 x 512 (a few seconds)");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 prints the message (or the help); a refused option always exits with status 2.
        return app.exit(e) == 0 ? 0 : 2;
    }
    for (const std::string& extra : app.remaining()) {
        if (extra.rfind("--benchmark_", 0) != 0)
            return refuse("unknown argument '" + extra + "' (see --help)");
        o->passed_on.push_back(extra);
    }
    if (o->quick) { // the quick sweep's own defaults, for whatever was not given
        if (max_opt->count() == 0)
            o->max_text = "512";
        if (steps_opt->count() == 0)
            o->steps = 2;
        if (reps_opt->count() == 0)
            o->repetitions = 3;
        if (time_opt->count() == 0)
            o->min_time = 0.002;
    }
    if (rows_opt->count() != 0)
        o->shape = {sweep_shape::kind::fixed_rows, fixed_rows};
    else if (cols_opt->count() != 0)
        o->shape = {sweep_shape::kind::fixed_cols, fixed_cols};
    return -1;
}

// What the options ask for, checked before anything is measured.
struct plan {
    uint64_t lo_bytes = 0;
    uint64_t hi_bytes = 0;
    std::vector<grid> grids;
    std::optional<plot_format> format;
};

// Fills *p; returns -1 to go on, or the exit status after one message.
int make_plan(const options& o, plan* p)
{
    std::string error;
    const std::optional<size_bound> lo = parse_size(o.min_text, &error);
    if (!lo)
        return refuse("--min: " + error);
    const std::optional<size_bound> hi = parse_size(o.max_text, &error);
    if (!hi)
        return refuse("--max: " + error);
    const std::optional<uint64_t> lo_bytes = bound_bytes(*lo, o.shape);
    const std::optional<uint64_t> hi_bytes = bound_bytes(*hi, o.shape);
    if (!lo_bytes || !hi_bytes)
        return refuse("--min or --max: the working set does not fit 64 bits");
    if (*lo_bytes > *hi_bytes)
        return refuse("--min " + o.min_text + " (" + format_bytes(*lo_bytes) + ") is above --max " + o.max_text +
                      " (" + format_bytes(*hi_bytes) + ")");
    p->lo_bytes = *lo_bytes;
    p->hi_bytes = *hi_bytes;
    p->grids = plan_grids(o.shape, *lo_bytes, *hi_bytes, o.steps);
    if (!o.plot_target.empty()) {
        p->format = plot_format_for(o.plot_target);
        if (!p->format)
            return refuse("--plot " + o.plot_target + ": give a .png or .svg file name (without control "
                          "characters), or - for a text chart");
    }
    if ((!o.json_path.empty() && !writable("--json", o.json_path)) ||
        (!o.csv_path.empty() && !writable("--csv", o.csv_path)) ||
        (p->format && *p->format != plot_format::text && !writable("--plot", o.plot_target)))
        return 2;
    if (o.cpu >= 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        if (o.cpu >= CPU_SETSIZE)
            return refuse("--cpu " + std::to_string(o.cpu) + ": no such CPU");
        CPU_SET(static_cast<size_t>(o.cpu), &set);
        if (sched_setaffinity(0, sizeof set, &set) != 0)
            return refuse("--cpu " + std::to_string(o.cpu) + ": cannot run there: " + std::strerror(errno));
    }
    return -1;
}

// The machine the sweep measures, and how finely its figures can be taken.
struct machine {
    int cpu = 0;
    std::vector<cache_level> caches;
    double stream_bps = 0; // streaming read limit, bytes per second
    run_settings settings;

    double stream_ns() const { return stream_bps > 0 ? 4e9 / stream_bps : 0; }
};

// Reads the caches, warns about whatever makes the figures less trustworthy, and measures the
// streaming read limit once (over a block STREAM would accept: four times the last level).
machine survey_machine(const options& o)
{
    machine m;
    m.cpu = o.cpu >= 0 ? o.cpu : std::max(0, sched_getcpu());
    m.caches = read_caches(m.cpu);
#if defined(__SANITIZE_ADDRESS__) || defined(GRIDTALLY_SANITIZED)
    warn("built with sanitizers: the kernels run instrumented and their times describe that code");
#endif
    if (std::string(GRIDTALLY_KERNEL_FLAGS).find("-Og -g -march=x86-64 -mtune=generic") == std::string::npos)
        warn(std::string("the kernels were built with '") + GRIDTALLY_KERNEL_FLAGS +
             "', not the benchmark's -Og -g -march=x86-64 -mtune=generic: the figures describe other code");
    if (m.caches.empty())
        warn("cannot read the cache sizes of CPU " + std::to_string(m.cpu) + "; no level is shown");
    std::ifstream governor("/sys/devices/system/cpu/cpu" + std::to_string(m.cpu) + "/cpufreq/scaling_governor");
    std::string g;
    if (governor >> g && g != "performance")
        warn("CPU " + std::to_string(m.cpu) + " uses the '" + g +
             "' frequency governor: its clock rate may change during the sweep");

    const clock_quality clock = measure_clock();
    m.settings.min_stretch = std::max({m.settings.min_stretch, 100 * clock.step, 200 * clock.cost});
    // Readings always differ by at least their own cost; a step well beyond it is the clock's grain.
    if (clock.step > 1e-6 && clock.step > 2 * clock.cost) {
        char text[160];
        std::snprintf(text, sizeof text, "the process CPU clock advances in steps of %.3g us: short kernels are "
                      "timed in batches of at least %.3g ms", clock.step * 1e6, m.settings.min_stretch * 1e3);
        warn(text);
    }

    const uint64_t last_cache = m.caches.empty() ? uint64_t{32} << 20 : m.caches.back().bytes;
    const uint64_t block = std::clamp<uint64_t>(4 * last_cache, uint64_t{64} << 20, uint64_t{512} << 20);
    std::fprintf(stderr, "gridtally-sweep: measuring the streaming read limit over %s\n", format_bytes(block).c_str());
    m.stream_bps = stream_read_bytes_per_second(block, o.quick ? 3 : 8);
    return m;
}

// Registers one benchmark per size and kernel and lets Google Benchmark run them all.
int run_benchmarks(char* program, const options& o, const plan& p, const machine& m,
                   std::vector<std::unique_ptr<cell>>* cells)
{
    std::vector<std::string> args = {program};
    args.insert(args.end(), o.passed_on.begin(), o.passed_on.end());
    if (!o.json_path.empty()) {
        args.push_back("--benchmark_out=" + o.json_path);
        args.push_back("--benchmark_out_format=json");
    }
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    int argc = static_cast<int>(argv.size());
    argv.push_back(nullptr);
    benchmark::Initialize(&argc, argv.data());
    if (benchmark::ReportUnrecognizedArguments(argc, argv.data()))
        return 2;

    char stream_text[32];
    std::snprintf(stream_text, sizeof stream_text, "%.3f", m.stream_bps / 1e9);
    benchmark::AddCustomContext("gridtally_stream_read_GBps", stream_text);
    benchmark::AddCustomContext("gridtally_cpu", std::to_string(m.cpu));
    for (const cache_level& c : m.caches)
        benchmark::AddCustomContext("gridtally_cache_" + c.name(), std::to_string(c.bytes));
    benchmark::AddCustomContext("gridtally_kernel_flags", GRIDTALLY_KERNEL_FLAGS);

    std::map<std::string, cell*> by_name;
    matrix_holder holder;
    for (const grid& g : p.grids) {
        for (int k = 0; k < kernel_count; ++k) {
            auto c = std::make_unique<cell>();
            c->g = g;
            c->kernel = k;
            const std::string name = std::string(kernels[k].name) + "/rows:" + std::to_string(g.rows) +
                                     "/cols:" + std::to_string(g.cols);
            by_name[name] = c.get();
            benchmark::RegisterBenchmark(name.c_str(), measure, c.get(), &holder, &m.settings)
                ->UseManualTime()
                ->Unit(benchmark::kNanosecond)
                ->Repetitions(o.repetitions)
                ->MinTime(o.min_time)
                ->ComputeStatistics("min", minimum)
                ->ComputeStatistics("max", maximum)
                ->DisplayAggregatesOnly(true);
            cells->push_back(std::move(c));
        }
    }
    sweep_reporter reporter(by_name, cells->size());
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return -1;
}

// The table on standard output and the CSV file; returns -1, or the exit status if the CSV
// cannot be written. *points receives the sizes with all three medians, for the plot.
int report(const options& o, const plan& p, const machine& m, const std::vector<std::unique_ptr<cell>>& cells,
           std::vector<plot_point>* points)
{
    std::printf("gridtally-sweep: %zu sizes, %s to %s, %d repetitions; CPU %d", p.grids.size(),
                format_bytes(p.lo_bytes).c_str(), format_bytes(p.hi_bytes).c_str(), o.repetitions, m.cpu);
    for (const cache_level& c : m.caches)
        std::printf(", %s %s", c.name().c_str(), format_bytes(c.bytes).c_str());
    std::printf("\nstreaming read limit (one core, -O3 sum): %.2f GB/s = %.3f ns per element\n\n",
                m.stream_bps / 1e9, m.stream_ns());
#define GRIDTALLY_HEADER_LAYOUT "%-10s %-13s %-6s | %-15s %-15s %-15s | %-13s %-13s %-13s | %-7s %-7s\n"
    std::printf(GRIDTALLY_HEADER_LAYOUT, "working", "rows x cols", "fits", "row_sums", "col_sums", "opt_col_sums", "row_sums",
                "col_sums", "opt_col_sums", "col/row", "opt/row");
    std::printf(GRIDTALLY_HEADER_LAYOUT, "set", "", "in", "ns/elem  cv%", "ns/elem  cv%", "ns/elem  cv%", "GB/s  limit%",
                "GB/s  limit%", "GB/s  limit%", "penalty", "penalty");

    FILE* csv = nullptr;
    if (!o.csv_path.empty()) {
        csv = std::fopen(o.csv_path.c_str(), "w");
        if (csv == nullptr)
            return refuse("--csv " + o.csv_path + ": cannot write: " + std::strerror(errno));
        std::fprintf(csv, "rows,cols,working_set_bytes,fits_in,kernel,median_ns_per_element,min_ns_per_element,"
                          "max_ns_per_element,cv,calls_per_stretch,read_GBps,share_of_stream_limit,"
                          "penalty_vs_row_sums,validated\n");
    }
    std::vector<double> cv_beyond_l2[kernel_count];
    const uint64_t l2 = m.caches.size() >= 2 ? m.caches[1].bytes : 0;
    for (size_t s = 0; s < p.grids.size(); ++s) {
        const grid g = p.grids[s];
        const std::string level = fit_level(g.bytes(), m.caches);
        const double base = cells[s * kernel_count]->median_ns; // row_sums, the penalties' base
        auto gbps = [](const cell& c) { return c.median_ns > 0 ? 4 / c.median_ns : 0; };
        auto share = [&](const cell& c) { return m.stream_bps > 0 ? gbps(c) * 1e9 / m.stream_bps : 0; };
        auto penalty = [&](const cell& c) { return base > 0 ? c.median_ns / base : 0; };
        std::printf("%-10s %-13s %-6s |", format_bytes(g.bytes()).c_str(),
                    (std::to_string(g.rows) + " x " + std::to_string(g.cols)).c_str(), level.c_str());
        bool complete = true;
        for (int k = 0; k < kernel_count; ++k) {
            const cell& c = *cells[s * kernel_count + static_cast<size_t>(k)];
            std::printf(" %7.3f %5.1f  ", c.median_ns, 100 * c.cv);
            const bool measured = c.done && c.failure.empty() && c.median_ns > 0;
            complete = complete && measured;
            if (measured && g.bytes() > l2)
                cv_beyond_l2[k].push_back(c.cv);
        }
        std::printf("|");
        for (int k = 0; k < kernel_count; ++k) {
            const cell& c = *cells[s * kernel_count + static_cast<size_t>(k)];
            std::printf(" %6.2f %4.0f%%  ", gbps(c), 100 * share(c));
        }
        const cell& col = *cells[s * kernel_count + 1];
        const cell& opt = *cells[s * kernel_count + 2];
        std::printf("| %7.2f %7.2f\n", penalty(col), penalty(opt));
        if (complete)
            points->push_back({g.bytes(), base, col.median_ns, opt.median_ns});
        for (int k = 0; csv != nullptr && k < kernel_count; ++k) {
            const cell& c = *cells[s * kernel_count + static_cast<size_t>(k)];
            std::fprintf(csv, "%ld,%ld,%lu,%s,%s,%.6g,%.6g,%.6g,%.6g,%ld,%.6g,%.6g,%.6g,%s\n", g.rows, g.cols,
                         g.bytes(), level.c_str(), kernels[k].name, c.median_ns, c.min_ns, c.max_ns, c.cv, c.batch,
                         gbps(c), share(c), penalty(c), c.done && c.failure.empty() ? "yes" : "no");
        }
    }
    if (csv != nullptr && std::fclose(csv) != 0)
        return refuse("--csv " + o.csv_path + ": cannot write: " + std::strerror(errno));

    std::printf("\nmedian cv%s:", l2 > 0 ? (" beyond " + m.caches[1].name()).c_str() : "");
    for (int k = 0; k < kernel_count; ++k) {
        if (cv_beyond_l2[k].empty())
            std::printf(" %s -", kernels[k].name);
        else
            std::printf(" %s %.1f%%", kernels[k].name, 100 * median_of(cv_beyond_l2[k]));
    }
    std::printf("\n");
    for (int k = 0; k < kernel_count; ++k)
        if (median_of(cv_beyond_l2[k]) > 0.03)
            warn(std::string(kernels[k].name) + " varies by more than 3% between repetitions: the machine is not quiet");
    return -1;
}

// Names every result that failed its check; 0 if there is none, 1 otherwise.
int validation_status(const std::vector<std::unique_ptr<cell>>& cells)
{
    size_t run = 0;
    int status = 0;
    for (const auto& c : cells) {
        if (!c->failure.empty()) {
            std::fprintf(stderr, "gridtally-sweep: validation failed: %s\n", c->failure.c_str());
            status = 1;
        }
        run += c->done ? 1u : 0u;
    }
    if (status == 0 && run == cells.size())
        std::printf("validation: every sum of every kernel at every size matches its closed form\n");
    else if (status == 0)
        std::printf("validation: every sum of the %zu measurements run (of %zu) matches its closed form\n", run,
                    cells.size());
    return status;
}

// Draws the picture; 0, or 3 if it cannot be drawn.
int draw(const options& o, const plan& p, const machine& m, const std::vector<plot_point>& points)
{
    if (!p.format || points.empty())
        return 0;
    std::fflush(stdout); // a text chart follows the table on the same stream
    const std::string gnuplot = find_gnuplot();
    if (gnuplot.empty()) {
        std::fprintf(stderr, "gridtally-sweep: --plot needs gnuplot, which is not installed "
                             "(Debian: apt-get install gnuplot-nox); the rest of the results are complete\n");
        return 3;
    }
    const std::string title = "gridtally-sweep: ns per element, CPU " + std::to_string(m.cpu);
    std::string error;
    if (!run_gnuplot(gnuplot, plot_script(o.plot_target, *p.format, title, points, m.caches, m.stream_ns()), &error)) {
        std::fprintf(stderr, "gridtally-sweep: --plot %s: %s\n", o.plot_target.c_str(), error.c_str());
        return 3;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    const auto started = std::chrono::steady_clock::now();
    options o;
    plan p;
    int status = parse_options(argc, argv, &o);
    if (status < 0)
        status = make_plan(o, &p);
    if (status >= 0)
        return status;
    const machine m = survey_machine(o);
    std::vector<std::unique_ptr<cell>> cells;
    std::vector<plot_point> points;
    status = run_benchmarks(argv[0], o, p, m, &cells);
    if (status < 0)
        status = report(o, p, m, cells, &points);
    if (status >= 0)
        return status;
    status = validation_status(cells);
    const int drawn = draw(o, p, m, points);
    std::fprintf(stderr, "gridtally-sweep: done in %.1f s\n",
                 std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    return status != 0 ? status : drawn;
}
