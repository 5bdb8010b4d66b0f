// The matvec library: init, release and sequential fill of descriptors, the text-file readers
// and the display writers. Refused counts are reported on standard output, problems with a file
// on standard error; every failure is passed up as a status of 1.

#include <sys/stat.h>
#include <unistd.h>

#include <emmintrin.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>

#include "matvec.hpp"

namespace {

constexpr uint64_t element_bytes = sizeof(int32_t);

// Obtains an uncleared block for count elements, or nullptr with *why set when the byte count
// does not fit a 64-bit size or the heap refuses it. count is at least 1.
int32_t* allocate_elements(uint64_t count, const char** why)
{
    if (count > UINT64_MAX / element_bytes) {
        *why = "size exceeds 64 bits";
        return nullptr;
    }
    void* block = std::malloc(count * element_bytes);
    if (block == nullptr)
        *why = "out of memory";
    return static_cast<int32_t*>(block);
}

// Element p receives p modulo 2^32: the position wraps through the unsigned counter, and the
// conversion to int32_t is modular.
void fill_positions(int32_t* data, int64_t count)
{
    uint32_t c = 0;
    for (int64_t p = 0; p < count; ++p)
        data[p] = static_cast<int32_t>(c++);
}

// Reads a file's bytes through a fixed buffer. The byte after the last one read is always a
// sentinel that is neither white space, sign nor digit, so the scanning loops below stop at the
// end of the buffer without a bounds test per byte and then ask for more.
struct text_reader {
    static constexpr unsigned char sentinel = 0;
    static constexpr size_t capacity = 32 * 1024; // the most bytes asked for per read
    // Room before buf[0] for the 16-byte loads that end just after the digits of a number, and
    // after the sentinel for the 8-byte loads of the digit scan that start before it.
    static constexpr size_t front = 16;
    static constexpr size_t back = 8;

    FILE* file;              // read through its descriptor, never through stdio's buffer
    unsigned char* buf;      // where each read puts its bytes
    unsigned char* next;     // first byte not yet scanned
    unsigned char* end;      // one past the last byte read; holds the sentinel
    int64_t buffered_before; // bytes of the file before buf[0]
    int error;               // errno of a failed read, or 0
    unsigned char room[front + capacity + back];

    explicit text_reader(FILE* f)
        : file(f), buf(room + front), next(buf), end(buf), buffered_before(0), error(0)
    {
        std::memset(room, sentinel, sizeof room);
    }
    text_reader(const text_reader&) = delete;
    text_reader& operator=(const text_reader&) = delete;

    // Called once every buffered byte is scanned; false at the end of the file or on an error.
    // One read(2) takes whatever is there: on a pipe or a terminal that may be a single line, and
    // fread would wait for the whole buffer or the end, long after the last element arrived.
    // Only a read of 0 bytes is the end of the stream.
    bool refill()
    {
        buffered_before += end - buf;
        ssize_t n;
        do
            n = read(fileno(file), buf, capacity);
        while (n < 0 && errno == EINTR);
        if (n < 0) {
            error = errno;
            n = 0;
        }
        next = buf;
        end = buf + n;
        *end = sentinel;
        return n != 0;
    }

    bool at_end() const { return next == end; }

