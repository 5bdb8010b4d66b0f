// The one fixture of the tests that run the real sweep: the executable as it was built, and a run
// of it in a directory of its own, with the files it wrote read back. An argument "@name" names
// the file name in that directory.
#ifndef GRIDTALLY_TESTS_SWEEP_SWEEP_RUN_HPP
#define GRIDTALLY_TESTS_SWEEP_SWEEP_RUN_HPP

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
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
        result_ = run_program(program, named(args));
    }

    // The run a suite's tests share. ctest runs each test in a process of its own, each of which
    // would make the suite's run again; with GRIDTALLY_SHARED_RUNS naming a directory (ctest
    // empties it before the tests), the first process to get there makes the run, under a lock,
    // and leaves a copy of a run that succeeded for the others, which take its files into their
    // own directory, and its output with that directory's name in place of the first one's.
    // A run that failed is left to the next process to make again.
    sweep_run(const std::string& shared_as, const std::vector<std::string>& args, const std::string& program = sweep)
    {
        namespace fs = std::filesystem;
        const char* root = std::getenv("GRIDTALLY_SHARED_RUNS");
        if (root == nullptr || *root == '\0') {
            result_ = run_program(program, named(args));
            return;
        }
        std::string what = program;
        for (const std::string& a : args)
            what += '\0' + a;
        const fs::path entry = fs::path(root) / (shared_as + "-" + std::to_string(std::hash<std::string>{}(what)));
        fs::create_directories(root);
        const std::string lock_path = entry.string() + ".lock";
        const int lock = open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
        if (lock < 0 || flock(lock, LOCK_EX) != 0)
            throw std::runtime_error("cannot lock " + lock_path);
        try {
            const std::string here = dir_.path("");
            if (fs::exists(entry / "status")) {
                fs::copy(entry / "files", here, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
                const std::string there = slurp(entry / "dir");
                result_.out = renamed(slurp(entry / "out"), there, here);
                result_.err = renamed(slurp(entry / "err"), there, here);
                result_.status = std::stoi(slurp(entry / "status"));
            } else {
                result_ = run_program(program, named(args));
                if (result_.status == 0) {
                    const fs::path part = entry.string() + ".part";
                    fs::remove_all(part);
                    fs::create_directories(part);
                    fs::copy(here, part / "files", fs::copy_options::recursive);
                    temp_dir::write_file(part / "dir", here);
                    temp_dir::write_file(part / "out", result_.out);
                    temp_dir::write_file(part / "err", result_.err);
                    temp_dir::write_file(part / "status", std::to_string(result_.status));
                    fs::rename(part, entry);
                }
            }
        } catch (...) {
            close(lock);
            throw;
        }
        close(lock);
    }
    sweep_run(const sweep_run&) = delete;
    sweep_run& operator=(const sweep_run&) = delete;

    const program_result& result() const { return result_; }
    // The path of name in the run's directory, and the bytes of the file there ("" if none).
    std::string path(const std::string& name) const { return dir_.path(name); }
    std::string file(const std::string& name) const { return slurp(dir_.path(name)); }
    const temp_dir& dir() const { return dir_; }

private:
    // The arguments with each "@name" made the path of name in the run's directory.
    std::vector<std::string> named(const std::vector<std::string>& args) const
    {
        std::vector<std::string> named;
        for (const std::string& a : args)
            named.push_back(!a.empty() && a[0] == '@' ? dir_.path(a.substr(1)) : a);
        return named;
    }
    // text with every "from" made "to".
    static std::string renamed(std::string text, const std::string& from, const std::string& to)
    {
        for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
            text.replace(at, from.size(), to);
        return text;
    }

    temp_dir dir_;
    program_result result_;
};

// Sets the wall seconds between a size's placements for the sweeps this test runs, which the
// suite otherwise sets to none; the suite's own value comes back however the test ends, so that
// later sweeps do not wait.
class placement_span_set {
public:
    explicit placement_span_set(const char* seconds)
    {
        const char* before = std::getenv("GRIDTALLY_PLACEMENT_SPAN_SECONDS");
        kept_ = before != nullptr ? before : "0";
        setenv("GRIDTALLY_PLACEMENT_SPAN_SECONDS", seconds, 1);
    }
    ~placement_span_set() { setenv("GRIDTALLY_PLACEMENT_SPAN_SECONDS", kept_.c_str(), 1); }
    placement_span_set(const placement_span_set&) = delete;
    placement_span_set& operator=(const placement_span_set&) = delete;

private:
    std::string kept_;
};

#endif
