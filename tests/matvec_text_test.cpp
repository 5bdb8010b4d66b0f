#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "matvec.hpp"
#include "temp_dir.hpp"

namespace {

int32_t sentinel_block[1] = {99};

struct read_outcome {
    int status;
    std::string out;
    std::string err;
    int64_t rows; // the matrix's rows, or the vector's len
    int64_t cols; // the matrix's cols, or 1 for a vector
    std::vector<int32_t> elements;
};

// Reads path with the vector or the matrix reader into a descriptor that starts out holding
// sentinels; on failure checks that the sentinels are still there.
read_outcome read_file(const std::string& path, bool matrix)
{
    std::string name = path;
    read_outcome o{};
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    if (matrix) {
        matrix_t mat{-7, -7, sentinel_block};
        o.status = matrix_read_from_file(name.data(), &mat);
        o.rows = mat.rows;
        o.cols = mat.cols;
        if (o.status == 0) {
            o.elements.assign(mat.data, mat.data + mat.rows * mat.cols);
            matrix_free_data(&mat);
        } else {
            EXPECT_EQ(mat.data, sentinel_block);
        }
    } else {
        vector_t vec{-7, sentinel_block};
        o.status = vector_read_from_file(name.data(), &vec);
        o.rows = vec.len;
        o.cols = 1;
        if (o.status == 0) {
            o.elements.assign(vec.data, vec.data + vec.len);
            vector_free_data(&vec);
        } else {
            EXPECT_EQ(vec.data, sentinel_block);
        }
    }
    o.err = testing::internal::GetCapturedStderr();
    o.out = testing::internal::GetCapturedStdout();
    if (o.status != 0) {
        EXPECT_EQ(o.rows, -7) << "a failed read changed the descriptor";
        EXPECT_EQ(o.cols, matrix ? -7 : 1) << "a failed read changed the descriptor";
    }
    return o;
}

// The open descriptors of this process, to see that a reader closed its file on every path.
int open_fd_count()
{
    int n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd"))
        ++n;
    return n;
}

struct good_case {
    const char* what;
    bool matrix;
    std::string text;
    int64_t rows;
    int64_t cols;
    std::vector<int32_t> elements;
};

void PrintTo(const good_case& c, std::ostream* os)
{
    *os << c.what;
}

class ReadsInputForm : public testing::TestWithParam<good_case> {
protected:
    temp_dir dir;
};

TEST_P(ReadsInputForm, GivesTheElementsInStorageOrder)
{
    const good_case& c = GetParam();
    const int fds = open_fd_count();
    const read_outcome o = read_file(dir.write("in.txt", c.text), c.matrix);
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.rows, c.rows);
    EXPECT_EQ(o.cols, c.cols);
    EXPECT_EQ(o.elements, c.elements);
    EXPECT_EQ(open_fd_count(), fds);
}

const std::vector<int32_t> example{7, -8, -1000};
const std::vector<int32_t> example_matrix{7, -8, -1000, 0, 100, 42};

INSTANTIATE_TEST_SUITE_P(
    Layouts, ReadsInputForm,
    testing::Values(
        good_case{"vector_one_line", false, "3 7 -8 -1000", 3, 1, example},
        good_case{"vector_four_lines", false, "3\n7\n-8\n-1000\n", 3, 1, example},
        good_case{"vector_count_alone", false, "3\n7 -8 -1000\n", 3, 1, example},
        good_case{"all_six_spaces", false, " \t\n\v\f\r3\v\f7\r\n\t-8 \t -1000", 3, 1, example},
        good_case{"matrix_two_rows", true, "2 3\n7 -8 -1000\n0 100 42\n", 2, 3, example_matrix},
        good_case{"matrix_one_line", true, "2 3 7 -8 -1000 0 100 42", 2, 3, example_matrix},
        good_case{"matrix_one_per_line", true, "2\n3\n7\n-8\n-1000\n0\n100\n42", 2, 3,
                  example_matrix},
        good_case{"extra_numbers_unread", false, "2 1 2 3", 2, 1, {1, 2}},
        good_case{"extra_text_unread", false, "2 1 2 x 1 vector, garbage", 2, 1, {1, 2}},
        good_case{"text_touching_last", false, "2 1 2x", 2, 1, {1, 2}},
        good_case{"plus_and_leading_zeros", false, "0003 007 +5 -0", 3, 1, {7, 5, 0}},
        good_case{"numbers_touching", false, "2 3-4", 2, 1, {3, -4}},
        good_case{"sign_after_header", true, "1 2-1+2", 1, 2, {-1, 2}},
        good_case{"no_blank_needed_in_header", true, "1+2 5 6", 1, 2, {5, 6}},
        good_case{"int32_extremes", false, "2 -2147483648 2147483647", 2, 1, {INT32_MIN, INT32_MAX}},
        good_case{"hex_is_zero_then_stop", false, "1 0x10", 1, 1, {0}},
        // Runs far longer than the reader's buffer, inside a number and between numbers.
        good_case{"long_leading_zeros", false, "2 " + std::string(100000, '0') + "5 -" +
                                                   std::string(70000, '0') + "12",
                  2, 1, {5, -12}},
        good_case{"long_white_space", false, "1" + std::string(100000, ' ') + "9", 1, 1, {9}}),
    [](const testing::TestParamInfo<good_case>& param) { return std::string(param.param.what); });

