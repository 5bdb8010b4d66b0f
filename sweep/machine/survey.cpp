#include "machine/survey.hpp"

#include <sys/utsname.h>

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/diagnostics.hpp"
#include "base/warning_texts.hpp"
#include "cpu_clock.hpp"
#include "base/statistics.hpp"
#include "machine/stream_read.hpp"

namespace {

// "0-3,8": the CPUs of a set, as taskset writes them.
std::string cpu_list(const cpu_set_t& set)
{
    std::string text;
    for (int c = 0; c < CPU_SETSIZE; ++c) {
        if (!CPU_ISSET(static_cast<size_t>(c), &set))
            continue;
        int last = c;
        while (last + 1 < CPU_SETSIZE && CPU_ISSET(static_cast<size_t>(last + 1), &set))
            ++last;
        text += (text.empty() ? "" : ",") + std::to_string(c) + (last > c ? "-" + std::to_string(last) : "");
        c = last;
    }
    return text;
}

} // namespace

std::optional<int> only_allowed_cpu()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0 || CPU_COUNT(&set) != 1)
        return std::nullopt;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(static_cast<size_t>(c), &set))
            return c;
    return std::nullopt;
}

problem pin_cpu(const options& o)
{
    if (!o.cpu)
        return std::nullopt;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (*o.cpu >= CPU_SETSIZE)
        return "--cpu " + std::to_string(*o.cpu) + ": no such CPU";
    // The CPUs the caller allows (taskset, a cgroup's cpuset): another one would leave its mask.
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0 && !CPU_ISSET(static_cast<size_t>(*o.cpu), &allowed))
        return "--cpu " + std::to_string(*o.cpu) + ": not among the CPUs this process may run on (" +
               cpu_list(allowed) + "): give one of those";
    CPU_SET(static_cast<size_t>(*o.cpu), &set);
    if (sched_setaffinity(0, sizeof set, &set) != 0)
        return "--cpu " + std::to_string(*o.cpu) + ": cannot run there: " + std::strerror(errno);
    return std::nullopt;
}

cpu_times read_cpu_times(const std::string& path)
{
    cpu_times t;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        // "cpuN user nice system idle iowait irq softirq steal ...": idle and iowait are not busy.
        if (line.rfind("cpu", 0) != 0 || line.size() < 4 || line[3] < '0' || line[3] > '9')
            continue;
        std::istringstream fields(line.substr(3));
        size_t n = 0;
        fields >> n;
        uint64_t v = 0;
        uint64_t total = 0;
        uint64_t idle = 0;
        for (int i = 0; i < 8 && fields >> v; ++i) {
            total += v;
            if (i == 3 || i == 4)
                idle += v;
        }
        if (t.busy.size() <= n) {
            t.busy.resize(n + 1);
            t.total.resize(n + 1);
        }
        t.busy[n] = total - idle;
        t.total[n] = total;
    }
    return t;
}

std::vector<std::string> busy_cpus(const cpu_times& before, const cpu_times& after, int own)
{
    std::vector<std::string> busy;
    const size_t n = std::min(before.busy.size(), after.busy.size());
    for (size_t c = 0; c < n; ++c) {
        if (static_cast<int>(c) == own || after.total[c] <= before.total[c])
            continue;
        const double share = static_cast<double>(after.busy[c] - before.busy[c]) /
                             static_cast<double>(after.total[c] - before.total[c]);
        if (share > 0.5)
            busy.push_back("cpu" + std::to_string(c) + " " + std::to_string(static_cast<int>(share * 100 + 0.5)) + "%");
    }
    return busy;
}

