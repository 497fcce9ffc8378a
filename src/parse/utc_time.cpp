/*
 * Turns a logged wall time with a zone offset into UTC, as fields or as seconds since 1970, and
 * turns seconds back into a time. Both directions go through a day count: days_from_civil flattens
 * a date, civil_from_days unfolds it, and floor_div keeps the split right before 1970. utc_fields
 * and utc_instant_seconds ask is_calendar_time first, because the arithmetic would turn a garbled
 * date into a plausible wrong one.
 */
#include "parse/utc_time.hpp"

int32_t is_leap_year(int64_t year)
{
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int32_t days_in_month(int64_t year, int32_t month)
{
    static constexpr int32_t lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && is_leap_year(year) ? 29 : lengths[month - 1];
}

int32_t is_calendar_time(const LogTime& time)
{
    // The month must pass here before days_in_month uses it as a table index.
    if (time.year < 1 || time.year > 9999 || time.month < 1 || time.month > 12)
        return 0;
    if (time.day < 1 || time.day > days_in_month(time.year, time.month))
        return 0;
    return time.hour >= 0 && time.hour <= 23 && time.minute >= 0 && time.minute <= 59 && time.second >= 0 &&
           time.second <= 60;
}

// Howard Hinnant's algorithms: eras of 400 years keep every step in integers, without
// a time zone or the C library's range limits.
int64_t days_from_civil(int64_t year, int64_t month, int64_t day)
{
    // January and February count as the end of the previous year, so a leap day is the last day of
    // its year and shifts no later month.
    year -= month <= 2;
    // Division truncates towards zero, so year -1 needs the 399 taken off: -400 / 400 is era -1,
    // not 0.
    int64_t era = (year >= 0 ? year : year - 399) / 400;
    int64_t year_of_era = year - era * 400;
    // With March as month 0, (153 * m + 2) / 5 is the number of days before month m: 31 for April,
    // 61 for May.
    int64_t day_of_year = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + day_of_era - 719468;
}

CivilDate civil_from_days(int64_t days)
{
    days += 719468;
    int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    int64_t day_of_era = days - era * 146097;
    // Leap days are taken out before dividing by 365: the era's last day becomes 146096 - 100 + 4
    // - 1 = 145999, which gives year 399, not 400.
    int64_t year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    int64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    int64_t shifted_month = (5 * day_of_year + 2) / 153;
    int64_t day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
    int64_t month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
    return {year_of_era + era * 400 + (month <= 2), month, day};
}

int64_t floor_div(int64_t a, int64_t b)
{
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)));
}

TimeFields utc_fields(const LogTime& time)
{
    if (!is_calendar_time(time))
        return {time.year, time.month, time.day, time.hour, time.minute, time.second};
    int64_t minutes = days_from_civil(time.year, time.month, time.day) * MINUTES_PER_DAY + time.hour * 60 +
                      time.minute - time.utc_offset_minutes;
    // 2024-03-01 00:30 at offset +60 is minute -30 of that day; rounding down puts it at 23:30 on
    // 29 February.
    int64_t days = floor_div(minutes, MINUTES_PER_DAY);
    int64_t minute_of_day = minutes - days * MINUTES_PER_DAY;
    CivilDate date = civil_from_days(days);
    return {date.year, date.month, date.day, minute_of_day / 60, minute_of_day % 60, time.second};
}

int64_t utc_instant_seconds(const LogTime& time)
{
    if (!is_calendar_time(time))
        return NO_INSTANT;
    int64_t minutes = days_from_civil(time.year, time.month, time.day) * MINUTES_PER_DAY + time.hour * 60 +
                      time.minute - time.utc_offset_minutes;
    return minutes * 60 + (time.second < 60 ? time.second : 59);
}

LogTime utc_log_time(int64_t seconds)
{
    // One second before 1970 gives day -1 and second 86399, so 1969-12-31 23:59:59.
    int64_t days = floor_div(seconds, 86400);
    int64_t second_of_day = seconds - days * 86400;
    CivilDate date = civil_from_days(days);
    LogTime time{};
    time.year = static_cast<int32_t>(date.year);
    time.month = static_cast<int32_t>(date.month);
    time.day = static_cast<int32_t>(date.day);
    time.hour = static_cast<int32_t>(second_of_day / 3600);
    time.minute = static_cast<int32_t>(second_of_day / 60 % 60);
    time.second = static_cast<int32_t>(second_of_day % 60);
    time.utc_offset_minutes = 0;
    return time;
}
