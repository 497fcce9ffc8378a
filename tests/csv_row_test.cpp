/*
 * Checks how a log entry becomes a line of CSV, from the inside out: the UTC time text, the
 * quoting of one field, the plain row of ten columns, the extended row of fifteen, and the named
 * fields a log format adds after those. Small helpers ask for the size bound first, let the writer
 * fill a buffer of just that size and return the bytes as a string. Results are compared with
 * literal text, with the slower reference writers, or with the fields that read_csv gets back. A
 * CsvRowCache carries texts from row to row, so several tests depend on the order of their rows.
 */
#include "output/csv_row.hpp"

#include "entry_fixture.hpp"
#include "reference_csv.hpp"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "parse/format_columns.hpp"
#include "parse/line_parser.hpp"
#include "parse/log_entry.hpp"
#include "parse/log_format.hpp"

namespace {

using test_entries::at;
using test_entries::make_entry;

std::string format(const LogTime& time)
{
    // The extra byte is for the terminating NUL, which the returned length doesn't count;
    // comparing with strlen shows both that it is there and that the length is right.
    char buffer[ISO8601_TIME_MAX + 1];
    size_t length = format_iso8601_time(buffer, sizeof buffer, time);
    EXPECT_EQ(length, strlen(buffer));
    return buffer;
}

// What printf makes of the stored fields: the text of a time left unconverted.
std::string as_stored(const LogTime& t)
{
    // The longest text is six numbers of 11 characters, such as -2147483648, with 5 separators and
    // the 6 characters of +00:00: 77, well inside the buffer. The zone offset is left out, since
    // no conversion is done here.
    char buffer[128];
    snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d+00:00", t.year, t.month, t.day, t.hour, t.minute,
             t.second);
    return buffer;
}

