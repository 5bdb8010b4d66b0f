// The tests' one translation unit that includes <regex>.
#include "text_pattern.hpp"

#include <regex>
#include <stdexcept>

// Held through a pointer to const: the constructor builds it and the other methods only read it.
struct text_pattern::compiled {
    std::regex regex;
};

namespace {

// An smatch holds iterators into the searched text, so the strings are copied out to outlive it.
// took_part tells an unused group from one that matched nothing: (a)|(b) on "b" gives groups "b",
// "", "b" and true, false, true.
text_match copied(const std::smatch& m)
{
    text_match out;
    for (size_t i = 0; i < m.size(); ++i) {
        out.groups.push_back(m[i].str());
        out.took_part.push_back(m[i].matched);
    }
    out.position = static_cast<size_t>(m.position(0));
    out.suffix = m.suffix().str();
    return out;
}

} // namespace

text_pattern::text_pattern(const std::string& ecmascript)
{
    try {
        compiled_ = std::make_shared<const compiled>(compiled{std::regex(ecmascript, std::regex::ECMAScript)});
    } catch (const std::regex_error& e) {
        // The message adds the pattern itself to the library's reason.
        throw std::invalid_argument("not a regular expression: \"" + ecmascript + "\": " + e.what());
    }
}

bool text_pattern::found_in(const std::string& text) const
{
    return std::regex_search(text, compiled_->regex);
}

// The whole text must match: "b" is found in "abc" but does not match it.
bool text_pattern::matches(const std::string& text) const
{
    return std::regex_match(text, compiled_->regex);
}

std::optional<text_match> text_pattern::search(const std::string& text) const
{
    std::smatch m;
    if (!std::regex_search(text, m, compiled_->regex))
        return std::nullopt;
    return copied(m);
}

std::optional<text_match> text_pattern::match(const std::string& text) const
{
    std::smatch m;
    if (!std::regex_match(text, m, compiled_->regex))
        return std::nullopt;
    return copied(m);
}

std::vector<text_match> text_pattern::every_match(const std::string& text) const
{
    std::vector<text_match> out;
    // Matches do not overlap: "aa" occurs twice in "aaaa". Positions still count from the start of
    // the text.
    for (std::sregex_iterator m(text.begin(), text.end(), compiled_->regex), end; m != end; ++m)
        out.push_back(copied(*m));
    return out;
}

// In format, $1 stands for a group and $& for the whole match; text without a match comes back
// unchanged.
std::string text_pattern::replace(const std::string& text, const std::string& format) const
{
    return std::regex_replace(text, compiled_->regex, format);
}

std::string text_pattern::replace_first(const std::string& text, const std::string& format) const
{
    return std::regex_replace(text, compiled_->regex, format, std::regex_constants::format_first_only);
}
