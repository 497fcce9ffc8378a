// Slow twins of the time filter, for tests only: utc_instant_seconds (utc_time),
// parse_time_range (filter_set) and the time verdict of time_matches (filter_match),
// each written the plain way, with no shared code, so that a fault in the fast path
// shows as a difference.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "parse/log_entry.hpp"

namespace reference {

// Seconds since 1970-01-01T00:00:00Z of a UTC date and time, counted day by day over
// the years and months in between. Any year; month 1-12, day 1-31, not checked.
int64_t seconds_since_epoch(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute, int64_t second);

// The UTC instant of a logged time (second 60 read as 59), or nothing when the time is
// no calendar value (year 1-9999, a real day, hour <= 23, minute <= 59, second <= 60).
std::optional<int64_t> instant_of(const LogTime& time);

// What a time filter value covers, from <= t < to; nothing when the value is not of
// the accepted forms or its range is empty. Open ends are nothing too.
struct Range {
    std::optional<int64_t> from;
    std::optional<int64_t> to;
};
std::optional<Range> range_of(const std::string& value);

struct Value {
    Range range;
    bool exclusive;
};

// The category verdict for an entry whose instant is `instant` (nothing: no instant).
bool passes(const std::vector<Value>& values, std::optional<int64_t> instant);

}  // namespace reference
