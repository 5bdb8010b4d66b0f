// Hardware counters around the timed stretches, through perf_event_open, user space only. Each
// event is opened on its own, so that one the kernel refuses costs only itself; a refused event
// is reported once, by name and reason, and is never shown as a count.
#ifndef GRIDTALLY_SWEEP_MACHINE_COUNTERS_HPP
#define GRIDTALLY_SWEEP_MACHINE_COUNTERS_HPP

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct counter_event {
    const char* name;  // as the table's notes name it
    const char* field; // as the CSV and the JSON name it
    uint32_t type;     // perf_event_attr.type
    uint64_t config;   // perf_event_attr.config
};

// The three read-miss events that explain the column walk; PERF_TYPE_HW_CACHE encodings.
extern const std::array<counter_event, 3> cache_events;
inline constexpr size_t counter_count = 3;

// One opened (or refused) event.
struct open_counter {
    counter_event event{};
    int fd = -1;
    std::string refusal; // why the kernel refused it, "" if open
};

// A set of events counting this thread in user space. It owns their descriptors and closes them.
struct counter_set {
    std::vector<open_counter> counters;

    counter_set() = default;
    counter_set(const counter_set&) = delete;
    counter_set& operator=(const counter_set&) = delete;
    counter_set(counter_set&& other) noexcept;
    counter_set& operator=(counter_set&& other) noexcept;
    ~counter_set();
    void close_all();

    bool any_open() const;
    // Zeroes and starts every open event / stops them.
    void start() const;
    void stop() const;
    // The counts since start, one per event in order: scaled up if the kernel had to share the
    // hardware among events (multiplexing), nothing for a refused event or one that never ran.
    std::vector<std::optional<double>> read() const;
};

// Opens each event for the calling thread, kernel and hypervisor excluded.
counter_set open_counters(const std::vector<counter_event>& events);

// The reason line for a refusal with errno err: strerror and what it usually means here.
// paranoid is /proc/sys/kernel/perf_event_paranoid, if known.
std::string refusal_reason(int err, std::optional<int> paranoid);

std::optional<int> read_perf_event_paranoid(const std::string& path = "/proc/sys/kernel/perf_event_paranoid");

// A count scaled for multiplexing: value * enabled / running; nothing if the event never ran.
std::optional<double> scaled_count(uint64_t value, uint64_t enabled, uint64_t running);

#endif
