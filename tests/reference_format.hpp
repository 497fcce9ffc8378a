// The plain twin of compile_log_format and read_log_line (src/parse/log_format.cpp): the
// same rules, written again from log_format.hpp's description with an index and one byte
// at a time, without memchr, without the shortcut past a found literal, and with the
// shapes written as patterns. Only the tests and the fuzz target use it, as the oracle the
// fast reader is compared with.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "parse/log_format.hpp"

namespace reference_format {

struct Piece {
    ElementKind kind;
    std::string text;  // literal bytes, or the variable's name in lower case
};

struct Format {
    std::vector<Piece> pieces;
    FormatEscape escape = ESCAPE_DEFAULT;
    bool trailing_ok = false;
};

// The refusal (FORMAT_OK when none) and its detail, as compile_log_format gives them;
// `out` holds the pieces only for FORMAT_OK.
FormatVerdict compile(std::string_view text, Format& out);

// Where each piece stood in the line: offset and size, per piece index.
struct Span {
    size_t at = 0;
    size_t size = 0;
};

struct Reading {
    int mismatch = LINE_MATCHES;  // as LineVerdict::mismatch
    std::vector<Span> spans;      // complete only when mismatch is LINE_MATCHES
};

Reading read(const Format& format, std::string_view line);

// What differs between the two compiled formats, or "" when they agree.
std::string format_difference(const LogFormat& fast, const Format& plain);

// What differs between the two readings of `line`, or "" when they agree: the verdict
// and, for a match, every element's view (same offset into the line, same size).
std::string reading_difference(std::string_view line, LineVerdict fast, const FormatFields& fields,
                               const Reading& plain);

}  // namespace reference_format
