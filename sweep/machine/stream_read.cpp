/*
 * Times repeated sums over one block of memory and keeps the fastest as bytes per second. The
 * requested width picks one summing kernel through a function pointer, and timing and plain
 * summing both go through that same choice. The kernels differ in load size but give the same
 * wrapping sum for the same words. The block is allocated, filled and then read in that order, so
 * page faults fall outside the timed reads.
 */
#include "machine/stream_read.hpp"
#include "cpu_clock.hpp"

#include <immintrin.h>

#include <cstdlib>
#include <memory>

namespace {

// Every kernel sums the block's 32-bit words (wrapping) with four independent accumulators, so
// that neither the adds nor their latency limit the rate: only the loads do. count is a whole
// number of 256-byte steps; the caller's block is 64-byte aligned.

// Eight-byte loads, kept scalar: each load gives two words, added to sums of their own, and the
// empty asm on the sums stops the vectoriser.
uint32_t sum_scalar(const uint32_t* data, uint64_t count)
{
    const auto* p = reinterpret_cast<const uint64_t*>(data);
    uint32_t l0 = 0, l1 = 0, h0 = 0, h1 = 0;
    // Counts in eight-byte words, two per pass: a count of 64 makes 32 of them, read in 16 passes.
    for (uint64_t i = 0; i < count / 2; i += 2) {
        const uint64_t a = p[i];
        const uint64_t b = p[i + 1];
        l0 += static_cast<uint32_t>(a);
        h0 += static_cast<uint32_t>(a >> 32);
        l1 += static_cast<uint32_t>(b);
        h1 += static_cast<uint32_t>(b >> 32);
        asm("" : "+r"(l0), "+r"(l1), "+r"(h0), "+r"(h1));
    }
    // Unsigned addition wraps modulo 2^32, so splitting the words among sums and joining them here
    // gives the same result as adding them in order.
    return l0 + l1 + h0 + h1;
}

uint32_t sum_sse2(const uint32_t* data, uint64_t count)
{
    __m128i a0 = _mm_setzero_si128(), a1 = a0, a2 = a0, a3 = a0;
    // A pass takes 16 words (64 bytes), so four passes make one 256-byte step. The aligned loads
    // fault if data is not on a 16-byte boundary.
    for (uint64_t i = 0; i < count; i += 16) {
        a0 = _mm_add_epi32(a0, _mm_load_si128(reinterpret_cast<const __m128i*>(data + i)));
        a1 = _mm_add_epi32(a1, _mm_load_si128(reinterpret_cast<const __m128i*>(data + i + 4)));
        a2 = _mm_add_epi32(a2, _mm_load_si128(reinterpret_cast<const __m128i*>(data + i + 8)));
        a3 = _mm_add_epi32(a3, _mm_load_si128(reinterpret_cast<const __m128i*>(data + i + 12)));
    }
    const __m128i a = _mm_add_epi32(_mm_add_epi32(a0, a1), _mm_add_epi32(a2, a3));
    alignas(16) uint32_t lanes[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), a);
    return lanes[0] + lanes[1] + lanes[2] + lanes[3];
}

[[gnu::target("avx2")]] uint32_t sum_avx2(const uint32_t* data, uint64_t count)
{
    __m256i a0 = _mm256_setzero_si256(), a1 = a0, a2 = a0, a3 = a0;
    for (uint64_t i = 0; i < count; i += 32) {
        a0 = _mm256_add_epi32(a0, _mm256_load_si256(reinterpret_cast<const __m256i*>(data + i)));
        a1 = _mm256_add_epi32(a1, _mm256_load_si256(reinterpret_cast<const __m256i*>(data + i + 8)));
        a2 = _mm256_add_epi32(a2, _mm256_load_si256(reinterpret_cast<const __m256i*>(data + i + 16)));
        a3 = _mm256_add_epi32(a3, _mm256_load_si256(reinterpret_cast<const __m256i*>(data + i + 24)));
    }
    const __m256i a = _mm256_add_epi32(_mm256_add_epi32(a0, a1), _mm256_add_epi32(a2, a3));
    alignas(32) uint32_t lanes[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), a);
    uint32_t s = 0;
    for (const uint32_t v : lanes)
        s += v;
    return s;
}

