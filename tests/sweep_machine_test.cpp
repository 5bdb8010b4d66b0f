// The machine survey's own measurements: the streaming read at each load width.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "machine/stream_read.hpp"

namespace {

// The flags /proc/cpuinfo lists for the first CPU, space-padded so that " avx2 " can be found.
std::string cpu_flags()
{
    std::ifstream in("/proc/cpuinfo");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("flags", 0) == 0)
            return line.substr(line.find(':') + 1) + " ";
    return "";
}

struct free_words {
    void operator()(uint32_t* p) const { std::free(p); }
};

} // namespace

// Each width the CPU has sums the same block to the same wrapping sum, known in closed form; a
// block of odd length checks that every word is read once, the last ones too.
TEST(StreamRead, EveryWidthSumsEveryWordOnce)
{
    const uint64_t count = 64 * 1001;
    std::unique_ptr<uint32_t, free_words> block(static_cast<uint32_t*>(std::aligned_alloc(64, count * 4)));
    ASSERT_TRUE(block);
    uint32_t want = 0;
    for (uint64_t i = 0; i < count; ++i) {
        block.get()[i] = static_cast<uint32_t>(i * 2654435761u); // each word its own value
        want += block.get()[i];
    }
    for (int w = 0; w <= static_cast<int>(widest_load_width()); ++w)
        EXPECT_EQ(stream_sum(block.get(), count, static_cast<load_width>(w)), want)
            << load_width_name(static_cast<load_width>(w));
}

// The widest width is the one the CPU lists, as /proc/cpuinfo shows it, and each width names its bytes.
TEST(StreamRead, TheWidestWidthIsTheOneTheCpuLists)
{
    const std::string flags = cpu_flags();
    ASSERT_FALSE(flags.empty());
    const load_width want = flags.find(" avx512f ") != std::string::npos ? load_width::avx512
                            : flags.find(" avx2 ") != std::string::npos  ? load_width::avx2
                                                                         : load_width::sse2;
    EXPECT_EQ(load_width_name(widest_load_width()), std::string(load_width_name(want)));
    const struct {
        load_width w;
        const char* name;
        unsigned bytes;
    } cases[] = {{load_width::scalar, "scalar", 8},
                 {load_width::sse2, "SSE2", 16},
                 {load_width::avx2, "AVX2", 32},
                 {load_width::avx512, "AVX-512", 64}};
    for (const auto& c : cases) {
        EXPECT_EQ(load_width_name(c.w), std::string(c.name));
        EXPECT_EQ(load_width_bytes(c.w), c.bytes) << c.name;
    }
}

// A read over a block gives a rate; a block too small for one step gives none.
TEST(StreamRead, AReadGivesARateAndAnEmptyBlockNone)
{
    EXPECT_GT(stream_read_bytes_per_second(1 << 20, 2, load_width::scalar), 0);
    EXPECT_GT(stream_read_bytes_per_second(1 << 20, 2), 0);
    EXPECT_EQ(stream_read_bytes_per_second(100, 2), 0);
}
