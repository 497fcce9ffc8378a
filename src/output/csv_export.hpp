// Writes the entries that pass the filters as a CSV timeline for Timesketch: the UTC
// instant of each request, its source file as the message, then the log fields (an
// extended row: a readable message, and the fields a plain one leaves out). The
// file appears under its final name only once it has been written completely, and a
// terminating signal while it is written removes the partial file.
// The row writers keep their state in a CsvRowCache of the caller; the process-wide
// state is the one export of the run, and the temporary file's name, held while that
// file exists so that a signal handler can remove it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include <sys/types.h>

#include "parse/log_entry.hpp"

// The first line of every export, line break included.
constexpr std::string_view CSV_HEADER =
    "datetime,message,timestamp_desc,ip_address,method,url_path,status_code,bytes_sent,user_agent,"
    "parsing_timestamp\n";

// The first line of an extended export (-x): the same columns, then five more. Timesketch
// needs its three columns first, so they stay there.
constexpr std::string_view CSV_HEADER_EXTENDED =
    "datetime,message,timestamp_desc,ip_address,method,url_path,status_code,bytes_sent,user_agent,"
    "parsing_timestamp,source_file,remote_user,referrer,protocol,forwarded_for\n";
static_assert(CSV_HEADER_EXTENDED.substr(0, CSV_HEADER.size() - 1) == CSV_HEADER.substr(0, CSV_HEADER.size() - 1),
              "an extended export only adds columns after the plain ones");

// The header of an extended or a plain export.
[[nodiscard]] constexpr std::string_view csv_header(bool extended)
{
    return extended ? CSV_HEADER_EXTENDED : CSV_HEADER;
}

// Longest message of an extended row, in bytes before quoting: Timesketch shows it as
// the event's text, a line to read at a glance, not the whole request.
constexpr size_t EXTENDED_MESSAGE_MAX = 511;

// Longest text format_iso8601_time can produce, terminator not counted: six fields of
// at most 11 characters ("-2147483648"), five separators and "+00:00".
constexpr size_t ISO8601_TIME_MAX = 6 * 11 + 5 + 6;

// Writes `time` as the UTC instant "%04d-%02d-%02dT%02d:%02d:%02d+00:00": the wall time
// minus utc_offset_minutes, carried across day, month and year boundaries (proleptic
// Gregorian calendar). A stored time that is no real calendar value (year outside
// 1-9999, month outside 1-12, day 0 or past the month's end, hour > 23, minute > 59,
// second > 60) is written exactly as stored, without applying the offset. Second 60 is
// a leap second: it is kept as 60 while hour and minute are converted, which is how a
// leap second reads in UTC. Writes at most size - 1 characters and a terminator into
// buffer (nothing when size is 0); returns the number of characters written.
size_t format_iso8601_time(char* buffer, size_t size, const LogTime& time);

// Room write_csv_field may need for a field of n bytes: every byte a doubled quote,
// plus the enclosing quotes.
[[nodiscard]] constexpr size_t csv_field_bound(size_t n)
{
    return 2 * n + 2;
}

// Writes one text field at `out`, which must have room for csv_field_bound(field.size())
// bytes, and returns the position after it. A field holding ',', '"', CR or LF is
// enclosed in double quotes with each inner quote doubled (RFC 4180); any other field,
// the empty one included, is written byte for byte (NUL and bytes above 127 too).
[[nodiscard]] char* write_csv_field(char* out, std::string_view field);

// What consecutive rows share, so it is worked out once and not per row: the lengths
// of the source path and the parse time (the rows of one file, and of one second,
// point at one text) and the time text of the previous row up to its minute.
// A text is remembered by its address: while a cache is in use, the bytes of a text it
// has seen must not change (the table's texts never do while the table lives). A
// caller that rewrites a buffer starts a fresh cache. A cache belongs to one writer
// at a time; creating one costs nothing, so each export (or thread) makes its own.
struct CsvRowCache {
    struct SharedText {
        const char* text = nullptr;  // borrowed; nullptr: nothing measured yet
        std::string_view view;
    };
    SharedText source_file;
    SharedText parsing_time;
    LogTime minute_time{};  // second ignored
    char minute_text[ISO8601_TIME_MAX];
    size_t minute_prefix = 0;  // bytes of minute_text before the seconds; 0: none kept
};

