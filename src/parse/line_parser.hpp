// The line parser: one access-log line of nginx's combined format into its fields, as
// views into the line. Pure (no global, no output, no allocation), so every loading
// thread may call it at once. The accepted shape is drawn above its code.
#pragma once

#include <cstdint>
#include <string_view>

#include "parse/log_entry.hpp"

// Parses one line (with or without its line break) into `out`. Pure: reads no global,
// prints nothing, never ends the process. `out` is complete only for PARSE_OK.
[[nodiscard]] ParseOutcome parse_line_fields(std::string_view line, ParsedLine& out);

// Splits the text of nginx's $request ("GET /x HTTP/1.1", what stands between the
// request's quotes in a combined line) into out.method, out.url_path and out.protocol,
// exactly as parse_line_fields splits it; touches no other field.
void split_request(std::string_view request, ParsedLine& out);

// Reads the text of nginx's $time_local, "10/Oct/2024:13:55:36 +0000" (what stands between
// the brackets of a combined line), into `time` exactly as parse_line_fields reads it.
void read_time_local(std::string_view text, LogTime& time);

// 1-12 for the first three bytes "Jan" … "Dec" (case-sensitive), 1 for anything else.
[[nodiscard]] int32_t month_name_to_number(std::string_view name);
