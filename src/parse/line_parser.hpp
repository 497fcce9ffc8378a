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

// 1-12 for the first three bytes "Jan" … "Dec" (case-sensitive), 1 for anything else.
[[nodiscard]] int32_t month_name_to_number(std::string_view name);
