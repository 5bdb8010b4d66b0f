// A private directory under TMPDIR for a test's files, removed with everything in it.
#ifndef GRIDTALLY_TESTS_TEMP_DIR_HPP
#define GRIDTALLY_TESTS_TEMP_DIR_HPP

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

class temp_dir {
public:
    temp_dir()
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/gridtally-test-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            throw std::runtime_error("cannot create a directory from " + pattern);
        path_ = pattern;
    }
    ~temp_dir() { std::filesystem::remove_all(path_); }
    temp_dir(const temp_dir&) = delete;
    temp_dir& operator=(const temp_dir&) = delete;

    std::string path(const std::string& name) const { return path_ + "/" + name; }

    // Writes bytes to a file in the directory and returns its path.
    std::string write(const std::string& name, const std::string& bytes) const { return write_file(path(name), bytes); }

    // Writes bytes to the file at p and returns p.
    static std::string write_file(const std::string& p, const std::string& bytes)
    {
        FILE* f = std::fopen(p.c_str(), "wb");
        if (f == nullptr)
            throw std::runtime_error("cannot write " + p);
        const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
        if (std::fclose(f) != 0 || !ok)
            throw std::runtime_error("cannot write " + p);
        return p;
    }

private:
    std::string path_;
};

#endif