struct bad_case {
    const char* what;
    bool matrix;
    std::string text;
    std::string out; // standard output (the init's message)
    std::string err; // standard error, after "FILE: "
};

void PrintTo(const bad_case& c, std::ostream* os)
{
    *os << c.what;
}

class RefusesInput : public testing::TestWithParam<bad_case> {
protected:
    temp_dir dir;
};

TEST_P(RefusesInput, WithOneLineAndDescriptorUntouched)
{
    const bad_case& c = GetParam();
    const int fds = open_fd_count();
    const std::string path = dir.write("bad.txt", c.text);
    const read_outcome o = read_file(path, c.matrix);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.out, c.out);
    EXPECT_EQ(o.err, c.err.empty() ? "" : path + ": " + c.err + "\n");
    EXPECT_EQ(open_fd_count(), fds);
}

INSTANTIATE_TEST_SUITE_P(
    FailedReads, RefusesInput,
    testing::Values(
        bad_case{"empty_file", false, "", "", "expected the element count, found the end of the file"},
        bad_case{"only_white_space", true, " \n\t", "", "expected the row count, found the end of the file"},
        bad_case{"letter_for_count", false, "abc", "", "expected the element count, found 'a'"},
        bad_case{"missing_column_count", true, "2", "",
                 "expected the column count, found the end of the file"},
        // Trailing white space gives the header room enough, so the end is met while reading.
        bad_case{"ends_early", false, "3 1 2    ", "",
                 "expected element 3 of 3 (index 2), found the end of the file"},
        bad_case{"matrix_ends_early", true, "2 3 1 2 3 4\n\n\n\n", "",
                 "expected element 5 of 6 (row 1, column 1), found the end of the file"},
        bad_case{"comma", false, "3 1,2 3", "", "expected element 2 of 3 (index 1), found ','"},
        bad_case{"sign_alone", false, "2 1 + 2", "", "expected element 2 of 2 (index 1), found ' '"},
        bad_case{"sign_at_end", false, "2 1 -", "",
                 "expected element 2 of 2 (index 1), found the end of the file"},
        bad_case{"nul_byte", false, std::string("2 1\0 2", 6), "",
                 "expected element 2 of 2 (index 1), found byte 0x00"},
        bad_case{"vector_display_form", false, "3 x 1 vector\n   0:    7\n", "",
                 "expected element 1 of 3 (index 0), found 'x'"},
        bad_case{"matrix_display_form", true, "2 x 3 matrix\n   0:    7   -8 -1000 \n", "",
                 "expected the column count, found 'x'"},
        // Numbers outside their type's range are refused, never wrapped.
        bad_case{"element_above_int32", false, "2 1 2147483648", "",
                 "expected element 2 of 2 (index 1), found a number outside the signed 32-bit range"},
        bad_case{"element_below_int32", true, "1 1 -2147483649", "",
                 "expected element 1 of 1 (row 0, column 0), found a number outside the signed "
                 "32-bit range"},
        bad_case{"element_beyond_64_bits", false, "1 " + std::string(30, '9'), "",
                 "expected element 1 of 1 (index 0), found a number outside the signed 32-bit range"},
        bad_case{"count_above_int64", false, "9223372036854775808 1", "",
                 "expected the element count, found a number outside the signed 64-bit range"},
        bad_case{"count_below_int64", true, "2 -9223372036854775809 1", "",
                 "expected the column count, found a number outside the signed 64-bit range"},
        // Counts the init operation refuses, with its own message.
        bad_case{"count_zero", false, "0 1 2", "Invalid length: 0\n", ""},
        bad_case{"count_negative", false, "-3", "Invalid length: -3\n", ""},
        bad_case{"count_int64_min", false, "-9223372036854775808", "Invalid length: -9223372036854775808\n", ""},
        bad_case{"rows_zero", true, "0 3 1 2 3", "Invalid rows or cols: 0 3\n", ""},
        bad_case{"cols_negative", true, "3 -1", "Invalid rows or cols: 3 -1\n", ""},
        bad_case{"cols_touching_rows", true, "1-1 5", "Invalid rows or cols: 1 -1\n", ""},
        // Headers that claim more than the file can hold, refused before any storage is sought.
        bad_case{"vector_claims_too_much", false, "1000000 1 2", "",
                 "expected 1000000 elements, found only 4 bytes after the header"},
        bad_case{"one_element_short_of_room", false, "3 1 2", "",
                 "expected 3 elements, found only 4 bytes after the header"},
        bad_case{"one_byte_after_header", false, "12 ", "",
                 "expected 12 elements, found only 1 byte after the header"},
        bad_case{"matrix_claims_too_much", true, "100000 100000 1 2 3", "",
                 "expected 100000 x 100000 elements, found only 6 bytes after the header"},
        bad_case{"matrix_count_wraps", true, "4294967296 4294967297 7", "",
                 "expected 4294967296 x 4294967297 elements, found only 2 bytes after the header"},
        bad_case{"vector_claims_2_62", false, "4611686018427387904", "",
                 "expected 4611686018427387904 elements, found only 0 bytes after the header"}),
    [](const testing::TestParamInfo<bad_case>& param) { return std::string(param.param.what); });

