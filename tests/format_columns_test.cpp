/*
 * Checks how a log line, read by a compiled format, ends up in the combined log's columns, and
 * which variables of a format are left over as named extras. The column tests follow one order:
 * compile_log_format turns the format text into elements, read_log_line cuts a line into fields by
 * them, and fill_format_columns sets a ParsedLine from those fields. The extras test needs the
 * compiled format alone. Element numbers count the literal text between variables too, in failing
 * verdicts as in extras. Column text is a view into the line, so the line has to outlive the
 * ParsedLine.
 */
#include "parse/format_columns.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "parse/log_format.hpp"

namespace {

// Expected columns, owned as strings so that they compare by content with the views in ParsedLine.
// A column that no variable of the format fills is expected to be empty, or 0 for a number.
struct Want {
    std::string ip, method, url, protocol;
    int32_t status;
    int64_t bytes;
    std::string user, referrer, agent, forwarded;
    LogTime time;
};

struct ColumnCase {
    const char* name;
    std::string format;
    std::string line;
    int32_t verdict;  // LINE_MATCHES, or the element fill_format_columns names
    // Left as {} where the verdict names an element, since the test then compares no columns.
    Want want;
};

// Longer than the 255 bytes the agent column keeps. It must stay above column_cases, which uses it
// in its initializer: globals of one source file are built in the order they are defined.
const std::string AGENT_300(300, 'a');

// Times are written as day, month, year, hour, minute, second and offset in minutes, so -0500
// becomes -300. An $msec loses its fraction without rounding: 1728568536.999 gives 13:55:36 on 10
// October 2024 with offset 0. In "$remote_addr $msec" the space is element 1, which is why the
// time past 9999 is reported as element 2.
const ColumnCase column_cases[] = {
    {"every known variable",
     "$remote_addr $remote_user [$time_local] \"$request\" $status $body_bytes_sent \"$http_referer\" "
     "\"$http_user_agent\" \"$http_x_forwarded_for\"",
     "2001:db8::1 bob [10/Oct/2024:13:55:36 -0500] \"POST /a b HTTP/2.0\" 201 612 \"r\" \"curl\" \"10.0.0.1\"\n",
     LINE_MATCHES,
     {"2001:db8::1",
      "POST",
      "/a b",
      "HTTP/2.0",
      201,
      612,
      "bob",
      "r",
      "curl",
      "10.0.0.1",
      {10, 10, 2024, 13, 55, 36, -300}}},
    {"the first time in the format: ISO before $msec",
     "[$time_iso8601] $msec $remote_addr",
     "[2024-10-10T13:55:36+02:00] 1.000 1.2.3.4",
     LINE_MATCHES,
     {"1.2.3.4", "", "", "", 0, 0, "", "", "", "", {10, 10, 2024, 13, 55, 36, 120}}},
    {"the first time in the format: $msec before $time_local, in UTC",
     "$msec [$time_local]",
     "1728568536.999 [01/Jan/2000:00:00:00 +0100]",
     LINE_MATCHES,
     {"", "", "", "", 0, 0, "", "", "", "", {10, 10, 2024, 13, 55, 36, 0}}},
    {"a $msec past the year 9999 names its element", "$remote_addr $msec", "1.2.3.4 253402300800.000", 2, {}},
    {"the last second of 9999",
     "$msec",
     "253402300799.000",
     LINE_MATCHES,
     {"", "", "", "", 0, 0, "", "", "", "", {31, 12, 9999, 23, 59, 59, 0}}},
    {"an atypical $request is kept whole",
     "$msec \"$request\"",
     "1.000 \"\\x16\\x03 x\"",
     LINE_MATCHES,
     {"", "ATYPICAL", "\\x16\\x03 x", "", 0, 0, "", "", "", "", {1, 1, 1970, 0, 0, 1, 0}}},
    {"the parts: $request_uri before $uri",
     "$msec $request_method $uri $request_uri $server_protocol",
     "0.000 GET /plain /plain?q=1 HTTP/1.0",
     LINE_MATCHES,
     {"", "GET", "/plain?q=1", "HTTP/1.0", 0, 0, "", "", "", "", {1, 1, 1970, 0, 0, 0, 0}}},
    {"the parts: $uri without $request_uri",
     "$msec $request_method $uri",
     "0.000 MKCALENDAR /cal/",
     LINE_MATCHES,
     {"", "MKCALENDAR", "/cal/", "", 0, 0, "", "", "", "", {1, 1, 1970, 0, 0, 0, 0}}},
    {"the parts as logged: a method cut at 10, '-' kept",
     "$msec $request_method $request_uri",
     "0.000 PROPFINDXYZW -",
     LINE_MATCHES,
     {"", "PROPFINDXY", "-", "", 0, 0, "", "", "", "", {1, 1, 1970, 0, 0, 0, 0}}},
    {"$request before the parts",
     "$msec $request_method \"$request\"",
     "0.000 PUT \"GET /r HTTP/1.1\"",
     LINE_MATCHES,
     {"", "GET", "/r", "HTTP/1.1", 0, 0, "", "", "", "", {1, 1, 1970, 0, 0, 0, 0}}},
    {"$body_bytes_sent before $bytes_sent",
     "$msec $bytes_sent $body_bytes_sent",
     "0.000 10 20",
     LINE_MATCHES,
     {"", "", "", "", 0, 20, "", "", "", "", {1, 1, 1970, 0, 0, 0, 0}}},
    {"$bytes_sent alone, saturating",
     "$msec $bytes_sent $status",
     "0.000 000099999999999999999999 404",
     LINE_MATCHES,
     {"", "", "", "", 404, INT64_MAX, "", "", "", "", {1, 1, 1970, 0, 0, 0, 0}}},
    {"values cut at their limits",
     "$msec $remote_addr \"$http_user_agent\"",
     "0.000 " + std::string(60, '9') + " \"" + AGENT_300 + "\"",
     LINE_MATCHES,
     {std::string(49, '9'), "", "", "", 0, 0, "", "", AGENT_300.substr(0, 255), "", {1, 1, 1970, 0, 0, 0, 0}}},
};

// Runs the table through compile, read and fill. A failed ASSERT leaves the whole test, so later
// cases don't run; the trace tells which case it was.
TEST(FormatColumns, FillTheCombinedFieldsFromTheKnownVariables)
{
    for (const ColumnCase& c : column_cases) {
        SCOPED_TRACE(c.name);
        LogFormat format;
        ASSERT_EQ(compile_log_format(c.format, format).refusal, FORMAT_OK);
        FormatFields fields;
        ASSERT_TRUE(read_log_line(format, c.line, fields).ok());
        // Value-initialized for each case, so nothing from the previous line can pass for a column
        // of this one.
        ParsedLine got{};
        ASSERT_EQ(fill_format_columns(fields, got), c.verdict);
        if (c.verdict != LINE_MATCHES)
            continue;
        const Want& w = c.want;
        EXPECT_EQ(got.ip_address, w.ip);
        EXPECT_EQ(got.method, w.method);
        EXPECT_EQ(got.url_path, w.url);
        EXPECT_EQ(got.protocol, w.protocol);
        EXPECT_EQ(got.status_code, w.status);
        EXPECT_EQ(got.bytes_sent, w.bytes);
        EXPECT_EQ(got.remote_user, w.user);
        EXPECT_EQ(got.referrer, w.referrer);
        EXPECT_EQ(got.user_agent, w.agent);
        EXPECT_EQ(got.forwarded_for, w.forwarded);
        const LogTime& t = got.time;
        // Compared as one vector, so that a mismatch prints the whole time instead of a single
        // number.
        EXPECT_EQ(std::vector<int32_t>({t.day, t.month, t.year, t.hour, t.minute, t.second, t.utc_offset_minutes}),
                  std::vector<int32_t>({w.time.day, w.time.month, w.time.year, w.time.hour, w.time.minute,
                                        w.time.second, w.time.utc_offset_minutes}));
        // A text column of no variable still points somewhere, as the combined reader's
        // address, user, referrer and agent always do.
        for (std::string_view text : {got.ip_address, got.remote_user, got.referrer, got.user_agent, got.forwarded_for})
            EXPECT_NE(text.data(), nullptr);
        // A column that holds a value views the line itself.
        if (!w.ip.empty()) {
            // Comparing addresses shows that the text was not copied. The search also works for a
            // cut value: 49 nines are first found at offset 6, right behind "0.000 ", where the
            // uncut 60 begin.
            EXPECT_EQ(got.ip_address.data(), c.line.data() + c.line.find(w.ip));
        }
    }
}

}  // namespace