    int64_t position() const { return buffered_before + (next - buf); }
};

enum class scan { ok, not_a_number, end_of_file, read_error, out_of_range };

// Helpers of the digit scan, forced inline because the library builds at -Og, which would leave
// a call in the innermost loop.
#define GRIDTALLY_HOT [[gnu::always_inline]] inline

// The 8 bytes at p, the byte at p lowest.
GRIDTALLY_HOT uint64_t load8(const unsigned char* p)
{
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// A nonzero high nibble in each byte of v that is not an ASCII digit: a digit is 0x30 to 0x39,
// so both it and it plus 6 have the high nibble 3. A carry out of a non-digit byte can only
// disturb the bytes above it, which the caller never looks at.
GRIDTALLY_HOT uint64_t non_digit_bytes(uint64_t v)
{
    constexpr uint64_t high = 0xF0F0F0F0F0F0F0F0;
    constexpr uint64_t threes = 0x3030303030303030;
    return ((v & high) ^ threes) | (((v + 0x0606060606060606) & high) ^ threes);
}

// The value of eight ASCII digits, the most significant in the lowest byte; zero bytes count as
// leading zeros. Pairs, then quads, then the eight are combined by multiplication.
GRIDTALLY_HOT uint64_t eight_digits(uint64_t v)
{
    v = ((v & 0x0F0F0F0F0F0F0F0F) * 2561) >> 8;
    v = ((v & 0x00FF00FF00FF00FF) * 6553601) >> 16;
    return ((v & 0x0000FFFF0000FFFF) * 42949672960001) >> 32;
}

constexpr uint64_t powers_of_ten[8] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};

// Continues the digits of a number that began at start and reaches the scan position p, when
// the number is too long for the fast path or goes on past the buffer: the magnitude saturates
// at UINT64_MAX, above every value either type holds.
uint64_t long_digits(text_reader& r, const unsigned char* start, unsigned char* p)
{
    constexpr uint64_t cap = (UINT64_MAX - 9) / 10; // the largest magnitude that can take a digit
    uint64_t mag = 0;
    for (;;) {
        for (; start != p; ++start)
            mag = mag <= cap ? mag * 10 + (*start - unsigned{'0'}) : UINT64_MAX;
        r.next = p;
        if (!r.at_end() || !r.refill())
            return mag;
        start = p = r.next;
        while (static_cast<unsigned>(*p) - '0' <= 9)
            ++p;
    }
}

// One number as "%ld" or "%d" reads it: white space skipped, an optional sign, one or more
// decimal digits, stopping at the first byte that cannot continue it. The scan keeps its position
// in a local and the white-space test inline: this is the loop that reading time is spent in.
GRIDTALLY_HOT scan scan_number(text_reader& r, bool* negative, uint64_t* magnitude)
{
    unsigned char* p = r.next;
    for (;;) {
        // The six white-space bytes: ' ', and '\t' '\n' '\v' '\f' '\r', which run from 9 to 13.
        while (*p == ' ' || static_cast<unsigned>(*p) - '\t' < 5)
            ++p;
        if (p != r.end)
            break;
        r.next = p;
        if (!r.refill())
            return r.error != 0 ? scan::read_error : scan::end_of_file;
        p = r.next;
    }
    // Branch-free: the signs of random data would defeat the branch predictor.
    *negative = *p == '-';
    p += (*p == '-') | (*p == '+');
    if (p == r.end) {
        r.next = p;
        if (!r.refill())
            return r.error != 0 ? scan::read_error : scan::end_of_file;
        p = r.next;
    }
    // Eight bytes at a time: the digits run to the first byte that is not one (the sentinel at the
    // latest), and the magnitude is exact while there are at most 19 of them.
    const unsigned char* start = p;
    uint64_t mag = 0;
    for (;;) {
        const uint64_t chunk = load8(p);
        const uint64_t not_digits = non_digit_bytes(chunk);
        if (not_digits == 0) {
            mag = mag * 100000000 + eight_digits(chunk);
            p += 8;
            continue;
        }
        const auto n = static_cast<unsigned>(__builtin_ctzll(not_digits)) / 8; // digits before it
        if (n != 0) {
            mag = mag * powers_of_ten[n] + eight_digits(chunk << (64 - 8 * n));
            p += n;
        }
        break;
    }
    if (p == start) { // p is not the buffer's end: the loops above refilled it
        r.next = p;
        return scan::not_a_number;
    }
    if (p - start > 19 || p == r.end) {
        mag = long_digits(r, start, p);
        if (r.error != 0)
            return scan::read_error;
    } else {
        r.next = p;
    }
    *magnitude = mag;
    return scan::ok;
}

// The block scan: 64 buffered bytes at a time, each 16-byte quarter classified by SSE2 compares
// (part of baseline x86-64) into bit masks, bit k for byte k. Only bytes that read(2) returned
// are loaded, so the scan runs where at least 64 of them lie ahead; the rest of the buffer, and
// every number the masks cannot settle, go through scan_number above.
constexpr unsigned window_bytes = 64;

struct window_masks {
    uint64_t digits; // '0' to '9'
    uint64_t signs;  // '+' and '-'
    uint64_t others; // neither digit, sign nor white space: no number may stand after one
};

GRIDTALLY_HOT __m128i load16(const unsigned char* p)
{
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Byte k of x is in the unsigned range [lo, lo + span]: 0xFF, or else 0.
GRIDTALLY_HOT __m128i in_range(__m128i x, char lo, char span)
{
    const __m128i above = _mm_sub_epi8(x, _mm_set1_epi8(lo));
    return _mm_cmpeq_epi8(_mm_min_epu8(above, _mm_set1_epi8(span)), above);
}

GRIDTALLY_HOT uint64_t mask_of(__m128i bytes, int quarter)
{
    return static_cast<uint64_t>(static_cast<unsigned>(_mm_movemask_epi8(bytes))) << (16 * quarter);
}

// Adds the masks of the 16 bytes at p + 16 * quarter to m.others (here: the bytes that may stand
// in or between numbers), m.digits and m.signs.
GRIDTALLY_HOT void classify16(const unsigned char* p, int quarter, window_masks& m)
{
    const __m128i x = load16(p + 16 * quarter);
    const __m128i digit = in_range(x, '0', 9);
    const __m128i sign =
        _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('-')), _mm_cmpeq_epi8(x, _mm_set1_epi8('+')));
    // The six white-space bytes: ' ', and '\t' '\n' '\v' '\f' '\r', which run from 9 to 13.
    const __m128i space = _mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8(' ')), in_range(x, '\t', 4));
    m.digits |= mask_of(digit, quarter);
    m.signs |= mask_of(sign, quarter);
    m.others |= mask_of(_mm_or_si128(_mm_or_si128(digit, sign), space), quarter);
}

