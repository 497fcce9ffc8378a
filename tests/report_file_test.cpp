// The report files: the bytes of log values made safe for the page and for JSON, the
// page's markup holding nothing that came from the log, the JSON read back by a real
// parser, the option text that names a file, and the files' lifecycle (written whole or
// not at all, an interrupt leaving no part of any of them).
#include "output/report_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "common/console.hpp"
#include "e2e_util.hpp"
#include "output/guarded_file.hpp"
#include "output/report_html.hpp"
#include "output/report_json.hpp"
#include "output/report_text.hpp"
#include "reference_report_text.hpp"
#include "report_fixture.hpp"
#include "stdout_capture.hpp"

namespace {

using e2e::read_file;
using e2e::TempDir;
using report_fixture::hostile_report;
using report_fixture::lower;
using report_fixture::read_markup;

// Directory iteration gives names in no set order, so they are sorted here; the tests can then
// compare the result with a fixed list. Names come without their directory, and a leftover
// temporary file shows up as one name too many.
std::vector<std::string> listing(const std::string& directory)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// ---------------------------------------------------------------------------
// Bytes.

TEST(ReportText, WellFormedUtf8IsTheStrictForm)
{
    // A length of 0 stands for "no well-formed sequence starts here". The cases sit on both sides
    // of each limit: U+10FFFF passes with 4 where the next code point, F4 90 80 80, gives 0.
    static const struct {
        std::string_view text;
        size_t length;  // at the first byte
    } cases[] = {
        {"a", 1},
        {"\xC3\xA9", 2},
        {"\xE2\x82\xAC", 3},
        {"\xF0\x9F\x98\x80", 4},
        {"\xF4\x8F\xBF\xBF", 4},  // U+10FFFF, the last code point
        {"\xED\x9F\xBF", 3},      // U+D7FF, before the surrogates
        {"\xEE\x80\x80", 3},      // U+E000, after them
        {"\xC0\xAF", 0},          // overlong '/'
        {"\xC1\xBF", 0},
        {"\xE0\x9F\xBF", 0},  // overlong
        {"\xF0\x8F\xBF\xBF", 0},
        {"\xED\xA0\x80", 0},      // a surrogate
        {"\xF4\x90\x80\x80", 0},  // past U+10FFFF
        {"\xF5\x80\x80\x80", 0},
        {"\xFF", 0},
        {"\x80", 0},          // a continuation byte alone
        {"\xC3", 0},          // cut at the end
        {"\xE2\x82", 0},      // cut
        {"\xE2\x28\xA1", 0},  // broken in the middle
        {"\xF0\x9F\x98\x28", 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8_sequence_length(c.text, 0), c.length) << testing::PrintToString(std::string(c.text));
        // Each case holds a single sequence, so the whole text is valid exactly when the length at
        // its first byte covers all of it. No case is empty, so a length of 0 can't equal the size
        // by accident.
        EXPECT_EQ(is_valid_utf8(c.text), c.length == c.text.size()) << testing::PrintToString(std::string(c.text));
    }
}

// Every sequence of up to three bytes, and four-byte ones from every lead that starts
// one, measured by the range rules and by the arithmetic decoder alike.
TEST(ReportText, Utf8LengthsMatchThePlainDecoder)
{
    std::string text(4, '\0');
    // Mismatches are summed and checked once at the end, since the loops make over ten million
    // comparisons and an expectation for each would be slow. The price is that a failure tells how
    // many inputs differ, not which.
    size_t differ = 0;
    // The counters are wider than a byte so that they can reach 256 and end the loop; an 8-bit
    // counter would wrap to 0 and run forever.
    for (uint32_t a = 0; a < 256; a++) {
        for (uint32_t b = 0; b < 256; b++) {
            text.assign({static_cast<char>(a), static_cast<char>(b)});
            differ += utf8_sequence_length(text, 0) != reference_utf8_length(text, 0);
            // The lead byte alone, as if the text were cut right after it: a multi-byte lead has
            // to give 0 here although a continuation may have followed in the two-byte text.
            differ += utf8_sequence_length(text.substr(0, 1), 0) != reference_utf8_length(text.substr(0, 1), 0);
            // The lead is tested in the loop's condition, so for a below 0xE0 the body isn't
            // entered at all: those leads are settled by the two-byte texts above.
            for (uint32_t c = 0; a >= 0xE0 && c < 256; c++) {
                text.assign({static_cast<char>(a), static_cast<char>(b), static_cast<char>(c)});
                differ += utf8_sequence_length(text, 0) != reference_utf8_length(text, 0);
                if (a < 0xF0)
                    continue;  // a shorter sequence ends before a fourth byte
                // Fourth bytes around the continuation range 0x80 to 0xBF: its two ends, two
                // values inside it, and two on either side. All 256 would multiply the largest
                // loop by 32 and meet the same ranges again.
                for (uint32_t d : {0x00u, 0x41u, 0x80u, 0x8Fu, 0x90u, 0xBFu, 0xC0u, 0xFFu}) {
                    std::string four = text + static_cast<char>(d);
                    differ += utf8_sequence_length(four, 0) != reference_utf8_length(four, 0);
                }
            }
        }
    }
    EXPECT_EQ(differ, 0u);
}

// Random texts of the bytes that matter (markup, controls, leads and continuations):
// the page's text reads back to the very bytes, the JSON string to the text with U+FFFD
// for each byte that is not UTF-8.
TEST(ReportText, EscapedTextsReadBackAsTheirPlainReadersSay)
{
    static const char alphabet[] = "<>&\"'\\a \t\n\x1B\x7F\xC2\x9B\xC3\xA9\xE2\x80\xAE\xED\xA0\xF0\x9F\x98\xF4\x90\xFF";
    // A fixed seed, and the engine's raw output reduced by a remainder instead of a library
    // distribution, give the same texts on each run and platform, so a failing round can be
    // repeated.
    std::mt19937 random(27);
    for (int round = 0; round < 20000; round++) {
        std::string text;
        // Lengths run from 0 to 11, so the empty text is among the rounds. The short lengths also
        // cut many multi-byte sequences at the end of the text.
        size_t length = random() % 12;
        for (size_t i = 0; i < length; i++)
            text += alphabet[random() % (sizeof alphabet - 1)];
        std::string html;
        append_html_text(html, text);
        std::string shown;
        // Assertions, not expectations: the first bad text ends the test instead of flooding the
        // log with up to 20000 failures.
        ASSERT_TRUE(read_html_text(html, shown)) << testing::PrintToString(text) << " -> " << html;
        ASSERT_EQ(shown, text) << html;
        ASSERT_TRUE(is_valid_utf8(html)) << html;
        std::string json;
        int32_t replaced = append_json_string(json, text);
        std::string read;
        ASSERT_TRUE(read_json_string(json, read)) << testing::PrintToString(text) << " -> " << json;
        std::string expected;
        // Builds the expected text with the reference decoder alone, so that the code under test
        // doesn't judge itself. A byte that starts no sequence costs one U+FFFD and one step: E2
        // 80 followed by "<" becomes two U+FFFD and "<", because 80 is tried again as a start of
        // its own.
        for (size_t i = 0; i < text.size();) {
            size_t n = reference_utf8_length(text, i);
            expected += n == 0 ? std::string("\xEF\xBF\xBD") : text.substr(i, n);
            i += n == 0 ? 1 : n;
        }
        ASSERT_EQ(read, expected) << json;
        // The return value is a flag, not a number of replacements: it is 1 for one bad byte and
        // for eleven, and 0 for a text that is valid throughout.
        ASSERT_EQ(replaced, !is_valid_utf8(text)) << json;
    }
}

TEST(ReportText, HtmlTextEscapesMarkupAndShowsHiddenBytes)
{
    // Text that already looks escaped is escaped again, so "&amp;" shows on the page as the five
    // characters that were logged. The NUL case gives its length explicitly, since a view built
    // from the bare literal would end before the NUL and be empty.
    static const struct {
        std::string_view text;
        std::string_view html;
    } cases[] = {
        {"plain /index.html?a=1", "plain /index.html?a=1"},
        {"<script>&\"'", "&lt;script&gt;&amp;&quot;&#39;"},
        {"&amp;", "&amp;amp;"},
        {"caf\xC3\xA9 \xE6\x97\xA5", "caf\xC3\xA9 \xE6\x97\xA5"},
        {"a\tb", "a<span class=\"x\">\\x09</span>b"},
        {std::string_view("\0", 1), "<span class=\"x\">\\x00</span>"},
        {"\x1B[2J\x7F", "<span class=\"x\">\\x1B</span>[2J<span class=\"x\">\\x7F</span>"},
        {"\xC2\x9B", "<span class=\"x\">\\xC2\\x9B</span>"},               // C1 CSI
        {"x\xE2\x80\xAEy", "x<span class=\"x\">\\xE2\\x80\\xAE</span>y"},  // right-to-left override
        {"\xE2\x81\xA6", "<span class=\"x\">\\xE2\\x81\\xA6</span>"},      // isolate
        {"\xFF\xFE<", "<span class=\"x\">\\xFF\\xFE</span>&lt;"},          // strays share one mark
        {"\xC3\x28", "<span class=\"x\">\\xC3</span>("},                   // the lead alone is stray
        {"\xE2\x82", "<span class=\"x\">\\xE2\\x82</span>"},               // cut at the end
        {"\\xFF", "\\xFF"},                                                // logged as text: unmarked
    };
    for (const auto& c : cases) {
        // The function appends, so each case starts from an empty string; a shared one would carry
        // the earlier cases' output along.
        std::string out;
        append_html_text(out, c.text);
        EXPECT_EQ(out, c.html) << testing::PrintToString(std::string(c.text));
        EXPECT_TRUE(is_valid_utf8(out));
    }
}

TEST(ReportText, JsonStringsEscapeWhatJsonNeedsAndReplaceBrokenBytes)
{
    // DEL, the C1 controls and U+2028/U+2029 are escaped although JSON would take them raw, while
    // "</script>" stays as it is. The surrogate case has three bytes replaced one by one and still
    // reports 1, as the result tells whether anything was replaced, not how much.
    static const struct {
        std::string_view text;
        std::string_view json;
        int32_t replaced;
    } cases[] = {
        {"", "\"\"", 0},
        {"GET /a?b=\"c\"\\d", "\"GET /a?b=\\\"c\\\"\\\\d\"", 0},
        {"</script>", "\"</script>\"", 0},
        {std::string_view("\0\n\t\x1F\x7F", 5), "\"\\u0000\\u000a\\u0009\\u001f\\u007f\"", 0},
        {"\xC2\x85", "\"\\u0085\"", 0},
        {"\xE2\x80\xA8\xE2\x80\xA9", "\"\\u2028\\u2029\"", 0},
        {"caf\xC3\xA9 \xF0\x9F\x98\x80", "\"caf\xC3\xA9 \xF0\x9F\x98\x80\"", 0},
        {"\xFF", "\"\\ufffd\"", 1},
        {"a\xC3\x28", "\"a\\ufffd(\"", 1},
        {"\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\"", 1},
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_EQ(append_json_string(out, c.text), c.replaced) << testing::PrintToString(std::string(c.text));
        EXPECT_EQ(out, c.json) << testing::PrintToString(std::string(c.text));
    }
    std::string hex;
    // The literal is split before "a" because a hex escape takes all the hex digits that follow:
    // written together, \x7Fa would be one escape. The length of 4 keeps the leading NUL in the
    // view.
    append_hex(hex, std::string_view("\x00\xFF\x7F"
                                     "a",
                                     4));
    EXPECT_EQ(hex, "00ff7f61");
}

TEST(ReportText, InstantsReadAsTheExportWritesThem)
{
    EXPECT_EQ(utc_text(0), "1970-01-01T00:00:00+00:00");
    // Before the epoch the day has to be rounded down, not towards zero: -1 belongs to day -1 at
    // second 86399, which is 23:59:59 of the day before.
    EXPECT_EQ(utc_text(-1), "1969-12-31T23:59:59+00:00");
    EXPECT_EQ(utc_text(report_fixture::DAY_START + 13 * 3600 + 5 * 60 + 9), "2027-01-01T13:05:09+00:00");
    // The last second of a leap day: 86399 is one less than a full day, so an error of one in
    // either the day or the second shows in the text.
    EXPECT_EQ(utc_text(days_from_civil(2024, 2, 29) * 86400 + 86399), "2024-02-29T23:59:59+00:00");
}

// ---------------------------------------------------------------------------
// The page.

TEST(ReportPage, NothingFromTheLogBecomesMarkup)
{
    // The log's values go in here as the fixture's hostile texts; what follows checks the finished
    // page from outside, by taking it apart again into tags, attributes and text.
    std::string page = report_html(hostile_report());
    EXPECT_TRUE(is_valid_utf8(page));
    EXPECT_NE(page.find("<meta charset=\"utf-8\">"), std::string::npos);
    EXPECT_NE(page.find("<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src "
                        "'unsafe-inline'; img-src data:\">"),
              std::string::npos);
    report_fixture::Markup markup = read_markup(page);
    int styles = 0;
    int svgs = 0;
    // Elements and attributes are held against lists of what a page may contain, not against known
    // bad ones, so an unexpected tag fails whatever its name. Values are lowered before the search
    // because URL schemes ignore case.
    for (const report_fixture::Tag& tag : markup.tags) {
        EXPECT_TRUE(report_fixture::is_page_element(tag.name)) << tag.name;
        for (const auto& [name, value] : tag.attributes) {
            EXPECT_TRUE(report_fixture::is_page_attribute(name)) << tag.name << " " << name;
            EXPECT_EQ(lower(value).find("javascript:"), std::string::npos) << value;
        }
        styles += tag.name == "style";
        svgs += tag.name == "svg";
    }
    // The total counts matter beside the list of allowed names: an injected style or svg element
    // would have a permitted name and be noticed only by there being one too many.
    EXPECT_EQ(styles, 1) << "the page's own style only";
    EXPECT_EQ(svgs, 1 + 4) << "the chart, and one time line per timed client";
    // The other half of the check: a page that simply dropped hostile values would pass everything
    // above, so each value must also be found in the page's text, in the form in which it is
    // shown.
    for (const auto* values : {&report_fixture::hostile_urls(), &report_fixture::hostile_agents(),
                               &report_fixture::hostile_clients(), &report_fixture::hostile_run_texts()})
        for (const auto& value : *values)
            EXPECT_NE(markup.text.find(value.shown), std::string::npos) << value.shown;
}

// The same report with every text a harmless word: a page whose markup differs from
// that one's has let a value become markup.
Report with_plain_texts(Report report)
{
    // The report comes in by value, so the caller's own stays hostile and can be compared with
    // this copy. Texts are replaced in place and no element is added or removed: the same numbers
    // of rows, warnings and filters must lead to the same tags.
    for (std::string& word : report.command_line)
        word.assign(1, 'v');
    for (std::string& filter : report.filters)
        filter.assign(1, 'v');
    for (ReportSource& source : report.sources) {
        source.path.assign(1, 'v');
        for (std::string& warning : source.warnings)
            warning.assign(1, 'v');
    }
    for (ReportTable& table : report.tables)
        for (ReportRow& row : table.rows)
            row.value.assign(1, 'v');
    return report;
}

// The tags but the marks of escaped bytes, which hold text only: a <span class="x">
// and the end tag that follows it.
std::vector<report_fixture::Tag> without_escape_marks(const report_fixture::Markup& markup)
{
    std::vector<report_fixture::Tag> tags;
    for (size_t i = 0; i < markup.tags.size(); i++) {
        const report_fixture::Tag& tag = markup.tags[i];
        // Narrow on purpose: a span with any further attribute, or with another value, stays in
        // the list and is compared like the rest.
        bool mark = tag.name == "span" && tag.attributes.size() == 1 && tag.attributes[0].second == "x";
        // A mark is dropped only together with an end tag directly behind it. Had something opened
        // a tag inside the mark, the pair wouldn't match, both would stay, and the comparison with
        // the plain page would fail.
        if (mark && i + 1 < markup.tags.size() && markup.tags[i + 1].name == "/span") {
            // Steps over the end tag; the loop's own increment steps over the mark.
            i++;
            continue;
        }
        tags.push_back(tag);
    }
    return tags;
}

// Names alone are compared first, as two lists of names are easy to read side by side in a
// failure; attributes follow one tag at a time.
std::vector<std::string> tag_names(const std::vector<report_fixture::Tag>& tags)
{
    std::vector<std::string> names;
    for (const report_fixture::Tag& tag : tags)
        names.push_back(tag.name);
    return names;
}

TEST(ReportPage, HostileTextsLeaveTheMarkupAsPlainTextsDo)
{
    Report report = hostile_report();
    std::vector<report_fixture::Tag> hostile = without_escape_marks(read_markup(report_html(report)));
    // Nothing is stripped from the plain page: a "v" needs no escape mark, so a mark appearing
    // there would rightly count as a difference.
    std::vector<report_fixture::Tag> plain = read_markup(report_html(with_plain_texts(report))).tags;
    EXPECT_EQ(tag_names(hostile), tag_names(plain));
    // Must stop the test on a mismatch, because the loop below uses one index for both lists and
    // would read past the end of a shorter plain one.
    ASSERT_EQ(hostile.size(), plain.size());
    for (size_t i = 0; i < hostile.size(); i++)
        EXPECT_EQ(hostile[i].attributes, plain[i].attributes) << hostile[i].name;
}

// Labels at round hours or days, never more than a dozen, at least one, whatever the
// span and wherever it starts; at most a thousand bars, so a log whose times span
// centuries still makes a small page.
TEST(ReportPage, TheChartsAxisKeepsItsLabelsFew)
{
    // The bucket numbers surround the limits of the chart: 1000 is the last with a bar for each
    // bucket, 1001 the first that has to join them. The odd starting hours keep the hourly labels
    // from falling on round hours by luck.
    static const struct {
        int64_t bucket_seconds;
        size_t buckets;
        int64_t start_hour;
    } cases[] = {
        {3600, 1, 13},    {3600, 2, 23},    {3600, 13, 5},      {3600, 24, 0},   {3600, 100, 7},
        {3600, 336, 11},  {86400, 15, 0},   {86400, 40, 0},     {86400, 400, 0}, {86400, 1000, 0},
        {86400, 1001, 0}, {86400, 3650, 0}, {86400, 200000, 0},
    };
    for (const auto& c : cases) {
        Report report;
        report.passed = static_cast<int64_t>(c.buckets);
        report.series.bucket_seconds = c.bucket_seconds;
        report.series.start_seconds = report_fixture::DAY_START + c.start_hour * 3600;
        // One entry in the first class and none in the other four: each drawn bar then has exactly
        // one rectangle of class c0, so counting those rectangles counts bars. An empty bucket
        // would draw nothing and spoil the count.
        report.series.counts.assign(c.buckets, {1, 0, 0, 0, 0});
        std::string page = report_html(report);
        size_t labels = 0;
        // Searching again from one past the last hit is what moves the loop on; starting at the
        // hit itself would find it forever.
        for (size_t at = page.find("text-anchor=\"middle\""); at != std::string::npos;
             at = page.find("text-anchor=\"middle\"", at + 1))
            labels++;
        EXPECT_GE(labels, 1u) << c.bucket_seconds << " x " << c.buckets;
        EXPECT_LE(labels, 12u) << c.bucket_seconds << " x " << c.buckets;
        size_t bars = 0;
        for (size_t at = page.find("<rect class=\"c0\""); at != std::string::npos;
             at = page.find("<rect class=\"c0\"", at + 1))
            bars++;
        // Buckets per bar, rounded up: 1000 gives 1, 1001 gives 2, 3650 gives 4 and 200000 gives
        // 200. The bars are rounded up in turn, so a last, partly filled run still gets one: 501
        // bars for 1001 buckets, 913 for 3650.
        size_t per_bar = (c.buckets + 999) / 1000;
        EXPECT_EQ(bars, (c.buckets + per_bar - 1) / per_bar) << "one bar per bucket, or per run of them past 1000";
        // One mebibyte is the bound even for 200000 buckets, which holds only while the size
        // follows the bars and not the buckets.
        EXPECT_LT(page.size(), size_t{1} << 20) << c.buckets;
        if (per_bar > 1) {
            EXPECT_NE(page.find("je Balken " + std::to_string(per_bar) + " zusammengefasst"), std::string::npos);
        }
    }
}

TEST(ReportPage, ShowsTheRunItsCountsAndTheirBounds)
{
    Report report = hostile_report();
    std::string page = report_html(report);
    report_fixture::Markup markup = read_markup(page);
    // The command line as a shell takes it back.
    EXPECT_NE(markup.text.find("varnotek /var/log/nginx/ -f '--referrer=<script>alert(1)</script>' "
                               "'--report=html:it'\\''s here.html'"),
              std::string::npos);
    EXPECT_NE(markup.text.find("Geladen: 130 Einträge, 100 entsprechen den Filtern. Davon 3 ohne gültigen Zeitpunkt"),
              std::string::npos);
    EXPECT_NE(page.find("<h2>Einträge pro Stunde (UTC)</h2>"), std::string::npos);
    EXPECT_NE(page.find("<h2>User-Agents (user_agent) – geschätzt</h2>"), std::string::npos);
    // The agents' heading carries the suffix and the clients' doesn't, which shows that it depends
    // on the table and isn't printed for all of them.
    EXPECT_EQ(page.find("<h2>Clients (ip_address) – geschätzt</h2>"), std::string::npos);
    EXPECT_NE(markup.text.find("mindestens 1000000 verschiedene"), std::string::npos);
    EXPECT_NE(page.find("<td class=\"n\">≤ 49</td>"), std::string::npos) << "the count with an error";
    EXPECT_NE(page.find("<td class=\"n\">50</td>"), std::string::npos) << "an exact count beside it";
    EXPECT_NE(page.find("<td class=\"n\">40,0 %</td>"), std::string::npos);
    EXPECT_NE(page.find("<td class=\"t\">2027-01-01T00:00:17+00:00</td>"), std::string::npos);
    EXPECT_NE(markup.text.find("ohne Zeitpunkt"), std::string::npos) << "the untimed client has no line";
    // Each bucket's stack from the bottom: 20 + 1 + 2 of 2027-01-01T00, on a scale to 40.
    EXPECT_NE(page.find("<title>2027-01-01T00:00:00+00:00: 23 (2xx 20, 3xx 1, 4xx 2, 5xx 0, andere 0)</title>"),
              std::string::npos);
    EXPECT_NE(page.find(">40</text>"), std::string::npos) << "the grid's top";
    EXPECT_EQ(page.find("2027-01-01T02:00:00+00:00:"), std::string::npos) << "an empty hour draws nothing";

    // More rows than the page shows, and a run of days.
    for (int i = 0; i < 70; i++)
        report.tables[REPORT_URLS].rows.push_back(report_fixture::row("/page" + std::to_string(i), 1, 0, 0));
    report.tables[REPORT_URLS].distinct = 76;
    // Changing the bucket length alone turns the same counts into days; the heading and the axis
    // labels have to follow, the latter showing a date without a time.
    report.series.bucket_seconds = 86400;
    page = report_html(report);
    EXPECT_NE(page.find("/page43<"), std::string::npos);
    EXPECT_EQ(page.find("/page44<"), std::string::npos) << "50 rows of the table";
    EXPECT_NE(page.find("Gezeigt: die 50 häufigsten."), std::string::npos);
    EXPECT_NE(page.find("<h2>Einträge pro Tag (UTC)</h2>"), std::string::npos);

    // A damaged log's many warnings: the page shows the first hundred.
    for (int i = 0; i < 150; i++)
        report.sources[0].warnings.push_back("WARNING: Zeile " + std::to_string(i));
    page = report_html(report);
    EXPECT_NE(page.find("WARNING: Zeile 98<"), std::string::npos);
    EXPECT_EQ(page.find("WARNING: Zeile 99<"), std::string::npos);
    EXPECT_NE(page.find("… und 51 weitere Meldungen (alle in der JSON-Datei)"), std::string::npos);
    EXPECT_NE(page.find(">2027-01-01</text>"), std::string::npos);
}

TEST(ReportPage, AnEmptyRunStillMakesAPage)
{
    Report report;
    std::string page = report_html(report);
    EXPECT_NE(page.find("Keine Einträge mit Zeitpunkt."), std::string::npos);
    EXPECT_NE(page.find("Keine Filter"), std::string::npos);
    EXPECT_NE(page.find("Keine Clients mit Zeitpunkt."), std::string::npos);
    // The closing tag and its newline are eight characters. Checking the very end shows that an
    // empty run still gets through the whole page, not just the sections searched for above.
    EXPECT_EQ(page.substr(page.size() - 8), "</html>\n");
}

// ---------------------------------------------------------------------------
// The JSON file, read by Python's parser: it must parse as strict UTF-8, and every
// value must come back as logged (its exact bytes beside a text that is not UTF-8).

bool have_python()
{
    // Runs through the shell, which returns a non-zero status both when python3 isn't found and
    // when the import fails, so either leads to a skipped test and not to a failed one.
    return system("python3 -c 'import json' >/dev/null 2>&1") == 0;
}

// The JSON read back: per row "table<TAB>hex of the exact bytes<TAB>count<TAB>error
// <TAB>first<TAB>distinct_statuses", then the sources' paths and the series' sums.
constexpr const char* READ_BACK = R"(
import json, sys
with open(sys.argv[1], 'rb') as f:
    data = json.loads(f.read().decode('utf-8'))
def exact(obj, name):
    if name + '_hex' in obj:
        raw = bytes.fromhex(obj[name + '_hex'])
        assert raw.decode('utf-8', 'replace') == obj[name], obj
        return raw
    return obj[name].encode('utf-8')
for t in data['tables']:
    for r in t['rows']:
        print(t['table'], exact(r, 'value').hex(), r['count'], r['error'], r['first'], r.get('distinct_statuses'), sep='\t')
for s in data['sources']:
    print('source', exact(s, 'path').hex(), s['entries'], s['passed'], len(s['warnings']), sep='\t')
print('series', data['series']['start'], data['series']['bucket_seconds'], [sum(c) for c in data['series']['counts']], sep='\t')
print('run', data['entries'], data['passed'], data['undated'], data['command_line'][2], data['filters'], sep='\t')
)";

