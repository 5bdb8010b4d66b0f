// A regular expression for the tests' checks of what the programs print, compiled once into
// test_support: std::regex with its ECMAScript grammar and default flags, behind a header that
// does not include <regex>, which costs each test file that includes it seconds of compile time.
#ifndef GRIDTALLY_TESTS_TEXT_PATTERN_HPP
#define GRIDTALLY_TESTS_TEXT_PATTERN_HPP

#include <memory>
#include <optional>
#include <string>
#include <vector>

// One match of a pattern in a text: each group's text (group 0 the whole match) copied out, so
// that it outlives the text it was found in.
struct text_match {
    std::vector<std::string> groups; // "" for a group that took no part in the match
    std::vector<bool> took_part;     // per group, whether it took part (std::sub_match::matched)
    size_t position = 0;             // where the whole match starts in the text
    std::string suffix;              // the text after the whole match

    // Group i's text; throws std::out_of_range for a group the pattern does not have.
    const std::string& operator[](size_t i) const { return groups.at(i); }
};

class text_pattern {
public:
    // The pattern in ECMAScript syntax, as std::regex reads it by default (no multiline: ^ and $
    // are the text's ends). Throws std::invalid_argument naming the pattern if it is not one.
    explicit text_pattern(const std::string& ecmascript);

    // Whether the pattern matches somewhere in text (std::regex_search).
    bool found_in(const std::string& text) const;
    // Whether the pattern matches the whole of text (std::regex_match).
    bool matches(const std::string& text) const;
    // The first match in text with its groups, or nothing if there is none.
    std::optional<text_match> search(const std::string& text) const;
    // The match of the whole of text with its groups, or nothing if text is not one.
    std::optional<text_match> match(const std::string& text) const;
    // Every match in text from its start on, each after the one before (std::sregex_iterator).
    std::vector<text_match> every_match(const std::string& text) const;
    // text with every match replaced by format ($1, $& ... as std::regex_replace reads them), or
    // with only the first one replaced.
    std::string replace(const std::string& text, const std::string& format) const;
    std::string replace_first(const std::string& text, const std::string& format) const;

private:
    struct compiled;
    std::shared_ptr<const compiled> compiled_; // shared by copies: a compiled pattern is never changed
};

#endif