TEST(FormatIso8601Time, WritesTheUtcInstant)
{
    // The arguments of at() are day, month, year, hour, minute, second and the zone's offset in
    // minutes, positive to the east. The offset is subtracted to get UTC: 13:55 at 120 becomes
    // 11:55, and at -300 it becomes 18:55. Most rows are chosen so that this carries over a day,
    // month or year.
    static const struct {
        const char* name;
        LogTime time;
        const char* expected;
    } cases[] = {
        {"utc", at(10, 10, 2024, 13, 55, 36, 0), "2024-10-10T13:55:36+00:00"},
        {"two hours east", at(10, 10, 2024, 13, 55, 36, 120), "2024-10-10T11:55:36+00:00"},
        {"five hours west", at(10, 10, 2024, 13, 55, 36, -300), "2024-10-10T18:55:36+00:00"},
        {"zone with minutes east", at(10, 10, 2024, 0, 10, 0, 13 * 60 + 45), "2024-10-09T10:25:00+00:00"},
        {"zone with minutes west", at(10, 10, 2024, 23, 40, 5, -(9 * 60 + 30)), "2024-10-11T09:10:05+00:00"},
        {"year back", at(1, 1, 2025, 1, 0, 0, 120), "2024-12-31T23:00:00+00:00"},
        {"year forward", at(31, 12, 2024, 22, 30, 0, -120), "2025-01-01T00:30:00+00:00"},
        {"month forward", at(30, 4, 2024, 23, 0, 0, -90), "2024-05-01T00:30:00+00:00"},
        {"month back to 31 days", at(1, 8, 2024, 0, 0, 0, 60), "2024-07-31T23:00:00+00:00"},
        {"into leap day", at(1, 3, 2024, 0, 30, 0, 60), "2024-02-29T23:30:00+00:00"},
        {"onto leap day forward", at(28, 2, 2024, 23, 30, 0, -60), "2024-02-29T00:30:00+00:00"},
        {"leap day as stored", at(29, 2, 2024, 12, 0, 0, 0), "2024-02-29T12:00:00+00:00"},
        {"no leap day in 2023", at(1, 3, 2023, 0, 30, 0, 60), "2023-02-28T23:30:00+00:00"},
        {"2100 is no leap year", at(1, 3, 2100, 0, 30, 0, 60), "2100-02-28T23:30:00+00:00"},
        {"2000 is a leap year", at(1, 3, 2000, 0, 30, 0, 60), "2000-02-29T23:30:00+00:00"},
        {"widest zone east", at(1, 1, 2024, 0, 0, 0, 23 * 60 + 59), "2023-12-31T00:01:00+00:00"},
        {"widest zone west", at(31, 12, 2024, 23, 59, 59, -(23 * 60 + 59)), "2025-01-01T23:58:59+00:00"},
        // A leap second is 23:59:60 in UTC; its minute moves with the zone, the 60 stays.
        {"leap second in utc", at(31, 12, 2016, 23, 59, 60, 0), "2016-12-31T23:59:60+00:00"},
        {"leap second east", at(1, 1, 2017, 0, 59, 60, 60), "2016-12-31T23:59:60+00:00"},
        {"first year back into year 0", at(1, 1, 1, 0, 0, 0, 60), "0000-12-31T23:00:00+00:00"},
        {"last year forward into 10000", at(31, 12, 9999, 23, 30, 0, -60), "10000-01-01T00:30:00+00:00"},
        // "30/Okt/2024": the parser reads a word it does not know as January, a real date.
        {"unknown month word is january", at(30, 1, 2024, 13, 55, 36, 120), "2024-01-30T11:55:36+00:00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(format(c.time), c.expected) << c.name;
}

TEST(FormatIso8601Time, WritesANonCalendarTimeAsStored)
{
    // Nearly all rows have an offset of 120 that must leave no trace: a time that isn't on the
    // calendar is written field by field, as converting it would turn it into a plausible but
    // invented instant. Second 60 still counts as a leap second and is converted, 61 isn't; year
    // 9999 is converted, 12024 isn't.
    static const struct {
        const char* name;
        LogTime time;
        const char* expected;
    } cases[] = {
        // "01/Sept/2024:10:00:00": the cursor stops on the 't', so every later number is 0.
        {"longer month word gives year 0", at(1, 9, 0, 0, 0, 0, 120), "0000-09-01T00:00:00+00:00"},
        {"day 0", at(0, 10, 2024, 13, 55, 36, 120), "2024-10-00T13:55:36+00:00"},
        {"day past the month", at(31, 4, 2024, 13, 55, 36, 120), "2024-04-31T13:55:36+00:00"},
        {"february 29 of a common year", at(29, 2, 2023, 13, 55, 36, 120), "2023-02-29T13:55:36+00:00"},
        {"february 29 of 2100", at(29, 2, 2100, 1, 0, 0, 120), "2100-02-29T01:00:00+00:00"},
        {"month 0", at(10, 0, 2024, 13, 55, 36, 120), "2024-00-10T13:55:36+00:00"},
        {"month 13", at(10, 13, 2024, 13, 55, 36, 120), "2024-13-10T13:55:36+00:00"},
        {"hour 24", at(10, 10, 2024, 24, 0, 0, 120), "2024-10-10T24:00:00+00:00"},
        {"minute 60", at(10, 10, 2024, 13, 60, 0, 120), "2024-10-10T13:60:00+00:00"},
        {"second 61", at(10, 10, 2024, 13, 55, 61, 120), "2024-10-10T13:55:61+00:00"},
        {"five-digit year", at(10, 10, 12024, 13, 55, 36, 120), "12024-10-10T13:55:36+00:00"},
        {"nothing readable", at(0, 1, 0, 0, 0, 0, 0), "0000-01-00T00:00:00+00:00"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format(c.time), c.expected) << c.name;
        EXPECT_EQ(format(c.time), as_stored(c.time)) << c.name;
    }
}

// The parser saturates oversized numbers; other callers may hand in anything.
TEST(FormatIso8601Time, ExtremeFieldsMatchPrintfAndNeverOverrun)
{
    const LogTime saturated = at(INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX);
    const LogTime lowest = at(INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN);
    // Negative numbers count their sign in the padded width, as printf does: year -12 is -012 and
    // day -5 is -5.
    const LogTime mixed = at(-5, 7, -12, 0, -1, 99, 0);
    for (const LogTime& time : {saturated, lowest, mixed})
        EXPECT_EQ(format(time), as_stored(time));
    EXPECT_EQ(as_stored(lowest).size(), ISO8601_TIME_MAX) << "the longest text has the bound's length";

    // Each size is shorter than the text, which has 71 characters here. The result is cut to size
    // - 1 characters and a NUL, and the return value is the length written, where snprintf would
    // return the length needed. The 8 bytes behind the buffer show a write past its end in a build
    // without sanitizers too.
    for (size_t size : {size_t{1}, size_t{2}, size_t{16}, size_t{32}}) {
        auto buffer = std::make_unique<char[]>(size + 8);
        memset(buffer.get(), '#', size + 8);
        size_t length = format_iso8601_time(buffer.get(), size, saturated);
        EXPECT_EQ(length, size - 1) << size;
        EXPECT_EQ(std::string(buffer.get(), length), as_stored(saturated).substr(0, size - 1)) << size;
        EXPECT_EQ(buffer[size - 1], '\0') << size;
        EXPECT_EQ(std::string(buffer.get() + size, 8), std::string(8, '#')) << "bytes past the buffer, size " << size;
    }
    // With size 0 there is no room even for the NUL, so the byte must stay as it is; size - 1
    // would wrap around here.
    char untouched = '#';
    EXPECT_EQ(format_iso8601_time(&untouched, 0, saturated), 0u);
    EXPECT_EQ(untouched, '#');
}

// Writes the field into exactly csv_field_bound bytes, so the sanitizer build catches
// any write past the bound.
std::string quote(std::string_view field)
{
    size_t bound = csv_field_bound(field.size());
    auto buffer = std::make_unique<char[]>(bound);
    char* end = write_csv_field(buffer.get(), field);
    // The writer adds no NUL and returns the position after its last byte, so the length comes
    // from the pointers; that also keeps NUL bytes inside the field.
    return std::string(buffer.get(), static_cast<size_t>(end - buffer.get()));
}

TEST(WriteCsvField, QuotesOnlyFieldsWithSpecialBytes)
{
    using namespace std::string_literals;
    // Comma, quote, carriage return and line feed make a field quoted, and quotes inside it are
    // doubled: the single byte \" becomes four. The nginx escape \\x22 is four ordinary characters
    // with no quote among them, so it stays unquoted.
    static const struct {
        const char* name;
        std::string field;
        std::string expected;
    } cases[] = {
        {"plain", "curl/8.0", "curl/8.0"},
        {"empty", "", ""},
        {"comma", "Mozilla/5.0 (KHTML, like Gecko)", "\"Mozilla/5.0 (KHTML, like Gecko)\""},
        {"quote", "say \"hi\"", "\"say \"\"hi\"\"\""},
        {"only a quote", "\"", "\"\"\"\""},
        {"quotes at both ends and in a row", "\"a\"\"b\"", "\"\"\"a\"\"\"\"b\"\"\""},
        {"carriage return", "a\rb", "\"a\rb\""},
        {"line feed", "a\nb", "\"a\nb\""},
        {"special byte last", "abc,", "\"abc,\""},
        {"special byte first", ",abc", "\",abc\""},
        {"nginx escape is plain text", "\\x22quoted\\x22", "\\x22quoted\\x22"},
        {"semicolon, tab and blank are plain", "a;b\tc d", "a;b\tc d"},
        {"nul byte kept", "a\0b"s, "a\0b"s},
        {"nul byte in a quoted field", "a\0,b"s, "\"a\0,b\""s},
        {"bytes above 127 unchanged", "M\xC3\xBCller \xFF\x80", "M\xC3\xBCller \xFF\x80"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(quote(c.field), c.expected) << c.name;
}

// The fast writer scans sixteen bytes a step and the tail byte by byte: each special
// byte is put at the first, last and every boundary position of those steps, in fields
// of every length up to several steps, and the result compared with the plain twin.
TEST(WriteCsvField, AgreesWithThePlainTwinAtEveryBlockEdge)
{
    static const char specials[] = {',', '"', '\r', '\n'};
    // Steps meet at 16, 32, 48 and 64, so both sides of each edge are listed; 69 is the last byte
    // of the longest field.
    static const size_t offsets[] = {0, 1, 14, 15, 16, 17, 30, 31, 32, 33, 47, 48, 63, 64, 69};
    // Filler of bytes that need no quotes, NUL and bytes above 127 among them, so a
    // scan that mistakes one of them for a special byte shows too.
    auto filler = [](size_t length) {
        std::string field(length, 'x');
        // The pattern has 10 bytes and a step 16, so successive steps begin at pattern positions
        // 0, 6, 2, 8 and 4, and the same filler byte meets different places in a step.
        for (size_t i = 0; i < length; i++)
            field[i] = "aZ9 ;\t\0\x80\xFF/"[i % 10];
        return field;
    };
    // Length 0 is the empty field, lengths below 16 have a tail alone, and 70 gives four whole
    // steps and a tail of 6.
    for (size_t length = 0; length <= 70; length++) {
        std::string plain = filler(length);
        EXPECT_EQ(quote(plain), reference_csv_field(plain)) << "plain, length " << length;
        for (char special : specials) {
            for (size_t offset : offsets) {
                if (offset >= length)
                    continue;
                std::string field = plain;
                field[offset] = special;
                EXPECT_EQ(quote(field), reference_csv_field(field))
                    << "byte " << int(special) << " at " << offset << ", length " << length;
            }
            // An empty field has no last byte, and length - 1 would wrap.
            if (length == 0)
                continue;
            // The last byte too, wherever the length ends a step.
            std::string field = plain;
            field[length - 1] = special;
            EXPECT_EQ(quote(field), reference_csv_field(field))
                << "byte " << int(special) << " last, length " << length;
        }
    }
}

TEST(WriteCsvField, AgreesWithThePlainTwinOnSeveralSpecialBytes)
{
    using namespace std::string_literals;
    // Offsets must be below the length; the index isn't checked.
    auto at_offsets = [](size_t length, std::initializer_list<std::pair<size_t, char>> bytes) {
        std::string field(length, 'k');
        for (auto [offset, c] : bytes)
            field[offset] = c;
        return field;
    };
    // A quote needs doubling wherever it stands, also when an earlier step already found that the
    // field must be quoted. In the field of 37 bytes the steps end at 32, so the line feed at 17
    // is found by a step and the quote at 35 by the tail. 8191 is 511 steps and a tail of 15,
    // which holds the last quote.
    static const struct {
        const char* name;
        std::string field;
    } cases[] = {
        {"quote after a comma in the next step", at_offsets(40, {{3, ','}, {20, '"'}})},
        {"quotes on both sides of a step edge", at_offsets(40, {{15, '"'}, {16, '"'}})},
        {"every special byte in one step", at_offsets(16, {{0, ','}, {5, '"'}, {10, '\r'}, {15, '\n'}})},
        {"quote in the tail after a line feed in a step", at_offsets(37, {{17, '\n'}, {35, '"'}})},
        {"only quotes", std::string(33, '"')},
        {"crlf at a step edge", at_offsets(48, {{31, '\r'}, {32, '\n'}})},
        {"agent of a browser", "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko)"},
        {"long plain field", std::string(8191, 'u')},
        {"long field, line feed far in", at_offsets(8191, {{8000, '\n'}})},
        {"long field, quote last", at_offsets(8191, {{8190, '"'}})},
        {"long field, quotes every 17 bytes",
         [] {
             std::string field(1000, 'q');
             // 17 is one more than a step, so each quote stands one place further on in its step:
             // 0, 17 and 34 are places 0, 1 and 2. After 16 quotes every place has had one.
             for (size_t i = 0; i < field.size(); i += 17)
                 field[i] = '"';
             return field;
         }()},
    };
    for (const auto& c : cases)
        EXPECT_EQ(quote(c.field), reference_csv_field(c.field)) << c.name;
}

TEST(WriteCsvField, WorstCaseFillsTheBoundExactly)
{
    // Each quote is doubled and two enclose the field: 2 * 300 + 2 = 602, so the bound can't be
    // any smaller.
    std::string quotes(300, '"');
    std::string written = quote(quotes);
    EXPECT_EQ(written.size(), csv_field_bound(quotes.size()));
    EXPECT_EQ(written, std::string(602, '"'));  // enclosing quotes around 300 doubled ones
}

// Writes the row into exactly csv_row_bound bytes (see quote()).
std::string row(const LogEntry& entry, CsvRowCache& cache)
{
    // The bound is asked for before the write and with the same cache, in the state the writer
    // will find it.
    size_t bound = csv_row_bound(entry, cache);
    auto buffer = std::make_unique<char[]>(bound);
    char* end = write_csv_row(buffer.get(), entry, cache);
    return std::string(buffer.get(), static_cast<size_t>(end - buffer.get()));
}

// Starts each row with an empty cache, so nothing remembered from an earlier row can show in the
// result.
std::string row(const LogEntry& entry)
{
    CsvRowCache cache;
    return row(entry, cache);
}

TEST(WriteCsvRow, WritesTheTenColumnsInOrder)
{
    using namespace std::string_literals;
    LogEntry plain = make_entry();

    LogEntry large = make_entry();
    large.bytes_sent = 5'000'000'000;  // past int32
    large.status_code = 0;

    LogEntry largest = make_entry();
    largest.bytes_sent = INT64_MAX;
    largest.status_code = INT32_MAX;

    LogEntry awkward = make_entry();
    // The suffix keeps the NUL and the x after it in the string, and static storage keeps the
    // bytes alive while the entry refers to them. The NUL must come out as an ordinary byte and
    // not end the address.
    static const std::string nul_address = "10.0.0.1\0x"s;
    awkward.ip_address = nul_address;
    snprintf(awkward.method, sizeof awkward.method, "ATYPICAL");
    awkward.url_path = "\\x16\\x03\\x01";
    awkward.user_agent = "";
    awkward.source_file = "logs/a,\"b\".log";
    // A missing parse time is written as an empty last column, the same as an empty text.
    awkward.parsing_timestamp = nullptr;

    // The description is always in quotes, though nothing in it calls for them, because it is a
    // constant part of the row. Status 0 is written as a number, not left empty, and a row ends in
    // a line feed alone.
    static const struct {
        const char* name;
        const LogEntry* entry;
        std::string expected;
    } cases[] = {
        {"plain", &plain,
         "2024-10-10T11:55:36+00:00,/var/log/nginx/access.log,\"NGINX Log\",203.0.113.5,GET,/index.html,200,612,"
         "curl/8.0,2025-03-01 12:00:00\n"},
        {"bytes past int32", &large,
         "2024-10-10T11:55:36+00:00,/var/log/nginx/access.log,\"NGINX Log\",203.0.113.5,GET,/index.html,0,"
         "5000000000,curl/8.0,2025-03-01 12:00:00\n"},
        {"largest numbers", &largest,
         "2024-10-10T11:55:36+00:00,/var/log/nginx/access.log,\"NGINX Log\",203.0.113.5,GET,/index.html,2147483647,"
         "9223372036854775807,curl/8.0,2025-03-01 12:00:00\n"},
        {"quoted message, nul address, empty fields", &awkward,
         "2024-10-10T11:55:36+00:00,\"logs/a,\"\"b\"\".log\",\"NGINX Log\",10.0.0.1\0x,ATYPICAL,\\x16\\x03\\x01,200,"
         "612,,\n"s},
    };
    for (const auto& c : cases)
        EXPECT_EQ(row(*c.entry), c.expected) << c.name;
}

TEST(WriteCsvRow, ConsecutiveRowsOfOneMinuteKeepTheirOwnSeconds)
{
    // The order matters, as each row meets the cache the one before it left. Rows 2 and 3 differ
    // in nothing but the zone, which moves the hour from 23:00 to 02:00. Second 61 isn't a time on
    // the calendar, so that row keeps its stored 01:00, and the next one, in the same minute, must
    // be converted again to 02:00. The last rows go from a day 0 that stays as stored to a date
    // that is converted back over the end of a month.
    static const struct {
        LogTime time;
        const char* datetime;
    } rows[] = {
        {at(1, 1, 2025, 1, 0, 5, 120), "2024-12-31T23:00:05+00:00"},
        {at(1, 1, 2025, 1, 0, 6, 120), "2024-12-31T23:00:06+00:00"},
        {at(1, 1, 2025, 1, 0, 6, -60), "2025-01-01T02:00:06+00:00"},
        {at(1, 1, 2025, 1, 0, 60, -60), "2025-01-01T02:00:60+00:00"},
        {at(1, 1, 2025, 1, 0, 61, -60), "2025-01-01T01:00:61+00:00"},
        {at(1, 1, 2025, 1, 0, 7, -60), "2025-01-01T02:00:07+00:00"},
        {at(0, 9, 0, 0, 0, 1, 120), "0000-09-00T00:00:01+00:00"},
        {at(0, 9, 0, 0, 0, 2, 120), "0000-09-00T00:00:02+00:00"},
        {at(1, 9, 2024, 0, 0, 2, 120), "2024-08-31T22:00:02+00:00"},
    };
    CsvRowCache cache;
    for (const auto& r : rows) {
        LogEntry entry = make_entry();
        entry.time = r.time;
        // The time has 25 characters; the 26th is the comma that ends the column.
        EXPECT_EQ(row(entry, cache).substr(0, 26), std::string(r.datetime) + ",") << r.datetime;
    }
}

// The shared texts are remembered by address; a caller that rewrites its buffer and
// starts a fresh cache must get the new text, whatever an earlier caller wrote.
TEST(WriteCsvRow, FreshCacheReadsARewrittenBuffer)
{
    static const char* const texts[] = {"a.log", "/var/log/nginx/access.log.1", "b,c.log", ""};
    char source[64];
    char stamp[32];
    for (const char* text : texts) {
        // Both buffers keep their addresses while their text changes in length and in its need for
        // quotes, so a text kept from the round before would show at once.
        snprintf(source, sizeof source, "%s", text);
        snprintf(stamp, sizeof stamp, "%s", text);
        LogEntry entry = make_entry();
        entry.source_file = source;
        entry.parsing_timestamp = stamp;
        std::string quoted = quote(text);
        EXPECT_EQ(row(entry), "2024-10-10T11:55:36+00:00," + quoted +
                                  ",\"NGINX Log\",203.0.113.5,GET,/index.html,200,612,curl/8.0," + quoted + "\n")
            << text;
    }
}

TEST(WriteCsvRow, LongestRowStaysWithinItsBound)
{
    // Quotes are the worst content, as each one takes two bytes. The strings are static because
    // the entry holds pointers to them. PARSING_TIMESTAMP_SIZE counts the terminating NUL, hence
    // the - 1.
    static const std::string address(IP_ADDRESS_MAX, '"');
    static const std::string url(URL_PATH_MAX, '"');
    static const std::string agent(USER_AGENT_MAX, '"');
    static const std::string source(SOURCE_FILE_MAX, '"');
    static const std::string stamp(PARSING_TIMESTAMP_SIZE - 1, '"');
    LogEntry entry = make_entry();
    entry.ip_address = address;
    snprintf(entry.method, sizeof entry.method, "MKCALENDAR");
    entry.url_path = url;
    entry.user_agent = agent;
    entry.source_file = source.c_str();
    entry.parsing_timestamp = stamp.c_str();
    // The smallest integers have the longest text, 11 characters for 32 bits and 20 for 64, and a
    // time made of them is written as stored, at its full 77.
    entry.time = at(INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, 0);
    entry.status_code = INT32_MIN;
    entry.bytes_sent = INT64_MIN;
    std::string written = row(entry);
    CsvRowCache cache;
    EXPECT_LE(written.size(), csv_row_bound(entry, cache));
    EXPECT_EQ(written.back(), '\n');
}

// ---------------------------------------------------------------------------
// The extended row (-x).

TEST(ExtendedHeader, KeepsTimesketchsColumnsFirstAndAddsFive)
{
    std::vector<std::vector<std::string>> plain;
    std::vector<std::vector<std::string>> extended;
    ASSERT_TRUE(read_csv(csv_header(false), plain));
    ASSERT_TRUE(read_csv(csv_header(true), extended));
    ASSERT_EQ(plain.size(), 1u);
    ASSERT_EQ(extended.size(), 1u);
    EXPECT_EQ(extended[0],
              (std::vector<std::string>{"datetime", "message", "timestamp_desc", "ip_address", "method", "url_path",
                                        "status_code", "bytes_sent", "user_agent", "parsing_timestamp", "source_file",
                                        "remote_user", "referrer", "protocol", "forwarded_for"}));
    // The names agree, but not what stands below message: the plain row has the source file there,
    // the extended row a summary of the request, with the source file moved to column 11.
    EXPECT_EQ(std::vector<std::string>(extended[0].begin(), extended[0].begin() + 10), plain[0]);
    EXPECT_EQ(csv_header(false), CSV_HEADER) << "the plain header is what it always was";
}

// Writes the extended row into exactly its bound (see quote()).
std::string extended_row(const LogEntry& entry, CsvRowCache& cache)
{
    // The bound and the writer must get the same flag, since the extended row has five columns
    // more to make room for.
    size_t bound = csv_row_bound(entry, cache, true);
    auto buffer = std::make_unique<char[]>(bound);
    char* end = write_csv_row(buffer.get(), entry, cache, true);
    return std::string(buffer.get(), static_cast<size_t>(end - buffer.get()));
}

std::string extended_row(const LogEntry& entry)
{
    CsvRowCache cache;
    return extended_row(entry, cache);
}

// Lines go through the parser into the table, as a load stores them, and out through
// the row writers.
class ExtendedRow : public ::testing::Test {
protected:
    // A deque keeps its elements in place when it grows at the end. In a vector the strings would
    // move, and short ones hold their bytes inside the object, so views into them would dangle.
    std::deque<std::string> lines;  // what the entries' views point into; never moves
    std::deque<LogEntry> entries;

    // The line is copied into the deque first and the copy is parsed, so the entry doesn't depend
    // on the caller's string. The returned reference stays valid through later calls. A failed
    // parse is reported, but an entry is still made.
    const LogEntry& load(const std::string& line)
    {
        ParsedLine fields;
        EXPECT_EQ(parse_line_fields(lines.emplace_back(line), fields), PARSE_OK) << line;
        make_entry(fields, "/var/log/nginx/access.log", "2025-03-01 12:00:00", entries.emplace_back());
        return entries.back();
    }
};

const std::string TIME = "[10/Oct/2024:13:55:36 +0200]";

TEST_F(ExtendedRow, ColumnsOfEachKindOfLine)
{
    // 601 bytes, so the message built from it passes its limit before the status code is reached.
    const std::string long_url = std::string(1, '/').append(600, 'p');
    // "1.2.3.4 GET " before it and " 200" after it make a message of 511 bytes.
    const std::string url_for_511 = std::string(1, '/').append(511 - 12 - 4 - 1, 'q');
    // The message is address, method, target and status with blanks between them, cut at
    // EXTENDED_MESSAGE_MAX. An empty request therefore leaves two blanks in a row. A request that
    // can't be split has ATYPICAL as its method, its whole text as the target and no protocol. In
    // the last row 12 + 496 + 4 = 512 bytes are one too many, so 200 becomes 20.
    const struct {
        const char* name;
        std::string line;
        std::string message;
        std::string user;
        std::string referrer;
        std::string protocol;
        // A dash in the log is kept as a dash, while a field the line doesn't have is empty, so
        // the two can be told apart. An unquoted request time after the user agent isn't taken for
        // this field.
        std::string forwarded;
    } cases[] = {
        {"combined format, dashes",
         "203.0.113.5 - - " + TIME + " \"GET /index.html HTTP/1.1\" 200 612 \"-\" \"curl/8.0\"\n",
         "203.0.113.5 GET /index.html 200", "-", "-", "HTTP/1.1", ""},
        {"main format with a forwarded-for field",
         "10.0.0.2 - alice " + TIME +
             " \"POST /login HTTP/2.0\" 302 0 \"https://example.com/a,b\" \"Mozilla/5.0 (KHTML, like Gecko)\" "
             "\"198.51.100.7, 10.0.0.9\"\n",
         "10.0.0.2 POST /login 302", "alice", "https://example.com/a,b", "HTTP/2.0", "198.51.100.7, 10.0.0.9"},
        {"main format, no address forwarded", "10.0.0.2 - - " + TIME + " \"GET / HTTP/1.0\" 200 1 \"-\" \"a\" \"-\"\n",
         "10.0.0.2 GET / 200", "-", "-", "HTTP/1.0", "-"},
        {"request time after the forwarded-for field",
         "10.0.0.2 - - " + TIME + " \"GET / HTTP/1.1\" 200 1 \"-\" \"a\" \"198.51.100.7\" 0.004\n",
         "10.0.0.2 GET / 200", "-", "-", "HTTP/1.1", "198.51.100.7"},
        {"request time and no forwarded-for field",
         "10.0.0.2 - - " + TIME + " \"GET / HTTP/1.1\" 200 1 \"-\" \"a\" 0.004\n", "10.0.0.2 GET / 200", "-", "-",
         "HTTP/1.1", ""},
        {"each field empty", "1.2.3.4 - " + TIME + " \"\" 400 0 \"\" \"\" \"\"\n", "1.2.3.4 ATYPICAL  400", "", "", "",
         ""},
        {"handshake bytes", "1.2.3.4 - - " + TIME + " \"\\x16\\x03\\x01\" 400 0 \"-\" \"-\"\n",
         "1.2.3.4 ATYPICAL \\x16\\x03\\x01 400", "-", "-", "", ""},
        {"a method alone", "1.2.3.4 - - " + TIME + " \"GET\" 400 0 \"-\" \"-\"\n", "1.2.3.4 ATYPICAL GET 400", "-", "-",
         "", ""},
        {"the target with blanks, protocol last",
         "1.2.3.4 - - " + TIME +
             " \"GET /index.php?s=x&vars[1][]= 'wget http://a/b, sh' HTTP/1.1\" 200 5 \"-\" \"-\"\n",
         "1.2.3.4 GET /index.php?s=x&vars[1][]= 'wget http://a/b, sh' 200", "-", "-", "HTTP/1.1", ""},
        {"commas and quotes",
         "1.2.3.4 - a\"b,c " + TIME + " \"GET /a,b HTTP/1.1\" 200 5 \"x,\\x22y\\x22\" \"-\" \"1.1.1.1, 2.2.2.2\"\n",
         "1.2.3.4 GET /a,b 200", "a\"b,c", "x,\\x22y\\x22", "HTTP/1.1", "1.1.1.1, 2.2.2.2"},
        {"fields at and past their limits",
         "1.2.3.4 - " + std::string(300, 'u') + " " + TIME + " \"GET " + long_url + " HTTP/1.1\" 200 5 \"" +
             std::string(9000, 'r') + "\" \"-\" \"" + std::string(300, 'f') + "\"\n",
         ("1.2.3.4 GET " + long_url).substr(0, EXTENDED_MESSAGE_MAX), std::string(REMOTE_USER_MAX, 'u'),
         std::string(REFERRER_MAX, 'r'), "HTTP/1.1", std::string(FORWARDED_FOR_MAX, 'f')},
        {"message of exactly 511 bytes",
         "1.2.3.4 - - " + TIME + " \"GET " + url_for_511 + " HTTP/1.1\" 200 5 \"-\" \"-\"\n",
         "1.2.3.4 GET " + url_for_511 + " 200", "-", "-", "HTTP/1.1", ""},
        {"message of 512 bytes loses its last digit",
         "1.2.3.4 - - " + TIME + " \"GET " + url_for_511 + "q HTTP/1.1\" 200 5 \"-\" \"-\"\n",
         "1.2.3.4 GET " + url_for_511 + "q 20", "-", "-", "HTTP/1.1", ""},
    };
    for (const auto& c : cases) {
        const LogEntry& entry = load(c.line);
        std::string written = extended_row(entry);
        // Compared twice: with the reference writer byte for byte, then read back, so that an
        // error shared by both writers still shows in the fields below.
        EXPECT_EQ(written, reference_csv_row(entry, true)) << c.name;
        std::vector<std::vector<std::string>> rows;
        std::vector<std::vector<std::string>> plain_rows;
        ASSERT_TRUE(read_csv(written, rows)) << c.name << "\n" << written;
        ASSERT_TRUE(read_csv(row(entry), plain_rows)) << c.name;
        ASSERT_EQ(rows.size(), 1u) << c.name;
        const std::vector<std::string>& got = rows[0];
        // Stops the test here on a wrong count, since the checks below index up to column 14.
        ASSERT_EQ(got.size(), 15u) << c.name;
        EXPECT_EQ(got[1], c.message) << c.name;
        EXPECT_EQ(got[10], "/var/log/nginx/access.log") << c.name;
        EXPECT_EQ(got[11], c.user) << c.name;
        EXPECT_EQ(got[12], c.referrer) << c.name;
        EXPECT_EQ(got[13], c.protocol) << c.name;
        EXPECT_EQ(got[14], c.forwarded) << c.name;
        // Every other column is the plain row's.
        std::vector<std::string> plain = plain_rows[0];
        EXPECT_EQ(plain[1], "/var/log/nginx/access.log") << c.name;
        // The second column is the one place where the first ten differ, so it is replaced before
        // they are compared as a whole.
        plain[1] = c.message;
        EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + 10), plain) << c.name;
    }
}

// A cache shared by both kinds of row, over rows of one minute and of the next, with
// source files and parse times that change and one that is missing.
TEST(WriteCsvExtendedRow, OneCacheServesBothKindsOfRow)
{
    static const char* const sources[] = {"a.log", "b,\"c\".log", nullptr};
    static const char* const stamps[] = {"2025-03-01 12:00:00", nullptr};
    CsvRowCache cache;
    // Rows 0 to 11 are in minute 55, the rest in 56. The source changes every 4 rows, the parse
    // time every 5, and every third row is plain, starting with row 1. So row 4, a plain one, is
    // the first with the second source and row 5 uses it in an extended row, while row 8,
    // extended, is the first with no source at all.
    for (int i = 0; i < 24; i++) {
        LogEntry entry = make_entry();
        entry.time = at(10, 10, 2024, 13, 55 + i / 12, i % 60, 120);
        entry.source_file = sources[i / 4 % 3];
        entry.parsing_timestamp = stamps[i / 5 % 2];
        entry.remote_user = i % 2 ? "-" : "bob";
        entry.referrer = "https://example.com/?a=1,b";
        entry.protocol = i % 3 ? "HTTP/1.1" : "";
        entry.forwarded_for = i % 7 ? "" : "198.51.100.7";
        bool extended = i % 3 != 1;
        std::string written = extended ? extended_row(entry, cache) : row(entry, cache);
        EXPECT_EQ(written, reference_csv_row(entry, extended)) << "row " << i;
    }
}

TEST(WriteCsvExtendedRow, LongestRowStaysWithinItsBound)
{
    // As for the plain row, with the added fields at their limits too. The message repeats the
    // address, the method and part of the target, so their quotes are doubled a second time there.
    static const std::string address(IP_ADDRESS_MAX, '"');
    static const std::string url(URL_PATH_MAX, '"');
    static const std::string agent(USER_AGENT_MAX, '"');
    static const std::string source(SOURCE_FILE_MAX, '"');
    static const std::string stamp(PARSING_TIMESTAMP_SIZE - 1, '"');
    static const std::string user(REMOTE_USER_MAX, '"');
    static const std::string referrer(REFERRER_MAX, '"');
    static const std::string protocol(PROTOCOL_MAX, '"');
    static const std::string forwarded(FORWARDED_FOR_MAX, '"');
    LogEntry entry = make_entry();
    entry.ip_address = address;
    snprintf(entry.method, sizeof entry.method, "MKCALENDAR");
    entry.url_path = url;
    entry.user_agent = agent;
    entry.source_file = source.c_str();
    entry.parsing_timestamp = stamp.c_str();
    entry.remote_user = user;
    entry.referrer = referrer;
    entry.protocol = protocol;
    entry.forwarded_for = forwarded;
    entry.time = at(INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN, 0);
    entry.status_code = INT32_MIN;
    entry.bytes_sent = INT64_MIN;
    std::string written = extended_row(entry);
    CsvRowCache cache;
    EXPECT_LE(written.size(), csv_row_bound(entry, cache, true));
    EXPECT_EQ(written, reference_csv_row(entry, true));
}

}  // namespace

namespace {

// A line read by a log format: its named fields follow the fifteen columns, in the
// order the run's columns name them, each cut at its limit and quoted like any field;
// a column the entry's format lacks is empty, and a line read as combined has none.
TEST(ExtendedRowWithNamedFields, FollowTheFifteenColumns)
{
    LogFormat format;
    ASSERT_EQ(
        compile_log_format("$host [$time_local] $remote_addr \"$http_cookie\" $sent_http_x_trace", format).refusal,
        FORMAT_OK);
    // The cookie has a comma and two quotes in a row, which come back unchanged after being quoted
    // and read again. The last value has 1100 bytes, more than NAMED_FIELD_MAX lets through.
    const std::string line =
        "shop.example [10/Oct/2024:13:55:36 +0000] 10.0.0.1 \"a=1, \"\"b\" " + std::string(1100, 't') + "\n";
    FormatFields fields;
    ASSERT_TRUE(read_log_line(format, line, fields).ok());
    // Initialized to empty values, because the format names no request, status or user agent, and
    // what the fill doesn't set must still be defined.
    ParsedLine parsed{};
    ASSERT_EQ(fill_format_columns(fields, parsed), LINE_MATCHES);
    LogEntry entry;
    make_entry(parsed, "a.log", "2025-03-01 12:00:00", entry);
    // The entry holds pointers, so format and fields must outlive it, and the values must not be
    // moved after this.
    entry.format = &format;
    entry.format_values = fields.values.data();
    // Elements are numbered with the literal text between the variables: $host is 0, $time_local
    // 2, $remote_addr 4, $http_cookie 6 and $sent_http_x_trace 8. The entry points to this format,
    // so setting the columns now still reaches its row.
    format.column_elements = {6, NO_ELEMENT, 0, 8};  // cookie, a column this format lacks, host, time
    std::vector<std::vector<std::string>> rows;
    ASSERT_TRUE(read_csv(extended_row(entry), rows));
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_EQ(rows[0].size(), 19u);
    EXPECT_EQ(std::vector<std::string>(rows[0].begin() + 15, rows[0].end()),
              (std::vector<std::string>{"a=1, \"\"b", "", "shop.example", std::string(NAMED_FIELD_MAX, 't')}));
    EXPECT_EQ(rows[0][3], "10.0.0.1");

    // Without a format the row ends after its fifteen columns, with no empty ones for the names.
    LogEntry combined = entry;
    combined.format = nullptr;
    combined.format_values = nullptr;
    ASSERT_TRUE(read_csv(extended_row(combined), rows));
    EXPECT_EQ(rows[0].size(), 15u);

    const std::string names[] = {"http_cookie", "host"};
    // The names go in before the final line feed, which is cut off and added again. The plain
    // header ignores them, and with no names the extended header is unchanged.
    EXPECT_EQ(csv_header_with(true, names),
              std::string(CSV_HEADER_EXTENDED.substr(0, CSV_HEADER_EXTENDED.size() - 1)) + ",http_cookie,host\n");
    EXPECT_EQ(csv_header_with(false, names), CSV_HEADER);
    EXPECT_EQ(csv_header_with(true, {}), CSV_HEADER_EXTENDED);
}

}  // namespace
