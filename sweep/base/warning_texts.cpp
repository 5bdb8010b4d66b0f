/*
 * Builds the text of the sweep's warnings and returns it; giving a warning is left to the caller.
 * Most functions only set their arguments into a fixed sentence, while the ones about events,
 * penalties and sizes also group, count or shorten lists. Lists are joined by listed, and the
 * limits quoted for wide penalties and slow sizes come from the rule texts in thresholds.cpp, so a
 * warning names the same limit as the legend.
 */
#include "base/warning_texts.hpp"

#include <algorithm>

#include <cstdio>

#include "base/sizes.hpp"
#include "base/thresholds.hpp"

std::string listed(const std::vector<std::string>& items)
{
    std::string list;
    // The separator goes before an item, and only once the list holds text, so no comma leads or
    // trails.
    for (const std::string& item : items)
        list += (list.empty() ? "" : ", ") + item;
    return list;
}

namespace warning_text {

std::string sanitized()
{
    return "built with sanitizers: the kernels run instrumented and their times describe that code";
}

std::string kernel_flags(const std::string& flags, const std::string& expected)
{
    return "the kernels were built with '" + flags + "', not the benchmark's " + expected +
           ": the figures describe other code";
}

std::string no_cache_sizes(int cpu)
{
    return "cannot read the cache sizes of CPU " + std::to_string(cpu) + "; no level is shown";
}

std::string not_pinned()
{
    return "not pinned to a CPU (--cpu N): the scheduler may move the sweep between cores mid-measurement";
}

std::string governor(int cpu, const std::string& governor)
{
    return "CPU " + std::to_string(cpu) + " uses the '" + governor +
           "' frequency governor: its clock rate may change during the sweep";
}

std::string no_page_part(const std::string& why)
{
    return "--explain: the page part is not measured: " + why;
}

std::string no_dtlb()
{
    return "--explain: cpuid names no data TLB for 4 KiB pages: no TLB reach is marked";
}

std::string coarse_clock(double step, double min_stretch)
{
    // snprintf cuts the text at the buffer's size, so a longer wording needs a larger buffer.
    char text[160];
    // Both arguments are in seconds: a step of 1e-6 reads "1 us" and a stretch of 0.01 reads "10
    // ms".
    std::snprintf(text, sizeof text, "the process CPU clock advances in steps of %.3g us: short kernels are "
                  "timed in batches of at least %.3g ms", step * 1e6, min_stretch * 1e3);
    return text;
}

std::string uncounted(const std::vector<std::pair<std::string, std::string>>& refused, size_t asked)
{
    // The events grouped by the kernel's reason, in the order they were asked for.
    std::vector<std::pair<std::string, std::vector<std::string>>> by_reason;
    for (const auto& [event, reason] : refused) {
        // A linear search over a vector keeps the reasons in the order they first appear, where a
        // map would sort them. Events a, b, c refused for X, Y, X give the groups X: a, c and Y:
        // b.
        auto at = std::find_if(by_reason.begin(), by_reason.end(), [&](const auto& g) { return g.first == reason; });
        if (at == by_reason.end())
            by_reason.push_back({reason, {event}});
        else
            at->second.push_back(event);
    }
    std::string text = "--counters: ";
    // Groups are parted by semicolons because commas already part the events: "a, c not counted:
    // the kernel refused them: X; b not counted: the kernel refused it: Y".
    for (size_t i = 0; i < by_reason.size(); ++i)
        text += (i == 0 ? "" : "; ") + listed(by_reason[i].second) + " not counted: the kernel refused " +
                (by_reason[i].second.size() == 1 ? "it" : "them") + ": " + by_reason[i].first;
    // As many refusals as events asked for means that none was counted.
    return text + (refused.size() == asked ? " (nothing was counted)" : "");
}

std::string busy_cpus(const std::vector<std::string>& busy)
{
    return "other CPUs were busy during the sweep (" + listed(busy) + "): they share the caches and the memory";
}

namespace {

// ": 16 x 16, 32 x 32" while there are few, else nothing.
std::string few(const std::vector<std::string>& sizes)
{
    // The callers state the number of sizes themselves, so with seven or more the names go but the
    // count stays.
    return sizes.size() <= few_sizes ? ": " + listed(sizes) : "";
}

} // namespace

// penalties and sizes.size() are separate counts, as one size can hold several wide penalties.
// precision has to be the one the penalties were marked with, or the sentence quotes another
// limit.
std::string wide_penalties(size_t penalties, const std::vector<std::string>& sizes, double precision)
{
    return counted(penalties, "penalty has", "penalties have") + " " + wide_rule_text(precision) +
           " within the limits (~), at " + counted(sizes.size(), "size", "sizes") + few(sizes) +
           ": give those sizes more placements (--max-placements) or time (--budget)";
}

std::string slow_sizes(const std::vector<std::string>& sizes)
{
    return counted(sizes.size(), "size was", "sizes were") + " measured while the machine ran slow (!: " +
           slow_rule_text() + ")" + few(sizes) +
           ": pin the sweep to an idle CPU (--cpu N), keep other work off the machine, or raise --retry";
}

} // namespace warning_text
