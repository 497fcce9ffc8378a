// The report's text rules against their plain twins: the UTF-8 length at every byte as
// the arithmetic decoder finds it; the page's text read back to exactly the input bytes,
// valid UTF-8 with no control byte left outside a mark; the JSON string read back by a
// strict reader to the input with U+FFFD for each byte that is not UTF-8, and said to
// be replaced exactly when one was.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "output/report_text.hpp"
#include "reference_report_text.hpp"

namespace {

void check(bool holds)
{
    if (!holds)
        abort();
}

std::string with_replacements(std::string_view text, bool& replaced)
{
    std::string out;
    replaced = false;
    for (size_t i = 0; i < text.size();) {
        size_t length = reference_utf8_length(text, i);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            replaced = true;
            i += 1;
        } else {
            out.append(text.data() + i, length);
            i += length;
        }
    }
    return out;
}

bool shows_no_control(std::string_view html)
{
    for (size_t i = 0; i < html.size(); i++) {
        unsigned char c = static_cast<unsigned char>(html[i]);
        if (c < 0x20 || c == 0x7F)
            return false;
        if (c == 0xC2 && i + 1 < html.size() && static_cast<unsigned char>(html[i + 1]) <= 0x9F)
            return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view text(reinterpret_cast<const char*>(data), size);
    for (size_t i = 0; i < text.size(); i++)
        check(utf8_sequence_length(text, i) == reference_utf8_length(text, i));

    std::string html;
    append_html_text(html, text);
    std::string shown;
    check(read_html_text(html, shown) && shown == text);
    bool replaced = false;
    std::string expected = with_replacements(html, replaced);
    check(!replaced && expected == html && shows_no_control(html));

    std::string json;
    int32_t said = append_json_string(json, text);
    std::string read;
    check(read_json_string(json, read));
    check(read == with_replacements(text, replaced) && said == static_cast<int32_t>(replaced));
    check(is_valid_utf8(text) == static_cast<int32_t>(!replaced));
    return 0;
}
