// The caches as the kernel lists them under /sys, and the level a working set fits in.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "machine/caches.hpp"
#include "temp_dir.hpp"

namespace {

// Builds a made-up cache tree in a temporary directory and passes that as the root, so the result
// doesn't depend on the host's caches.
TEST(Caches, ReadFromSysfsSmallestFirst)
{
    temp_dir dir;
    auto add = [&](const std::string& index, const char* level, const char* type, const char* size) {
        const std::filesystem::path p = std::filesystem::path(dir.path("cpu3/cache")) / index;
        std::filesystem::create_directories(p);
        std::ofstream(p / "level") << level << "\n";
        std::ofstream(p / "type") << type << "\n";
        std::ofstream(p / "size") << size << "\n";
    };
    // Four entries go in, largest first, but three come back: the instruction cache is left out.
    add("index3", "3", "Unified", "32768K");
    add("index0", "1", "Data", "32K");
    add("index1", "1", "Instruction", "32K");
    add("index2", "2", "Unified", "512K");
    const std::vector<cache_level> caches = read_caches(3, dir.path(""));
    ASSERT_EQ(caches.size(), 3u);
    EXPECT_EQ(caches[0].name(), "L1d");
    EXPECT_EQ(caches[0].bytes, 32u << 10);
    EXPECT_EQ(caches[1].name(), "L2");
    // The K suffix counts 1024 bytes: 32768K is 32768 * 1024 = 32 << 20.
    EXPECT_EQ(caches[2].bytes, 32u << 20);
    // A level's size is inclusive: exactly 32 KiB still fits L1d, one byte more moves to L2.
    EXPECT_EQ(fit_level(32u << 10, caches), "L1d");
    EXPECT_EQ(fit_level((32u << 10) + 1, caches), "L2");
    EXPECT_EQ(fit_level(33u << 20, caches), "memory");
    // The tree has no cpu4 directory, which gives an empty list.
    EXPECT_TRUE(read_caches(4, dir.path("")).empty());
}

} // namespace
