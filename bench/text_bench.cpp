// The text readers and writers beside the loops they are measured against, in one run:
//
//   a 2000 x 2000 matrix of random 32-bit values (about 44 MB of text) and a vector file of
//   8 million numbers of mixed sign and width, each read by a loop of fscanf calls, by the
//   library's reader, by read(2) with a loop that touches every byte once, and by read(2) alone;
//   vector_write and matrix_write beside a loop of fprintf calls with the same formats.
//
// Usage: text_bench [ROUNDS] (15). Each round times every case of a group once, the order rotated
// from round to round, so that a slow spell of a shared machine falls on all of them; the table
// gives the minimum and the median over the rounds. Run it pinned: taskset -c 12 build/text_bench.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "matvec.hpp"

namespace {

constexpr int64_t side = 2000;
constexpr int64_t vector_len = 8000000;
constexpr size_t chunk = 32 * 1024; // the reader's own buffer size

[[noreturn]] void fail(const std::string& what)
{
    std::perror(what.c_str());
    std::exit(1);
}

// A file of text made by body, in dir; returns its size in bytes.
int64_t make_file(const std::string& path, const std::function<void(FILE*)>& body)
{
    FILE* f = std::fopen(path.c_str(), "w");
    if (f == nullptr)
        fail(path);
    body(f);
    const long bytes = std::ftell(f);
    if (std::fclose(f) != 0 || bytes < 0)
        fail(path);
    return bytes;
}

void write_matrix_file(FILE* f)
{
    std::mt19937 rng(42);
    std::fprintf(f, "%ld %ld\n", side, side);
    for (int64_t i = 0; i < side; ++i)
        for (int64_t j = 0; j < side; ++j)
            std::fprintf(f, "%d%c", static_cast<int32_t>(rng()), j + 1 < side ? ' ' : '\n');
}

// Widths of 1 to 10 digits in equal shares, either sign, one blank or a line break between.
void write_vector_file(FILE* f)
{
    std::mt19937_64 rng(17);
    std::fprintf(f, "%ld\n", vector_len);
    for (int64_t k = 0; k < vector_len; ++k) {
        const auto width = static_cast<int>(rng() % 10);
        int64_t value = static_cast<int64_t>(rng() % 1000000000) + 1;
        for (int w = 9; w > width; --w)
            value /= 10;
        if (rng() % 2 == 0)
            value = -value;
        std::fprintf(f, "%ld%c", value, k % 16 == 15 ? '\n' : ' ');
    }
}

struct input {
    const char* what;
    bool matrix;
    std::string path;
    int64_t bytes;
    int64_t elements;
};

void read_library(const input& in)
{
    std::string name = in.path;
    if (in.matrix) {
        matrix_t mat;
        if (matrix_read_from_file(name.data(), &mat) != 0)
            std::exit(1);
        benchmark::DoNotOptimize(mat.data[mat.rows * mat.cols - 1]);
        matrix_free_data(&mat);
    } else {
        vector_t vec;
        if (vector_read_from_file(name.data(), &vec) != 0)
            std::exit(1);
        benchmark::DoNotOptimize(vec.data[vec.len - 1]);
        vector_free_data(&vec);
    }
}

void read_fscanf(const input& in, std::vector<int32_t>& data)
{
    FILE* f = std::fopen(in.path.c_str(), "r");
    if (f == nullptr)
        fail(in.path);
    long rows = 0;
    long cols = 1;
    bool ok = in.matrix ? std::fscanf(f, "%ld %ld", &rows, &cols) == 2 : std::fscanf(f, "%ld", &rows) == 1;
    ok = ok && rows * cols == in.elements;
    for (size_t k = 0; ok && k < data.size(); ++k)
        ok = std::fscanf(f, "%d", &data[k]) == 1;
    std::fclose(f);
    if (!ok) {
        std::fprintf(stderr, "text_bench: fscanf could not read %s\n", in.path.c_str());
        std::exit(1);
    }
    benchmark::DoNotOptimize(data.back());
}

// read(2) of the whole file through a buffer of the reader's size; with touch, a loop that adds
// up every byte, built with the library's flags like the reader.
void read_raw(const input& in, bool touch)
{
    static unsigned char buf[chunk];
    const int fd = open(in.path.c_str(), O_RDONLY);
    if (fd < 0)
        fail(in.path);
    uint64_t sum = 0;
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) {
        if (touch) {
            for (ssize_t i = 0; i < n; ++i)
                sum += buf[i];
        } else {
            benchmark::DoNotOptimize(buf[0]);
        }
    }
    close(fd);
    if (n < 0)
        fail(in.path);
    benchmark::DoNotOptimize(sum);
}

struct timed_case {
    std::string what;
    std::function<void()> run;
    std::vector<double> ms;
};

// Each round runs every case once, starting one case later than the round before.
void run_rounds(std::vector<timed_case>& cases, int rounds)
{
    for (timed_case& c : cases) // once before timing: the file in the page cache, pages faulted
        c.run();
    for (int round = 0; round < rounds; ++round) {
        for (size_t i = 0; i < cases.size(); ++i) {
            timed_case& c = cases[(i + static_cast<size_t>(round)) % cases.size()];
            const auto begin = std::chrono::steady_clock::now();
            c.run();
            const auto end = std::chrono::steady_clock::now();
            c.ms.push_back(std::chrono::duration<double, std::milli>(end - begin).count());
        }
    }
}

double minimum(std::vector<double> v)
{
    return *std::min_element(v.begin(), v.end());
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t h = v.size() / 2;
    return v.size() % 2 == 1 ? v[h] : (v[h - 1] + v[h]) / 2;
}

