// nginx's own log_format, compiled once and then read line by line: the text of a format
// into a list of elements (literal bytes and variables), and one line by that list into
// views of its values. The loader reads by it the lines of a --format= other than
// combined and main, which stay with parse_line_fields.
//
// A format text comes in two forms. Bare, it is the format itself, every byte literal
// but the variables:
//
//   $remote_addr - $remote_user [$time_local] "$request" $status $body_bytes_sent
//
// or it is the rest of a log_format line of nginx.conf, its name left out, read as
// nginx reads that line (a text whose first byte is a quote or which begins with
// "escape=" is read this way):
//
//   escape=json '{"t":"$time_iso8601",' '"a":"$remote_addr"}';
//
// an optional escape=default|json|none, then strings in '…' or "…", joined without
// anything between them, up to an optional ';'. Blanks, tabs and line breaks may stand
// between the strings (nginx wants at least one; none is taken too); any other text
// outside the quotes is refused. The first string may also hold the escape setting
// ("escape=json"), as nginx reads a quoted one the same way. Inside the quotes, as in
// nginx's configuration syntax, a '\' keeps the next byte from closing the string;
// \" \' and \\ stand for that byte, \n \t \r for line feed, tab and carriage return,
// and any other \x stays the two bytes (nginx keeps them both).
//
// A variable is $name, name [A-Za-z0-9_]+, or ${name}, which may run into letters
// ("${host}x"). A variable stands inside one string: "'$remote' '_addr'" is $remote and
// the text "_addr", as nginx compiles it. Names are compared without case, as nginx
// looks variables up, and kept in lower case.
//
// The names "combined" and "main" (combined followed by ` "$http_x_forwarded_for"`)
// compile to those texts with the combined rule: text after the format's end is taken,
// as parse_line_fields takes it.
//
// Reading a line goes from left to right:
// - literal text must stand in the line byte for byte;
// - a variable of fixed shape (kinds below) is read by that shape, as long as it goes;
// - a free variable runs to the first place where the next element stands: the first
//   occurrence of the literal text after it, or the first place where the fixed shape
//   after it can be read; at the format's end, to the end of the line. Under
//   escape=json a '\' in a value takes the byte after it along, so that "\"" never ends
//   a value (nor does the next text start on an escaped byte);
// - text after the format's end makes a bad line, except under the combined rule.
// One line break at the end of the line, "\n" or "\r\n", is not part of it.
//
// Under escape=default and escape=json that reading never goes back: nginx escapes
// every '"' and '\' of a value, so the first place is the only one. Under escape=none
// nginx writes values as they are, and a value may hold the text that ends it (a
// request target with a '"' before the quote and blank that close $request). When the
// reading fails there, it goes back to the last free variable that ended before the
// failure and lets it end at the next place where its next element stands instead,
// then reads on from there; a free variable with no later place gives way to the one
// before it. So of all the ways to cut the line, the one taken is the first in the
// order of the free variables' ends, the first variable's end counting most: the
// earliest split that makes the whole line match. Each move to a later place is one
// attempt, at most BACKTRACK_ATTEMPTS_MAX of them a line, so that no line costs more
// than that many readings of it. A line that does not match within them (or has no
// place left to move) does not match, and its verdict is the one of the first reading,
// without any move.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "parse/log_entry.hpp"

// Why a format text was refused. The values are fixed: the tests and the fuzz target
// compare them by number.
enum FormatRefusal : int32_t {
    FORMAT_OK = 0,
    FORMAT_EMPTY = 1,                    // no byte to match: "", "''", "escape=json;"
    FORMAT_UNKNOWN_ESCAPE = 2,           // escape= other than default, json or none
    FORMAT_UNCLOSED_QUOTE = 3,           // a string runs to the end of the text
    FORMAT_TEXT_OUTSIDE_QUOTES = 4,      // the directive form: a word that is no string nor the ';'
    FORMAT_VARIABLE_WITHOUT_NAME = 5,    // "$" followed by no name byte, or "${}"
    FORMAT_UNCLOSED_BRACE = 6,           // "${name" without its '}'
    FORMAT_ADJACENT_FREE_VARIABLES = 7,  // "$a$b": where one would end cannot be told
    FORMAT_NO_TIME_VARIABLE = 8,         // none of $time_local, $time_iso8601, $msec
};

// The verdict on a format text: FORMAT_OK, or the first refusal found (the text read from
// left to right, then the empty format, then the neighbours, then the time) and the part
// of the text it is about (the escape value, the text outside the quotes, the variable
// or the pair of them; empty for the others).
struct FormatVerdict {
    FormatRefusal refusal = FORMAT_OK;
    std::string detail;
};