// Room write_csv_row needs for `entry`, in bytes. Records the lengths of the shared
// texts in `cache`.
[[nodiscard]] size_t csv_row_bound(const LogEntry& entry, CsvRowCache& cache);

// Writes the row of `entry`, line break included, at `out`, which must have room for
// csv_row_bound(entry, cache) bytes; returns the position after it. A null source_file
// or parsing_timestamp is written as an empty field. Updates `cache`.
[[nodiscard]] char* write_csv_row(char* out, const LogEntry& entry, CsvRowCache& cache);

// The same for the row of an extended export: `message` is "<ip_address> <method>
// <url_path> <status_code>" cut to EXTENDED_MESSAGE_MAX bytes (then quoted as any
// field), and after parsing_timestamp come source_file (what a plain row's message
// holds), remote_user, referrer, protocol and forwarded_for. Allocates nothing.
[[nodiscard]] size_t csv_extended_row_bound(const LogEntry& entry, CsvRowCache& cache);
[[nodiscard]] char* write_csv_extended_row(char* out, const LogEntry& entry, CsvRowCache& cache);

// The row of an extended export, or else the plain row; the bound goes with the same
// switch. One cache may serve rows of both kinds.
[[nodiscard]] inline size_t csv_row_bound(const LogEntry& entry, CsvRowCache& cache, bool extended)
{
    return extended ? csv_extended_row_bound(entry, cache) : csv_row_bound(entry, cache);
}
[[nodiscard]] inline char* write_csv_row(char* out, const LogEntry& entry, CsvRowCache& cache, bool extended)
{
    return extended ? write_csv_extended_row(out, entry, cache) : write_csv_row(out, entry, cache);
}

// The export of a run, written while the logs load, in four steps:
//   begin_export before loading; export_rows with each committed chunk's rows, in
//   load order; then finish_export after loading, or abandon_export when the run ends
//   without an export (a line that does not parse).
// The file is <base_name>.csv, base_name cut to 90 characters. Its data go to a hidden
// temporary file in the same directory, created by begin_export when the name is
// given (so a terminating signal from then on removes it), and renamed over the final
// name only after every write and the close succeeded, so an earlier file of that name
// survives any failure. Without a name the rows are held in memory (nothing is written
// anywhere before the name is known) and finish_export asks for one word of at most 90
// characters on standard input. Main thread only; one export per run.

// Prepares the export; prints nothing (a failure is told by finish_export, where the
// export's messages stand after loading). Writes the header, the extended one for -x.
void begin_export(const char* base_name, bool extended = false);

// Writes (or holds) the rows of one chunk. After a write failure nothing more is
// written and the first failure is kept for finish_export. Returns 0 only when rows to
// be held could not get memory (the run then ends with the memory ERROR), else 1.
[[nodiscard]] int32_t export_rows(std::string_view rows);

// Asks for the name on standard input when none was given and none was asked yet;
// returns 1 when a name is known, 0 after the ERROR line at end of input (the export is
// then over: finish_export returns 0 and writes nothing).
[[nodiscard]] int32_t settle_export_name();

// Settles the name (see above), prints "\nINFO: Schreibe Datei <name>...",
// writes held rows, closes and renames; then the success line and the count line of
// `rows` exported, or one ERROR line (end of input at the prompt, file not creatable,
// write failure). Returns 1 when the file was written completely, else 0.
[[nodiscard]] int32_t finish_export(int64_t rows);

// Removes the temporary file and drops held rows; prints nothing.
void abandon_export();

// 1 when the file with this device and inode is the export's own temporary file, so
// that a directory walk of the export's directory passes it over; else 0.
[[nodiscard]] int32_t is_export_temp_file(dev_t device, ino_t inode);
