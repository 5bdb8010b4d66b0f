// The machine's streaming read limit: the best rate at which one core can sum a block far larger
// than its caches. The loads are the widest the CPU offers (SSE2, AVX2 or AVX-512), chosen when the
// sweep runs from what cpuid says, each kernel compiled for its own width by a target attribute so
// that the rest of the build keeps its x86-64 baseline; a scalar-load kernel gives the rate of
// loads no wider than the kernels' own. Built at -O3, apart from the kernels, so that it describes
// the memory rather than the loop.
#ifndef GRIDTALLY_SWEEP_MACHINE_STREAM_READ_HPP
#define GRIDTALLY_SWEEP_MACHINE_STREAM_READ_HPP

#include <cstdint>

// The width of the loads a stream read uses, narrowest first.
enum class load_width { scalar, sse2, avx2, avx512 };

// "scalar", "SSE2", "AVX2", "AVX-512": as the outputs name it.
const char* load_width_name(load_width w);

// The bytes one load reads: 8, 16, 32 or 64.
unsigned load_width_bytes(load_width w);

// The widest loads this CPU and its operating system allow.
load_width widest_load_width();

// The wrapping sum of count words from data, read with loads of width w (one the CPU supports):
// the sum every stream read takes, whatever the width. data must be 64-byte aligned and count a
// whole number of 256-byte steps (multiple of 64).
uint32_t stream_sum(const uint32_t* data, uint64_t count, load_width w);

// Best-of-repeats bytes per second of a sum over a block of the given size, read with loads of
// width w (one the CPU supports), at least `repeats` times and on until the reads have taken
// min_seconds of CPU time: on a shared machine the best of many short reads is the one that ran
// with the memory to itself. 0 if the block cannot be had.
double stream_read_bytes_per_second(uint64_t bytes, int repeats, load_width w, double min_seconds = 0);

// The same with the widest loads.
double stream_read_bytes_per_second(uint64_t bytes, int repeats);

#endif