// The masks of the 64 bytes at p; written out quarter by quarter, as -Og would not unroll a loop.
GRIDTALLY_HOT window_masks classify(const unsigned char* p)
{
    window_masks m{0, 0, 0};
    classify16(p, 0, m);
    classify16(p, 1, m);
    classify16(p, 2, m);
    classify16(p, 3, m);
    m.others = ~m.others;
    return m;
}

// 16 bytes of 0x00 and then 16 of 0xFF: the 16 bytes at tail_keep + n keep the last n of 16.
alignas(16) constexpr unsigned char tail_keep[32] = {
    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,    0,
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

// The value of the n bytes (1 to 16) just before stop, decimal digits and perhaps a sign before
// them, from one 16-byte load that ends there (the buffer has room for it before buf[0]); the
// bytes before them are masked to zero, and they and the sign count as leading zeros ('+' and
// '-' lie below '0'). Pairs, quads and then eights are formed by multiply-adds.
GRIDTALLY_HOT uint64_t digits_before(const unsigned char* stop, unsigned n)
{
    const __m128i text = _mm_and_si128(load16(stop - 16), load16(tail_keep + n));
    const __m128i ones = _mm_subs_epu8(text, _mm_set1_epi8('0')); // 0 to 9; masked bytes stay 0
    // 16-bit lane: first digit a in the low byte, b in the high one; times 0x0A01 it holds
    // (10a + b) << 8 plus a, modulo 2^16.
    const __m128i pairs = _mm_srli_epi16(_mm_mullo_epi16(ones, _mm_set1_epi16(0x0A01)), 8);
    const __m128i quads = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00010064)); // 100, 1
    const __m128i eights = // 10000, 1
        _mm_madd_epi16(_mm_packs_epi32(quads, quads), _mm_set1_epi32(0x00012710));
    const auto both = static_cast<uint64_t>(_mm_cvtsi128_si64(eights));
    return (both & 0xFFFFFFFF) * 100000000 + (both >> 32);
}

