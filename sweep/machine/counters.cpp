/*
 * Counts hardware events of the calling thread between two points. open_counters asks the kernel
 * for each event separately and keeps a refused one in the set with fd -1 and a reason, so that
 * results keep the order of the request. The caller then brackets the measured code with start and
 * stop and calls read, which passes each raw count through scaled_count. The set owns the
 * descriptors: moving it hands them over, and destroying it closes them.
 */
#include "machine/counters.hpp"

#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <utility>

namespace {

// PERF_TYPE_HW_CACHE packs three fields into config: the cache in the low byte, the operation from
// bit 8 and the result from bit 16. For the last-level cache (2), read (0) and miss (1) this gives
// 0x10002.
constexpr uint64_t read_miss(uint64_t cache)
{
    return cache | (uint64_t{PERF_COUNT_HW_CACHE_OP_READ} << 8) | (uint64_t{PERF_COUNT_HW_CACHE_RESULT_MISS} << 16);
}

} // namespace

const std::array<counter_event, 3> cache_events = {{
    {"L1D read misses", "l1d_read_misses", PERF_TYPE_HW_CACHE, read_miss(PERF_COUNT_HW_CACHE_L1D)},
    {"last-level read misses", "llc_read_misses", PERF_TYPE_HW_CACHE, read_miss(PERF_COUNT_HW_CACHE_LL)},
    {"dTLB read misses", "dtlb_read_misses", PERF_TYPE_HW_CACHE, read_miss(PERF_COUNT_HW_CACHE_DTLB)},
}};

// Clearing the source leaves the descriptors with one owner, so its destructor cannot close them a
// second time.
counter_set::counter_set(counter_set&& other) noexcept : counters(std::move(other.counters))
{
    other.counters.clear();
}

counter_set& counter_set::operator=(counter_set&& other) noexcept
{
    if (this != &other) {
        // The set's own descriptors are closed first, as overwriting the vector would leak them.
        // The self-assignment test above keeps this from closing the very descriptors being moved.
        close_all();
        counters = std::move(other.counters);
        other.counters.clear();
    }
    return *this;
}

counter_set::~counter_set()
{
    close_all();
}

void counter_set::close_all()
{
    for (open_counter& c : counters)
        if (c.fd >= 0) {
            close(c.fd);
            c.fd = -1;
        }
    // With the list emptied, a second call, such as the destructor's after an explicit close_all,
    // does nothing.
    counters.clear();
}

bool counter_set::any_open() const
{
    for (const open_counter& c : counters)
        if (c.fd >= 0)
            return true;
    return false;
}

void counter_set::start() const
{
    for (const open_counter& c : counters)
        if (c.fd >= 0) {
            // Reset comes before enable; the other way round it would throw away the first events
            // counted.
            ioctl(c.fd, PERF_EVENT_IOC_RESET, 0);
            ioctl(c.fd, PERF_EVENT_IOC_ENABLE, 0);
        }
}

void counter_set::stop() const
{
    for (const open_counter& c : counters)
        if (c.fd >= 0)
            ioctl(c.fd, PERF_EVENT_IOC_DISABLE, 0);
}

std::vector<std::optional<double>> counter_set::read() const
{
    std::vector<std::optional<double>> out;
    for (const open_counter& c : counters) {
        uint64_t v[3] = {}; // value, time enabled, time running
        // The :: selects the system call, which this member function's name would otherwise hide.
        // A short or failed read gives an empty entry, so positions still match the events.
        if (c.fd < 0 || ::read(c.fd, v, sizeof v) != static_cast<ssize_t>(sizeof v))
            out.push_back(std::nullopt);
        else
            out.push_back(scaled_count(v[0], v[1], v[2]));
    }
    return out;
}

counter_set open_counters(const std::vector<counter_event>& events)
{
    counter_set set;
    const std::optional<int> paranoid = read_perf_event_paranoid();
    for (const counter_event& e : events) {
        perf_event_attr attr{};
        attr.size = sizeof attr;
        attr.type = e.type;
        attr.config = e.config;
        // The counter stays idle until start() enables it, so opening the other events is not
        // counted.
        attr.disabled = 1;
        attr.exclude_kernel = 1;
        attr.exclude_hv = 1;
        // The two flags append the enabled and running times to the value, which makes the three
        // 64-bit words that counter_set::read expects.
        attr.read_format = PERF_FORMAT_TOTAL_TIME_ENABLED | PERF_FORMAT_TOTAL_TIME_RUNNING;
        open_counter c;
        c.event = e;
        // Pid 0 with CPU -1 follows the calling thread onto whichever CPU it runs on; group -1
        // makes the event its own group, so it is scheduled and refused independently of the
        // others.
        const long fd = syscall(SYS_perf_event_open, &attr, 0, -1, -1, PERF_FLAG_FD_CLOEXEC);
        if (fd < 0)
            c.refusal = refusal_reason(errno, paranoid);
        else
            c.fd = static_cast<int>(fd);
        set.counters.push_back(std::move(c));
    }
    return set;
}

// The hint is appended to strerror's text; an errno without a case here returns that text alone.
std::string refusal_reason(int err, std::optional<int> paranoid)
{
    std::string why = std::strerror(err);
    switch (err) {
    case ENOENT:
    case EOPNOTSUPP:
        why += " (no such counter on this CPU: a virtual machine without a virtual PMU has none)";
        break;
    case EACCES:
    case EPERM:
        why += " (not allowed: kernel.perf_event_paranoid is " + (paranoid ? std::to_string(*paranoid) : "unknown") +
               "; user-space counting needs 2 or less)";
        break;
    case ENODEV:
        why += " (the kernel has no performance monitoring unit for this CPU)";
        break;
    case ENOSYS:
        why += " (the kernel was built without perf events)";
        break;
    default:
        break;
    }
    return why;
}

std::optional<int> read_perf_event_paranoid(const std::string& path)
{
    std::ifstream in(path);
    int v = 0;
    if (in >> v)
        return v;
    return std::nullopt;
}

// Extrapolates from the share of time the event was on the hardware: a value of 1000 with 10 units
// enabled and 4 running gives 2500. Zero running time offers nothing to extrapolate from and would
// divide by zero.
std::optional<double> scaled_count(uint64_t value, uint64_t enabled, uint64_t running)
{
    if (running == 0)
        return std::nullopt;
    if (running >= enabled)
        return static_cast<double>(value);
    return static_cast<double>(value) * static_cast<double>(enabled) / static_cast<double>(running);
}
