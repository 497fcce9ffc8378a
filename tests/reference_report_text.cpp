#include "reference_report_text.hpp"

#include <cstdint>

// i must be below text.size(), as the lead byte is read unchecked.
size_t reference_utf8_length(std::string_view text, size_t i)
{
    unsigned char lead = static_cast<unsigned char>(text[i]);
    size_t ones = 0;
    while (ones < 8 && (lead & (0x80 >> ones)) != 0)
        ones++;
    if (ones == 0)
        return 1;
    // A single leading one marks a continuation byte, which cannot start a sequence. The size
    // check also keeps the loop below inside the text.
    if (ones == 1 || ones > 4 || i + ones > text.size())
        return 0;
    // Keeps the lead's payload bits. For E2 82 AC that is 0x2; the next bytes make it 0x82 and
    // then 0x20AC, which is at least 0x800, so the length is 3.
    uint32_t code = lead & (0xFF >> (ones + 1));
    for (size_t k = 1; k < ones; k++) {
        unsigned char next = static_cast<unsigned char>(text[i + k]);
        if (next >> 6 != 2)
            return 0;
        code = code << 6 | (next & 0x3F);
    }
    // Indexed by sequence length: the lowest code that needs that many bytes. C0 80 decodes to 0,
    // below 0x80, and is refused as overlong.
    static const uint32_t smallest[5] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < smallest[ones] || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF)
        return 0;
    return ones;
}

namespace {

int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Does not check the code; the caller has to keep surrogates out. 0xE9 becomes C3 A9: 0xC0 | 3,
// then 0x80 | 0x29.
void append_utf8(std::string& out, uint32_t code)
{
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | code >> 6);
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | code >> 12);
        out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | code >> 18);
        out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
        out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// Expects i at the '<' and leaves it just past the closing tag. On failure i and bytes may already
// have moved, so the caller has to give up, as read_html_text does.
bool read_mark(std::string_view html, size_t& i, std::string& bytes)
{
    constexpr std::string_view OPEN = "<span class=\"x\">";
    constexpr std::string_view CLOSE = "</span>";
    if (html.substr(i, OPEN.size()) != OPEN)
        return false;
    i += OPEN.size();
    size_t escapes = 0;
    while (html.substr(i, 2) == "\\x" && i + 4 <= html.size()) {
        int high = hex_value(html[i + 2]);
        int low = hex_value(html[i + 3]);
        // hex_value takes both cases, but a mark allows upper case only: 'a' to 'f' sort above
        // 'F', so \xFF is read and \xff is refused.
        if (high < 0 || low < 0 || html[i + 2] > 'F' || html[i + 3] > 'F')
            return false;
        bytes += static_cast<char>(high << 4 | low);
        i += 4;
        escapes++;
    }
    // A mark without a single escape is refused as well.
    if (escapes == 0 || html.substr(i, CLOSE.size()) != CLOSE)
        return false;
    i += CLOSE.size();
    return true;
}

}  // namespace

bool read_html_text(std::string_view html, std::string& bytes)
{
    static const std::pair<std::string_view, char> references[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&#39;", '\''}};
    bytes.clear();
    // No step in the loop head: each branch advances i by what it consumed.
    for (size_t i = 0; i < html.size();) {
        char c = html[i];
        if (c == '<') {
            if (!read_mark(html, i, bytes))
                return false;
        } else if (c == '&') {
            bool known = false;
            for (const auto& [reference, character] : references) {
                if (html.substr(i, reference.size()) == reference) {
                    // The resolved character is not scanned again, so "&amp;lt;" gives "&lt;" and
                    // not "<".
                    bytes += character;
                    i += reference.size();
                    known = true;
                    break;
                }
            }
            if (!known)
                return false;
        } else if (c == '>' || c == '"' || c == '\'') {
            return false;
        } else {
            bytes += c;
            i++;
        }
    }
    return true;
}

bool read_json_string(std::string_view json, std::string& text)
{
    text.clear();
    // The length check matters for a lone quote, which would otherwise pass as both the opening
    // and the closing one.
    if (json.size() < 2 || json.front() != '"' || json.back() != '"')
        return false;
    for (size_t i = 1; i + 1 < json.size();) {
        unsigned char c = static_cast<unsigned char>(json[i]);
        if (c == '"' || c < 0x20)
            return false;
        if (c != '\\') {
            size_t length = reference_utf8_length(json, i);
            if (length == 0 || i + length > json.size() - 1)
                return false;
            text.append(json.data() + i, length);
            i += length;
            continue;
        }
        // A backslash right before the last quote escapes it, which leaves the string without an
        // end.
        if (i + 2 >= json.size())
            return false;
        char escape = json[i + 1];
        // Paired by position with MEANING: 'n' is at index 5 in one, the line feed at index 5 in
        // the other. Both must keep the same order.
        static const std::string_view SIMPLE = "\"\\/bfnrt";
        static const std::string_view MEANING = "\"\\/\b\f\n\r\t";
        size_t simple = SIMPLE.find(escape);
        if (simple != std::string_view::npos) {
            text += MEANING[simple];
            i += 2;
            continue;
        }
        if (escape != 'u' || i + 6 > json.size() - 1)
            return false;
        uint32_t code = 0;
        for (size_t k = 2; k < 6; k++) {
            int digit = hex_value(json[i + k]);
            if (digit < 0)
                return false;
            code = code << 4 | static_cast<uint32_t>(digit);
        }
        if (code >= 0xD800 && code <= 0xDFFF)
            return false;  // the writer never needs a surrogate pair
        append_utf8(text, code);
        i += 6;
    }
    return true;
}