TEST(ReadFile, MissingFileGivesThePerrorLine)
{
    temp_dir dir;
    const std::string missing = dir.path("no-such-file.txt");
    for (const bool matrix : {false, true}) {
        const read_outcome o = read_file(missing, matrix);
        EXPECT_EQ(o.status, 1);
        EXPECT_EQ(o.out, "");
        EXPECT_EQ(o.err, std::string(matrix ? "couldn't open matrix file" : "couldn't open vector file") +
                             ": No such file or directory\n");
    }
}

TEST(ReadFile, DirectoryIsAReadError)
{
    temp_dir dir;
    const std::string path = dir.path("");
    const read_outcome o = read_file(path, false);
    EXPECT_EQ(o.status, 1);
    EXPECT_EQ(o.err, path + ": expected the element count, found a read error: Is a directory\n");
}

// A pipe has no size to check a header against, so it is read as it comes.
TEST(ReadFile, PipeIsReadAsItComes)
{
    temp_dir dir;
    const std::string fifo = dir.path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& text : {std::string("4 5 -6 7 8 9"), std::string("5 1 2")}) {
        std::thread writer([&] {
            FILE* f = std::fopen(fifo.c_str(), "w");
            if (f != nullptr) {
                std::fputs(text.c_str(), f);
                std::fclose(f);
            }
        });
        const read_outcome o = read_file(fifo, false);
        writer.join();
        if (text[0] == '4') {
            EXPECT_EQ(o.status, 0);
            EXPECT_EQ(o.elements, (std::vector<int32_t>{5, -6, 7, 8}));
        } else {
            EXPECT_EQ(o.status, 1);
            EXPECT_EQ(o.err, fifo + ": expected element 3 of 5 (index 2), found the end of the file\n");
        }
    }
}

