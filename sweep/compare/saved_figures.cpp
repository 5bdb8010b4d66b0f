#include "compare/saved_figures.hpp"

#include <charconv>
#include <cfloat>
#include <string>
#include <tuple>
#include <utility>

namespace {

// The figures a measurement can give, in ns per element: below a femtosecond or above a second
// per element no sweep writes.
constexpr double fewest_ns = 1e-6;
constexpr double most_ns = 1e9;
// A penalty over row_sums beyond this is no measurement either: a column walk a million times as
// slow as the row walk of the same round. The ends of its interval are only positive: Student's t
// over two placements on a busy machine once gave ends a factor of 10^9 apart, and every file a
// sweep wrote must read back.
constexpr double largest_penalty = 1e6;

// A figure as the file would have written it: the shortest text that reads back as v.
std::string shortest(double v)
{
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, v).ptr;
    return std::string(text, end);
}

} // namespace

problem impossible_figures(const saved_figures& f)
{
    const auto given = [](const char* name, double v) { return std::string("a ") + name + " of " + shortest(v); };
    if (f.ns && !(*f.ns >= fewest_ns && *f.ns <= most_ns))
        return std::string("has an ") + f.ns_name + " of " + shortest(*f.ns) + ", which no measurement gives";
    for (const auto& [name, v, most] : {std::tuple{"penalty_vs_row_sums", f.penalty, largest_penalty},
                                        std::tuple{"penalty_ci_low", f.low, DBL_MAX},
                                        std::tuple{"penalty_ci_high", f.high, DBL_MAX}})
        if (v && !(*v > 0 && *v <= most))
            return "has " + given(name, *v) + ", which no measurement gives";
    if (!f.low && !f.high)
        return std::nullopt;
    if (!f.low || !f.high)
        return std::string("has a penalty_ci_") +
               (f.low ? "low without its penalty_ci_high" : "high without its penalty_ci_low") + ", which no sweep writes";
    const std::string ends = "[" + shortest(*f.low) + ", " + shortest(*f.high) + "]";
    if (*f.low > *f.high)
        return "has a penalty interval " + ends + " whose low end lies above its high end, which no sweep writes";
    if (!f.penalty)
        return "has a penalty interval " + ends + " without its penalty_vs_row_sums, which no sweep writes";
    if (*f.penalty < *f.low || *f.penalty > *f.high)
        return "has a penalty interval " + ends + " that leaves out its own penalty of " + shortest(*f.penalty) +
               ", which no sweep writes";
    return std::nullopt;
}

problem impossible_spread(std::optional<double> low, std::optional<double> high)
{
    for (const auto& [name, v] : {std::pair{"placement_spread_low", low}, std::pair{"placement_spread_high", high}})
        if (v && !(*v > 0 && *v <= DBL_MAX))
            return "has a " + std::string(name) + " of " + shortest(*v) + ", which no measurement gives";
    if (low.has_value() != high.has_value())
        return std::string("has a placement_spread_") +
               (low ? "low without its placement_spread_high" : "high without its placement_spread_low") +
               ", which no sweep writes";
    if (low && *low > *high)
        return "has a placement spread [" + shortest(*low) + ", " + shortest(*high) +
               "] whose low end lies above its high end, which no sweep writes";
    return std::nullopt;
}

std::optional<interval> saved_spread(std::optional<double> low, std::optional<double> high)
{
    if (!low || !high || impossible_spread(low, high))
        return std::nullopt;
    return interval{*low, *high};
}