// A Markdown table: rates from bytes (0: none), ratios against cases[0].
void print_table(const char* title, const std::vector<timed_case>& cases, int64_t bytes)
{
    std::printf("\n%s\n\n", title);
    std::printf("| what | MB/s (min) | ms min | ms median | x %s (min) | x %s (median) |\n",
                cases[0].what.c_str(), cases[0].what.c_str());
    std::printf("|---|---:|---:|---:|---:|---:|\n");
    const double base_min = minimum(cases[0].ms);
    const double base_median = median(cases[0].ms);
    for (const timed_case& c : cases) {
        const double lo = minimum(c.ms);
        const double mid = median(c.ms);
        char rate[32] = "-";
        if (bytes > 0)
            std::snprintf(rate, sizeof rate, "%.0f", static_cast<double>(bytes) / 1e3 / lo);
        std::printf("| %s | %s | %.1f | %.1f | %.2f | %.2f |\n", c.what.c_str(), rate, lo, mid,
                    base_min / lo, base_median / mid);
    }
}

std::string dir_name;

void remove_files(const std::vector<std::string>& paths)
{
    for (const std::string& p : paths)
        std::remove(p.c_str());
    std::remove(dir_name.c_str());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::printf("usage: text_bench [ROUNDS]\n\n"
                    "Reads a 2000 x 2000 matrix file and a vector of 8000000 with fscanf, with the library's\n"
                    "readers and with read(2), ROUNDS times each (default 15) in a rotating order, and prints\n"
                    "the minimum and median seconds and MB/s of each. The files go in a directory under /tmp.\n");
        return 0;
    }
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
    if (rounds < 1) {
        std::fprintf(stderr, "usage: text_bench [ROUNDS]\n");
        return 2;
    }
    char dir[] = "/tmp/gridtally-text-bench-XXXXXX";
    if (mkdtemp(dir) == nullptr)
        fail("mkdtemp");
    dir_name = dir;
    input inputs[] = {{"2000 x 2000 matrix", true, dir_name + "/matrix.txt", 0, side * side},
                      {"vector of 8000000", false, dir_name + "/vector.txt", 0, vector_len}};
    inputs[0].bytes = make_file(inputs[0].path, write_matrix_file);
    inputs[1].bytes = make_file(inputs[1].path, write_vector_file);
    std::printf("text_bench: %d rounds, every case once a round in rotated order\n", rounds);

    for (const input& in : inputs) {
        std::vector<int32_t> scratch(static_cast<size_t>(in.elements));
        const char* reader = in.matrix ? "matrix_read_from_file" : "vector_read_from_file";
        std::vector<timed_case> cases;
        cases.push_back({"fscanf", [&] { read_fscanf(in, scratch); }, {}});
        cases.push_back({reader, [&] { read_library(in); }, {}});
        cases.push_back({"read(2) + byte-touch loop", [&] { read_raw(in, true); }, {}});
        cases.push_back({"read(2) alone", [&] { read_raw(in, false); }, {}});
        run_rounds(cases, rounds);
        char title[160];
        std::snprintf(title, sizeof title, "Reading the %s file (%.1f MB)", in.what,
                      static_cast<double>(in.bytes) / 1e6);
        print_table(title, cases, in.bytes);
        std::printf("\n%s: %.2f of the byte-touch loop's speed, %.2f of read(2) alone's (min); "
                    "%.2f and %.2f (median)\n",
                    reader, minimum(cases[2].ms) / minimum(cases[1].ms),
                    minimum(cases[3].ms) / minimum(cases[1].ms), median(cases[2].ms) / median(cases[1].ms),
                    median(cases[3].ms) / median(cases[1].ms));
    }

    // The writers print to /dev/null, so that only the formatting is timed.
    FILE* out = std::fopen("/dev/null", "w");
    if (out == nullptr)
        fail("/dev/null");
    matrix_t mat;
    vector_t vec;
    if (matrix_read_from_file(inputs[0].path.data(), &mat) != 0 ||
        vector_read_from_file(inputs[1].path.data(), &vec) != 0)
        return 1;
    std::vector<timed_case> vcases;
    vcases.push_back({"fprintf", [&] {
                          std::fprintf(out, "%ld x 1 vector\n", vec.len);
                          for (int64_t i = 0; i < vec.len; ++i)
                              std::fprintf(out, "%4ld: %4d\n", i, vec.data[i]);
                      }, {}});
    vcases.push_back({"vector_write", [&] { vector_write(out, vec); }, {}});
    std::vector<timed_case> mcases;
    mcases.push_back({"fprintf", [&] {
                          std::fprintf(out, "%ld x %ld matrix\n", mat.rows, mat.cols);
                          for (int64_t i = 0; i < mat.rows; ++i) {
                              std::fprintf(out, "%4ld: ", i);
                              for (int64_t j = 0; j < mat.cols; ++j)
                                  std::fprintf(out, "%4d ", mat.data[i * mat.cols + j]);
                              std::fputc('\n', out);
                          }
                      }, {}});
    mcases.push_back({"matrix_write", [&] { matrix_write(out, mat); }, {}});
    run_rounds(vcases, rounds);
    run_rounds(mcases, rounds);
    print_table("Writing the vector of 8000000 (to /dev/null)", vcases, 0);
    print_table("Writing the 2000 x 2000 matrix (to /dev/null)", mcases, 0);
    std::fclose(out);
    vector_free_data(&vec);
    matrix_free_data(&mat);
    remove_files({inputs[0].path, inputs[1].path});
    return 0;
}