// Gives lower-case digits, as Python's bytes.hex() does, so the two sides can be compared as text.
std::string hex_of(std::string_view text)
{
    std::string out;
    append_hex(out, text);
    return out;
}

TEST(ReportJson, AParserReadsBackEveryValueExactly)
{
    if (!have_python())
        GTEST_SKIP() << "python3 is not installed: no JSON parser to read the file back with";
    TempDir dir;
    Report report = hostile_report();
    dir.write("read_back.py", READ_BACK);
    dir.write("report.json", report_json(report));
    // The quotes keep a directory name with blanks as one argument. Standard error joins the
    // output so that a Python traceback ends up in the failure message.
    std::string command = "python3 '" + dir.file("read_back.py") + "' '" + dir.file("report.json") + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string out;
    char buffer[4096];
    size_t n;
    // The pipe is read to its end before pclose waits for the child; waiting first could hang,
    // with Python blocked on a full pipe that nobody empties.
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, n);
    // A decoding error or a failed assert in the script ends Python with a non-zero status, so
    // strict UTF-8 and the agreement of each text with its exact bytes are checked here, before
    // any line is compared.
    ASSERT_EQ(pclose(pipe), 0) << out;

    std::string expected;
    // Indexed by the same t as the report's tables, so the order must stay that of the table
    // constants; a table added in the middle has to be added here at the same place.
    static const char* names[REPORT_TABLES] = {"clients", "urls", "agents", "statuses", "methods"};
    for (int32_t t = 0; t < REPORT_TABLES; t++) {
        for (const ReportRow& row : report.tables[static_cast<size_t>(t)].rows) {
            // Values travel as hex because a logged tab or newline would otherwise break the line
            // format. "None" is how Python prints a null time, and also what the script prints
            // where a row has no distinct_statuses, as in all tables but the clients'.
            expected += std::string(names[t]) + "\t" + hex_of(row.value) + "\t" + std::to_string(row.count) + "\t" +
                        std::to_string(row.error) + "\t" + (row.timed ? utc_text(row.first_seconds) : "None") + "\t" +
                        (t == REPORT_CLIENTS ? std::to_string(row.distinct_statuses) : "None") + "\n";
        }
    }
    expected += "source\t" + hex_of(report.sources[0].path) + "\t130\t100\t1\n";
    // The sums add up to 97, the 100 entries that passed less the 3 without a time. The third hour
    // is empty and still written as 0, since a bucket's time follows from its position alone.
    expected += "series\t2027-01-01T00:00:00+00:00\t3600\t[23, 16, 0, 40, 14, 4]\n";
    expected += "run\t130\t100\t3\t--referrer=<script>alert(1)</script>\t['--referrer=<script>alert(1)</script>']\n";
    EXPECT_EQ(out, expected);
}

