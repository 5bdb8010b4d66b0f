#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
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

// Element k of the lists below: values of every width from 1 to 10 digits and of both signs.
int32_t list_value(int64_t k)
{
    static const int32_t values[] = {-7, 42, -913, 5086, -27182, 314159, -2718281, 16180339,
                                     -141421356, 2147483647, -2147483648, 1000000000, -99, 0};
    return values[k % 14];
}

// n elements after the header text, each after one blank (cycling through the six white-space
// bytes and CRLF when all_spaces is set); with the elements they give.
std::pair<std::string, std::vector<int32_t>> number_list(const std::string& header, int64_t n,
                                                         bool all_spaces = false)
{
    static const char* const blanks[] = {" ", "\t", "\n", "\v", "\f", "\r", "\r\n"};
    std::pair<std::string, std::vector<int32_t>> list{header, {}};
    for (int64_t k = 0; k < n; ++k) {
        list.first += all_spaces ? blanks[k % 7] : " ";
        list.first += std::to_string(list_value(k));
        list.second.push_back(list_value(k));
    }
    return list;
}

good_case listed(const char* what, int64_t n, bool all_spaces = false)
{
    auto [text, elements] = number_list(std::to_string(n), n, all_spaces);
    return good_case{what, false, text, n, 1, elements};
}

// The same list with text after the given element's own text (before the blank of the next),
// under a header that claims `claimed` elements (n if 0).
std::string list_with(int64_t n, int64_t after, const std::string& extra, int64_t claimed = 0)
{
    std::string text = std::to_string(claimed != 0 ? claimed : n);
    for (int64_t k = 0; k < n; ++k) {
        text += " " + std::to_string(list_value(k));
        if (k == after)
            text += extra;
    }
    return text;
}

// Numbers that touch: each one's sign ends the number before it.
good_case touching_list()
{
    good_case c{"block_numbers_touching", false, "200", 200, 1, {}};
    for (int k = 0; k < 200; ++k) {
        const int32_t v = k % 2 == 0 ? -k * 37 - 1 : k * 1234567;
        c.text += v < 0 ? std::to_string(v) : "+" + std::to_string(v);
        c.elements.push_back(v);
    }
    return c;
}

// Numbers of 11 to 20 digits (leading zeros) among short ones.
good_case long_digit_runs()
{
    good_case c{"block_11_to_20_digits", false, "200", 200, 1, {}};
    for (int k = 0; k < 200; ++k) {
        const int32_t v = list_value(k);
        std::string digits = std::to_string(v < 0 ? 0 - static_cast<int64_t>(v) : v);
        if (k % 3 == 0)
            digits = std::string(static_cast<size_t>(11 + k % 10) - digits.size(), '0') + digits;
        c.text += std::string(" ") + (v < 0 ? "-" : "") + digits;
        c.elements.push_back(v);
    }
    return c;
}

// A vector file in which element `index` is placed so that its text starts at file offset `at`
// (the white space before it is widened to put it there), followed by 100 more elements.
good_case placed(const char* what, int64_t at, const std::string& number, int32_t value)
{
    good_case c{what, false, "", 0, 1, {}};
    std::string body;
    std::vector<int32_t> before;
    // Elements of 11 bytes and a blank each, up to 12 bytes short of the offset.
    const std::string filler = "-1234567890";
    while (static_cast<int64_t>(body.size() + 12 + filler.size() + 1) < at - 12) {
        body += " " + filler;
        before.push_back(-1234567890);
    }
    const int64_t count = static_cast<int64_t>(before.size()) + 1 + 100;
    std::string header = std::to_string(count);
    const int64_t pad = at - static_cast<int64_t>(header.size() + body.size());
    c.text = header + body + std::string(static_cast<size_t>(pad), '\n') + number;
    c.elements = before;
    c.elements.push_back(value);
    for (int k = 0; k < 100; ++k) {
        c.text += " " + std::to_string(list_value(k));
        c.elements.push_back(list_value(k));
    }
    c.rows = count;
    if (pad < 1 || c.text.compare(static_cast<size_t>(at), number.size(), number) != 0)
        throw std::logic_error(std::string(what) + ": the number is not where it should be");
    return c;
}

