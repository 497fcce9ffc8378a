// The plain twin of parse_line_fields (src/parse/line_parser.cpp): the same line grammar,
// written byte by byte with an index, without vector scans, without the fixed-position
// reading of nginx's time shape and without any other shortcut. Only the tests and the
// parser's fuzz target use it, as the oracle the fast parser is compared with.
#pragma once

#include <string_view>

#include "parse/log_entry.hpp"

// Parses one line by the rules parse_line_fields follows and fills `out` with views into
// that line. Pure; `out` is complete only for PARSE_OK.
[[nodiscard]] ParseOutcome reference_parse_line(std::string_view line, ParsedLine& out);

// The request's text (what stands between its quotes) into out.method, out.url_path and
// out.protocol, by the same rules; no other field is touched.
void reference_split_request(std::string_view request, ParsedLine& out);

// The name of the first field in which two parses of `line` differ, or nullptr when
// they agree. Texts must hold the same bytes and, when not empty, start at the same
// offset of the line; the method is compared by its bytes only.
[[nodiscard]] const char* first_difference(std::string_view line, const ParsedLine& a, const ParsedLine& b);