TEST(ReportJson, AnEmptyRunHasNoStartAndNoRows)
{
    std::string json = report_json(Report{});
    // Null, not 0: a 0 would read as a real start at 1970-01-01.
    EXPECT_NE(json.find("\"start\":null,\"start_seconds\":null"), std::string::npos) << json;
    EXPECT_NE(json.find("\"counts\":[]"), std::string::npos) << json;
    // A table without rows is still written with all its fields, so a reader needn't check whether
    // it is there.
    EXPECT_NE(
        json.find("{\"table\":\"methods\",\"field\":\"method\",\"distinct\":0,\"approximate\":false,\"rows\":[]}"),
        std::string::npos)
        << json;
}

// ---------------------------------------------------------------------------
// The option's text.

TEST(ReportFile, TheOptionTextNamesKindAndPath)
{
    // Only the first colon separates, so "html:json:x" names the file "json:x", and a single blank
    // counts as a path. A refused text has to leave the target at its defaults, which is why
    // "json:" is listed with the HTML kind and an empty path.
    static const struct {
        std::string_view text;
        int32_t valid;
        ReportFileKind kind;
        std::string_view path;
    } cases[] = {
        {"html:out.html", 1, REPORT_FILE_HTML, "out.html"},
        {"json:/case/r.json", 1, REPORT_FILE_JSON, "/case/r.json"},
        {"html:json:x", 1, REPORT_FILE_HTML, "json:x"},
        {"json: ", 1, REPORT_FILE_JSON, " "},
        {"html:", 0, REPORT_FILE_HTML, ""},
        {"json:", 0, REPORT_FILE_HTML, ""},
        {"HTML:out.html", 0, REPORT_FILE_HTML, ""},
        {"csv:out.csv", 0, REPORT_FILE_HTML, ""},
        {"html", 0, REPORT_FILE_HTML, ""},
        {"out.html", 0, REPORT_FILE_HTML, ""},
        {"", 0, REPORT_FILE_HTML, ""},
        {":out", 0, REPORT_FILE_HTML, ""},
    };
    for (const auto& c : cases) {
        // A fresh target for each case; with a shared one, the values of an earlier accepted text
        // would show up in the refused ones.
        ReportTarget target;
        EXPECT_EQ(parse_report_target(c.text, target), c.valid) << c.text;
        EXPECT_EQ(target.kind, c.kind) << c.text;
        EXPECT_EQ(target.path, c.path) << c.text;
    }
}