// A file of exactly 16 * blocks + 1 bytes whose last byte is the last digit of the last element.
good_case size_past_block(const char* what, int64_t blocks)
{
    auto [text, elements] = number_list("100", 99);
    text += " ";
    while (static_cast<int64_t>(text.size()) < 16 * blocks)
        text += ' ';
    text += "7";
    elements.push_back(7);
    if (text.size() != static_cast<size_t>(16 * blocks + 1))
        throw std::logic_error(std::string(what) + ": the file has the wrong size");
    return good_case{what, false, text, 100, 1, elements};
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
        good_case{"long_white_space", false, "1" + std::string(100000, ' ') + "9", 1, 1, {9}},
        // Files long enough for the 64-byte block scan: every white-space byte and CRLF between
        // numbers, numbers that touch, digit runs past 16 (read by the byte scan), a number that
        // starts in one 16-byte block of the file and ends in the next (bytes 12 to 22), a sign
        // as the last byte of the first read (32 KiB) and numbers across that read's end, and
        // files one byte past a multiple of 16 bytes, the last digit in that byte.
        listed("block_plain_list", 200), listed("block_every_white_space", 200, true),
        touching_list(), long_digit_runs(),
        placed("number_across_16_byte_block", 12, "-1414213562", -1414213562),
        placed("number_across_64_byte_block", 60, "2147483647", 2147483647),
        placed("sign_last_byte_of_read", 32767, "-2147483648", INT32_MIN),
        placed("plus_last_byte_of_read", 32767, "+2147483647", INT32_MAX),
        placed("digits_across_read", 32763, "-1000000007", -1000000007),
        placed("last_digit_ends_read", 32758, "1000000009", 1000000009),
        placed("long_run_across_read", 32760, "-0000000000000000000123", -123),
        size_past_block("size_16_times_80_plus_1", 80),
        size_past_block("size_16_times_2048_plus_1", 2048),
        size_past_block("size_16_times_2049_plus_1", 2049)),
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
                 "expected 4611686018427387904 elements, found only 0 bytes after the header"},
        // The same failures where the 64-byte block scan reads, after 35 good elements of 100 (the scan
// runs while 32 elements or more are still to be read).
        bad_case{"block_comma", false, list_with(100, 34, ","), "",
                 "expected element 36 of 100 (index 35), found ','"},
        bad_case{"block_letter_touching", false, list_with(100, 34, "x"), "",
                 "expected element 36 of 100 (index 35), found 'x'"},
        // The bytes just above '9' and just below '0', which a digit test one off would take.
        bad_case{"block_colon_touching", false, list_with(100, 34, ":"), "",
                 "expected element 36 of 100 (index 35), found ':'"},
        bad_case{"block_slash_touching", false, list_with(100, 34, "/"), "",
                 "expected element 36 of 100 (index 35), found '/'"},
        bad_case{"block_colon_within", false, list_with(100, 34, " 7:7"), "",
                 "expected element 37 of 100 (index 36), found ':'"},
        bad_case{"block_slash_within", false, list_with(100, 34, " 7/7"), "",
                 "expected element 37 of 100 (index 36), found '/'"},
        bad_case{"block_nul_byte", false, list_with(100, 34, std::string(" \0", 2)), "",
                 "expected element 36 of 100 (index 35), found byte 0x00"},
        bad_case{"block_sign_alone", false, list_with(100, 34, " -"), "",
                 "expected element 36 of 100 (index 35), found ' '"},
        bad_case{"block_two_signs", false, list_with(100, 34, " +-5"), "",
                 "expected element 36 of 100 (index 35), found '-'"},
        bad_case{"block_above_int32", false, list_with(100, 34, " 2147483648"), "",
                 "expected element 36 of 100 (index 35), found a number outside the signed 32-bit range"},
        bad_case{"block_below_int32", false, list_with(100, 34, " -2147483649"), "",
                 "expected element 36 of 100 (index 35), found a number outside the signed 32-bit range"},
        bad_case{"block_16_digits_above", false, list_with(100, 34, " 9999999999999999"), "",
                 "expected element 36 of 100 (index 35), found a number outside the signed 32-bit range"},
        bad_case{"block_17_digits_above", false, list_with(100, 34, " 10000000000000005"), "",
                 "expected element 36 of 100 (index 35), found a number outside the signed 32-bit range"},
        bad_case{"block_20_digits_above", false, list_with(100, 34, " 00000000002147483648"), "",
                 "expected element 36 of 100 (index 35), found a number outside the signed 32-bit range"},
        bad_case{"block_ends_early", false, list_with(60, 59, "    ", 61), "",
                 "expected element 61 of 61 (index 60), found the end of the file"}),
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

