/*
 * Checks the conversion of a logged time with its UTC offset into seconds since the epoch from
 * several independent sides. Fixed tables cover known values and times that must give NO_INSTANT.
 * random_time then feeds two tests, one comparing with a reference implementation and one reading
 * back the text that format_iso8601_time writes. The last test goes the other way, from seconds
 * through utc_log_time and back.
 */
#include "parse/utc_time.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

#include "output/csv_row.hpp"
#include "reference_time.hpp"

namespace {

// Takes the year first, while LogTime is filled day first. All fields are int32_t, so a swapped
// pair would still compile.
LogTime logged(int32_t year, int32_t month, int32_t day, int32_t hour, int32_t minute, int32_t second,
               int32_t offset_minutes = 0)
{
    return LogTime{day, month, year, hour, minute, second, offset_minutes};
}

TEST(UtcInstant, KnownInstants)
{
    // The offset is subtracted: +120 minutes makes the instant 7200 seconds earlier, -300 makes it
    // 18000 later. The year limits 1 and 9999 apply to the logged fields, not to the shifted
    // result, so year 1 at +60 still has an instant 3600 seconds before the first one in UTC.
    static const struct {
        const char* name;
        LogTime time;
        int64_t seconds;
    } cases[] = {
        {"the epoch", logged(1970, 1, 1, 0, 0, 0), 0},
        {"a second before it", logged(1969, 12, 31, 23, 59, 59), -1},
        {"nginx's sample line", logged(2024, 10, 10, 13, 55, 36), 1728568536},
        {"east of UTC is earlier", logged(2024, 10, 10, 13, 55, 36, 120), 1728568536 - 7200},
        {"west of UTC is later", logged(2024, 10, 10, 13, 55, 36, -300), 1728568536 + 18000},
        {"half-hour zone", logged(2024, 10, 10, 13, 55, 36, 330), 1728568536 - 19800},
        {"second 60 counts as 59", logged(2016, 12, 31, 23, 59, 60), 1483228799},
        {"leap day", logged(2024, 2, 29, 0, 0, 0), 1709164800},
        {"leap century", logged(2000, 2, 29, 12, 0, 0), 951825600},
        {"first instant of year 1", logged(1, 1, 1, 0, 0, 0), -62135596800},
        {"year 1 shifted before it", logged(1, 1, 1, 0, 0, 0, 60), -62135596800 - 3600},
        {"last second of year 9999", logged(9999, 12, 31, 23, 59, 59), 253402300799},
        {"year 9999 shifted past it", logged(9999, 12, 31, 23, 59, 59, -1439), 253402300799 + 1439 * 60},
    };
    for (const auto& c : cases)
        EXPECT_EQ(utc_instant_seconds(c.time), c.seconds) << c.name;
}

TEST(UtcInstant, TimesThatNameNoInstant)
{
    // Each row breaks a single field and keeps the others valid, so a missing check shows up by
    // name. 1900 is divisible by 100 but not by 400 and has no leap day. For INT32_MAX the range
    // check has to come before any 32-bit day arithmetic, which would overflow.
    static const struct {
        const char* name;
        LogTime time;
    } cases[] = {
        {"29 February of a common year", logged(2023, 2, 29, 0, 0, 0)},
        {"29 February of a common century", logged(1900, 2, 29, 0, 0, 0)},
        {"31 April", logged(2024, 4, 31, 0, 0, 0)},
        {"day 0", logged(2024, 1, 0, 0, 0, 0)},
        {"month 0", logged(2024, 0, 1, 0, 0, 0)},
        {"month 13", logged(2024, 13, 1, 0, 0, 0)},
        {"year 0", logged(0, 1, 1, 0, 0, 0)},
        {"year 10000", logged(10000, 1, 1, 0, 0, 0)},
        {"hour 24", logged(2024, 1, 1, 24, 0, 0)},
        {"minute 60", logged(2024, 1, 1, 0, 60, 0)},
        {"second 61", logged(2024, 1, 1, 0, 0, 61)},
        {"negative second", logged(2024, 1, 1, 0, 0, -1)},
        {"saturated year", logged(INT32_MAX, 1, 1, 0, 0, 0)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(utc_instant_seconds(c.time), NO_INSTANT) << c.name;
}

// Fields drawn mostly from the edges: month and year ends, leap days, second 60, the
// zones furthest east and west, and now and then a field no calendar has.
LogTime random_time(std::mt19937& random)
{
    // Repeated entries raise the odds of a value: December is drawn twice as often as January,
    // while months 0 and 13 together make up 2 of 12 draws.
    static const int32_t years[] = {1, 2, 1899, 1900, 1969, 1970, 1999, 2000, 2023, 2024, 2100, 9998, 9999, 0, 10000};
    static const int32_t months[] = {1, 2, 2, 3, 4, 6, 9, 11, 12, 12, 0, 13};
    static const int32_t days[] = {1, 1, 2, 15, 28, 28, 29, 29, 30, 31, 31, 0, 32};
    static const int32_t hours[] = {0, 0, 1, 12, 22, 23, 23, 24};
    static const int32_t minutes[] = {0, 0, 1, 30, 58, 59, 59, 60};
    static const int32_t seconds[] = {0, 0, 1, 30, 58, 59, 59, 60, 61};
    static const int32_t zones[] = {0, 0, 60, -60, 120, -300, 330, -570, 840, -720, 1439, -1439};
    // The pool is taken by reference so that it stays an array and std::size knows its length.
    auto pick = [&random](const auto& pool) { return pool[random() % std::size(pool)]; };
    // C++ leaves the evaluation order of these arguments open, so one seed can give different
    // times under different compilers.
    return logged(pick(years), pick(months), pick(days), pick(hours), pick(minutes), pick(seconds), pick(zones));
}

TEST(UtcInstant, AgreesWithDayByDayCounting)
{
    std::mt19937 random(20241010);
    int32_t instants = 0;
    for (int round = 0; round < 20000; round++) {
        LogTime time = random_time(random);
        std::optional<int64_t> expected = reference::instant_of(time);
        int64_t fast = utc_instant_seconds(time);
        // Both sides must first agree on whether the time exists at all; only then is there a
        // value to compare.
        ASSERT_EQ(fast != NO_INSTANT, expected.has_value()) << "round " << round;
        if (expected) {
            ASSERT_EQ(fast, *expected) << "round " << round;
            instants++;
        }
    }
    // Going by the pools, about a third of the rounds, near 7000, should be valid. Bounds this
    // wide catch pools changed so far that one kind nearly vanishes.
    EXPECT_GT(instants, 5000);  // both kinds of time are well represented
    EXPECT_LT(instants, 18000);
}

// The filter compares exactly the instant the export writes: read back from the
// datetime text, it is the same second (a leap second's 60 read as 59), and a time the
// export writes as logged is no instant.
TEST(UtcInstant, IsTheInstantTheExportWrites)
{
    std::mt19937 random(1728568536);
    for (int round = 0; round < 20000; round++) {
        LogTime time = random_time(random);
        char text[ISO8601_TIME_MAX + 1];
        format_iso8601_time(text, sizeof text, time);
        int64_t year, month, day, hour, minute, second;
        // sscanf does not count %n among the fields and stores it only once the whole pattern has
        // matched. Without the closing +00:00, fields would still be 6 but consumed would stay 0,
        // and the length check below would fail.
        int consumed = 0;
        // The year has no width limit, because an offset west of UTC can carry 9999 into 10000.
        int fields = sscanf(text, "%ld-%2ld-%2ldT%2ld:%2ld:%2ld+00:00%n", &year, &month, &day, &hour, &minute, &second,
                            &consumed);
        int64_t instant = utc_instant_seconds(time);
        if (instant == NO_INSTANT)
            continue;
        ASSERT_EQ(fields, 6) << text;
        ASSERT_EQ(static_cast<size_t>(consumed), std::string(text).size()) << text;
        int64_t written = reference::seconds_since_epoch(year, month, day, hour, minute, second == 60 ? 59 : second);
        ASSERT_EQ(instant, written) << text << " round " << round;
    }
}

// An instant turned back into a time in UTC names that instant again, across the epoch,
// leap days, the turn of a century and the last second of year 9999.
TEST(UtcInstant, UtcTimeOfAnInstantNamesItAgain)
{
    // Includes the first second of year 1, both ends of 29 February 2000 (951782400 and 951868799)
    // and the start of 2100.
    const int64_t instants[] = {-62135596800, -86401,    -1,         0,          1,
                                951782400,    951868799, 1728568536, 4102444800, 253402300799};
    for (int64_t seconds : instants) {
        LogTime time = utc_log_time(seconds);
        // Without this check, a time shifted together with a matching offset would also pass the
        // round trip.
        EXPECT_EQ(time.utc_offset_minutes, 0) << seconds;
        EXPECT_EQ(utc_instant_seconds(time), seconds) << seconds;
    }
    std::mt19937_64 random(20270102);
    for (int round = 0; round < 20000; round++) {
        // The remainder is unsigned and is cast before the subtraction, so negative results come
        // out right. The range runs from -31067798400 to 222334502399, well inside years 1 to
        // 9999.
        auto seconds = static_cast<int64_t>(random() % 253402300800) - 62135596800 / 2;
        ASSERT_EQ(utc_instant_seconds(utc_log_time(seconds)), seconds) << seconds;
    }
}

}  // namespace