// ---------------------------------------------------------------------------
// The files.

TEST(ReportFile, WritesEachKindWholeUnderItsNameAndSaysSo)
{
    TempDir dir;
    Report report = hostile_report();
    std::string html = dir.file("r.html");
    std::string json = dir.file("r.json");
    // The JSON file exists beforehand with other contents and permissions that differ from the
    // usual ones, while the HTML file doesn't: one run covers both replacing a file and making a
    // new one.
    dir.write("r.json", "older");
    chmod(json.c_str(), 0640);
    int32_t written[2] = {0, 0};
    std::string out = testing_util::capture_stdout([&] {
        written[0] = write_report_file(report, REPORT_FILE_HTML, html.c_str());
        written[1] = write_report_file(report, REPORT_FILE_JSON, json.c_str());
    });
    EXPECT_EQ(written[0], 1);
    EXPECT_EQ(written[1], 1);
    EXPECT_EQ(out, "INFO: Bericht als HTML-Seite nach '" + html +
                       "' geschrieben.\nINFO: Bericht als JSON-Datei nach '" + json + "' geschrieben.\n");
    // The report is rendered a second time for the comparison, so this also needs rendering to
    // depend on nothing but the report: a creation time in the page would break it.
    EXPECT_EQ(read_file(html), report_html(report));
    EXPECT_EQ(read_file(json), report_json(report));
    EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"r.html", "r.json"})) << "no temporary file left";
    struct stat status;
    ASSERT_EQ(stat(json.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0640u) << "a file replaced keeps its permissions";
    // The mask can only be read by setting it, so it is set to 0 and put back at once. With a mask
    // of 022 the new file is expected to have 0644.
    mode_t mask = umask(0);
    umask(mask);
    ASSERT_EQ(stat(html.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0666u & ~mask) << "a new file as a plain fopen would make it";
}

TEST(ReportFile, AFileThatCannotBeMadeIsRefusedWithItsReason)
{
    TempDir dir;
    // A directory already holds the target's name, and a file can't take its place. It must also
    // survive, as the listing at the end checks.
    std::filesystem::create_directory(dir.file("taken.html"));
    static const struct {
        const char* name;
        const char* reason;
    } cases[] = {
        {"missing/r.html", "No such file or directory"},
        {"taken.html", "Is a directory"},
    };
    for (const auto& c : cases) {
        std::string path = dir.file(c.name);
        // Starts at 1 so that the 0 expected below must come from the call itself.
        int32_t written = 1;
        std::string out = testing_util::capture_stdout(
            [&] { written = write_report_file(hostile_report(), REPORT_FILE_HTML, path.c_str()); });
        EXPECT_EQ(written, 0) << c.name;
        EXPECT_EQ(out, "ERROR: Kann Bericht '" + path + "' nicht erstellen: " + c.reason + "\n");
    }
    // One listing after both cases: no temporary file is left beside the directory, and the
    // "missing" directory wasn't created to make the path work.
    EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"taken.html"});
}

