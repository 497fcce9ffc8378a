// One entry as a CSV row of the Timesketch timeline: the header lines, the UTC instant
// of the request as ISO-8601 text, RFC 4180 fields, and the plain and extended (-x) rows
// with their size bounds. Pure code on the hot path: no global state (what consecutive
// rows share is kept in the caller's CsvRowCache), no allocation, nothing printed.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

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

// The header of an export whose extended rows also carry the named fields of the log
// format (`extra_columns`, the variables' names, after the fifteen). A plain export has
// none; neither has one without names: then it is csv_header's text.
[[nodiscard]] std::string csv_header_with(bool extended, std::span<const std::string> extra_columns);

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
// has seen must not change (a load's source paths stay as they are while its rows are
// written; a chunk worker writes each new parse time into its other buffer and forgets
// the old one). A caller that rewrites a buffer starts a fresh cache. A cache belongs to one writer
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
// holds), remote_user, referrer, protocol and forwarded_for, then for an entry read by
// a log format one field per entry of its column_elements (a named field cut at
// NAMED_FIELD_MAX; empty where the format lacks it). Allocates nothing.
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