// The most numbers that can end in a window: each takes a digit and the byte that ends it.
constexpr int64_t window_numbers = window_bytes / 2;

// Reads into out[0], out[1], ... every element that lies whole in the 64 bytes at r.next, with
// the white space before it and the byte that ends it; stops before the first that the masks
// cannot settle: one after a byte that is no digit, sign or white space, a sign without a digit,
// a sign and digits of more than 16 bytes, a value outside the 32-bit range, or a number that may
// go on past the window. Returns how many it read, at most window_numbers, for which out has
// room; r.next is then at the byte that ended the last of them.
GRIDTALLY_HOT int64_t read_window(text_reader& r, int32_t* out)
{
    const unsigned char* const p = r.next;
    const window_masks m = classify(p);
    // A number starts at a sign, or at a digit that follows neither a digit nor a sign, and ends
    // at the byte after its last digit. p is never inside a number: it follows the header or an
    // element, at the byte that ended it, which is no end here.
    uint64_t starts = m.signs | (m.digits & ~(m.digits << 1) & ~(m.signs << 1));
    uint64_t ends = ~m.digits & (m.digits << 1);
    // The first byte that is no digit, sign or white space, or the first sign that no digit
    // follows (in the last byte its digit would lie beyond the window), is a barrier: no number
    // read here starts at or beyond it, though one may end there. Before it every start begins a
    // run of digits, so the k-th start and the k-th end belong to the same number; the last
    // start may have no end, its digits running to the window's end.
    const uint64_t barriers = m.others | (m.signs & ~(m.digits >> 1));
    const uint64_t barrier = barriers & (0 - barriers); // its lowest bit, or 0
    starts &= barrier - 1;
    ends &= (barrier << 1) - 1;
    int32_t* next_out = out;
    unsigned taken = 0; // bytes of the window read so far
    while (ends != 0) {
        const auto start = static_cast<unsigned>(__builtin_ctzll(starts));
        const auto stop = static_cast<unsigned>(__builtin_ctzll(ends));
        const unsigned n = stop - start; // the sign, if any, and the digits
        if (n > 16)
            break;
        const uint64_t mag = digits_before(p + stop, n);
        // Branch-free: the signs of random data would defeat the branch predictor, and -Og makes
        // a branch of a conditional expression.
        const uint32_t negative = p[start] == '-';
        if (mag > uint64_t{INT32_MAX} + negative)
            break;
        // Negation in unsigned arithmetic (all ones xor, plus one), then the modular conversion.
        const uint32_t bits = (static_cast<uint32_t>(mag) ^ (0 - negative)) + negative;
        *next_out++ = static_cast<int32_t>(bits);
        taken = stop;
        starts &= starts - 1;
        ends &= ends - 1;
    }
    r.next += taken;
    return next_out - out;
}

// Reports a failed read on standard error: the file, what was expected (what), what was found.
void report_failed_read(const char* fname, const char* what, scan result, const text_reader& r,
                        int bits)
{
    switch (result) {
    case scan::ok: // not a failure: nothing to report
        break;
    case scan::out_of_range:
        std::fprintf(stderr, "%s: expected %s, found a number outside the signed %d-bit range\n",
                     fname, what, bits);
        break;
    case scan::end_of_file:
        std::fprintf(stderr, "%s: expected %s, found the end of the file\n", fname, what);
        break;
    case scan::read_error:
        std::fprintf(stderr, "%s: expected %s, found a read error: %s\n", fname, what,
                     std::strerror(r.error));
        break;
    case scan::not_a_number:
        if (*r.next >= 0x20 && *r.next < 0x7f)
            std::fprintf(stderr, "%s: expected %s, found '%c'\n", fname, what, *r.next);
        else
            std::fprintf(stderr, "%s: expected %s, found byte 0x%02x\n", fname, what, *r.next);
        break;
    }
}