// A child process that opens path for writing (or writes to fd, if it is open), sends the chunks
// a tenth of a second apart and then holds the stream open for 20 s, far longer than a reader
// that takes only what it needs has to wait. The child is killed and reaped with this object.
class held_writer {
public:
    held_writer(const std::string& path, int fd, const std::vector<std::string>& chunks)
    {
        pid_ = fork();
        if (pid_ != 0)
            return;
        const int out = fd >= 0 ? fd : open(path.c_str(), O_WRONLY);
        if (out < 0)
            _exit(1);
        for (size_t k = 0; k < chunks.size(); ++k) {
            if (k != 0)
                usleep(100000);
            if (write(out, chunks[k].data(), chunks[k].size()) != static_cast<ssize_t>(chunks[k].size()))
                _exit(1);
        }
        sleep(20);
        _exit(0);
    }
    ~held_writer()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    held_writer(const held_writer&) = delete;
    held_writer& operator=(const held_writer&) = delete;

    bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

struct stream_case {
    const char* what;
    bool terminal; // a pseudo-terminal in its default line mode, or else a FIFO
    bool matrix;
    std::vector<std::string> chunks;
    std::vector<int32_t> elements;
};

void PrintTo(const stream_case& c, std::ostream* os)
{
    *os << c.what;
}

class HeldOpenStream : public testing::TestWithParam<stream_case> {
protected:
    temp_dir dir;
};

// The read returns once the last element and the byte that ends it have arrived, as a loop of
// fscanf calls does, although the writer keeps the stream open: chunks that come one at a time,
// a number cut in two among them, are parts of one stream, not its end.
TEST_P(HeldOpenStream, ReturnsOnceTheLastElementHasArrived)
{
    const stream_case& c = GetParam();
    const int fds = open_fd_count();
    std::string path = dir.path("fifo");
    int master = -1;
    if (c.terminal) {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0) << "no pseudo-terminal";
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        path = ptsname(master);
    } else {
        ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    }
    const auto begin = std::chrono::steady_clock::now();
    read_outcome o;
    {
        const held_writer writer(path, master, c.chunks);
        // Only the child holds the terminal's master now, so the stream ends when the child does.
        if (master >= 0)
            close(master);
        ASSERT_TRUE(writer.started());
        o = read_file(path, c.matrix);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    EXPECT_LT(seconds, 10.0) << "the reader waited for the writer to close the stream";
    EXPECT_EQ(o.status, 0) << o.out << o.err;
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.elements, c.elements);
    EXPECT_EQ(open_fd_count(), fds);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, HeldOpenStream,
    testing::Values(
        stream_case{"fifo_one_write", false, false, {"3 1 2 3\n"}, {1, 2, 3}},
        stream_case{"fifo_number_cut_in_two", false, false, {"3 1 2", "0 3\n"}, {1, 20, 3}},
        stream_case{"fifo_matrix_row_by_row", false, true, {"2 2\n", "1 -2\n", "-3 4 junk"},
                    {1, -2, -3, 4}},
        stream_case{"terminal_one_line", true, false, {"3 1 2 3\n"}, {1, 2, 3}},
        stream_case{"terminal_line_by_line", true, true, {"2 2\n", "1 -2\n", "-3 4\n"},
                    {1, -2, -3, 4}}),
    [](const testing::TestParamInfo<stream_case>& param) { return std::string(param.param.what); });

// What a stream received from a writer.
template <typename Write>
std::string written(Write write)
{
    char* text = nullptr;
    size_t size = 0;
    FILE* f = open_memstream(&text, &size);
    write(f);
    std::fclose(f);
    std::string s(text, size);
    std::free(text);
    return s;
}

TEST(Write, VectorDisplayForm)
{
    int32_t v[] = {7, -8, -1000};
    EXPECT_EQ(written([&](FILE* f) { vector_write(f, vector_t{3, v}); }),
              "3 x 1 vector\n"
              "   0:    7\n"
              "   1:   -8\n"
              "   2: -1000\n");
}

TEST(Write, MatrixDisplayForm)
{
    int32_t m[] = {7, -8, -1000, 0, 100, 42};
    EXPECT_EQ(written([&](FILE* f) { matrix_write(f, matrix_t{2, 3, m}); }),
              "2 x 3 matrix\n"
              "   0:    7   -8 -1000 \n"
              "   1:    0  100   42 \n");
}

