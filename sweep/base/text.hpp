// Text from outside the sweep (file names, labels, host names, argv[0]) made safe to show or to
// store: one place decides which bytes a terminal line or a JSON string may carry.
#ifndef GRIDTALLY_SWEEP_BASE_TEXT_HPP
#define GRIDTALLY_SWEEP_BASE_TEXT_HPP

#include <string>

// text as valid UTF-8: every byte that does not belong to a well-formed sequence (a stray
// continuation byte, a truncated or overlong sequence, a surrogate, beyond U+10FFFF) becomes U+FFFD.
std::string valid_utf8(const std::string& text);

// text fit for a terminal line: valid UTF-8, with every character that a terminal acts on or that
// reorders what follows it (C0 and C1 controls, DEL, the bidirectional embeddings, overrides,
// isolates and marks) shown as '?'.
std::string printable(const std::string& text);

// text as the content of a JSON string: valid UTF-8, the quote and backslash escaped, and every
// control character as its \uXXXX escape (or \n, \t and the like).
std::string json_string_content(const std::string& text);

// A JSON document whose strings may hold raw control characters or invalid UTF-8 (as Google
// Benchmark writes them) with every string mended as json_string_content would write it; what
// lies outside the strings is kept as it is.
std::string json_strings_mended(const std::string& json_text);

// printf into a string, sized to whatever the figures take: the text tables' fixed-width fields
// and the report's sentences.
std::string text_format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

#endif
