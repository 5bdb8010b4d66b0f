#include "machine/stream_read.hpp"
#include "cpu_clock.hpp"

#include <ctime>
#include <memory>
#include <new>

namespace {

// Four independent sums so that neither the adds nor their latency limit the rate.
uint32_t sum_block(const uint32_t* data, uint64_t count)
{
    uint32_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    uint64_t i = 0;
    for (; i + 4 <= count; i += 4) {
        s0 += data[i];
        s1 += data[i + 1];
        s2 += data[i + 2];
        s3 += data[i + 3];
    }
    for (; i < count; ++i)
        s0 += data[i];
    return s0 + s1 + s2 + s3;
}

} // namespace

double stream_read_bytes_per_second(uint64_t bytes, int repeats)
{
    const uint64_t count = bytes / sizeof(uint32_t);
    std::unique_ptr<uint32_t[]> block(new (std::nothrow) uint32_t[count]);
    if (!block)
        return 0;
    for (uint64_t i = 0; i < count; ++i)
        block[i] = static_cast<uint32_t>(i);
    double best = 0;
    volatile uint32_t sink = 0;
    for (int r = 0; r < repeats; ++r) {
        const double t0 = cpu_seconds();
        sink = sink + sum_block(block.get(), count);
        const double t = cpu_seconds() - t0;
        if (t > 0 && static_cast<double>(count * sizeof(uint32_t)) / t > best)
            best = static_cast<double>(count * sizeof(uint32_t)) / t;
    }
    return best;
}