namespace {

// The smallest step between two readings of the process CPU clock, and what one reading costs.
struct clock_quality {
    double step = 1;
    double cost = 0;
};

clock_quality measure_clock()
{
    clock_quality q;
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

} // namespace

uint64_t survey_top_asked()
{
    const char* text = std::getenv("GRIDTALLY_SURVEY_MIB");
    if (text == nullptr || *text < '1' || *text > '9')
        return 0;
    char* end = nullptr;
    const unsigned long mib = std::strtoul(text, &end, 10);
    return *end == '\0' && mib <= 512 ? uint64_t{mib} << 20 : 0;
}

std::string read_cpu_model(const std::string& path)
{
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
        if (line.rfind("model name", 0) == 0 && line.find(':') != std::string::npos) {
            const size_t start = line.find_first_not_of(" \t", line.find(':') + 1);
            return start == std::string::npos ? "" : line.substr(start);
        }
    return "";
}

machine survey_machine(const options& o, run_notes& notes)
{
    machine m;
    // One CPU in the affinity mask cannot move, as if --cpu had named it.
    const std::optional<int> only = o.cpu ? o.cpu : only_allowed_cpu();
    m.pinned = only.has_value();
    m.cpu = only ? *only : std::max(0, sched_getcpu());
    m.caches = read_caches(m.cpu);
    m.kernel_flags = GRIDTALLY_KERNEL_FLAGS;
    m.cpu_model = read_cpu_model();
    if (utsname u{}; uname(&u) == 0)
        m.os_kernel = std::string(u.sysname) + " " + u.release;
#if defined(__clang__)
    m.compiler = "clang " __clang_version__;
#elif defined(__GNUC__)
    m.compiler = "g++ " __VERSION__;
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(GRIDTALLY_SANITIZED)
    notes.warn(warning_text::sanitized());
#endif
    if (std::string(GRIDTALLY_KERNEL_FLAGS).find("-Og -g -march=x86-64 -mtune=generic") == std::string::npos)
        notes.warn(warning_text::kernel_flags(GRIDTALLY_KERNEL_FLAGS, "-Og -g -march=x86-64 -mtune=generic"));
    if (m.caches.empty())
        notes.warn(warning_text::no_cache_sizes(m.cpu));
    if (!m.pinned)
        notes.warn(warning_text::not_pinned());
    std::ifstream governor("/sys/devices/system/cpu/cpu" + std::to_string(m.cpu) + "/cpufreq/scaling_governor");
    std::string g;
    if (governor >> g && g != "performance")
        notes.warn(warning_text::governor(m.cpu, g));

    if (o.explain) {
        m.thp = read_thp_mode();
        m.huge_pages_off = huge_pages_refusal(m.thp).value_or("");
        if (!m.huge_pages_off.empty())
            notes.warn(warning_text::no_page_part(m.huge_pages_off));
        m.dtlb = read_dtlb();
        if (!m.dtlb.l1 && !m.dtlb.l2)
            notes.warn(warning_text::no_dtlb());
    }

    const clock_quality clock = measure_clock();
    m.min_stretch = std::max({m.min_stretch, 100 * clock.step, 200 * clock.cost});
    // Readings always differ by at least their own cost; a step well beyond it is the clock's grain.
    if (clock.step > 1e-6 && clock.step > 2 * clock.cost)
        notes.warn(warning_text::coarse_clock(clock.step, m.min_stretch));

    // Over a block STREAM would accept: four times the last cache level.
    const uint64_t last_cache = m.caches.empty() ? uint64_t{32} << 20 : m.caches.back().bytes;
    const uint64_t top_asked = survey_top_asked();
    const uint64_t block =
        top_asked != 0 ? top_asked : std::clamp<uint64_t>(4 * last_cache, uint64_t{64} << 20, uint64_t{512} << 20);
    if (!o.quiet)
        note("measuring the streaming read limit over " + format_bytes(block));
    m.stream_block = block;
    const load_width widest = widest_load_width();
    m.stream_width = load_width_name(widest);
    m.stream_width_bytes = load_width_bytes(widest);
    if (o.quick)
        m.stream_seconds = 0.1;
    if (top_asked != 0) // a block that small is read in no time: its repeats alone, not a time
        m.stream_seconds = 0;
    measure_stream_again(m, o.quick ? 3 : 8);
    m.stream_scalar_bps = stream_read_bytes_per_second(block, 3, load_width::scalar, m.stream_seconds / 3);

    // The ladder after the stream's block is gone, so that only one of them is held at a time.
    if (!o.quiet)
        note("measuring the latency ladder up to " + format_bytes(top_asked != 0 ? top_asked : 4 * last_cache));
    const std::string huge_off = huge_pages_refusal(read_thp_mode()).value_or("");
    // One fresh placement per three rounds of the sweep, 1 to 3, and one with --quick: the edges
    // come from the least of each working set's placements, and where another thread shares the
    // core's caches for a moment, a single climb's steps move by half a level.
    m.ladder = measure_ladder(m.caches, huge_off.empty(), huge_off, o.quick ? 1 : std::clamp(o.repetitions / 3, 1, 3),
                              o.quick ? 2 : 4, top_asked);
    return m;
}

namespace {

load_width width_of(unsigned bytes)
{
    for (const load_width w : {load_width::avx512, load_width::avx2, load_width::sse2})
        if (load_width_bytes(w) == bytes)
            return w;
    return widest_load_width();
}

} // namespace

void measure_stream_again(machine& m, int repeats)
{
    if (m.stream_block == 0)
        return;
    if (const double bps = stream_read_bytes_per_second(m.stream_block, repeats, width_of(m.stream_width_bytes),
                                                        m.stream_seconds);
        bps > 0)
        m.stream_samples.push_back(bps);
    m.stream_bps = stream_limit_of(m.stream_samples);
}

double stream_limit_of(const std::vector<double>& samples)
{
    return maximum(samples).value_or(0);
}

counter_set open_sweep_counters(const options& o, run_notes& notes)
{
    if (!o.counters)
        return {};
    counter_set set = open_counters({cache_events.begin(), cache_events.end()});
    std::vector<std::pair<std::string, std::string>> refused;
    for (const open_counter& c : set.counters)
        if (c.fd < 0) {
            notes.uncounted.push_back(std::string(c.event.name) + ": " + c.refusal);
            refused.emplace_back(c.event.name, c.refusal);
        }
    if (!refused.empty()) // one warning for them all
        notes.warn(warning_text::uncounted(refused, set.counters.size()));
    return set;
}