// Reads a number into *value if it lies in [-limit - 1, limit]; otherwise reports what went wrong
// with the number described by what, and returns 1.
int read_integer(text_reader& r, const char* fname, const char* what, uint64_t limit, int bits,
                 int64_t* value)
{
    bool negative = false;
    uint64_t mag = 0;
    scan result = scan_number(r, &negative, &mag);
    if (result == scan::ok && mag > limit + (negative ? 1 : 0))
        result = scan::out_of_range;
    if (result != scan::ok) {
        report_failed_read(fname, what, result, r, bits);
        return 1;
    }
    // Negation in unsigned arithmetic, then the modular conversion: -2^63 included.
    *value = static_cast<int64_t>(negative ? 0 - mag : mag);
    return 0;
}

int read_count(text_reader& r, const char* fname, const char* what, int64_t* count)
{
    return read_integer(r, fname, what, INT64_MAX, 64, count);
}

// Refuses, before any storage is obtained, a header that claims more elements than the rest of a
// regular file can hold: every element but the last takes at least a digit and a separator.
// Streams of unknown size (pipes, terminals) are read as they come, and so is a regular file
// whose size reads 0 although its header was just read from it: procfs reports 0 for files whose
// text is made when they are read.
int check_room(text_reader& r, const char* fname, const char* claim, bool fits, uint64_t count)
{
    struct stat st;
    if (fstat(fileno(r.file), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0)
        return 0;
    const int64_t left = st.st_size > r.position() ? st.st_size - r.position() : 0;
    if (fits && count <= (static_cast<uint64_t>(left) + 1) / 2)
        return 0;
    std::fprintf(stderr, "%s: expected %s elements, found only %ld %s after the header\n", fname,
                 claim, left, left == 1 ? "byte" : "bytes");
    return 1;
}

// Reads count elements into data in storage order. cols is the row length of a matrix, or 0 for a
// vector, and only shapes the message that names a missing element.
int read_elements(text_reader& r, const char* fname, int32_t* data, int64_t count, int64_t cols)
{
    for (int64_t k = 0; k < count; ++k) {
        if (r.end - r.next >= std::ptrdiff_t{window_bytes} && count - k >= window_numbers) {
            const int64_t n = read_window(r, data + k);
            if (n != 0) {
                k += n - 1;
                continue;
            }
        }
        bool negative = false;
        uint64_t mag = 0;
        // The range test stays inline: at -Og a shared helper costs a tenth of the reading time.
        scan result = scan_number(r, &negative, &mag);
        if (result == scan::ok && mag > uint64_t{INT32_MAX} + (negative ? 1 : 0))
            result = scan::out_of_range;
        if (result == scan::ok) {
            const auto bits = static_cast<uint32_t>(mag);
            data[k] = static_cast<int32_t>(negative ? 0 - bits : bits);
            continue;
        }
        char what[128];
        if (cols > 0)
            std::snprintf(what, sizeof what, "element %ld of %ld (row %ld, column %ld)", k + 1, count,
                          k / cols, k % cols);
        else
            std::snprintf(what, sizeof what, "element %ld of %ld (index %ld)", k + 1, count, k);
        report_failed_read(fname, what, result, r, 32);
        return 1;
    }
    return 0;
}

} // namespace

int vector_init(vector_t* vec, int64_t len)
{
    if (len <= 0) {
        std::printf("Invalid length: %ld\n", len);
        return 1;
    }
    const char* why = nullptr;
    int32_t* data = allocate_elements(static_cast<uint64_t>(len), &why);
    if (data == nullptr) {
        std::printf("Cannot allocate %ld x 1 vector: %s\n", len, why);
        return 1;
    }
    vec->data = data;
    vec->len = len;
    return 0;
}

