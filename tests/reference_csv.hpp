// Plain twins of write_csv_field and the row writers (src/output/csv_row): the same RFC 4180
// quoting, one byte at a time, with no vector scan and no run copies, and rows built as
// strings with nothing remembered between them. Only tests and the fuzz target use
// them, to compare the fast writers against.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "parse/log_entry.hpp"

// The field as write_csv_field must write it: enclosed in double quotes with every
// inner quote doubled when it holds ',', '"', CR or LF; otherwise byte for byte (the
// empty field, NUL and bytes above 127 included).
std::string reference_csv_field(std::string_view field);

// The row of `entry` as write_csv_row (extended false) or write_csv_extended_row
// (extended true) must write it, line break included. The time is written by
// format_iso8601_time, whose own tests pin it.
std::string reference_csv_row(const LogEntry& entry, bool extended);

// Reads `text` as RFC 4180 records into `records`; false when it is not well-formed CSV
// (a quote inside an unquoted field, an unterminated quoted field, text after a closing
// quote, no final line break). The line break is LF alone, as the writers end rows.
[[nodiscard]] bool read_csv(std::string_view text, std::vector<std::vector<std::string>>& records);
