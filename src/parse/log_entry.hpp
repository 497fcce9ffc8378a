// One log entry as a record of views into the line it came from, and the parser's verdict
// on a line. Nothing here owns text: the views live as long as the chunk the line was
// read in, and no table of entries is held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>

// Field limits, in bytes; none counts a terminator.
constexpr size_t IP_ADDRESS_MAX = 49;
constexpr size_t METHOD_MAX = 10;  // MKCALENDAR is a real WebDAV method
constexpr size_t URL_PATH_MAX = 8191;
constexpr size_t USER_AGENT_MAX = 255;
constexpr size_t SOURCE_FILE_MAX = 255;
constexpr size_t REMOTE_USER_MAX = 255;
constexpr size_t REFERRER_MAX = 8191;
constexpr size_t PROTOCOL_MAX = 255;  // only a run of digits makes one longer than 8
constexpr size_t FORWARDED_FOR_MAX = 255;
constexpr size_t PARSING_TIMESTAMP_SIZE = 32;  // buffer size, terminator included
// A variable of a log_format that fills no column ($host, $request_time, …): its value
// is a field of its own, named after it.
constexpr size_t NAMED_FIELD_MAX = 1023;

struct LogFormat;

// The request time as written in the log, plus the zone offset it was written in.
struct LogTime {
    int32_t day;
    int32_t month;  // 1-12; 1 also for a month word that is not an English abbreviation
    int32_t year;
    int32_t hour;
    int32_t minute;
    int32_t second;
    int32_t utc_offset_minutes;  // +0200 -> 120, -0500 -> -300; 0 when missing or unreadable
};

// One parsed line. The text views point into the chunk the line was read in and live as
// long as that; they may hold any byte, NUL included (a NUL is kept as data).
struct LogEntry {
    std::string_view ip_address;  // at most IP_ADDRESS_MAX bytes
    char method[METHOD_MAX + 1];  // letters only, or "ATYPICAL"; NUL-terminated
    std::string_view url_path;    // at most URL_PATH_MAX; whole request if atypical
    int32_t status_code;
    int64_t bytes_sent;  // 64-bit: downloads over 2 GiB are real
    LogTime time;
    std::string_view user_agent;    // at most USER_AGENT_MAX bytes
    const char* source_file;        // NUL-terminated, at most SOURCE_FILE_MAX; shared per file
    const char* parsing_timestamp;  // "%Y-%m-%d %H:%M:%S" local time, or "UNKNOWN"; shared
    // What only the extended export writes; see ParsedLine for what each holds.
    std::string_view remote_user;    // at most REMOTE_USER_MAX bytes
    std::string_view referrer;       // at most REFERRER_MAX bytes
    std::string_view protocol;       // at most PROTOCOL_MAX bytes; empty when the request has none
    std::string_view forwarded_for;  // at most FORWARDED_FOR_MAX bytes; empty without the field
    // A line read by a log_format other than combined: that format, and the line's
    // values by the format's element index (borrowed, valid as long as the line's
    // views). Their named fields are found through the format's column_elements and
    // filter_elements. Both null for a line read as combined, which has none.
    const LogFormat* format;
    const std::string_view* format_values;
};
static_assert(std::is_trivially_copyable_v<LogEntry>, "a record is views and numbers only");

// Which check a line failed, in the order the parser makes them. The values are fixed:
// tests and the fuzz targets compare outcomes by number.
enum ParseOutcome : int32_t {
    PARSE_OK = 0,
    PARSE_TIMESTAMP_ERROR = 1,   // no '[' where the time should start
    PARSE_METHOD_ERROR = 2,      // no '"' opening the request
    PARSE_REFERRER_ERROR = 3,    // no '"' opening the referrer
    PARSE_USER_AGENT_ERROR = 4,  // no '"' opening the user agent
    PARSE_LINE_TOO_LONG = 5,     // longer than 16 MiB: no line nginx writes (the chunk reader's verdict)
    PARSE_FORMAT_MISMATCH = 6,   // the line does not fit the log_format given with --format=
};

// The fields of one line, as views into that line: nothing is copied. Each text is cut
// at its limit (IP_ADDRESS_MAX and so on). The agent's view starts at its first byte in
// the line even when it is empty.
struct ParsedLine {
    std::string_view ip_address;
    std::string_view method;    // 1-10 letters, or "ATYPICAL" (a literal, not in the line)
    std::string_view url_path;  // the target; for ATYPICAL the whole request
    int32_t status_code;
    int64_t bytes_sent;
    LogTime time;
    std::string_view user_agent;
    // The user field as logged, '-' kept: from after the ident's blanks to the time's
    // '[', without the blanks and tabs just before the '['.
    std::string_view remote_user;
    std::string_view referrer;  // between its quotes
    // The last word of a typical request when it is "HTTP/" digits ["." digits], else
    // empty.
    std::string_view protocol;
    // Between the quotes of the first quoted field after the user agent's closing quote
    // (nginx's "main" format ends in "$http_x_forwarded_for"); empty when there is none.
    // Unclosed, it runs to the end of the line.
    std::string_view forwarded_for;
};

// Fills `entry` from parsed fields: its views point where the fields' do (into the
// line). `source_path` and `parsing_timestamp` are borrowed too. Pure.
void make_entry(const ParsedLine& fields, const char* source_path, const char* parsing_timestamp, LogEntry& entry);

// The named field held by element `element` of the entry's format, cut at
// NAMED_FIELD_MAX; `present` says whether the entry has it at all (a negative element
// is one the format lacks, and a line read as combined has none).
struct NamedValue {
    std::string_view text;
    bool present;
};
[[nodiscard]] inline NamedValue named_value(const LogEntry& entry, int32_t element)
{
    if (element < 0 || entry.format_values == nullptr)
        return {{}, false};
    return {entry.format_values[element].substr(0, NAMED_FIELD_MAX), true};
}
