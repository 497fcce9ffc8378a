/*
 * Checks how one access-log line becomes fields, and how those fields become records in the
 * process-wide table. The first group calls parse_line_fields and the text helpers directly and
 * needs no table: a list of lines with expected fields, then length limits, failed checks and the
 * helpers' edge cases. The second group goes through parse_simple_log_line, which writes to
 * all_entries at a given index, so its fixture allocates the table before each test and releases
 * it afterwards. Paths that end the process run as death tests in a child, where exit status and
 * output can be compared.
 */
#include "entry_table.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <cstdio>
#include <regex>
#include <string>

namespace {

using std::string_literals::operator""s;

// The fields a parsed line should yield. The rows of parse_cases fill it by position, so a member
// moved or inserted here shifts the meaning of each row.
struct Expected {
    std::string ip;
    std::string method;
    std::string url;
    int32_t status;
    // 64 bits wide, since one case expects 3221225472, which an int32_t cannot hold.
    int64_t bytes;
    LogTime time;
    std::string user_agent;
};

struct ParseCase {
    const char* name;
    // A std::string rather than a char pointer, so that a line can carry NUL bytes and its length
    // with them.
    std::string line;
    Expected want;
};

// Day, month, year, hour, minute, second, then the zone offset in minutes: the time of the default
// line, shared by the rows whose zone is +0000, missing or unreadable.
const LogTime OCT_10 = {10, 10, 2024, 13, 55, 36, 0};

// Puts a request between the quotes of an otherwise fixed line. `tail` follows the closing quote
// directly, so it has to bring its own leading blank, the status, size, referrer and agent, and
// the line break.
std::string combined(const std::string& middle_request, const std::string& tail = " 200 612 \"-\" \"curl/8.0\"\n")
{
    return "203.0.113.5 - - [10/Oct/2024:13:55:36 +0000] \"" + middle_request + "\"" + tail;
}

// A request counts as typical only with a method word of at most 10 letters followed by a blank;
// otherwise the method reads ATYPICAL and the whole request text lands in the URL. Zones become
// signed minutes: -0930 is -(9 * 60 + 30) = -570. An unknown month gives 1, while "Sept" is taken
// as 9 and leaves year, clock time and zone at 0. Rows with NUL bytes need the s suffix on both
// line and expectation, or the text would end at the first NUL.
const ParseCase parse_cases[] = {
    {"ordinary line", combined("GET /index.html HTTP/1.1"),
     {"203.0.113.5", "GET", "/index.html", 200, 612, OCT_10, "curl/8.0"}},
    {"no final line break", "203.0.113.5 - - [10/Oct/2024:13:55:36 +0000] \"GET / HTTP/1.1\" 200 612 \"-\" \"curl/8.0\"",
     {"203.0.113.5", "GET", "/", 200, 612, OCT_10, "curl/8.0"}},
    {"IPv6 address, leading blanks", "  2001:db8::1 - - [10/Oct/2024:13:55:36 +0000] \"HEAD /x HTTP/2.0\" 304 0 \"-\" \"-\"\n",
     {"2001:db8::1", "HEAD", "/x", 304, 0, OCT_10, "-"}},
    {"TLS handshake bytes are atypical", combined("\\x16\\x03\\x01\\x02\\x00\\x01", " 400 157 \"-\" \"-\"\n"),
     {"203.0.113.5", "ATYPICAL", "\\x16\\x03\\x01\\x02\\x00\\x01", 400, 157, OCT_10, "-"}},
    {"single dash request", combined("-", " 400 0 \"-\" \"-\"\n"), {"203.0.113.5", "ATYPICAL", "-", 400, 0, OCT_10, "-"}},
    {"empty request", combined("", " 400 0 \"-\" \"-\"\n"), {"203.0.113.5", "ATYPICAL", "", 400, 0, OCT_10, "-"}},
    {"method word with digits", combined("G3T / HTTP/1.1"),
     {"203.0.113.5", "ATYPICAL", "G3T / HTTP/1.1", 200, 612, OCT_10, "curl/8.0"}},
    {"method word of 11 letters", combined("PROPFINDXYZ / HTTP/1.1"),
     {"203.0.113.5", "ATYPICAL", "PROPFINDXYZ / HTTP/1.1", 200, 612, OCT_10, "curl/8.0"}},
    {"10-letter method kept whole", combined("MKCALENDAR /cal/ HTTP/1.1"),
     {"203.0.113.5", "MKCALENDAR", "/cal/", 200, 612, OCT_10, "curl/8.0"}},
    {"request without blank", combined("GET"), {"203.0.113.5", "ATYPICAL", "GET", 200, 612, OCT_10, "curl/8.0"}},
    {"German month word falls back to January",
     "1.2.3.4 - - [10/Okt/2024:13:55:36 +0000] \"GET / HTTP/1.1\" 200 1 \"-\" \"a\"\n",
     {"1.2.3.4", "GET", "/", 200, 1, {10, 1, 2024, 13, 55, 36, 0}, "a"}},
    {"four-letter month word zeroes the rest",
     "1.2.3.4 - - [10/Sept/2024:13:55:36 +0000] \"GET / HTTP/1.1\" 200 1 \"-\" \"a\"\n",
     {"1.2.3.4", "GET", "/", 200, 1, {10, 9, 0, 0, 0, 0, 0}, "a"}},
    {"zone east", "1.2.3.4 - - [10/Oct/2024:13:55:36 +0200] \"GET / HTTP/1.1\" 200 1 \"-\" \"a\"\n",
     {"1.2.3.4", "GET", "/", 200, 1, {10, 10, 2024, 13, 55, 36, 120}, "a"}},
    {"zone west with minutes", "1.2.3.4 - - [10/Oct/2024:13:55:36 -0930] \"GET / HTTP/1.1\" 200 1 \"-\" \"a\"\n",
     {"1.2.3.4", "GET", "/", 200, 1, {10, 10, 2024, 13, 55, 36, -570}, "a"}},
    {"unreadable zone is 0", "1.2.3.4 - - [10/Oct/2024:13:55:36 +02] \"GET / HTTP/1.1\" 200 1 \"-\" \"a\"\n",
     {"1.2.3.4", "GET", "/", 200, 1, OCT_10, "a"}},
    {"missing zone is 0", "1.2.3.4 - - [10/Oct/2024:13:55:36] \"GET / HTTP/1.1\" 200 1 \"-\" \"a\"\n",
     {"1.2.3.4", "GET", "/", 200, 1, OCT_10, "a"}},
    {"user name with a blank", "127.0.0.1 - bob smith [22/Dec/2026:02:51:28 +0000] \"GET /secret/ HTTP/1.1\" 401 0 \"-\" \"a\"\n",
     {"127.0.0.1", "GET", "/secret/", 401, 0, {22, 12, 2026, 2, 51, 28, 0}, "a"}},
    {"user name with brackets", "127.0.0.1 - x] [y [22/Dec/2026:02:51:28 +0000] \"GET / HTTP/1.1\" 401 0 \"-\" \"a\"\n",
     {"127.0.0.1", "GET", "/", 401, 0, {22, 12, 2026, 2, 51, 28, 0}, "a"}},
    {"missing numbers read as 0", "1.2.3.4 - - [10/Oct/2024:13:55:36 +0000] \"GET / HTTP/1.1\" \"-\" \"a\"\n",
     {"1.2.3.4", "GET", "/", 0, 0, OCT_10, "a"}},
    {"size over 2 GiB", combined("GET /big.iso HTTP/1.1", " 200 3221225472 \"-\" \"a\"\n"),
     {"203.0.113.5", "GET", "/big.iso", 200, 3221225472, OCT_10, "a"}},
    {"oversized numbers saturate", combined("GET / HTTP/1.1", " 99999999999 99999999999999999999999 \"-\" \"a\"\n"),
     {"203.0.113.5", "GET", "/", INT32_MAX, INT64_MAX, OCT_10, "a"}},
    {"user agent with commas and escaped quote",
     combined("GET / HTTP/1.1", " 200 5 \"https://example.com/\" \"Mozilla/5.0 (KHTML, like Gecko) \\x22q\\x22\"\n"),
     {"203.0.113.5", "GET", "/", 200, 5, OCT_10, "Mozilla/5.0 (KHTML, like Gecko) \\x22q\\x22"}},
    {"unclosed user agent runs to the end", combined("GET / HTTP/1.1", " 200 5 \"-\" \"abc\n"),
     {"203.0.113.5", "GET", "/", 200, 5, OCT_10, "abc\n"}},
    {"NUL bytes are data", "1.2.3.4 - - [10/Oct/2024:13:55:36 +0000] \"GET /a\0b HTTP/1.1\" 200 1 \"-\" \"x\0y\"\n"s,
     {"1.2.3.4", "GET", "/a\0b"s, 200, 1, OCT_10, "x\0y"s}},
    {"CR-LF line end", "1.2.3.4 - - [10/Oct/2024:13:55:36 +0000] \"GET / HTTP/1.1\" 200 1 \"-\" \"a\"\r\n",
     {"1.2.3.4", "GET", "/", 200, 1, OCT_10, "a"}},
};

// ASSERT_EQ on the outcome leaves the test at the first line that is refused, since its fields
// would mean nothing; the field checks use EXPECT_EQ, so one run shows every wrong field of a row.
TEST(ParseLineFields, ReadsEachShapeOfLine)
{
    for (const ParseCase& c : parse_cases) {
        // Fresh for each row, so a field the parser leaves unset shows as empty or 0 and not as
        // the value of the row before.
        ParsedLine got{};
        ASSERT_EQ(parse_line_fields(c.line, got), PARSE_OK) << c.name;
        EXPECT_EQ(got.ip_address, c.want.ip) << c.name;
        EXPECT_EQ(got.method, c.want.method) << c.name;
        EXPECT_EQ(got.url_path, c.want.url) << c.name;
        EXPECT_EQ(got.status_code, c.want.status) << c.name;
        EXPECT_EQ(got.bytes_sent, c.want.bytes) << c.name;
        EXPECT_EQ(got.user_agent, c.want.user_agent) << c.name;
        const LogTime& t = got.time;
        const LogTime& w = c.want.time;
        // All seven time fields are compared at once, so a failure prints both times in full. The
        // extra parentheses keep the commas inside the braces from splitting the macro's
        // arguments.
        EXPECT_EQ((std::array{t.day, t.month, t.year, t.hour, t.minute, t.second, t.utc_offset_minutes}),
                  (std::array{w.day, w.month, w.year, w.hour, w.minute, w.second, w.utc_offset_minutes}))
            << c.name;
    }
}

// Overlong fields are shortened, not refused: the outcome stays PARSE_OK and the fields after them
// must still be found. The URL here has 10001 characters and only its first URL_PATH_MAX are kept.
TEST(ParseLineFields, CutsLongFieldsAtTheirLimits)
{
    std::string long_url = "/" + std::string(10000, 'a');
    std::string long_agent(300, 'b');
    std::string long_ip(60, '1');
    std::string line = long_ip + " - - [10/Oct/2024:13:55:36 +0000] \"GET " + long_url + " HTTP/1.1\" 200 1 \"-\" \"" +
                       long_agent + "\"\n";
    ParsedLine got{};
    ASSERT_EQ(parse_line_fields(line, got), PARSE_OK);
    EXPECT_EQ(got.url_path, long_url.substr(0, URL_PATH_MAX));
    EXPECT_EQ(got.user_agent, long_agent.substr(0, USER_AGENT_MAX));
    EXPECT_EQ(got.ip_address, long_ip.substr(0, IP_ADDRESS_MAX));
    EXPECT_EQ(got.status_code, 200) << "the cut URL's rest is passed over up to the closing quote";

    // The same limit on the other path: a request of 9000 backslashes has no method word, so it is
    // stored whole as the URL and cut there. Status 400 differs from the 200 above, so a value
    // left in `got` cannot pass for it.
    std::string atypical = "1.2.3.4 - - [10/Oct/2024:13:55:36 +0000] \"" + std::string(9000, '\\') + "\" 400 1 \"-\" \"a\"\n";
    ASSERT_EQ(parse_line_fields(atypical, got), PARSE_OK);
    EXPECT_EQ(got.url_path.size(), URL_PATH_MAX);
    EXPECT_EQ(got.status_code, 400);
}

// Each line breaks at a later point than the kind before it, and the outcome names the first check
// that failed: a line of quotes alone already fails at the timestamp. Status and size have no
// outcome here, because missing numbers read as 0.
TEST(ParseLineFields, ReportsWhichCheckFailed)
{
    static const struct {
        const char* name;
        std::string line;
        ParseOutcome want;
    } cases[] = {
        {"blank line", "\n", PARSE_TIMESTAMP_ERROR},
        {"empty text", "", PARSE_TIMESTAMP_ERROR},
        {"no bracket", "1.2.3.4 - - 10/Oct/2024:13:55:36 +0000 \"GET / HTTP/1.1\" 200 1 \"-\" \"a\"\n",
         PARSE_TIMESTAMP_ERROR},
        {"only quotes", "\"\"\"\"\"\"\n", PARSE_TIMESTAMP_ERROR},
        {"no request quote", "1.2.3.4 - - [10/Oct/2024:13:55:36 +0000] GET / HTTP/1.1 200 1 \"-\" \"a\"\n",
         PARSE_METHOD_ERROR},
        {"common format ends after bytes", "1.2.3.4 - - [10/Oct/2024:13:55:36 +0000] \"GET / HTTP/1.1\" 200 1\n",
         PARSE_REFERRER_ERROR},
        {"no user agent", "1.2.3.4 - - [10/Oct/2024:13:55:36 +0000] \"GET / HTTP/1.1\" 200 1 \"-\"\n",
         PARSE_USER_AGENT_ERROR},
    };
    for (const auto& c : cases) {
        ParsedLine got{};
        EXPECT_EQ(parse_line_fields(c.line, got), c.want) << c.name;
    }
}

// The copy's return value counts characters without the terminating NUL, so a buffer of 8 takes at
// most 7 of "abcdefghijk". Only a blank ends the copy, whereas skip_spaces passes over tabs too. A
// month is judged by its first three letters, and whatever matches none gives 1.
TEST(TextHelpers, BehaveAsTheParserNeeds)
{
    char buffer[8];
    EXPECT_EQ(copy_until_space(buffer, "abc def", sizeof buffer), 3u);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(copy_until_space(buffer, "a\tb c", sizeof buffer), 3u) << "a tab does not end the copy";
    EXPECT_EQ(copy_until_space(buffer, "abcdefghijk", sizeof buffer), 7u);
    EXPECT_STREQ(buffer, "abcdefg");
    EXPECT_EQ(skip_spaces(" \t x "), "x ");
    EXPECT_EQ(skip_spaces("   "), "");
    EXPECT_TRUE(starts_with("--status=1", "--"));
    EXPECT_FALSE(starts_with("-", "--"));
    EXPECT_EQ(month_name_to_number("Dec"), 12);
    EXPECT_EQ(month_name_to_number("Decxyz"), 12);
    EXPECT_EQ(month_name_to_number("dec"), 1) << "month names are case-sensitive";
    EXPECT_EQ(month_name_to_number("De"), 1);
}

// ---------------------------------------------------------------------------
// The table.

class EntryTable : public ::testing::Test {
protected:
    // The table and its counters are globals, so each test starts from a new allocation. The tests
    // rely on total_entries being 0 afterwards: they write at that index and then read
    // all_entries[0].
    void SetUp() override
    {
        flag_verbose = 0;
        allocate_initial_memory();
    }
    // Resets the verbose flag as well, so that a test that changes it cannot alter the output of
    // the next one.
    void TearDown() override
    {
        cleanup_memory();
        flag_verbose = 0;
        fflush(stdout);
    }
};

TEST_F(EntryTable, GrowsByTenPercentWhenFull)
{
    const char* source = store_source_path("/var/log/nginx/access.log");
    std::string line = "1.2.3.4 - - [10/Oct/2024:13:55:36 +0000] \"GET /a HTTP/1.1\" 200 1 \"-\" \"a\"\n";
    // Read in pairs with after_lines: the capacity expected once that many lines are stored.
    static const int32_t capacities[] = {1000, 1100, 1100, 1210};
    static const int32_t after_lines[] = {1000, 1001, 1100, 1101};
    int32_t lines = 0;
    for (size_t step = 0; step < 4; step++) {
        while (lines < after_lines[step]) {
            // Has to come before the parse, which writes at index total_entries; in a full table
            // that index lies one past the end.
            mem_expand_dynamically();
            ASSERT_EQ(parse_simple_log_line(line, total_entries, source), 1);
            // Counting is the caller's task: the parse call fills the record at the index it is
            // given, and the next growth check depends on this count.
            total_entries++;
            lines++;
        }
        EXPECT_EQ(max_entries, capacities[step]) << "after " << lines << " lines";
    }
    EXPECT_EQ(all_entries[0].url_path, "/a") << "growth keeps earlier records";
    // The 1101st line, and so the first record beyond the old capacity of 1100.
    EXPECT_EQ(all_entries[1100].url_path, "/a");
}

// The line lives in an inner scope and is overwritten before the record is read, so the record's
// texts must come from storage of their own.
TEST_F(EntryTable, RecordsPointIntoStorageThatOutlivesTheLine)
{
    const char* source = store_source_path(std::string(300, 'p'));
    // The 300-character path is cut when it is stored, before a record refers to it.
    EXPECT_EQ(strlen(source), SOURCE_FILE_MAX);
    {
        std::string line = "10.0.0.1 - - [10/Oct/2024:13:55:36 -0500] \"POST /login HTTP/1.1\" 302 9 \"-\" \"bot\"\n";
        mem_expand_dynamically();
        parse_simple_log_line(line, total_entries++, source);
        // The length stays the same, so the string reuses its buffer and the old bytes really are
        // replaced; a record still pointing there would read X's.
        line.assign(line.size(), 'X');  // the record must not refer to the line's bytes
    }
    const LogEntry& e = all_entries[0];
    EXPECT_EQ(e.ip_address, "10.0.0.1");
    EXPECT_STREQ(e.method, "POST");
    EXPECT_EQ(e.url_path, "/login");
    EXPECT_EQ(e.user_agent, "bot");
    // -0500 is -(5 * 60).
    EXPECT_EQ(e.time.utc_offset_minutes, -300);
    EXPECT_EQ(e.source_file, source);
    // The value comes from the clock, so only its shape is checked, over the whole text.
    EXPECT_TRUE(std::regex_match(e.parsing_timestamp, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")))
        << e.parsing_timestamp;
}

// A line that fails a check makes parse_simple_log_line print the message and exit with status 1.
// Each statement runs in a child process, so the test and its table survive and the loop can go on
// to the next case.
TEST_F(EntryTable, FormatErrorEndsTheRunWithTheMessageAndTheReleaseLine)
{
    static const struct {
        const char* name;
        const char* line;
        // A regular expression, not plain text, so brackets and the plus sign of the message are
        // escaped where they are meant literally. It needs to match only part of the output: the
        // timestamp case also checks the echoed line, the referrer and user agent cases stop
        // before it.
        const char* detail;
    } cases[] = {
        {"timestamp", "bad line\n",
         "Der Fehler ist beim Prüfen des Timestamps aufgetreten, dieser sollte folgendes Format haben:\n"
         "\\[DD/MMM/YYYY:HH:MM:SS \\+0000\\]\nLogeintrag: bad line\n\n"},
        {"method", "1.2.3.4 - - [10/Oct/2024:13:55:36 +0000] GET\n",
         "Der Fehler ist beim Prüfen der HTTP-Methode aufgetreten"},
        {"referrer", "1.2.3.4 - - [10/Oct/2024:13:55:36 +0000] \"GET / HTTP/1.1\" 200 1\n",
         "Der Fehler ist beim Prüfen des Referrer-Feldes aufgetreten.\nLogeintrag: "},
        {"user agent", "1.2.3.4 - - [10/Oct/2024:13:55:36 +0000] \"GET / HTTP/1.1\" 200 1 \"-\"\n",
         "Der Fehler ist beim Prüfen des User-Agent aufgetreten. Dieser steht innerhalb eines Strings:\n\"[^\n]+\"\n"
         "Logeintrag: "},
    };
    for (const auto& c : cases) {
        const char* source = store_source_path("x.log");
        std::string pattern = std::string("ERROR: Unerwartetes Log-Format\\. Lediglich mit standard-nginx-accesslog "
                                          "kompatibel\\.\n") +
                              c.detail;
        // Text still buffered here would be copied into a forked child and written again there,
        // into the stream the pattern is matched against.
        fflush(stdout);
        EXPECT_EXIT(
            {
                dup2(2, 1);  // the death-test regex reads standard error
                parse_simple_log_line(c.line, 0, source);
            },
            ::testing::ExitedWithCode(1), pattern)
            << c.name;
    }
}

// 128000 bytes is 1000 records of 128 bytes: the line counts the capacity, not the entries, of
// which there are none here. Setting flag_verbose inside the statement changes it only in the
// child.
TEST_F(EntryTable, ReleaseLineReportsTheCapacity)
{
    fflush(stdout);
    EXPECT_EXIT(
        {
            dup2(2, 1);
            flag_verbose = 1;
            cleanup_and_exit();
        },
        ::testing::ExitedWithCode(1),
        "DEBUG: Programmende\\. Speicher wird freigegeben und mit NULL überschrieben\\.\n\nDEBUG: 128000 Bytes "
        "Speicher werden freigegeben\n");
}

}  // namespace
