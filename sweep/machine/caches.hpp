// The CPU's data and unified caches, as the kernel lists them under /sys.
#ifndef GRIDTALLY_SWEEP_MACHINE_CACHES_HPP
#define GRIDTALLY_SWEEP_MACHINE_CACHES_HPP

#include <cstdint>
#include <string>
#include <vector>

// A data or unified cache of one CPU.
struct cache_level {
    int level;
    std::string type; // "Data" or "Unified"
    uint64_t bytes;
    bool shared = false; // its shared_cpu_list names more CPUs than this one
    std::string name() const; // "L1d", "L2", "L3"
};

// The data and unified caches of a CPU, smallest level first, read from
// ROOT/cpuN/cache/index*/{level,type,size,shared_cpu_list}. Empty when the directory cannot be read.
std::vector<cache_level> read_caches(int cpu, const std::string& root = "/sys/devices/system/cpu");

// The name of the smallest cache that holds bytes, or "memory".
std::string fit_level(uint64_t bytes, const std::vector<cache_level>& caches);

#endif
