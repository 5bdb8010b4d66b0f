// text_pattern: each way the tests match a pattern, as std::regex's ECMAScript grammar does.
#include "text_pattern.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// A pattern against a text: whether it is found in it, whether it is the whole of it, and the
// groups of the first match (none where nothing is found).
struct pattern_case {
    // Becomes the last part of the test's name through the lambda at the end of the table, so each
    // row needs its own, made of letters and digits.
    const char* name;
    const char* pattern;
    const char* text;
    bool found;
    bool whole;
    // Group 0 comes first, so a row with found set needs at least one entry. These are the groups
    // of the whole match too, so a row with whole set must have a text whose first match is all of
    // it.
    std::vector<std::string> groups;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// pattern_case. Failures then show the row's name instead of its bytes.
void PrintTo(const pattern_case& c, std::ostream* os)
{
    *os << c.name;
}

class Patterns : public testing::TestWithParam<pattern_case> {};

TEST_P(Patterns, SearchAndWholeMatchAgreeWithTheGroups)
{
    const pattern_case& c = GetParam();
    const text_pattern p(c.pattern);
    EXPECT_EQ(p.found_in(c.text), c.found);
    EXPECT_EQ(p.matches(c.text), c.whole);
    const std::optional<text_match> first = p.search(c.text);
    // Fatal, because a match in a row that expects none would go on to read groups[0] of an empty
    // vector.
    ASSERT_EQ(first.has_value(), c.found);
    if (first) {
        EXPECT_EQ(first->groups, c.groups);
        EXPECT_EQ((*first)[0], c.groups[0]);
        // The size is the first index past the last group: with "16 x 32", "16" and "32" expected,
        // index 3 must throw.
        EXPECT_THROW((void)(*first)[c.groups.size()], std::out_of_range);
    }
    const std::optional<text_match> whole = p.match(c.text);
    ASSERT_EQ(whole.has_value(), c.whole);
    if (whole) {
        EXPECT_EQ(whole->groups[0], c.text);
        EXPECT_EQ(whole->groups, c.groups); // the whole text is also the first match
        EXPECT_EQ(whole->position, 0u);
        EXPECT_EQ(whole->suffix, "");
    }
}

// LazyRepetition leaves the last > off its text on purpose. On "<a><b>" a search would stop at
// "<a>", but a whole match would stretch the lazy group to "a><b", and one list of groups could
// not serve both.
INSTANTIATE_TEST_SUITE_P(
    Table, Patterns,
    testing::Values(pattern_case{"FoundInside", "(\\d+) x (\\d+)", "a 16 x 32 matrix", true, false, {"16 x 32", "16", "32"}},
                    pattern_case{"NotFound", "(\\d+) x (\\d+)", "a 16 by 32 matrix", false, false, {}},
                    pattern_case{"Whole", "(\\d+) x (\\d+)", "16 x 32", true, true, {"16 x 32", "16", "32"}},
                    pattern_case{"WholeButForANewline", "(\\d+) x (\\d+)", "16 x 32\n", true, false, {"16 x 32", "16", "32"}},
                    // Not multiline: ^ and $ are the text's ends, not a line's.
                    pattern_case{"CaretOnlyAtTheStart", "^b$", "a\nb\nc", false, false, {}},
                    pattern_case{"CaretAtTheStart", "^a", "a\nb", true, false, {"a"}},
                    // ECMAScript: \d, \s, \S and lazy repetition.
                    pattern_case{"LazyRepetition", "<(.*?)>", "<a><b", true, false, {"<a>", "a"}},
                    pattern_case{"GreedyRepetition", "<(.*)>", "<a><b>", true, true, {"<a><b>", "a><b"}},
                    pattern_case{"SpacesAndNot", "\\S+\\s+(\\S+)", "row_sums \t  12", true, true, {"row_sums \t  12", "12"}},
                    // The dot takes no newline.
                    pattern_case{"DotStopsAtANewline", "a.b", "a\nb", false, false, {}},
                    pattern_case{"OptionalGroupLeftOut", "(\\d+) (h )?left", "3 left", true, true, {"3 left", "3", ""}}),
    [](const testing::TestParamInfo<pattern_case>& p) { return std::string(p.param.name); });

TEST(TextPattern, AGroupThatTookNoPartIsToldFromAnEmptyOne)
{
    // The optional part needs a digit before " h ", so it is skipped and group 1 takes no part.
    // Group 2 then matches zero digits before the "s". Both texts are "", and took_part alone
    // tells them apart.
    const std::optional<text_match> m = text_pattern("about (?:(\\d+) h )?(\\d*)s? left").search("about s left");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->took_part, (std::vector<bool>{true, false, true}));
    EXPECT_EQ((*m)[1], "");
    EXPECT_EQ((*m)[2], "");
}

