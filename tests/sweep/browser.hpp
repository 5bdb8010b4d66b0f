// Headless Chromium for the tests of the pages: where it is, a page's file:// address, and a run
// of it on a page.
#ifndef GRIDTALLY_TESTS_SWEEP_BROWSER_HPP
#define GRIDTALLY_TESTS_SWEEP_BROWSER_HPP

#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "run_program.hpp"
#include "sweep_files.hpp"
#include "temp_dir.hpp"

// The chromium on PATH, or "".
inline std::string find_chromium()
{
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string d; std::getline(dirs, d, ':');)
        if (access((d + "/chromium").c_str(), X_OK) == 0)
            return d + "/chromium";
    return "";
}

// A file:// URL for an absolute path, every byte outside the unreserved set and '/' percent-encoded.
inline std::string file_url(const std::string& path)
{
    std::string url = "file://";
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) != 0 || std::string("/-._~").find(c) != std::string::npos) {
            url += c;
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned>(byte));
            url += hex;
        }
    }
    return url;
}

// Headless Chromium on a page, with a profile of its own that is removed afterwards.
inline program_result chromium(const std::string& browser, const std::vector<std::string>& what, const std::string& page)
{
    temp_dir profile;
    std::vector<std::string> args = {"120", browser, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                                     "--disable-background-networking", "--disable-component-update", "--disable-sync",
                                     "--user-data-dir=" + profile.path("")};
    if (geteuid() == 0) // Chromium's sandbox refuses to start as root
        args.push_back("--no-sandbox");
    return run_program("/usr/bin/timeout", args + what + std::vector<std::string>{file_url(page)});
}

#endif