int matrix_init(matrix_t* mat, int64_t rows, int64_t cols)
{
    if (rows <= 0 || cols <= 0) {
        std::printf("Invalid rows or cols: %ld %ld\n", rows, cols);
        return 1;
    }
    const char* why = "size exceeds 64 bits";
    int32_t* data = nullptr;
    // rows x cols itself must fit before the byte count is formed from it.
    if (static_cast<uint64_t>(rows) <= UINT64_MAX / static_cast<uint64_t>(cols))
        data = allocate_elements(static_cast<uint64_t>(rows) * static_cast<uint64_t>(cols), &why);
    if (data == nullptr) {
        std::printf("Cannot allocate %ld x %ld matrix: %s\n", rows, cols, why);
        return 1;
    }
    mat->data = data;
    mat->rows = rows;
    mat->cols = cols;
    return 0;
}

void vector_free_data(vector_t* vec)
{
    std::free(vec->data);
    vec->len = -1;
}

void matrix_free_data(matrix_t* mat)
{
    std::free(mat->data);
    mat->rows = -1;
    mat->cols = -1;
}

void vector_fill_sequential(vector_t vec)
{
    fill_positions(vec.data, vec.len);
}

void matrix_fill_sequential(matrix_t mat)
{
    if (mat.rows <= 0 || mat.cols <= 0)
        return;
    fill_positions(mat.data, mat.rows * mat.cols);
}

int vector_read_from_file(char* fname, vector_t* vec_ref)
{
    FILE* file = std::fopen(fname, "r");
    if (file == nullptr) {
        std::perror("couldn't open vector file");
        return 1;
    }
    text_reader r(file);
    int64_t len = 0;
    int status = read_count(r, fname, "the element count", &len);
    if (status == 0 && len > 0) {
        char claim[32];
        std::snprintf(claim, sizeof claim, "%ld", len);
        status = check_room(r, fname, claim, true, static_cast<uint64_t>(len));
    }
    vector_t vec;
    if (status == 0)
        status = vector_init(&vec, len);
    if (status == 0) {
        status = read_elements(r, fname, vec.data, vec.len, 0);
        if (status != 0)
            vector_free_data(&vec);
    }
    std::fclose(file);
    if (status == 0)
        *vec_ref = vec;
    return status;
}

int matrix_read_from_file(char* fname, matrix_t* mat_ref)
{
    FILE* file = std::fopen(fname, "r");
    if (file == nullptr) {
        std::perror("couldn't open matrix file");
        return 1;
    }
    text_reader r(file);
    int64_t rows = 0;
    int64_t cols = 0;
    int status = read_count(r, fname, "the row count", &rows);
    if (status == 0)
        status = read_count(r, fname, "the column count", &cols);
    if (status == 0 && rows > 0 && cols > 0) {
        const auto r64 = static_cast<uint64_t>(rows);
        const auto c64 = static_cast<uint64_t>(cols);
        const bool fits = r64 <= UINT64_MAX / c64;
        char claim[48];
        std::snprintf(claim, sizeof claim, "%ld x %ld", rows, cols);
        status = check_room(r, fname, claim, fits, fits ? r64 * c64 : 0);
    }
    matrix_t mat;
    if (status == 0)
        status = matrix_init(&mat, rows, cols);
    if (status == 0) {
        status = read_elements(r, fname, mat.data, mat.rows * mat.cols, mat.cols);
        if (status != 0)
            matrix_free_data(&mat);
    }
    std::fclose(file);
    if (status == 0)
        *mat_ref = mat;
    return status;
}

namespace {

// The display writers' text, built in a local buffer and handed to the caller's stream in
// blocks: the bytes, their order among the caller's own output and the stream's error state are
// those of one fprintf call per field, at a fraction of the cost.
struct display_buffer {
    static constexpr size_t capacity = 16 * 1024;
    // The most a field and the two bytes after it touch: 3 of padding, a copy of 24 bytes.
    static constexpr size_t field_room = 32;

    FILE* file;
    size_t used;
    char text[capacity];