TEST(Write, NonPositiveCountsPrintTheHeaderAlone)
{
    int32_t m[] = {1};
    EXPECT_EQ(written([&](FILE* f) { vector_write(f, vector_t{-1, m}); }), "-1 x 1 vector\n");
    EXPECT_EQ(written([&](FILE* f) { matrix_write(f, matrix_t{-1, -1, m}); }), "-1 x -1 matrix\n");
    EXPECT_EQ(written([&](FILE* f) { matrix_write(f, matrix_t{0, 5, m}); }), "0 x 5 matrix\n");
    // Rows without elements still get their labels.
    EXPECT_EQ(written([&](FILE* f) { matrix_write(f, matrix_t{2, 0, m}); }),
              "2 x 0 matrix\n   0: \n   1: \n");
}

// Fields widen for long numbers, labels of five digits included; every line equals what the
// printf formats give.
TEST(Write, FieldsWidenLikePrintf)
{
    std::vector<int32_t> v(10001);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<int32_t>(i * 2654435761u);
    v[3] = INT32_MIN;
    std::string expected = "10001 x 1 vector\n";
    char line[64];
    for (size_t i = 0; i < v.size(); ++i) {
        std::snprintf(line, sizeof line, "%4d: %4d\n", static_cast<int>(i), v[i]);
        expected += line;
    }
    const std::string got = written([&](FILE* f) { vector_write(f, vector_t{10001, v.data()}); });
    EXPECT_EQ(got, expected);
    EXPECT_NE(got.find("\n10000: "), std::string::npos);

    std::string expected_matrix = "2 x 5000 matrix\n";
    for (int i = 0; i < 2; ++i) {
        std::snprintf(line, sizeof line, "%4d: ", i);
        expected_matrix += line;
        for (int j = 0; j < 5000; ++j) {
            std::snprintf(line, sizeof line, "%4d ", v[static_cast<size_t>(i * 5000 + j)]);
            expected_matrix += line;
        }
        expected_matrix += '\n';
    }
    EXPECT_EQ(written([&](FILE* f) { matrix_write(f, matrix_t{2, 5000, v.data()}); }), expected_matrix);
}

TEST(Write, DisplayFormIsNotInputForm)
{
    temp_dir dir;
    int32_t m[] = {1, 2, 3, 4};
    const std::string vpath =
        dir.write("v.txt", written([&](FILE* f) { vector_write(f, vector_t{4, m}); }));
    const std::string mpath =
        dir.write("m.txt", written([&](FILE* f) { matrix_write(f, matrix_t{2, 2, m}); }));
    EXPECT_EQ(read_file(vpath, false).err, vpath + ": expected element 1 of 4 (index 0), found 'x'\n");
    EXPECT_EQ(read_file(mpath, true).err, mpath + ": expected the column count, found 'x'\n");
}

// The reference: the standard conversions the input form is defined by.
bool read_with_fscanf(const std::string& path, bool matrix, std::vector<int32_t>* out, int64_t* rows,
                      int64_t* cols)
{
    FILE* f = std::fopen(path.c_str(), "r");
    if (f == nullptr)
        return false;
    bool ok = matrix ? std::fscanf(f, "%ld %ld", rows, cols) == 2 : std::fscanf(f, "%ld", rows) == 1;
    if (!matrix)
        *cols = 1;
    for (int64_t k = 0; ok && k < *rows * *cols; ++k) {
        int v = 0;
        ok = std::fscanf(f, "%d", &v) == 1;
        out->push_back(v);
    }
    std::fclose(f);
    return ok;
}

