// The blank rules of the line grammar as three small text helpers: a blank is ' ' or a
// tab, and an address is copied up to a ' ' alone. The parser walks the line with its
// own cursor helpers that follow the same rules; these stand beside it, pinned by the
// parser's case table, so that the rules stay written down where a reader looks for
// them. They read no global.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

[[nodiscard]] int32_t is_space(char c);  // 1 for ' ' or '\t'

// The rest of `text` after any leading blanks and tabs.
[[nodiscard]] std::string_view skip_spaces(std::string_view text);

// Copies `src` into dst until a ' ' (not a tab), its end, or len - 1 bytes; terminates
// dst; returns the number of bytes copied. len must be at least 1.
size_t copy_until_space(char* dst, std::string_view src, size_t len);