// A write the file-size limit refuses, in a child of its own: the earlier file of the
// name stays as it was and no temporary file is left.
TEST(ReportFile, AFailedWriteLeavesTheEarlierFileAsItWas)
{
    TempDir dir;
    std::string path = dir.file("r.html");
    dir.write("r.html", "earlier");
    std::string out_path = dir.file("out.txt");
    // The limit set below holds for the whole process, so it is set in a child; in the test's own
    // process it would cut off files written by later tests.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Messages go to a file of their own that the parent reads afterwards. The size limit
        // applies to this file as well, but the one line of error text stays far below it.
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, STDOUT_FILENO);
        // Both the soft and the hard limit are 1000 bytes, less than the page needs. Going past
        // the limit raises SIGXFSZ, which by default kills the process; the child's normal exit
        // and the "File too large" text are possible only if that signal doesn't end it.
        struct rlimit limit = {1000, 1000};
        setrlimit(RLIMIT_FSIZE, &limit);
        int32_t written = write_report_file(hostile_report(), REPORT_FILE_HTML, path.c_str());
        // _exit doesn't flush the C streams, and standard output is buffered when it goes to a
        // file, so without this the error message would be lost.
        fflush(stdout);
        // Not exit or return: the child must not go on as a second test runner, nor run the
        // destructor of the directory the parent is still going to look at.
        _exit(written == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(read_file(out_path), "ERROR: Schreiben des Berichts '" + path + "' fehlgeschlagen: File too large\n");
    EXPECT_EQ(read_file(path), "earlier");
    EXPECT_EQ(listing(dir.path()), (std::vector<std::string>{"out.txt", "r.html"}));
}