    explicit display_buffer(FILE* f) : file(f), used(0) {}
    display_buffer(const display_buffer&) = delete;
    display_buffer& operator=(const display_buffer&) = delete;
    ~display_buffer() { flush(); }

    // Hands the text to the stream. A stream that fails takes what it can, and stdio drops the
    // rest of a write that fails; the writer goes on with the remainder, as the next fprintf
    // call would, so that the end of the text waits in the stream's buffer and the caller's
    // fflush meets the failure again and reports its reason.
    void flush()
    {
        const char* next = text;
        size_t left = used;
        while (left != 0) {
            const size_t n = std::fwrite(next, 1, left, file);
            if (n == 0) // unbuffered, or nothing goes: the rest is lost as fprintf's would be
                break;
            next += n;
            left -= n;
        }
        used = 0;
    }

    // Room for the next field.
    GRIDTALLY_HOT void reserve()
    {
        if (capacity - used < field_room)
            flush();
    }

    GRIDTALLY_HOT void put(char c) { text[used++] = c; }

    // value as "%4ld" (and, for a 32-bit value, "%4d") prints it: the sign and the digits,
    // right-aligned in 4 characters with spaces on the left, never cut.
    GRIDTALLY_HOT void put_number(int64_t value)
    {
        static constexpr char pairs[] = "00010203040506070809101112131415161718192021222324"
                                        "25262728293031323334353637383940414243444546474849"
                                        "50515253545556575859606162636465666768697071727374"
                                        "75767778798081828384858687888990919293949596979899";
        // The digits are written backwards from digits + 24, and 24 bytes are copied from the
        // first of them: a copy of fixed size, whose bytes past the number are overwritten next.
        char digits[48] = {};
        char* const last = digits + 24;
        char* first = last;
        const auto bits = static_cast<uint64_t>(value);
        uint64_t high = value < 0 ? 0 - bits : bits;
        while (high > UINT32_MAX) { // labels beyond 32 bits: two digits at a time in 64 bits
            const uint64_t rest = high % 100;
            high /= 100;
            first -= 2;
            std::memcpy(first, pairs + 2 * rest, 2);
        }
        auto low = static_cast<uint32_t>(high); // 32-bit division is the cheaper
        while (low >= 100) {
            const uint32_t rest = low % 100;
            low /= 100;
            first -= 2;
            std::memcpy(first, pairs + 2 * rest, 2);
        }
        if (low >= 10) {
            first -= 2;
            std::memcpy(first, pairs + 2 * low, 2);
        } else {
            *--first = static_cast<char>('0' + low);
        }
        if (value < 0)
            *--first = '-';
        const auto length = static_cast<size_t>(last - first);
        for (size_t pad = length; pad < 4; ++pad)
            text[used++] = ' ';
        std::memcpy(text + used, first, 24);
        used += length;
    }
};

} // namespace

void vector_write(FILE* file, vector_t vec)
{
    std::fprintf(file, "%ld x 1 vector\n", vec.len);
    // Lines "%4ld: %4d\n": the index as "%4ld" gives the same text as "%4d" for every index an
    // int holds, and the true index beyond.
    display_buffer out(file);
    for (int64_t i = 0; i < vec.len; ++i) {
        out.reserve();
        out.put_number(i);
        out.put(':');
        out.put(' ');
        out.reserve();
        out.put_number(vec.data[i]);
        out.put('\n');
    }
}

void matrix_write(FILE* file, matrix_t mat)
{
    std::fprintf(file, "%ld x %ld matrix\n", mat.rows, mat.cols);
    // Per row "%4ld: ", then "%4d " per element, then a newline.
    display_buffer out(file);
    for (int64_t i = 0; i < mat.rows; ++i) {
        out.reserve();
        out.put_number(i);
        out.put(':');
        out.put(' ');
        for (int64_t j = 0; j < mat.cols; ++j) {
            out.reserve();
            out.put_number(mat.data[i * mat.cols + j]);
            out.put(' ');
        }
        out.reserve();
        out.put('\n');
    }
}
