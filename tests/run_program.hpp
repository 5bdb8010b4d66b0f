// Runs a built program as a user would and collects what it printed and how it ended.
#ifndef GRIDTALLY_TESTS_RUN_PROGRAM_HPP
#define GRIDTALLY_TESTS_RUN_PROGRAM_HPP

#include <string>
#include <vector>

struct program_result {
    std::string out;  // standard output
    std::string err;  // standard error
    int status = -1;  // exit status, or -1 if the program did not exit normally
};

// Runs path with argv[0] = name and the given arguments, standard input empty. A nonzero
// address_space_limit caps the child's virtual memory in bytes (RLIMIT_AS). A non-null
// stdout_path is opened for writing as the child's standard output (out then stays empty),
// e.g. /dev/full for a program whose every write fails.
program_result run_program(const std::string& path, const std::string& name,
                           const std::vector<std::string>& args,
                           unsigned long address_space_limit = 0, const char* stdout_path = nullptr);

// A program started and still running, for tests that act while it runs: its standard error is
// read as it comes, it can be sent signals, and finish() collects the rest and waits for it. Its
// standard input is empty; standard error goes to a pipe or to a new pseudo-terminal (standard
// output then goes nowhere, as a terminal's user would not read it), of columns columns where
// that is given (0: a terminal that does not say its width).
class started_program {
public:
    enum class error_to { pipe, terminal };
    started_program(const std::string& path, const std::vector<std::string>& args, error_to err = error_to::pipe,
                    unsigned short columns = 0);
    ~started_program();
    started_program(const started_program&) = delete;
    started_program& operator=(const started_program&) = delete;

    // Reads standard error until text has appeared in it; false if it ended first.
    bool read_error_until(const std::string& text);
    // Waits until the process runs program (after any exec on the way) and has a handler of its
    // own for the signal, as /proc says; false if it ended first. A signal sent after that is
    // one the program itself takes, however slowly it started.
    bool wait_until_catching(int number, const std::string& program);
    void signal(int number);
    // Everything it wrote, and its exit status once it has ended.
    program_result finish();

private:
    int pid_ = -1;
    int out_ = -1; // -1 where standard output goes nowhere
    int err_ = -1;
    program_result result_;
};

// Text with AddressSanitizer's "failed to allocate" warnings taken out: under the sanitizers a
// refused allocation is reported that way before the program reports it itself.
std::string without_allocation_warnings(const std::string& text);

// The same, with argv[0] = path.
inline program_result run_program(const std::string& path, const std::vector<std::string>& args)
{
    return run_program(path, path, args);
}

#endif