// The reason of a refusal, in German, for "ERROR: Ungültiges Log-Format (--format): …".
// Empty for FORMAT_OK.
[[nodiscard]] std::string describe_format_refusal(const FormatVerdict& verdict);

enum FormatEscape : int32_t {
    ESCAPE_DEFAULT = 0,  // nginx writes '"', '\' and control bytes as \xHH
    ESCAPE_JSON = 1,     // nginx writes them as \" \\ \n \u00HH …; a '\' escapes the byte after it
    ESCAPE_NONE = 2,     // nginx writes values as they are
};

// What an element is: literal text, or a variable and how its value is read.
enum ElementKind : int32_t {
    ELEMENT_LITERAL = 0,
    VARIABLE_FREE = 1,          // any bytes, up to the next element
    VARIABLE_STATUS = 2,        // $status: three digits (nginx writes "%03ui")
    VARIABLE_DIGITS = 3,        // $body_bytes_sent, $bytes_sent, $request_length: 1+ digits
    VARIABLE_MSEC = 4,          // $msec: 1+ digits '.' three digits
    VARIABLE_SECONDS_LIST = 5,  // $request_time, $upstream_{connect,header,response}_time
    VARIABLE_TIME_LOCAL = 6,    // $time_local: "10/Oct/2024:13:55:36 +0000"
    VARIABLE_TIME_ISO8601 = 7,  // $time_iso8601: "2024-10-10T13:55:36+00:00"
};
// VARIABLE_SECONDS_LIST: items joined by ", " or " : " (several upstreams, and the groups
// of an internal redirect, as nginx writes them); an item is 1+ digits '.' 1+ digits, or
// '-'. A joiner is read only when an item follows it.

struct FormatElement {
    ElementKind kind;
    std::string text;  // the literal bytes, or the variable's name without '$', lower case
};

// The variables the loader will fill its columns from, by number: LogFormat::slots says
// which element holds each, so a line's value is found without comparing names.
enum KnownVariable : int32_t {
    KNOWN_REMOTE_ADDR,
    KNOWN_REMOTE_USER,
    KNOWN_TIME_LOCAL,
    KNOWN_TIME_ISO8601,
    KNOWN_MSEC,
    KNOWN_REQUEST,
    KNOWN_REQUEST_METHOD,
    KNOWN_REQUEST_URI,
    KNOWN_URI,
    KNOWN_SERVER_PROTOCOL,
    KNOWN_STATUS,
    KNOWN_BODY_BYTES_SENT,
    KNOWN_BYTES_SENT,
    KNOWN_HTTP_REFERER,
    KNOWN_HTTP_USER_AGENT,
    KNOWN_HTTP_X_FORWARDED_FOR,
    KNOWN_HOST,
    KNOWN_REQUEST_TIME,
    KNOWN_ARGS,
    KNOWN_VARIABLE_COUNT
};

// The name of a known variable, without '$' ("remote_addr").
[[nodiscard]] std::string_view known_variable_name(KnownVariable variable);

// No element holds the variable.
constexpr int32_t NO_ELEMENT = -1;

constexpr std::array<int32_t, KNOWN_VARIABLE_COUNT> no_slots()
{
    std::array<int32_t, KNOWN_VARIABLE_COUNT> slots{};
    slots.fill(NO_ELEMENT);
    return slots;
}

// How read_log_line takes the elements, worked out once when the format is compiled,
// so that a line asks nothing of the format that is the same on every line. A free
// value and the literal after it are one step: the literal is found whole there.
enum ReadOp : int32_t {
    READ_LITERAL = 0,        // the literal must stand here
    READ_FREE_TO_TEXT = 1,   // a free value up to the first occurrence of the next literal, taken along
    READ_FREE_TO_SHAPE = 2,  // a free value up to the first place where the next element's shape can be read
    READ_FREE_TO_END = 3,    // the format's last element: the rest of the line
    READ_SHAPE = 4,          // a variable of fixed shape
};

struct ReadStep {
    ReadOp op = READ_LITERAL;
    ElementKind shape = ELEMENT_LITERAL;  // READ_SHAPE: its own; READ_FREE_TO_SHAPE: the next element's
    int32_t element = 0;                  // the element the step starts at
    int32_t literal = NO_ELEMENT;         // the literal it reads (READ_LITERAL, READ_FREE_TO_TEXT)
    uint64_t head = 0;                    // the literal's first eight bytes (fewer: the rest 0) as a load gives them
    uint64_t head_mask = 0;               // the bits of head that belong to the literal
};

