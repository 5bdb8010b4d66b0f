// The measure stage: what lies inside a timed stretch, with and without counting around it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "measure/measure.hpp"

namespace {

// Each step of a stretch, in the order it happened.
std::vector<std::string> events;
double logged_now()
{
    events.push_back("clock");
    return static_cast<double>(events.size());
}
void logged_fill(vector_t)
{
    events.push_back("fill");
}
int logged_kernel(matrix_t, vector_t)
{
    events.push_back("kernel");
    return 0;
}
void logged_start(const void*)
{
    events.push_back("count on");
}
void logged_stop(const void*)
{
    events.push_back("count off");
}

struct stretch_case {
    const char* name;
    bool counted;
    int64_t calls;
    std::vector<std::string> events;
    double seconds; // between the two clock readings, which read the count of events so far
};

class TimedStretch : public testing::TestWithParam<stretch_case> {};

// Between the two clock readings lie the kernel calls and nothing else; counting, when asked,
// wraps the two readings and leaves the refill out.
TEST_P(TimedStretch, HoldsOnlyTheKernelCallsAndCountingWrapsThem)
{
    const stretch_case& c = GetParam();
    events.clear();
    const stretch_counting hooks{logged_start, logged_stop, nullptr};
    const double seconds = timed_stretch({logged_now, logged_fill}, logged_kernel, matrix_t{1, 1, nullptr},
                                         vector_t{1, nullptr}, c.calls, c.counted ? &hooks : nullptr);
    EXPECT_EQ(events, c.events);
    EXPECT_DOUBLE_EQ(seconds, c.seconds);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TimedStretch,
    testing::Values(stretch_case{"plain", false, 3, {"fill", "clock", "kernel", "kernel", "kernel", "clock"}, 4},
                    stretch_case{"counted", true, 2,
                                 {"fill", "count on", "clock", "kernel", "kernel", "clock", "count off"}, 3}),
    [](const testing::TestParamInfo<stretch_case>& param) { return std::string(param.param.name); });

} // namespace
