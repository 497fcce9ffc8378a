// One log entry as a record of views into the line it came from, the parser that turns
// an access-log line into one (the pure parse in line_parser.cpp), and the counts of a
// run: how many entries were loaded and the capacity the table's growth rule gives for
// them. No table is held: each entry is filtered, counted and written while its chunk
// is in memory. Only the loader's commit (log_loader) moves the counts.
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

constexpr int64_t INITIAL_ENTRIES = 1000;
constexpr double GROWTH_FACTOR = 1.1;
// The record size the memory figures are reported in: the messages describe the growth
// rule of a table of such records, which scripts and the manual know, not an allocation.
constexpr uint64_t TABLE_RECORD_BYTES = 128;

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
};
static_assert(std::is_trivially_copyable_v<LogEntry>, "a record is views and numbers only");

// The counts of the run. Written only by the loader's commit and by this module.
extern int64_t max_entries;    // capacity the growth rule gives; 0 before allocate_initial_memory
extern int64_t total_entries;  // entries loaded

// Process-wide verbose switch (0 or 1), set only by "-v"; every DEBUG line but the
// release line depends on it.
extern int32_t flag_verbose;

// Starts the table's figures at INITIAL_ENTRIES records (prints its DEBUG line when
// verbose). Nothing is allocated, so nothing can fail.
void allocate_initial_memory();

// The growth check the table makes before every line, for every line until the one
// that `entries_before_last` entries stand before: grows the capacity by GROWTH_FACTOR
// (truncated) each time the count reaches it, printing the two DEBUG lines per step
// when verbose, exactly as a table grown line by line would.
void check_growth_until(int64_t entries_before_last);

// Prints the release line when the figures were started; zeroes both counts.
void cleanup_memory();

// Which check a line failed, in the order the parser makes them. The values are fixed:
// tests and the fuzz targets compare outcomes by number.
enum ParseOutcome : int32_t {
    PARSE_OK = 0,
    PARSE_TIMESTAMP_ERROR = 1,   // no '[' where the time should start
    PARSE_METHOD_ERROR = 2,      // no '"' opening the request
    PARSE_REFERRER_ERROR = 3,    // no '"' opening the referrer
    PARSE_USER_AGENT_ERROR = 4,  // no '"' opening the user agent
    PARSE_LINE_TOO_LONG = 5,     // longer than 16 MiB: no line nginx writes (the chunk reader's verdict)
};

// How much of a bad line its format error shows; the rest stands as "…".
constexpr size_t ECHO_BYTES_MAX = 65536;

// The fields of one line, as views into that line: nothing is copied. Each text is cut
// at its limit in the table's terms (IP_ADDRESS_MAX and so on). The agent's view starts
// at its first byte in the line even when it is empty.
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

// Parses one line (with or without its line break) into `out`. Pure: reads no global,
// prints nothing, never ends the process. `out` is complete only for PARSE_OK.
[[nodiscard]] ParseOutcome parse_line_fields(std::string_view line, ParsedLine& out);

// Fills `entry` from parsed fields: its views point where the fields' do (into the
// line). `source_path` and `parsing_timestamp` are borrowed too. Pure.
void make_entry(const ParsedLine& fields, const char* source_path, const char* parsing_timestamp, LogEntry& entry);

// Prints the format-error message of `outcome` (not PARSE_OK) with the whole line, escaped
// on a terminal (see print_log_line). The run then ends (the caller's part).
void print_format_error(ParseOutcome outcome, std::string_view line);

// Prints "ERROR: Kein Speicher für weitere <bytes> Bytes Logtext!".
void print_memory_exhausted(size_t bytes);

// The end of a run that cannot go on: the DEBUG line when verbose, then cleanup_memory.
void print_fatal_end();

// Writes the current local time as "%Y-%m-%d %H:%M:%S" into buffer[0, size), or
// "UNKNOWN" when it cannot be computed.
void get_current_timestamp(char* buffer, size_t size);

// Text helpers; they read no global. The parser walks the line with its own cursor
// helpers and uses month_name_to_number from here; starts_with serves the command line
// and the filters. is_space, skip_spaces and copy_until_space are the helpers of the
// table's original contract: nothing in the tool calls them any more, only their tests,
// which pin the blank rules the parser's own cursor helpers follow.
[[nodiscard]] int32_t is_space(char c);  // 1 for ' ' or '\t'
// The rest of `text` after any leading blanks and tabs.
[[nodiscard]] std::string_view skip_spaces(std::string_view text);
// Copies `src` into dst until a ' ' (not a tab), its end, or len - 1 bytes; terminates
// dst; returns the number of bytes copied. len must be at least 1.
size_t copy_until_space(char* dst, std::string_view src, size_t len);
[[nodiscard]] int32_t starts_with(std::string_view text, std::string_view prefix);
// 1-12 for the first three bytes "Jan" … "Dec" (case-sensitive), 1 for anything else.
[[nodiscard]] int32_t month_name_to_number(std::string_view name);