// A variable of the format that fills no column of the entry (format_extras tells
// which): a named field, by its first element.
struct FormatExtra {
    std::string name;  // without '$', lower case
    int32_t element;
};

struct LogFormat {
    std::vector<FormatElement> elements;  // never two literals in a row
    FormatEscape escape = ESCAPE_DEFAULT;
    // The combined rule ("combined", "main"): text after the format's end is taken.
    bool trailing_text_allowed = false;
    // Per known variable, the index of the first element that holds it, or NO_ELEMENT.
    std::array<int32_t, KNOWN_VARIABLE_COUNT> slots = no_slots();
    // The elements as read_log_line takes them, in order.
    std::vector<ReadStep> steps;
    // The first of $time_local, $time_iso8601 and $msec in the format: the entry's time.
    KnownVariable time_variable = KNOWN_TIME_LOCAL;
    // The element of $args when the format writes "$uri?$args" (the url then takes its
    // query along), else NO_ELEMENT.
    int32_t query_element = NO_ELEMENT;
    // What the run asks of this format, settled before loading and read-only then:
    // its named fields in the format's order; per column of the extended export after
    // the fifteen, the element that holds it (NO_ELEMENT: this format lacks it); per
    // filter on a variable name, in the filter set's order, the same.
    std::vector<FormatExtra> extras;
    std::vector<int32_t> column_elements;
    std::vector<int32_t> filter_elements;
};

// Compiles `text` into `out` (replaced whole; on a refusal it holds no element).
[[nodiscard]] FormatVerdict compile_log_format(std::string_view text, LogFormat& out);

// A free value whose end the reading of escape=none may move: its step, where the value
// starts and where it ends now.
struct ReadChoice {
    int32_t step;
    const char* value;
    const char* end;
};

// The values of one line read by a format: views into the line, per element index (a
// literal's view is where it stood). Sized once per format: reading a line allocates
// nothing. Complete only when the read matched; the views live as long as the line.
struct FormatFields {
    std::vector<std::string_view> values;
    const LogFormat* format = nullptr;  // the format of the last read
    std::vector<ReadChoice> choices;    // escape=none: the free values read so far

    // The value of a known variable, or an empty view when the format has none.
    [[nodiscard]] std::string_view get(KnownVariable variable) const
    {
        int32_t at = format->slots[variable];
        return at == NO_ELEMENT ? std::string_view{} : values[static_cast<size_t>(at)];
    }
    [[nodiscard]] bool has(KnownVariable variable) const { return format->slots[variable] != NO_ELEMENT; }
};

// The moves to a later end that the reading of one escape=none line may make.
constexpr int32_t BACKTRACK_ATTEMPTS_MAX = 64;

// Whether a line matched, or the index of the element where it stopped matching: the
// literal that does not stand where it must (after a free variable: nowhere after it),
// the fixed-shape variable whose shape is not there, or elements.size() for text after
// the format's end.
constexpr int32_t LINE_MATCHES = -1;
struct LineVerdict {
    int32_t mismatch = LINE_MATCHES;
    [[nodiscard]] bool ok() const { return mismatch == LINE_MATCHES; }
};

// Reads `line` (with or without its line break) by `format`. Pure: reads no global,
// allocates only when `out` was not yet sized for a format of this many elements.
[[nodiscard]] LineVerdict read_log_line(const LogFormat& format, std::string_view line, FormatFields& out);

// The times of a line as the project's LogTime. Each takes the value as read_log_line
// gives it; for a text not of its shape it returns false and a LogTime that names no
// instant (all fields 0).
// $time_local: exactly as parse_line_fields reads the time between its brackets.
bool time_local_to_log_time(std::string_view text, LogTime& time);
// $time_iso8601, "2024-10-10T13:55:36+02:00": the zone into utc_offset_minutes, by the
// rule of $time_local's zone (hours <= 23, minutes <= 59, else 0).
bool time_iso8601_to_log_time(std::string_view text, LogTime& time);
// The same two for the value of a line that read_log_line matched, whose shape it has
// checked already: only the size is looked at again before the fields are read by
// place (a text of that size but another shape gives fields of no meaning).
bool matched_time_local_to_log_time(std::string_view text, LogTime& time);
bool matched_time_iso8601_to_log_time(std::string_view text, LogTime& time);
// $msec, "1728568536.123": the instant in UTC, the milliseconds dropped. Seconds past
// the end of year 9999 are no time the tool knows: false.
bool msec_to_log_time(std::string_view text, LogTime& time);
