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

// Text with AddressSanitizer's "failed to allocate" warnings taken out: under the sanitizers a
// refused allocation is reported that way before the program reports it itself.
std::string without_allocation_warnings(const std::string& text);

// The same, with argv[0] = path.
inline program_result run_program(const std::string& path, const std::vector<std::string>& args)
{
    return run_program(path, path, args);
}

#endif
