// The machine's streaming read limit: the best rate at which one core can sum a block far larger
// than its caches, with code the compiler is free to vectorise. Built at -O3, apart from the
// kernels, so that it describes the memory rather than the loop.
#ifndef GRIDTALLY_SWEEP_MACHINE_STREAM_READ_HPP
#define GRIDTALLY_SWEEP_MACHINE_STREAM_READ_HPP

#include <cstdint>

// Best-of-repeats bytes per second of a sum over a block of the given size; 0 if the block cannot
// be had.
double stream_read_bytes_per_second(uint64_t bytes, int repeats);

#endif
