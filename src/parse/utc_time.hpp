// The proleptic Gregorian calendar in plain integers: which logged times name a real
// instant, and that instant in UTC. Shared by the export, which writes the instant,
// and the time filter, which compares it, so that both always agree. Reads and
// writes no global.
#pragma once

#include <cstdint>

#include "parse/log_entry.hpp"

constexpr int64_t MINUTES_PER_DAY = 24 * 60;

// 1 for a leap year of the Gregorian rules (every fourth, not centuries, but every
// fourth century), else 0. Any year, zero and negative ones included.
[[nodiscard]] int32_t is_leap_year(int64_t year);

// The number of days of `month` (1-12, not checked) in `year`.
[[nodiscard]] int32_t days_in_month(int64_t year, int32_t month);

// 1 if `time` is a real calendar value: year 1-9999, month 1-12, a day the month has,
// hour 0-23, minute 0-59, second 0-60 (60 is a leap second). The zone offset is not
// looked at. A garbled line (month word fallback, digits missing, saturated numbers)
// yields a time that names no instant; shifting it would only invent one.
[[nodiscard]] int32_t is_calendar_time(const LogTime& time);

// Days since 1970-01-01 of a date, negative before it; any year, month 1-12, day
// 1-31 (a day past the month's end counts on into the next one).
[[nodiscard]] int64_t days_from_civil(int64_t year, int64_t month, int64_t day);

struct CivilDate {
    int64_t year;
    int64_t month;  // 1-12
    int64_t day;    // 1-31
};

// The date `days` after 1970-01-01 (before it when negative).
[[nodiscard]] CivilDate civil_from_days(int64_t days);

// a / b rounded towards negative infinity; b must not be 0.
[[nodiscard]] int64_t floor_div(int64_t a, int64_t b);

struct TimeFields {
    int64_t year, month, day, hour, minute, second;
};

// The fields of `time` in UTC: the wall time minus utc_offset_minutes, carried across
// day, month and year boundaries, the second kept as logged (so a leap second stays
// 60). A time that is no calendar value comes back exactly as stored.
[[nodiscard]] TimeFields utc_fields(const LogTime& time);

// What utc_instant_seconds returns for a time that names no instant. It lies below
// every instant and below the start of every time range (TIME_OPEN_FROM is one more),
// so no range can hold it.
constexpr int64_t NO_INSTANT = INT64_MIN;

// Seconds since 1970-01-01T00:00:00Z of `time`: exactly the instant utc_fields gives,
// with a leap second (60) counted as second 59 of its minute, since no calendar
// arithmetic knows it. NO_INSTANT when is_calendar_time(time) is 0.
[[nodiscard]] int64_t utc_instant_seconds(const LogTime& time);

// The instant `seconds` after 1970-01-01T00:00:00Z (before it when negative) as a time
// in UTC (offset 0): what utc_instant_seconds turns back into `seconds`, for the years
// a LogTime holds.
[[nodiscard]] LogTime utc_log_time(int64_t seconds);
