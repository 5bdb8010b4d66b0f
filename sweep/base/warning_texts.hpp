// Every warning the sweep gives, worded in one place. Each is given with run_notes::warn as it is
// found and kept with the run's notes, so that the JSON and the page carry it too.
#ifndef GRIDTALLY_SWEEP_BASE_WARNING_TEXTS_HPP
#define GRIDTALLY_SWEEP_BASE_WARNING_TEXTS_HPP

#include <string>
#include <utility>
#include <vector>

namespace warning_text {

std::string sanitized();
// The kernels' compile options differ from the benchmark's (expected).
std::string kernel_flags(const std::string& flags, const std::string& expected);
std::string no_cache_sizes(int cpu);
std::string not_pinned();
std::string governor(int cpu, const std::string& governor);
std::string no_page_part(const std::string& why);
std::string no_dtlb();
// The process CPU clock's grain of step seconds makes stretches of at least min_stretch seconds.
std::string coarse_clock(double step, double min_stretch);
// One line for every event --counters asked for and the kernel refused (event, reason), grouped by
// reason; asked is how many were asked for, to say when nothing at all was counted.
std::string uncounted(const std::vector<std::pair<std::string, std::string>>& refused, size_t asked);
// Each as "cpuN NN%".
std::string busy_cpus(const std::vector<std::string>& busy);
// Sizes listed as "R x C", named only while there are few of them (few_sizes or fewer).
inline constexpr size_t few_sizes = 6;
// Penalties whose interval is wide, at these sizes.
std::string wide_penalties(size_t penalties, const std::vector<std::string>& sizes, double precision);
// Sizes measured while the machine ran slow.
std::string slow_sizes(const std::vector<std::string>& sizes);

} // namespace warning_text

// "a, b, c": the items as a warning lists them.
std::string listed(const std::vector<std::string>& items);

#endif
