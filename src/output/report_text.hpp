// Text of the report files: the bytes of a log value made safe for an HTML page or a
// JSON string, and an instant as the export writes it. A log value may hold any byte;
// both files must stay valid UTF-8, and on the page no value may become markup.
// Pure: no global state, nothing printed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The length of the well-formed UTF-8 sequence at text[i] (1 for ASCII), or 0 when the
// byte there starts none: a stray continuation byte, a lead byte whose sequence is cut
// or broken, an overlong form, a surrogate (U+D800-U+DFFF) or a code point past
// U+10FFFF. i must be below text.size().
[[nodiscard]] size_t utf8_sequence_length(std::string_view text, size_t i);

// 1 when every byte of `text` belongs to a well-formed UTF-8 sequence, else 0.
[[nodiscard]] int32_t is_valid_utf8(std::string_view text);

// Appends `text` as HTML text, fit for an element's content and a quoted attribute
// alike: & < > " ' as character references; every byte that would be invisible or
// misleading on the page as "\xHH" (upper-case hex) inside <span class="x">, so that
// it stands out from the same four characters logged as text. Those bytes are: the C0
// controls (TAB included) and DEL; the C1 controls (U+0080-U+009F) and the
// bidirectional controls (U+061C, U+200E, U+200F, U+202A-U+202E, U+2066-U+2069), each
// byte of their UTF-8 form; and every byte that is not part of well-formed UTF-8.
void append_html_text(std::string& out, std::string_view text);

// Appends `text` as a JSON string, quotes included: " and \ escaped; control characters
// (U+0000-U+001F, DEL, U+0080-U+009F) and U+2028, U+2029 as \u00XX / \u20XX; every byte
// that is not part of well-formed UTF-8 as \ufffd (the replacement character), so the
// string always parses. Returns 1 when such a byte was replaced, else 0: the caller then
// gives the exact bytes beside it (append_hex).
int32_t append_json_string(std::string& out, std::string_view text);

// Appends the bytes of `text` as lower-case hex, two digits a byte, no separator.
void append_hex(std::string& out, std::string_view text);

// UTC seconds since 1970 as the export writes an instant ("YYYY-MM-DDTHH:MM:SS+00:00",
// format_iso8601_time), so the report's times read the same as the timeline's.
[[nodiscard]] std::string utc_text(int64_t seconds);
