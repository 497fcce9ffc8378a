// The loaded log entries: one process-wide table of fixed-width records, the text
// storage their long fields point into, its growth and release, the fatal exit that
// releases it first, and the parser that turns one access-log line into a record
// (the pure parse in line_parser.cpp, the storing here).
// Only the loaders (log_loader) append records; filters and export only read them.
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

constexpr int32_t INITIAL_ENTRIES = 1000;
constexpr double GROWTH_FACTOR = 1.1;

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

// One parsed line. The text views point into the table's text storage and stay valid
// until cleanup_memory; they may hold any byte, NUL included (a NUL is kept as data).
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
static_assert(sizeof(LogEntry) == 192, "a record is a few cache lines, not kilobytes");
static_assert(std::is_trivially_copyable_v<LogEntry>, "records are moved by realloc and memcpy");

// The table. Written only by this module and the loaders; read by everyone.
extern LogEntry* all_entries;  // null when no table is allocated
extern int32_t max_entries;    // capacity in records
extern int32_t total_entries;  // records filled; the next line goes to this index

// Process-wide verbose switch (0 or 1), set only by "-v"; every DEBUG line but the
// release line depends on it.
extern int32_t flag_verbose;

// Allocates INITIAL_ENTRIES records. On failure prints two ERROR lines and ends the
// process with status 1 (there is nothing to release yet).
void allocate_initial_memory();

// Grows the table by GROWTH_FACTOR when it is full; call before every line is parsed.
// Prints its DEBUG lines when verbose. On failure prints two ERROR lines and ends the
// process through cleanup_and_exit.
void mem_expand_dynamically();

// mem_expand_dynamically without the exit: returns 1 when the table has room for the
// next record, 0 after printing the two ERROR lines (the caller then ends the process).
[[nodiscard]] int32_t expand_table_if_full();

// Releases the table and its text storage; prints the release line when a table
// existed; always zeroes max_entries and total_entries.
void cleanup_memory();

// Releases everything (DEBUG line first when verbose) and ends with status 1.
[[noreturn]] void cleanup_and_exit();

// Copies a file path (cut to SOURCE_FILE_MAX bytes) into the text storage once, for
// every entry of that file to share. Valid until cleanup_memory. Main thread only;
// when no memory is left it prints the ERROR line and ends the process.
[[nodiscard]] const char* store_source_path(std::string_view path);

// The text storage of one loader thread: only that thread writes it, the table owns
// it, and cleanup_memory releases it with the rest (every view into it dies then).
struct TextStore;

// A new, empty store for one loader thread. Main thread only, before that thread
// starts; the store stays at its address until cleanup_memory.
[[nodiscard]] TextStore* add_worker_text_store();

// 0 while every text asked of `store` could be stored, else the size of the block
// that could not be allocated (the store is then unusable until cleanup_memory).
[[nodiscard]] size_t text_store_failed_bytes(const TextStore& store);

// Prints "ERROR: Kein Speicher für weitere <bytes> Bytes Logtext!" and ends the
// process through cleanup_and_exit. Main thread only, with no loader thread running.
[[noreturn]] void report_text_storage_exhausted(size_t bytes);

// Which check a line failed, in the order the parser makes them. The values are fixed:
// tests and the fuzz targets compare outcomes by number.
enum ParseOutcome : int32_t {
    PARSE_OK = 0,
    PARSE_TIMESTAMP_ERROR = 1,   // no '[' where the time should start
    PARSE_METHOD_ERROR = 2,      // no '"' opening the request
    PARSE_REFERRER_ERROR = 3,    // no '"' opening the referrer
    PARSE_USER_AGENT_ERROR = 4,  // no '"' opening the user agent
};

// The fields of one line, as views into that line: nothing is copied. Each text is cut
// at its limit in the table's terms (IP_ADDRESS_MAX and so on).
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

// Fills `entry` from parsed fields, copying their texts into `store` (the agent
// interned there); the entry's views then live as long as the store. Prints nothing
// and reads no global but the clock. Returns 1, or 0 when the store ran out of memory
// (the entry is then unusable). Safe on any thread that owns `store`.
[[nodiscard]] int32_t fill_entry(const ParsedLine& fields, const char* source_path, TextStore& store, LogEntry& entry);

// Prints the format-error message of `outcome` (not PARSE_OK) with the whole line and
// ends the process through cleanup_and_exit. Main thread only, no loader thread running.
[[noreturn]] void report_format_error(ParseOutcome outcome, std::string_view line);

// Parses `line` into record `index` (which mem_expand_dynamically has made room for)
// and returns 1. `source_path` comes from store_source_path. On a format error prints
// the message with the whole line (escaped on a terminal, see print_log_line) and ends
// the process through cleanup_and_exit.
int32_t parse_simple_log_line(std::string_view line, int32_t index, const char* source_path);

// Like parse_simple_log_line, but a line that does not parse is not an error: returns 0,
// prints nothing and leaves the record untouched.
[[nodiscard]] int32_t try_parse_log_line(std::string_view line, int32_t index, const char* source_path);

// Writes the current local time as "%Y-%m-%d %H:%M:%S" into buffer[0, size), or
// "UNKNOWN" when it cannot be computed.
void get_current_timestamp(char* buffer, size_t size);

// Text helpers; they read no global. The parser walks the line with its own cursor
// helpers and uses month_name_to_number from here; the others are kept
// for callers outside it (starts_with for the options and filters) and for tests.
[[nodiscard]] int32_t is_space(char c);  // 1 for ' ' or '\t'
// The rest of `text` after any leading blanks and tabs.
[[nodiscard]] std::string_view skip_spaces(std::string_view text);
// Copies `src` into dst until a ' ' (not a tab), its end, or len - 1 bytes; terminates
// dst; returns the number of bytes copied. len must be at least 1.
size_t copy_until_space(char* dst, std::string_view src, size_t len);
[[nodiscard]] int32_t starts_with(std::string_view text, std::string_view prefix);
// 1-12 for the first three bytes "Jan" … "Dec" (case-sensitive), 1 for anything else.
[[nodiscard]] int32_t month_name_to_number(std::string_view name);
