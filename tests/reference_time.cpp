/*
 * Counts seconds by plain loops over years and months, reads time filter texts with a regex, and
 * judges entries against the resulting ranges. seconds_since_epoch is the base of both paths:
 * instant_of feeds it a logged time, and range_of feeds it each end of a filter value through
 * instant_of_text. Both callers check the date first, because the count itself refuses nothing.
 * passes then weighs the ranges against an entry's instant.
 */
#include "reference_time.hpp"

#include <regex>

namespace reference {

namespace {

bool leap(int64_t year)
{
    // The order of the tests matters: 2000 returns here before the test by 100 could refuse it,
    // while 1900 goes on to that test and is a common year.
    if (year % 400 == 0)
        return true;
    if (year % 100 == 0)
        return false;
    return year % 4 == 0;
}

int64_t month_days(int64_t year, int64_t month)
{
    switch (month) {
    case 2:
        return leap(year) ? 29 : 28;
    case 4:
    case 6:
    case 9:
    case 11:
        return 30;
    default:
        return 31;
    }
}

bool is_real_day(int64_t year, int64_t month, int64_t day)
{
    // The month test must come before month_days, whose default branch would give month 13 a
    // length of 31.
    return year >= 1 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 && day <= month_days(year, month);
}

}  // namespace

int64_t seconds_since_epoch(int64_t year, int64_t month, int64_t day, int64_t hour, int64_t minute, int64_t second)
{
    int64_t days = 0;
    for (int64_t y = 1970; y < year; y++)
        days += leap(y) ? 366 : 365;
    // At most one of the two year loops runs. For 1969-12-31 23:59:59 this one gives -365, the
    // months add 334 and the day adds 30, so days is -1 and the return line comes to -1 second.
    for (int64_t y = year; y < 1970; y++)
        days -= leap(y) ? 366 : 365;
    for (int64_t m = 1; m < month; m++)
        days += month_days(year, m);
    days += day - 1;
    return ((days * 24 + hour) * 60 + minute) * 60 + second;
}

std::optional<int64_t> instant_of(const LogTime& time)
{
    if (!is_real_day(time.year, time.month, time.day) || time.hour < 0 || time.hour > 23 || time.minute < 0 ||
        time.minute > 59 || time.second < 0 || time.second > 60)
        return std::nullopt;
    int64_t second = time.second == 60 ? 59 : time.second;
    return seconds_since_epoch(time.year, time.month, time.day, time.hour, time.minute, second) -
           int64_t{time.utc_offset_minutes} * 60;
}

namespace {

struct Instant {
    int64_t start;
    int64_t length;
};

std::optional<Instant> instant_of_text(const std::string& text)
{
    // regex_match must cover the whole text, so trailing characters refuse it. The zone is
    // optional after a bare date too.
    static const std::regex form(
        "([0-9]{4})-([0-9]{2})-([0-9]{2})(T([0-9]{2}):([0-9]{2})(:([0-9]{2}))?)?(Z|([+-])([0-9]{2}):?([0-9]{2}))?");
    std::smatch m;
    if (!std::regex_match(text, m, form))
        return std::nullopt;
    // A group that took no part counts as 0: a bare date starts at midnight, and both "Z" and a
    // missing zone mean offset 0.
    auto number = [&m](int group) { return m[group].matched ? std::stoll(m[group].str()) : 0; };
    int64_t year = number(1), month = number(2), day = number(3);
    int64_t hour = number(5), minute = number(6), second = number(8);
    int64_t zone_hours = number(11), zone_minutes = number(12);
    // The groups hold digits only, so no lower bounds are needed for the time. Second 60 is
    // refused here, though instant_of accepts it.
    if (!is_real_day(year, month, day) || hour > 23 || minute > 59 || second > 59 || zone_hours > 23 ||
        zone_minutes > 59)
        return std::nullopt;
    // For "+05:30" this is (5 * 60 + 30) * 60 = 19800, taken off the local time below.
    int64_t offset = (zone_hours * 60 + zone_minutes) * 60 * (m[10].str() == "-" ? -1 : 1);
    // The length follows the precision of the text: 1 second with seconds given, 60 with minutes
    // only, 86400 for a bare date.
    int64_t length = m[7].matched ? 1 : m[4].matched ? 60 : 86400;
    return Instant{seconds_since_epoch(year, month, day, hour, minute, second) - offset, length};
}

}  // namespace

std::optional<Range> range_of(const std::string& value)
{
    size_t dots = value.find("..");
    if (dots == std::string::npos) {
        std::optional<Instant> instant = instant_of_text(value);
        if (!instant)
            return std::nullopt;
        return Range{instant->start, instant->start + instant->length};
    }
    Range range;
    std::string from = value.substr(0, dots);
    std::string to = value.substr(dots + 2);
    if (!from.empty()) {
        std::optional<Instant> instant = instant_of_text(from);
        if (!instant)
            return std::nullopt;
        range.from = instant->start;
    }
    if (!to.empty()) {
        std::optional<Instant> instant = instant_of_text(to);
        if (!instant)
            return std::nullopt;
        // The end is the start of the named unit, not its end: "2024-10-10..2024-10-11" covers the
        // 10th alone.
        range.to = instant->start;
    }
    // Equal ends are refused as well, since from <= t < to would hold for nothing. A bare ".."
    // passes with both ends open.
    if (range.from && range.to && *range.from >= *range.to)
        return std::nullopt;
    return range;
}

bool passes(const std::vector<Value>& values, std::optional<int64_t> instant)
{
    // Without an instant no range holds, not even one open at both ends. Such an entry is never
    // excluded, but it fails as soon as one inclusive value exists.
    auto holds = [&instant](const Range& range) {
        return instant && (!range.from || *range.from <= *instant) && (!range.to || *instant < *range.to);
    };
    bool any_inclusive = false;
    bool inclusive_holds = false;
    bool exclusive_holds = false;
    for (const Value& value : values) {
        if (value.exclusive) {
            exclusive_holds = exclusive_holds || holds(value.range);
        } else {
            any_inclusive = true;
            inclusive_holds = inclusive_holds || holds(value.range);
        }
    }
    // A matching exclusive value wins over inclusive ones, whatever their order in the list.
    if (exclusive_holds)
        return false;
    return !any_inclusive || inclusive_holds;
}

}  // namespace reference
