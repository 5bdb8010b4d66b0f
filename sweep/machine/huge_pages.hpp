// A block of memory on 2 MiB pages for the column walk's page variant: transparent huge pages
// asked for with madvise, and the backing the kernel actually gave read back from
// /proc/self/smaps, since MADV_HUGEPAGE is only a request.
#ifndef GRIDTALLY_SWEEP_MACHINE_HUGE_PAGES_HPP
#define GRIDTALLY_SWEEP_MACHINE_HUGE_PAGES_HPP

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>

#include "base/diagnostics.hpp"

inline constexpr size_t huge_page_bytes = size_t{2} << 20;

// The transparent huge page setting, from a line such as "always [madvise] never".
enum class thp_mode { always, madvise, never, unknown };
thp_mode parse_thp_mode(const std::string& line);
const char* thp_mode_name(thp_mode mode);

inline const char* const thp_enabled_path = "/sys/kernel/mm/transparent_hugepage/enabled";

// The setting at path; unknown when it cannot be read (a kernel built without huge pages).
thp_mode read_thp_mode(const std::string& path = thp_enabled_path);

// Why a block on huge pages cannot be had under this setting, or nothing if it can be asked for.
problem huge_pages_refusal(thp_mode mode, const std::string& path = thp_enabled_path);

// An anonymous private mapping that starts on a 2 MiB boundary and is a whole number of 2 MiB
// pages long, advised MADV_HUGEPAGE. It owns the mapping and unmaps it when it goes.
struct huge_block {
    void* base = nullptr;
    size_t bytes = 0;

    huge_block() = default;
    huge_block(const huge_block&) = delete;
    huge_block& operator=(const huge_block&) = delete;
    huge_block(huge_block&& other) noexcept;
    huge_block& operator=(huge_block&& other) noexcept;
    ~huge_block();
    void release();
};

// Maps a block of at least bytes into *out; nothing on success, else why not (and *out stays empty).
// Nothing is touched: the pages arrive with the first write.
problem map_huge_block(size_t bytes, huge_block* out);

// The sum of AnonHugePages, in bytes, of the mappings in smaps (the text of /proc/PID/smaps)
// that overlap [begin, begin + bytes); nothing if the text holds no such mapping. The text is
// read up to the first mapping that starts beyond the range, as the mappings are in address order.
std::optional<uint64_t> huge_bytes_in(const std::string& smaps, uintptr_t begin, size_t bytes);
std::optional<uint64_t> huge_bytes_in(std::istream& smaps, uintptr_t begin, size_t bytes);

// The share of the block backed by huge pages, between 0 and 1, read from smaps_path; nothing if
// that cannot be read or does not list the block.
std::optional<double> huge_share(const huge_block& block, const std::string& smaps_path = "/proc/self/smaps");
// The same for any mapped range [base, base + bytes).
std::optional<double> huge_share(const void* base, size_t bytes, const std::string& smaps_path = "/proc/self/smaps");

#endif
