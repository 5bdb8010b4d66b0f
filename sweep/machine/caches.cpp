/*
 * Turns the small text files under a CPU's sysfs cache directory into a list of caches, and looks
 * a size up in that list. read_caches drops entries it cannot use and sorts the rest by level.
 * fit_level relies on that order, because it returns the first cache that is large enough.
 */
#include "machine/caches.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

std::string cache_level::name() const
{
    return "L" + std::to_string(level) + (type == "Data" ? "d" : "");
}

namespace {

// A file that is missing or empty yields "", which read_caches filters out for type, level and
// size; for shared_cpu_list it reads as not shared.
std::string read_line(const std::filesystem::path& p)
{
    std::ifstream in(p);
    std::string line;
    std::getline(in, line);
    return line;
}

} // namespace

std::vector<cache_level> read_caches(int cpu, const std::string& root)
{
    namespace fs = std::filesystem;
    std::vector<cache_level> caches;
    std::error_code ec;
    const fs::path dir = fs::path(root) / ("cpu" + std::to_string(cpu)) / "cache";
    // With ec passed, a directory that cannot be opened gives an end iterator instead of an
    // exception, so the loop is skipped and the list stays empty.
    for (const fs::directory_entry& e : fs::directory_iterator(dir, ec)) {
        if (e.path().filename().string().rfind("index", 0) != 0)
            continue;
        const std::string type = read_line(e.path() / "type");
        if (type != "Data" && type != "Unified")
            continue;
        const std::string level = read_line(e.path() / "level");
        const std::string size = read_line(e.path() / "size"); // "32K", "512K", "32768K"
        char* end = nullptr;
        const unsigned long long n = std::strtoull(size.c_str(), &end, 10);
        if (level.empty() || n == 0)
            continue;
        // The suffix where strtoull stopped gives the scale: "32K" parses to 32 and becomes 32 <<
        // 10 = 32768 bytes. Without a suffix the number is taken as bytes.
        uint64_t bytes = n;
        if (*end == 'K')
            bytes <<= 10;
        else if (*end == 'M')
            bytes <<= 20;
        else if (*end == 'G')
            bytes <<= 30;
        const std::string sharers = read_line(e.path() / "shared_cpu_list"); // "14", "0-14", "0,8"
        caches.push_back({std::atoi(level.c_str()), type, bytes,
                          sharers.find_first_of(",-") != std::string::npos});
    }
    // Directory iteration has no defined order, so the levels have to be sorted here.
    std::sort(caches.begin(), caches.end(),
              [](const cache_level& a, const cache_level& b) { return a.level < b.level; });
    return caches;
}

// An exact fit counts: with a 32768-byte L1d and a 524288-byte L2, 32768 gives "L1d" and 32769
// gives "L2". An empty list gives "memory".
std::string fit_level(uint64_t bytes, const std::vector<cache_level>& caches)
{
    for (const cache_level& c : caches)
        if (bytes <= c.bytes)
            return c.name();
    return "memory";
}