// The export's temporary file and two reports' at once, one of them already renamed:
// a terminating signal removes every temporary file still there, leaves the finished
// file, and ends the process by the signal.
TEST(ReportFile, AnInterruptRemovesEveryTemporaryFileAtOnce)
{
    for (int signal_number : {SIGINT, SIGTERM}) {
        TempDir dir;
        std::string names[3] = {dir.file("out.csv"), dir.file("r.html"), dir.file("r.json")};
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // A child inherits ignored signals, for example from a runner started in the
            // background. The default action is set so that the signal can end this process.
            signal(signal_number, SIG_DFL);
            // Held by pointer, so that a growing vector moves the pointers and leaves the guarded
            // files themselves in place.
            std::vector<std::unique_ptr<GuardedTempFile>> files;
            for (const std::string& name : names) {
                files.push_back(std::make_unique<GuardedTempFile>(name.c_str()));
                // Each step that fails has its own exit code, 2 to 5, which the parent prints
                // within the wait status; exit code 2, for instance, appears as 512.
                if (files.back()->fd() < 0 || write(files.back()->fd(), "part", 4) != 4)
                    _exit(2);
            }
            // Closed first, so that a write error reported at closing is noticed before the file
            // takes its final name.
            if (files[1]->close() != 0 || !files[1]->commit(names[1].c_str()))
                _exit(3);
            // Makes sure all three are on disk before the signal, two still temporary and one
            // finished; otherwise the listing afterwards could be right without anything having
            // been removed.
            if (listing(dir.path()).size() != 3)
                _exit(4);
            kill(getpid(), signal_number);
            _exit(5);  // not reached: the guard ends the process by the signal
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // An ordinary exit, even with code 0, isn't enough: a caller such as a shell must be able
        // to see that the signal ended the process.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << "status " << status;
        EXPECT_EQ(listing(dir.path()), std::vector<std::string>{"r.html"});
        EXPECT_EQ(read_file(names[1]), "part");
    }
}

