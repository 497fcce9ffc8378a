/*
 * Turns raw log bytes into HTML text, JSON strings or hex, and seconds into a time string. The
 * HTML and JSON writers walk the input the same way: utf8_sequence_length judges the bytes at the
 * current index, code_point decodes what it accepts, and the code decides between copying and
 * escaping. A length of 0 marks a byte that belongs to no character, and each writer then steps
 * over it itself, so the walk cannot stall. Output is appended to the caller's string, and no
 * state is kept between calls.
 */
#include "output/report_text.hpp"

#include "output/csv_row.hpp"
#include "parse/utc_time.hpp"

// ---------------------------------------------------------------------------
// UTF-8: the strict rules (RFC 3629), the same a browser and a JSON parser apply, so
// that what is kept as a character here is one there too.

size_t utf8_sequence_length(std::string_view text, size_t i)
{
    unsigned char lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80)
        return 1;
    size_t length = 0;
    unsigned char low = 0x80;  // the range of the first continuation byte
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;   // no overlong form
        high = lead == 0xED ? 0x9F : 0xBF;  // no surrogate
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;   // no overlong form
        high = lead == 0xF4 ? 0x8F : 0xBF;  // nothing past U+10FFFF
    } else {
        // Lands here for 80-BF, which only continue a sequence, for C0 and C1, which could only
        // start overlong forms, and for F5-FF.
        return 0;
    }
    // Must come before the continuation bytes are read: a sequence cut off by the end of the text
    // would otherwise be read past it.
    if (i + length > text.size())
        return 0;
    unsigned char first = static_cast<unsigned char>(text[i + 1]);
    // Only the first continuation byte has a narrowed range. ED A0 80 would be U+D800: A0 is above
    // the 9F allowed after ED, so the result is 0.
    if (first < low || first > high)
        return 0;
    for (size_t k = 2; k < length; k++)
        if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80)
            return 0;
    return length;
}

int32_t is_valid_utf8(std::string_view text)
{
    for (size_t i = 0; i < text.size();) {
        size_t length = utf8_sequence_length(text, i);
        if (length == 0)
            return 0;
        i += length;
    }
    return 1;
}

namespace {

constexpr char HEX_UPPER[] = "0123456789ABCDEF";
constexpr char HEX_LOWER[] = "0123456789abcdef";

// The code point of a well-formed sequence of `length` bytes at text[i].
uint32_t code_point(std::string_view text, size_t i, size_t length)
{
    unsigned char lead = static_cast<unsigned char>(text[i]);
    // The mask below fits multi-byte leads only; for one byte it would be 3F and turn 'A' (41)
    // into 01.
    if (length == 1)
        return lead;
    // The shift leaves the lead's payload bits: 1F, 0F or 07 for lengths 2, 3 and 4. E2 80 AE
    // gives 2, then 80, then 202E.
    uint32_t code = lead & (0x7F >> length);
    for (size_t k = 1; k < length; k++)
        code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    return code;
}

// Characters a reader would not see, or that reorder what is seen around them (a
// right-to-left override turns "gpj.exe" into "exe.jpg" on the screen).
bool is_hidden_on_page(uint32_t code)
{
    return code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0x061C || code == 0x200E || code == 0x200F ||
           (code >= 0x202A && code <= 0x202E) || (code >= 0x2066 && code <= 0x2069);
}

void append_html_escapes(std::string& out, std::string_view bytes)
{
    out += "<span class=\"x\">";
    for (char c : bytes) {
        // Where char is signed, a byte from 80 up would be negative and index outside the digit
        // table.
        unsigned char byte = static_cast<unsigned char>(c);
        char escape[4] = {'\\', 'x', HEX_UPPER[byte >> 4], HEX_UPPER[byte & 0x0F]};
        out.append(escape, sizeof escape);
    }
    out += "</span>";
}

void append_html_character(std::string& out, char c)
{
    switch (c) {
    case '&':
        out += "&amp;";
        break;
    case '<':
        out += "&lt;";
        break;
    case '>':
        out += "&gt;";
        break;
    case '"':
        out += "&quot;";
        break;
    case '\'':
        out += "&#39;";
        break;
    default:
        out += c;
    }
}

void append_json_unicode_escape(std::string& out, uint32_t code)
{
    // Four digits are enough because needs_json_escape lets nothing above U+2029 through; a larger
    // code would lose its upper bits here.
    char escape[6] = {'\\',
                      'u',
                      HEX_LOWER[(code >> 12) & 0x0F],
                      HEX_LOWER[(code >> 8) & 0x0F],
                      HEX_LOWER[(code >> 4) & 0x0F],
                      HEX_LOWER[code & 0x0F]};
    out.append(escape, sizeof escape);
}

bool needs_json_escape(uint32_t code)
{
    return code < 0x20 || (code >= 0x7F && code <= 0x9F) || code == 0x2028 || code == 0x2029;
}

}  // namespace

void append_html_text(std::string& out, std::string_view text)
{
    for (size_t i = 0; i < text.size();) {
        size_t length = utf8_sequence_length(text, i);
        if (length == 0) {
            // Neighbouring stray bytes share one mark.
            size_t end = i + 1;
            // A cut sequence ends up in one mark too: in E2 82 'A' both E2 and 82 yield 0, so the
            // span holds \xE2\x82 and 'A' follows as text.
            while (end < text.size() && utf8_sequence_length(text, end) == 0)
                end++;
            append_html_escapes(out, text.substr(i, end - i));
            i = end;
        } else if (is_hidden_on_page(code_point(text, i, length))) {
            // Escapes the bytes, not the code point: U+202E appears as \xE2\x80\xAE.
            append_html_escapes(out, text.substr(i, length));
            i += length;
        } else if (length == 1) {
            append_html_character(out, text[i]);
            i += 1;
        } else {
            // Needs no markup check, since every byte of a longer sequence is 80 or above.
            out.append(text.data() + i, length);
            i += length;
        }
    }
}

int32_t append_json_string(std::string& out, std::string_view text)
{
    int32_t replaced = 0;
    out += '"';
    for (size_t i = 0; i < text.size();) {
        size_t length = utf8_sequence_length(text, i);
        if (length == 0) {
            out += "\\ufffd";
            replaced = 1;
            i += 1;
            continue;
        }
        uint32_t code = code_point(text, i, length);
        if (code == '"' || code == '\\') {
            out += '\\';
            out += static_cast<char>(code);
        } else if (needs_json_escape(code)) {
            append_json_unicode_escape(out, code);
        } else {
            out.append(text.data() + i, length);
        }
        i += length;
    }
    out += '"';
    return replaced;
}

void append_hex(std::string& out, std::string_view text)
{
    for (char c : text) {
        unsigned char byte = static_cast<unsigned char>(c);
        out += HEX_LOWER[byte >> 4];
        out += HEX_LOWER[byte & 0x0F];
    }
}

std::string utc_text(int64_t seconds)
{
    LogTime time = utc_log_time(seconds);
    char text[ISO8601_TIME_MAX + 1];
    size_t length = format_iso8601_time(text, sizeof text, time);
    return std::string(text, length);
}
