/*
 * Cleans strings for terminals and JSON, and formats text. valid_utf8, printable and
 * json_string_content share one walk, each_character, which decodes through sequence_at and hands
 * over each character's code and bytes; they differ only in what they append. json_strings_mended
 * finds the strings inside a whole document and passes their unescaped stretches through
 * json_string_content. text_format stands apart, as a printf that returns a string.
 */
#include "base/text.hpp"

#include <cstdarg>
#include <cstdint>
#include <cstdio>

namespace {

const char* const replacement = "\xEF\xBF\xBD"; // U+FFFD

// The length of the well-formed UTF-8 sequence at text[i] and its code point; 0 if there is none.
size_t sequence_at(const std::string& text, size_t i, uint32_t* code)
{
    const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
    // i has to lie inside text; the bytes after it are checked against the length further down.
    // *code is written only on success.
    const unsigned char b = byte(i);
    if (b < 0x80) {
        *code = b;
        return 1;
    }
    size_t n = 0;
    uint32_t c = 0;
    uint32_t least = 0;
    // Starts at C2 because C0 and C1 could only begin overlong forms; the last range ends at F4
    // because higher leads pass U+10FFFF.
    if (b >= 0xC2 && b <= 0xDF) {
        n = 2;
        c = b & 0x1F;
        least = 0x80;
    } else if (b >= 0xE0 && b <= 0xEF) {
        n = 3;
        c = b & 0x0F;
        least = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
        n = 4;
        c = b & 0x07;
        least = 0x10000;
    } else {
        return 0;
    }
    if (i + n > text.size())
        return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        c = (c << 6) | (byte(i + k) & 0x3F);
    }
    // least catches overlong forms that the lead byte alone does not reveal, such as E0 80 80,
    // which decodes to 0.
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
        return 0;
    *code = c;
    return n;
}

// A character that a terminal acts on, or that reorders the text after it.
bool unsafe_to_show(uint32_t c)
{
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x061C || c == 0x200E || c == 0x200F ||
           (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// Calls each(code, bytes) for every character of text, invalid bytes as U+FFFD.
template <class Each>
void each_character(const std::string& text, Each each)
{
    for (size_t i = 0; i < text.size();) {
        uint32_t code = 0;
        const size_t n = sequence_at(text, i, &code);
        if (n == 0) {
            each(uint32_t{0xFFFD}, std::string(replacement));
            // Moves on by a single byte, so a valid character right after a broken sequence
            // survives: E2 82 followed by A gives two U+FFFD and then A.
            ++i;
        } else {
            each(code, text.substr(i, n));
            i += n;
        }
    }
}

} // namespace

std::string valid_utf8(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    each_character(text, [&](uint32_t, const std::string& bytes) { out += bytes; });
    return out;
}

std::string printable(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    // Newline and tab count as controls here too, so the result stays on one line.
    each_character(text, [&](uint32_t c, const std::string& bytes) { out += unsafe_to_show(c) ? "?" : bytes; });
    return out;
}

std::string json_string_content(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    each_character(text, [&](uint32_t c, const std::string& bytes) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
                out += escape;
            } else {
                out += bytes;
            }
        }
    });
    return out;
}

std::string json_strings_mended(const std::string& json_text)
{
    std::string out;
    out.reserve(json_text.size());
    size_t i = 0;
    while (i < json_text.size()) {
        if (json_text[i] != '"') {
            out += json_text[i++];
            continue;
        }
        // A string: up to the quote that no backslash escapes. Its escapes are kept; the raw
        // bytes between them are mended.
        size_t end = i + 1;
        std::string content;
        while (end < json_text.size() && json_text[end] != '"') {
            // Takes a backslash and the byte after it as a pair, so that an escaped quote does not
            // end the string and an escaped backslash does not hide the real closing quote.
            if (json_text[end] == '\\' && end + 1 < json_text.size()) {
                content += json_text.substr(end, 2);
                end += 2;
            } else {
                content += json_text[end++];
            }
        }
        std::string mended;
        std::string raw;
        for (size_t k = 0; k < content.size(); ++k) {
            if (content[k] == '\\' && k + 1 < content.size()) {
                // The raw stretch goes out before the escape to keep the order. Cutting at a
                // backslash cannot split a well-formed UTF-8 character, whose later bytes are all
                // 0x80 or above.
                mended += json_string_content(raw);
                raw.clear();
                // Copied untouched; sent through json_string_content, its backslash would be
                // doubled.
                mended += content.substr(k, 2);
                ++k;
            } else {
                raw += content[k];
            }
        }
        mended += json_string_content(raw);
        out += "\"" + mended + "\"";
        // Steps past the closing quote. If the input ended inside the string, this passes the end
        // and the loop stops, with a closing quote already written.
        i = end + 1;
    }
    return out;
}

std::string text_format(const char* fmt, ...)
{
    // Sized by a first pass, so that no figure is ever cut short, however many digits it has.
    va_list args;
    va_start(args, fmt);
    va_list again;
    // The measuring pass uses up args, so the writing pass needs its own copy.
    va_copy(again, args);
    const int n = std::vsnprintf(nullptr, 0, fmt, args);
    va_end(args);
    std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    // A formatting error, reported as a negative n, gives an empty string, as empty output does.
    // The extra byte in the size is for the terminating null, which lands on the string's own.
    if (n > 0)
        std::vsnprintf(text.data(), text.size() + 1, fmt, again);
    va_end(again);
    return text;
}