// Every slot of the guard taken: one file more is refused before it is made, and a slot
// freed is taken again.
TEST(ReportFile, NoFileIsMadeThatTheGuardCouldNotRemove)
{
    TempDir dir;
    std::vector<std::unique_ptr<GuardedTempFile>> files;
    // Takes up all slots and keeps the files alive in the vector, since a destroyed file would
    // give its slot back before the next check.
    for (int32_t i = 0; i < INTERRUPT_REMOVAL_SLOTS; i++) {
        files.push_back(std::make_unique<GuardedTempFile>(dir.file(std::to_string(i)).c_str()));
        ASSERT_GE(files.back()->fd(), 0) << i;
    }
    GuardedTempFile refused(dir.file("one-more").c_str());
    EXPECT_EQ(refused.fd(), -1);
    EXPECT_EQ(errno, EMFILE);
    // Counts the files after the refusal: the slot has to be taken before the file is created, or
    // one file more would be lying here.
    EXPECT_EQ(listing(dir.path()).size(), static_cast<size_t>(INTERRUPT_REMOVAL_SLOTS));
    // A file from the middle is given up, not the latest, so the next one can't be served by
    // merely stepping back from the end.
    files[3]->discard();
    GuardedTempFile again(dir.file("again").c_str());
    EXPECT_GE(again.fd(), 0);
    // Destroying the files removes what they left on disk, including the one already discarded,
    // for which this must do no harm. The last file is discarded by hand because it is still in
    // scope when the directory is checked.
    files.clear();
    again.discard();
    EXPECT_TRUE(listing(dir.path()).empty());
}

}  // namespace
