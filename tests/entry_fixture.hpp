// Fixtures of the row and export tests: a time by its fields, and one ordinary entry.
#pragma once

#include <cstdint>
#include <cstdio>

#include "parse/log_entry.hpp"

namespace test_entries {

inline LogTime at(int32_t day, int32_t month, int32_t year, int32_t hour, int32_t minute, int32_t second,
                  int32_t offset_minutes)
{
    return LogTime{day, month, year, hour, minute, second, offset_minutes};
}

inline LogEntry make_entry()
{
    LogEntry entry{};
    entry.ip_address = "203.0.113.5";
    snprintf(entry.method, sizeof entry.method, "GET");
    entry.url_path = "/index.html";
    entry.status_code = 200;
    entry.bytes_sent = 612;
    entry.time = at(10, 10, 2024, 13, 55, 36, 120);
    entry.user_agent = "curl/8.0";
    entry.source_file = "/var/log/nginx/access.log";
    entry.parsing_timestamp = "2025-03-01 12:00:00";
    return entry;
}

}  // namespace test_entries
