// The one fixture of the tests that run the real sweep: the executable as it was built, and a run
// of it in a directory of its own, with the files it wrote read back. An argument "@name" names
// the file name in that directory.
#ifndef GRIDTALLY_TESTS_SWEEP_SWEEP_RUN_HPP
#define GRIDTALLY_TESTS_SWEEP_SWEEP_RUN_HPP

#include <string>
#include <vector>

#include "run_program.hpp"
#include "sweep_files.hpp"
#include "temp_dir.hpp"

// The sweep the tests run, and the one built with an opt_col_sums that is wrong at elements 2 and 5.
inline const std::string sweep = SWEEP_BIN;
inline const std::string sweep_wrong = SWEEP_WRONG_BIN;

class sweep_run {
public:
    explicit sweep_run(const std::vector<std::string>& args, const std::string& program = sweep)
    {
        std::vector<std::string> named;
        for (const std::string& a : args)
            named.push_back(!a.empty() && a[0] == '@' ? dir_.path(a.substr(1)) : a);
        result_ = run_program(program, named);
    }
    sweep_run(const sweep_run&) = delete;
    sweep_run& operator=(const sweep_run&) = delete;

    const program_result& result() const { return result_; }
    // The path of name in the run's directory, and the bytes of the file there ("" if none).
    std::string path(const std::string& name) const { return dir_.path(name); }
    std::string file(const std::string& name) const { return slurp(dir_.path(name)); }
    const temp_dir& dir() const { return dir_; }

private:
    temp_dir dir_;
    program_result result_;
};

#endif