// Waits until the reader at the other end has taken every byte written so far, so that the next
// write comes in a read of its own however the processes are scheduled: fd is a FIFO, or a
// terminal's program side (whose count of whole lines unread the kernel updates a moment after
// the write, so that there two chunks may still share a read, as they may in use).
void wait_until_read(int fd)
{
    int left = 0;
    while (ioctl(fd, FIONREAD, &left) == 0 && left > 0)
        usleep(1000);
}

// A child process that opens path for writing (or writes to fd, if it is open), sends the chunks
// one at a time, each once the reader has taken the one before, and then holds the stream open
// for 20 s, far longer than a reader that takes only what it needs has to wait. The child is
// killed and reaped with this object.
class held_writer {
public:
    held_writer(const std::string& path, int fd, const std::vector<std::string>& chunks)
    {
        pid_ = fork();
        if (pid_ != 0)
            return;
        const int out = fd >= 0 ? fd : open(path.c_str(), O_WRONLY);
        // A terminal's unread input is counted on its program side.
        const int unread = fd >= 0 ? open(path.c_str(), O_RDONLY | O_NOCTTY) : out;
        if (out < 0 || unread < 0)
            _exit(1);
        for (size_t k = 0; k < chunks.size(); ++k) {
            if (k != 0)
                wait_until_read(unread);
            if (write(out, chunks[k].data(), chunks[k].size()) != static_cast<ssize_t>(chunks[k].size()))
                _exit(1);
        }
        if (unread != out)
            close(unread);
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
    // Whether the child still holds the stream open (it has not ended).
    bool running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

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
    read_outcome o;
    {
        const held_writer writer(path, master, c.chunks);
        // Only the child holds the terminal's master now, so the stream ends when the child does.
        if (master >= 0)
            close(master);
        ASSERT_TRUE(writer.started());
        o = read_file(path, c.matrix);
        EXPECT_TRUE(writer.running()) << "the reader waited for the writer to close the stream";
    }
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
        // Enough text for the block scan, the last number of the first write cut in two: the
        // scan must not take its first half for the whole number.
        stream_case{"fifo_long_list_number_cut_in_two", false, false,
                    {number_list("100", 45).first + " 12", "34" + number_list("", 54).first + "\n"},
                    [] {
                        std::vector<int32_t> v = number_list("", 45).second;
                        v.push_back(1234);
                        const std::vector<int32_t> rest = number_list("", 54).second;
                        v.insert(v.end(), rest.begin(), rest.end());
                        return v;
                    }()},
        stream_case{"terminal_one_line", true, false, {"3 1 2 3\n"}, {1, 2, 3}},
        stream_case{"terminal_line_by_line", true, true, {"2 2\n", "1 -2\n", "-3 4\n"},
                    {1, -2, -3, 4}}),
    [](const testing::TestParamInfo<stream_case>& param) { return std::string(param.param.what); });

