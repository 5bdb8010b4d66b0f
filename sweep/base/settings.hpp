// The settings that have a default, in one table: each option's default, and what --quick and
// --explain make of it when it is not given. The parser applies it, the help prints it, the
// measurement's own defaults are read from it, and a test holds the man page to it. A new
// setting is one more row.
#ifndef GRIDTALLY_SWEEP_BASE_SETTINGS_HPP
#define GRIDTALLY_SWEEP_BASE_SETTINGS_HPP

#include <string>
#include <string_view>

struct setting_default {
    std::string_view option;  // "--repetitions"
    std::string_view plain;   // the default, as the option takes it: "15"
    std::string_view quick;   // with --quick, if other than plain; "" if the same
    std::string_view explain; // with --explain (and without --quick, which wins), if other; "" if the same
};

inline constexpr setting_default setting_defaults[] = {
    {"--min", "16", "", ""},
    {"--max", "8192", "512", ""},
    {"--steps", "3", "2", ""},
    {"--repetitions", "9", "8", ""},
    {"--placements", "3", "4", ""},
    {"--precision", "3%", "5%", ""},
    {"--max-placements", "10", "8", ""},
    {"--min-time", "0.005", "0.001", ""},
    {"--retry", "2", "", ""},
};

// The row of option; nullptr if it has no default.
const setting_default* find_setting(std::string_view option);

// The default of option under --quick and --explain, as the option takes it. option must have a row.
std::string default_text(std::string_view option, bool quick = false, bool explain = false);

// The same read as a whole number or as seconds.
int default_int(std::string_view option, bool quick = false, bool explain = false);
double default_double(std::string_view option, bool quick = false, bool explain = false);

// "15; 7 with --quick, 9 with --explain": the default as the help and the man page give it.
std::string default_said(const setting_default& s);

#endif