// Random valid files: any white space, signs, leading zeros, the full 32-bit range, numbers that
// touch, sizes across many buffer refills, and content after the last element.
TEST(ReadFile, AgreesWithFscanfOnRandomValidFiles)
{
    temp_dir dir;
    std::mt19937_64 rng(20261222);
    const char spaces[] = " \t\n\v\f\r";
    auto pick = [&](uint64_t n) { return rng() % n; };
    auto blank = [&](std::string& s, bool may_be_empty) {
        const uint64_t n = pick(10) == 0 ? pick(40) : 1 + pick(2);
        if (n == 0 && !may_be_empty)
            s += ' ';
        for (uint64_t i = 0; i < n; ++i)
            s += spaces[pick(6)];
    };
    auto number = [&](std::string& s, int64_t value) {
        if (value >= 0 && pick(4) == 0)
            s += '+';
        else if (value < 0)
            s += '-';
        s += std::string(pick(5) == 0 ? pick(pick(50) == 0 ? 5000 : 4) : 0, '0');
        const uint64_t mag = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
        s += std::to_string(mag);
    };
    for (int round = 0; round < 300; ++round) {
        const bool matrix = round % 2 == 1;
        const int64_t rows = 1 + static_cast<int64_t>(pick(round % 50 == 0 ? 3000 : 40));
        const int64_t cols = matrix ? 1 + static_cast<int64_t>(pick(round % 50 == 1 ? 3000 : 40)) : 1;
        std::string text;
        if (pick(3) == 0)
            blank(text, true);
        number(text, rows);
        if (matrix) {
            blank(text, false);
            number(text, cols);
        }
        for (int64_t k = 0; k < rows * cols; ++k) {
            const auto v = static_cast<int32_t>(static_cast<uint32_t>(rng()));
            const int bucket = static_cast<int>(pick(4));
            const int32_t value = bucket == 0 ? v : bucket == 1 ? v % 1000 : bucket == 2 ? (v < 0 ? INT32_MIN : INT32_MAX) : 0;
            // A negative number needs no blank before it; a non-negative one does.
            if (value < 0 && pick(2) == 0)
                ;
            else
                blank(text, false);
            number(text, value);
        }
        if (pick(2) == 0)
            text += pick(2) == 0 ? " 12 junk, more" : "x";
        const std::string path = dir.write("random.txt", text);

        std::vector<int32_t> expected;
        int64_t want_rows = 0;
        int64_t want_cols = 0;
        ASSERT_TRUE(read_with_fscanf(path, matrix, &expected, &want_rows, &want_cols)) << text;
        const read_outcome o = read_file(path, matrix);
        ASSERT_EQ(o.status, 0) << o.err << text.substr(0, 200);
        ASSERT_EQ(o.rows, want_rows);
        ASSERT_EQ(o.cols, want_cols);
        ASSERT_EQ(o.elements, expected) << "round " << round;
    }
}

struct procfs_case {
    const char* what;
    const char* path;
    bool matrix;
};

void PrintTo(const procfs_case& c, std::ostream* os)
{
    *os << c.path;
}

class ZeroSizeRegularFile : public testing::TestWithParam<procfs_case> {};

// procfs files are regular files whose size reads 0: their size is unknown, not zero, so they
// are read as streams and agree with fscanf, whether the header's claim is met or not.
TEST_P(ZeroSizeRegularFile, IsReadAsAStream)
{
    const procfs_case& c = GetParam();
    struct stat st;
    if (stat(c.path, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size != 0)
        GTEST_SKIP() << c.path << " is not a regular file of size 0 on this machine";
    std::vector<int32_t> expected;
    int64_t rows = 0;
    int64_t cols = 0;
    const bool fscanf_reads = read_with_fscanf(c.path, c.matrix, &expected, &rows, &cols);
    const read_outcome o = read_file(c.path, c.matrix);
    EXPECT_EQ(o.err.find("after the header"), std::string::npos) << o.err;
    if (fscanf_reads) {
        EXPECT_EQ(o.status, 0) << o.out << o.err;
        EXPECT_EQ(o.rows, rows);
        EXPECT_EQ(o.cols, cols);
        EXPECT_EQ(o.elements, expected);
    } else {
        EXPECT_EQ(o.status, 1);
        EXPECT_NE(o.err.find("found the end of the file"), std::string::npos) << o.err;
    }
}

// ping_group_range holds two numbers ("1\t0" by default): a vector of one element. printk holds
// four log levels, a count that the three numbers after it cannot meet.
INSTANTIATE_TEST_SUITE_P(
    Procfs, ZeroSizeRegularFile,
    testing::Values(procfs_case{"ping_group_range", "/proc/sys/net/ipv4/ping_group_range", false},
                    procfs_case{"printk", "/proc/sys/kernel/printk", false}),
    [](const testing::TestParamInfo<procfs_case>& param) { return std::string(param.param.what); });

} // namespace