[[gnu::target("avx512f")]] uint32_t sum_avx512(const uint32_t* data, uint64_t count)
{
    __m512i a0 = _mm512_setzero_si512(), a1 = a0, a2 = a0, a3 = a0;
    // Here one pass is a whole 256-byte step. A count that is not a multiple of 64 would make the
    // last pass read beyond the block.
    for (uint64_t i = 0; i < count; i += 64) {
        a0 = _mm512_add_epi32(a0, _mm512_load_si512(data + i));
        a1 = _mm512_add_epi32(a1, _mm512_load_si512(data + i + 16));
        a2 = _mm512_add_epi32(a2, _mm512_load_si512(data + i + 32));
        a3 = _mm512_add_epi32(a3, _mm512_load_si512(data + i + 48));
    }
    const __m512i a = _mm512_add_epi32(_mm512_add_epi32(a0, a1), _mm512_add_epi32(a2, a3));
    alignas(64) uint32_t lanes[16];
    _mm512_store_si512(lanes, a);
    uint32_t s = 0;
    for (const uint32_t v : lanes)
        s += v;
    return s;
}

using sum_fn = uint32_t (*)(const uint32_t*, uint64_t);

// A value outside the enumerators falls through to the scalar kernel, which needs no CPU
// extension.
sum_fn kernel_of(load_width w)
{
    switch (w) {
    case load_width::scalar: return sum_scalar;
    case load_width::sse2: return sum_sse2;
    case load_width::avx2: return sum_avx2;
    case load_width::avx512: return sum_avx512;
    }
    return sum_scalar;
}

// Memory from aligned_alloc must go back through free, so the default deleter's delete would be
// wrong here.
struct free_block {
    void operator()(uint32_t* p) const { std::free(p); }
};

constexpr uint64_t step_bytes = 256; // one step of the widest kernel: four 64-byte loads

} // namespace

const char* load_width_name(load_width w)
{
    switch (w) {
    case load_width::scalar: return "scalar";
    case load_width::sse2: return "SSE2";
    case load_width::avx2: return "AVX2";
    case load_width::avx512: return "AVX-512";
    }
    return "scalar";
}

unsigned load_width_bytes(load_width w)
{
    switch (w) {
    case load_width::scalar: return 8;
    case load_width::sse2: return 16;
    case load_width::avx2: return 32;
    case load_width::avx512: return 64;
    }
    return 8;
}

load_width widest_load_width()
{
    // These ask cpuid and, for the wide registers, whether the operating system saves them.
    __builtin_cpu_init();
    // Widest first, since a CPU with AVX-512 also reports AVX2 and would otherwise stop at the
    // narrower answer.
    if (__builtin_cpu_supports("avx512f"))
        return load_width::avx512;
    if (__builtin_cpu_supports("avx2"))
        return load_width::avx2;
    return load_width::sse2; // every x86-64 CPU has it
}

// The width is not checked against the CPU: an unsupported one ends in an illegal instruction.
uint32_t stream_sum(const uint32_t* data, uint64_t count, load_width w)
{
    return kernel_of(w)(data, count);
}

double stream_read_bytes_per_second(uint64_t bytes, int repeats, load_width w, double min_seconds)
{
    // Rounds down to whole steps, so 1000 bytes become 768, and anything below 256 becomes 0 and
    // returns early.
    bytes = bytes / step_bytes * step_bytes;
    if (bytes == 0)
        return 0;
    const uint64_t count = bytes / sizeof(uint32_t);
    std::unique_ptr<uint32_t, free_block> block(static_cast<uint32_t*>(std::aligned_alloc(4096, bytes)));
    if (!block)
        return 0;
    // Writing gives the block pages of its own; untouched anonymous memory could be read from one
    // shared zero page, and so from cache.
    for (uint64_t i = 0; i < count; ++i)
        block.get()[i] = static_cast<uint32_t>(i);
    const sum_fn sum = kernel_of(w);
    double best = 0;
    // The volatile sink uses each sum, so the compiler cannot drop the reads.
    volatile uint32_t sink = 0;
    double spent = 0;
    constexpr int most_repeats = 1000; // a clock that hardly moves must not keep it reading for ever
    // The cap limits only the extra reads made for min_seconds; a larger repeats is still honoured
    // in full.
    for (int r = 0; r < repeats || (spent < min_seconds && r < most_repeats); ++r) {
        const double t0 = cpu_seconds();
        sink = sink + sum(block.get(), count);
        const double t = cpu_seconds() - t0;
        spent += t;
        // A reading of zero time is skipped, which avoids dividing by zero; if every reading is
        // zero, the result stays 0.
        if (t > 0 && static_cast<double>(bytes) / t > best)
            best = static_cast<double>(bytes) / t;
    }
    return best;
}

double stream_read_bytes_per_second(uint64_t bytes, int repeats)
{
    return stream_read_bytes_per_second(bytes, repeats, widest_load_width());
}
