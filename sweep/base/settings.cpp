/*
 * Finds an option's row in the table of defaults and picks the cell that --quick or --explain
 * calls for; the numeric readers parse that same text, so both forms agree.
 */
#include "base/settings.hpp"

#include <cstdlib>

const setting_default* find_setting(std::string_view option)
{
    for (const setting_default& s : setting_defaults)
        if (s.option == option)
            return &s;
    return nullptr;
}

std::string default_text(std::string_view option, bool quick, bool explain)
{
    const setting_default* s = find_setting(option);
    if (s == nullptr)
        std::abort(); // a setting without a row: a fault of the program, not of its input
    if (quick && !s->quick.empty())
        return std::string(s->quick);
    // Under --quick an empty quick cell falls through to plain, never to explain.
    if (explain && !quick && !s->explain.empty())
        return std::string(s->explain);
    return std::string(s->plain);
}

int default_int(std::string_view option, bool quick, bool explain)
{
    return std::atoi(default_text(option, quick, explain).c_str());
}

double default_double(std::string_view option, bool quick, bool explain)
{
    // Reading stops at the first character that cannot belong to a number, so "3%" gives 3, not
    // 0.03.
    return std::strtod(default_text(option, quick, explain).c_str(), nullptr);
}

std::string default_said(const setting_default& s)
{
    std::string said(s.plain);
    std::string others;
    if (!s.quick.empty())
        others += std::string(s.quick) + " with --quick";
    if (!s.explain.empty())
        others += (others.empty() ? "" : ", ") + std::string(s.explain) + " with --explain";
    return others.empty() ? said : said + "; " + others;
}