// A number cut by the end of a read, 0 to 63 blanks after the element before it, so that the
// cut falls at every byte of the block scan's last 64 bytes: the scan reads no byte that the
// read did not return, and takes no half number for a whole one.
TEST(ReadFile, NumberCutByTheEndOfAPipeRead)
{
    temp_dir dir;
    const std::string fifo = dir.path("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    auto [first, before] = number_list("100", 45);
    auto [second, after] = number_list("", 54);
    std::vector<int32_t> want = before;
    want.push_back(-1234);
    want.insert(want.end(), after.begin(), after.end());
    for (size_t pad = 0; pad < 64; ++pad) {
        const std::string chunks[] = {first + std::string(pad, ' ') + " -12", "34" + second};
        std::thread writer([&] {
            const int fd = open(fifo.c_str(), O_WRONLY);
            if (fd < 0)
                return;
            for (const std::string& chunk : chunks) {
                wait_until_read(fd); // the second chunk in a read of its own
                if (write(fd, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size()))
                    break;
            }
            close(fd);
        });
        const read_outcome o = read_file(fifo, false);
        writer.join();
        ASSERT_EQ(o.status, 0) << o.err;
        ASSERT_EQ(o.elements, want) << pad << " blanks before the cut number";
    }
}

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

// A loop of fprintf calls with the display formats.
void fprintf_vector(FILE* f, vector_t vec)
{
    std::fprintf(f, "%ld x 1 vector\n", vec.len);
    for (int64_t i = 0; i < vec.len; ++i)
        std::fprintf(f, "%4ld: %4d\n", i, vec.data[i]);
}

void fprintf_matrix(FILE* f, matrix_t mat)
{
    std::fprintf(f, "%ld x %ld matrix\n", mat.rows, mat.cols);
    for (int64_t i = 0; i < mat.rows; ++i) {
        std::fprintf(f, "%4ld: ", i);
        for (int64_t j = 0; j < mat.cols; ++j)
            std::fprintf(f, "%4d ", mat.data[i * mat.cols + j]);
        std::fputc('\n', f);
    }
}

std::string printed_vector(vector_t vec)
{
    return written([&](FILE* f) { fprintf_vector(f, vec); });
}

std::string printed_matrix(matrix_t mat)
{
    return written([&](FILE* f) { fprintf_matrix(f, mat); });
}

// "" when the texts are equal, or else where they first differ, with a little of each around it
// (large texts are not compared by the full diff that EXPECT_EQ would print).
std::string difference(const std::string& got, const std::string& want)
{
    if (got == want)
        return "";
    size_t at = 0;
    while (at < got.size() && at < want.size() && got[at] == want[at])
        ++at;
    const size_t from = at < 40 ? 0 : at - 40;
    return "first difference at byte " + std::to_string(at) + " of " + std::to_string(got.size()) + " (" +
           std::to_string(want.size()) + " wanted): got \"" + got.substr(from, 80) + "\", wanted \"" +
           want.substr(from, 80) + "\"";
}

// Every width of both signs, each side of every power of ten, and the extremes, as elements and
// as labels (vectors of up to 123457 elements, so labels of 1 to 6 digits; the text runs through
// the writers' block buffer many times).
TEST(Write, EveryWidthLikePrintf)
{
    std::vector<int32_t> values{0, INT32_MIN, INT32_MAX, INT32_MIN + 1, INT32_MAX - 1};
    for (int64_t p = 1; p <= 1000000000; p *= 10)
        for (const int64_t v : {p - 1, p, p + 1, -p + 1, -p, -p - 1})
            values.push_back(static_cast<int32_t>(v));
    std::vector<int32_t> v(123457);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = values[(i * 7) % values.size()];
    for (const int64_t len : {int64_t{1}, int64_t{10}, int64_t{1001}, int64_t{123457}}) {
        const vector_t vec{len, v.data()};
        EXPECT_EQ(difference(written([&](FILE* f) { vector_write(f, vec); }), printed_vector(vec)), "") << len;
    }
    for (const int64_t cols : {int64_t{1}, int64_t{3}, int64_t{61}, int64_t{4001}}) {
        const matrix_t mat{static_cast<int64_t>(v.size()) / cols, cols, v.data()};
        EXPECT_EQ(difference(written([&](FILE* f) { matrix_write(f, mat); }), printed_matrix(mat)), "") << cols;
    }
}

// The writers' text lands between what the caller printed before and after, on a fully
// buffered, a line-buffered and an unbuffered stream alike; and a stream that cannot take it
// keeps its error for the caller to see.
TEST(Write, KeepsTheCallersOrderAndTheStreamsError)
{
    std::vector<int32_t> v(5000);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<int32_t>(i * 2654435761u);
    const vector_t vec{5000, v.data()};
    const matrix_t mat{50, 100, v.data()};
    const std::string want = "before\n" + printed_vector(vec) + "between\n" + printed_matrix(mat) + "after";
    temp_dir dir;
    const std::string path = dir.path("display.txt");
    for (const int mode : {_IOFBF, _IOLBF, _IONBF}) {
        FILE* f = std::fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::setvbuf(f, nullptr, mode, 256), 0);
        std::fputs("before\n", f);
        vector_write(f, vec);
        std::fputs("between\n", f);
        matrix_write(f, mat);
        std::fputs("after", f);
        ASSERT_EQ(std::fclose(f), 0);
        std::ifstream in(path, std::ios::binary);
        const std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(difference(got, want), "") << "buffering mode " << mode;
    }
    // As after a loop of fprintf calls, the stream has text left for the caller's fflush, which
    // fails again and gives the reason.
    for (const bool library : {false, true}) {
        FILE* full = std::fopen("/dev/full", "w");
        ASSERT_NE(full, nullptr);
        if (library) {
            vector_write(full, vec);
            matrix_write(full, mat);
        } else {
            fprintf_vector(full, vec);
            fprintf_matrix(full, mat);
        }
        EXPECT_TRUE(std::ferror(full)) << library;
        errno = 0;
        EXPECT_NE(std::fflush(full), 0) << library;
        EXPECT_EQ(errno, ENOSPC) << library;
        std::fclose(full);
    }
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

// The digits of a number of `width` characters (1 to 20) whose value is at most limit: up to ten
// significant digits, the rest leading zeros.
std::string random_digits(std::mt19937_64& rng, uint64_t width, uint64_t limit, uint64_t* value)
{
    const uint64_t significant = 1 + rng() % std::min<uint64_t>(width, 10);
    uint64_t top = 1;
    for (uint64_t i = 0; i < significant; ++i)
        top *= 10;
    const uint64_t low = significant == 1 ? 0 : top / 10;
    const uint64_t high = std::min(top - 1, limit);
    *value = low > high ? high : low + rng() % (high - low + 1);
    std::string digits = std::to_string(*value);
    return std::string(width - digits.size(), '0') + digits;
}

// The element of magnitude mag (at most 2^31) and that sign.
int32_t with_sign(bool negative, uint64_t mag)
{
    const auto bits = static_cast<uint32_t>(mag);
    return static_cast<int32_t>(negative ? 0 - bits : bits);
}

// Thousands of random files: widths of 1 to 20 digits, no sign, '-' or '+', every white-space
// byte, CRLF, runs of white space longer than a 64-byte block, signed numbers touching the number
// before, 0 to 63 blanks after the header (so numbers fall at every offset of the 16-byte quarters
// and of the block scan's 64 bytes), and some files of several 32 KiB reads, in which numbers
// straddle the ends of the reads at random offsets. Each agrees with fscanf and with the values
// written.
TEST(ReadFile, AgreesWithFscanfOnThousandsOfRandomLists)
{
    temp_dir dir;
    std::mt19937_64 rng(17);
    auto pick = [&](uint64_t n) { return rng() % n; };
    const char spaces[] = " \t\n\v\f\r";
    int64_t total_bytes = 0;
    for (int round = 0; round < 3000; ++round) {
        const bool matrix = round % 2 == 1;
        const auto n = static_cast<int64_t>(round % 100 < 2 ? 6000 + pick(6000) : 1 + pick(300));
        const int64_t cols = matrix ? 1 + static_cast<int64_t>(pick(9)) : 1;
        const int64_t rows = std::max<int64_t>(1, n / cols);
        std::string text = matrix ? std::to_string(rows) + "\r\n" + std::to_string(cols) : std::to_string(rows);
        text += std::string(pick(64), spaces[pick(6)]);
        std::vector<int32_t> want;
        for (int64_t k = 0; k < rows * cols; ++k) {
            const uint64_t sign = pick(3); // none, '-', '+'
            const uint64_t kind = pick(100);
            if (kind < 70)
                text += spaces[pick(6)];
            else if (kind < 80)
                text += "\r\n";
            else if (kind < 90)
                for (uint64_t i = 2 + pick(7); i > 0; --i)
                    text += spaces[pick(6)];
            else if (kind < 92)
                text += std::string(64 + pick(240), spaces[pick(6)]);
            else if (sign == 0)
                text += ' ';
            // else: a signed number touching the one before
            if (sign != 0)
                text += sign == 1 ? '-' : '+';
            uint64_t mag = 0;
            text += random_digits(rng, 1 + pick(20), uint64_t{INT32_MAX} + (sign == 1 ? 1 : 0), &mag);
            want.push_back(with_sign(sign == 1, mag));
        }
        if (pick(3) == 0)
            text += pick(2) == 0 ? "\r\n-5 junk" : "x";
        total_bytes += static_cast<int64_t>(text.size());
        const std::string path = dir.write("random.txt", text);

        std::vector<int32_t> expected;
        int64_t want_rows = 0;
        int64_t want_cols = 0;
        ASSERT_TRUE(read_with_fscanf(path, matrix, &expected, &want_rows, &want_cols)) << "round " << round;
        ASSERT_EQ(expected, want) << "round " << round;
        const read_outcome o = read_file(path, matrix);
        ASSERT_EQ(o.status, 0) << "round " << round << ": " << o.err;
        ASSERT_EQ(o.rows, want_rows);
        ASSERT_EQ(o.cols, want_cols);
        ASSERT_EQ(o.elements, expected) << "round " << round;
    }
    EXPECT_GT(total_bytes, 3 * 32768 * 60) << "the large files span several reads";
}

// Every width of 1 to 20 digits at every offset of a 64-byte block (and so of its 16-byte
// quarters): 96 numbers of one width after 0 to 63 blanks, under a header that ends where the
// block scan begins.
TEST(ReadFile, EveryWidthAtEveryOffsetOfABlock)
{
    temp_dir dir;
    std::mt19937_64 rng(64);
    for (uint64_t width = 1; width <= 20; ++width) {
        for (size_t shift = 0; shift < 64; ++shift) {
            std::string text = "96" + std::string(shift, shift % 2 == 0 ? ' ' : '\n');
            std::vector<int32_t> want;
            for (int k = 0; k < 96; ++k) {
                const bool negative = k % 3 == 1;
                // Every fourth negative number touches the one before.
                if (!(negative && k % 4 == 0))
                    text += k % 5 == 0 ? '\t' : ' ';
                if (negative)
                    text += '-';
                uint64_t mag = 0;
                text += random_digits(rng, width, uint64_t{INT32_MAX} + (negative ? 1 : 0), &mag);
                want.push_back(with_sign(negative, mag));
            }
            const std::string path = dir.write("block.txt", text);
            std::vector<int32_t> expected;
            int64_t rows = 0;
            int64_t cols = 0;
            ASSERT_TRUE(read_with_fscanf(path, false, &expected, &rows, &cols));
            ASSERT_EQ(expected, want);
            const read_outcome o = read_file(path, false);
            ASSERT_EQ(o.status, 0) << o.err;
            ASSERT_EQ(o.elements, want) << "width " << width << ", shift " << shift;
        }
    }
}

// Numbers of every width, signed and unsigned, starting at each of the 24 bytes around the end
// of the first 32 KiB read, a sign as the read's last byte among them.
TEST(ReadFile, NumbersAcrossTheEndOfARead)
{
    temp_dir dir;
    for (const std::string number : {"7", "-7", "+5", "-2147483648", "2147483647", "+000000000000000000042",
                                     "-00000000000000001234"}) {
        const int32_t value = static_cast<int32_t>(std::stoll(number));
        for (int64_t at = 32768 - 22; at <= 32768 + 1; ++at) {
            const good_case c = placed("across_read", at, number, value);
            const std::string path = dir.write("across.txt", c.text);
            std::vector<int32_t> expected;
            int64_t rows = 0;
            int64_t cols = 0;
            ASSERT_TRUE(read_with_fscanf(path, false, &expected, &rows, &cols));
            ASSERT_EQ(expected, c.elements);
            const read_outcome o = read_file(path, false);
            ASSERT_EQ(o.status, 0) << o.err;
            ASSERT_EQ(o.elements, c.elements) << number << " at " << at;
        }
    }
}

// A defect at a random element of a random list, wherever it falls in the block scan's 64 bytes
// or in the reads: the reader stops there and names that element, as the byte scan does.
TEST(ReadFile, NamesTheElementOfADefectAnywhere)
{
    temp_dir dir;
    std::mt19937_64 rng(2026);
    struct defect {
        std::string text;
        std::string found;
    };
    const defect defects[] = {{",", "','"},
                              {" x1", "'x'"},
                              {" -", "' '"},
                              {" +-3", "'-'"},
                              {std::string(" \x01", 2), "byte 0x01"},
                              {" 2147483648", "a number outside the signed 32-bit range"},
                              {" -2147483649", "a number outside the signed 32-bit range"},
                              {" 0000000000004294967296", "a number outside the signed 32-bit range"}};
    for (int round = 0; round < 400; ++round) {
        const defect& d = defects[round % 8];
        const int64_t n = 40 + static_cast<int64_t>(rng() % (round % 20 == 0 ? 6000 : 200));
        const int64_t bad = static_cast<int64_t>(rng() % static_cast<uint64_t>(n - 1));
        // The defect stands after element bad - 1, or right after the header when bad is 0.
        std::string text = list_with(n, bad - 1, d.text);
        if (bad == 0)
            text.insert(std::to_string(n).size(), d.text);
        const std::string path = dir.write("defect.txt", text);
        const read_outcome o = read_file(path, false);
        ASSERT_EQ(o.status, 1);
        ASSERT_EQ(o.err, path + ": expected element " + std::to_string(bad + 1) + " of " + std::to_string(n) +
                             " (index " + std::to_string(bad) + "), found " + d.found + "\n")
            << "round " << round;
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