namespace {

// Writes the extras of a format as "name@element", separated by spaces, so a case can state names,
// order and positions in one string. Uses EXPECT because a fatal ASSERT can't return from a
// function that has a result.
std::string extras_of(const std::string& text)
{
    LogFormat format;
    EXPECT_EQ(compile_log_format(text, format).refusal, FORMAT_OK) << text;
    std::string names;
    for (const FormatExtra& extra : format_extras(format)) {
        // The element number must lead back to the variable of that name, not merely be in the
        // right order.
        EXPECT_EQ(format.elements[static_cast<size_t>(extra.element)].text, extra.name);
        names += (names.empty() ? "" : " ") + extra.name + "@" + std::to_string(extra.element);
    }
    return names;
}

// The variables that fill no column are the named fields, in the format's order, each once.
TEST(FormatExtras, EveryVariableNoColumnTakes)
{
    // Positions count literals: in "[$time_local] $uri $args" the elements are "[", time_local, "]
    // ", uri, " " and args, hence args@5. With "?" in place of that space, uri and args go to the
    // url together and nothing is left over.
    const std::pair<std::string, std::string> cases[] = {
        {"$remote_addr - $remote_user [$time_local] \"$request\" $status $body_bytes_sent \"$http_referer\" "
         "\"$http_user_agent\" \"$http_x_forwarded_for\"",
         ""},
        {"$host $remote_addr [$time_local] \"$request\" $status", "host@0"},
        {"$server_name:$server_port $remote_addr [$time_local] $request_time $upstream_response_time",
         "server_name@0 server_port@2 request_time@8 upstream_response_time@10"},
        // $msec keeps its milliseconds as a field even when it gives the instant; a second
        // time is a field too.
        {"$msec $remote_addr", "msec@0"},
        {"[$time_iso8601] $msec [$time_local]", "msec@3 time_local@5"},
        {"[$time_local] [$time_iso8601]", "time_iso8601@3"},
        // With $request, its parts are fields of their own; both byte counts, the second.
        {"[$time_local] \"$request\" $request_method $uri $body_bytes_sent $bytes_sent",
         "request_method@5 uri@7 bytes_sent@11"},
        {"[$time_local] $request_method $request_uri $uri $server_protocol", "uri@7"},
        // "$uri?$args" fills the url; $args elsewhere stays a field.
        {"[$time_local] $uri?$args", ""},
        {"[$time_local] $uri $args", "args@5"},
        {"[$time_local] $request_uri $uri?$args", "uri@5 args@7"},
        // A variable written twice is one field, at its first element.
        {"$host [$time_local] $host $cookie_session", "host@0 cookie_session@6"},
    };
    for (const auto& [format, want] : cases)
        EXPECT_EQ(extras_of(format), want) << format;
}

// The uri, the "?" and the query lie side by side in the line, so a single view can cover them
// all. With an empty query the "?" is dropped as well: "/a?" gives "/a".
TEST(FormatColumns, TheQueryJoinsTheUriWhereTheFormatWritesItBehind)
{
    LogFormat format;
    ASSERT_EQ(compile_log_format("[$time_local] $uri?$args $status", format).refusal, FORMAT_OK);
    // The temporary vector lives until the loop ends, which keeps the lines valid for the views
    // taken from them.
    for (const auto& [line, url] : std::vector<std::pair<std::string, std::string>>{
             {"[10/Oct/2024:13:55:36 +0000] /a?b=1&c=2 200", "/a?b=1&c=2"},
             {"[10/Oct/2024:13:55:36 +0000] /a? 200", "/a"},
         }) {
        FormatFields fields;
        ASSERT_TRUE(read_log_line(format, line, fields).ok()) << line;
        ParsedLine got{};
        ASSERT_EQ(fill_format_columns(fields, got), LINE_MATCHES);
        EXPECT_EQ(got.url_path, url);
        // The slashes in the date have no space before them, so " /" first matches ahead of the
        // path, and adding 1 steps over the space.
        EXPECT_EQ(got.url_path.data(), line.data() + line.find(" /") + 1);
    }
}

}  // namespace
