// Plain twins of the report's text rules (src/output/report_text): UTF-8 decoded by its
// arithmetic (count the lead's ones, gather the bits, then refuse overlong forms,
// surrogates and code points past U+10FFFF) instead of by the ranges of the first
// continuation byte; and readers that take an escaped HTML text or a JSON string back
// to the bytes it shows. Only tests and the fuzz target use them.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// The length of the well-formed UTF-8 sequence at text[i], or 0.
size_t reference_utf8_length(std::string_view text, size_t i);

// The bytes an escaped HTML text shows: character references resolved, each mark
// <span class="x">\xHH…</span> back to its bytes. false when the text holds any other
// markup, a bare '<', '>', '"', '\'' or an '&' that starts no reference of the five.
[[nodiscard]] bool read_html_text(std::string_view html, std::string& bytes);

// The UTF-8 text of one JSON string (quotes included, nothing after it), escapes
// resolved; false when it is no well-formed JSON string of well-formed UTF-8 (a raw
// control character, an unknown escape, a lone surrogate escape).
[[nodiscard]] bool read_json_string(std::string_view json, std::string& text);
