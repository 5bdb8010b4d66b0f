// What the sweep's tests read back from its outputs: whole files, CSV lines by column name, the
// widest line of a table, and a median worked out apart from the sweep's own arithmetic.
#ifndef GRIDTALLY_TESTS_SWEEP_SWEEP_FILES_HPP
#define GRIDTALLY_TESTS_SWEEP_SWEEP_FILES_HPP

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

// The widest line of text, in bytes: what a table takes of a terminal's width.
inline size_t widest_line(const std::string& text)
{
    size_t widest = 0;
    for (size_t at = 0; at < text.size();) {
        const size_t end = std::min(text.find('\n', at), text.size());
        widest = std::max(widest, end - at);
        at = end + 1;
    }
    return widest;
}

// The file's bytes, or "" if it cannot be read.
inline std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Argument lists joined, for a shared set of options plus a case's own.
inline std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The fields of a line; a trailing separator ends an empty last field.
inline std::vector<std::string> split(const std::string& line, char sep)
{
    std::vector<std::string> f;
    std::string x;
    std::stringstream fields(line);
    while (std::getline(fields, x, sep))
        f.push_back(x);
    if (!line.empty() && line.back() == sep)
        f.push_back("");
    return f;
}

// The CSV as one map per line, keyed by the header's names; a line of another width fails.
inline std::vector<std::map<std::string, std::string>> read_csv(const std::string& text)
{
    std::istringstream lines(text);
    std::string line;
    std::getline(lines, line);
    const std::vector<std::string> names = split(line, ',');
    std::vector<std::map<std::string, std::string>> out;
    while (std::getline(lines, line)) {
        const std::vector<std::string> f = split(line, ',');
        EXPECT_EQ(f.size(), names.size()) << line;
        std::map<std::string, std::string> m;
        for (size_t i = 0; i < std::min(f.size(), names.size()); ++i)
            m[names[i]] = f[i];
        out.push_back(m);
    }
    return out;
}

// The median, worked out here rather than by the sweep's own functions.
inline double middle(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

#endif