TEST(TextPattern, SearchSaysWhereTheMatchIsAndWhatFollows)
{
    const std::optional<text_match> m = text_pattern("b+").search("aabbbcd");
    ASSERT_TRUE(m);
    EXPECT_EQ((*m)[0], "bbb");
    // The two a's fill positions 0 and 1, and the three b's 2 to 4, which leaves "cd" from
    // position 5.
    EXPECT_EQ(m->position, 2u);
    EXPECT_EQ(m->suffix, "cd");
}

TEST(TextPattern, EveryMatchInOrderWithItsGroups)
{
    const text_pattern point("[ML]([0-9.]+),([0-9.]+)");
    const std::vector<text_match> all = point.every_match("M1,2 L3.5,4 Z L5,6.25");
    // Fatal, since the lines below index three matches. The Z is in no match: the search passes
    // over it to reach L5,6.25.
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].groups, (std::vector<std::string>{"M1,2", "1", "2"}));
    EXPECT_EQ(all[1].groups, (std::vector<std::string>{"L3.5,4", "3.5", "4"}));
    EXPECT_EQ(all[2].groups, (std::vector<std::string>{"L5,6.25", "5", "6.25"}));
    // "M1,2" fills positions 0 to 3 and the space is at 4. The position counts from the start of
    // the text, not from the end of the match before.
    EXPECT_EQ(all[1].position, 5u);
    EXPECT_TRUE(point.every_match("no points").empty());
    // An empty match ends none: every position is tried once.
    EXPECT_EQ(text_pattern("x*").every_match("ab").size(), 3u);
}

TEST(TextPattern, ReplaceEveryMatchOrTheFirst)
{
    struct replace_case {
        const char* pattern;
        const char* text;
        const char* format;
        const char* every;
        const char* first;
    };
    // In the second row the two alternatives match the leading and the trailing space: replacing
    // both gives "a b", replacing the first keeps the trailing one. The third pattern covers its
    // whole text, so only group 1 is left, and the last finds nothing, so its text comes back
    // unchanged.
    const replace_case cases[] = {
        {" +", "a  b   c", " ", "a b c", "a b   c"},
        {"^ | $", " a b ", "", "a b", "a b "},
        {"^\\S+ (\\d+ x \\d+) .*", "x 16 x 32 rest", "$1", "16 x 32", "16 x 32"},
        {"\"date\": \"[^\"]*\"", "\"date\": \"1\", \"date\": \"2\"", "\"date\": \"\"", "\"date\": \"\", \"date\": \"\"",
         "\"date\": \"\", \"date\": \"2\""},
        {"z", "abc", "-", "abc", "abc"},
    };
    for (const replace_case& c : cases) {
        const text_pattern p(c.pattern);
        EXPECT_EQ(p.replace(c.text, c.format), c.every) << c.pattern << " in " << c.text;
        EXPECT_EQ(p.replace_first(c.text, c.format), c.first) << c.pattern << " in " << c.text;
    }
}

TEST(TextPattern, ACopyMatchesAsTheOriginal)
{
    const text_pattern original("a(b)");
    const text_pattern copy = original;
    EXPECT_TRUE(copy.matches("ab"));
    // "abc" contains a match but is not one as a whole.
    EXPECT_FALSE(copy.matches("abc"));
}

TEST(TextPattern, NotAPatternIsRefusedByName)
{
    try {
        text_pattern("(unclosed");
        // Reached only if the constructor did not throw. FAIL records the failure and returns
        // rather than throwing, so the handler below cannot swallow it.
        FAIL() << "accepted";
    } catch (const std::invalid_argument& e) {
        // The pattern must stand in double quotes within the message; the rest of the wording is
        // free.
        EXPECT_NE(std::string(e.what()).find("\"(unclosed\""), std::string::npos) << e.what();
    }
}

} // namespace
