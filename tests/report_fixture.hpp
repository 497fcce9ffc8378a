// Fixtures of the report file tests: a Report whose every text an attacker chose, with
// what a reader must see of each, and a small reader of HTML markup (tags, attributes,
// text) for the page as written and as a browser's DOM dump gives it back.
#pragma once

#include <array>
#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "output/report_tables.hpp"
#include "parse/utc_time.hpp"

namespace report_fixture {

// 2027-01-01T00:00:00Z.
inline const int64_t DAY_START = days_from_civil(2027, 1, 1) * 86400;

// A text from the log and what the page shows of it: its well-formed characters as they
// are, every other byte and every invisible or reordering control as \xHH.
struct Hostile {
    std::string raw;
    std::string shown;
};

inline const std::vector<Hostile>& hostile_urls()
{
    static const std::vector<Hostile> values = {
        {"/<script>alert(1)</script>", "/<script>alert(1)</script>"},
        {"/q?x=\"><img src=x onerror=alert(1)>", "/q?x=\"><img src=x onerror=alert(1)>"},
        {"/</svg><svg onload=alert(1)>", "/</svg><svg onload=alert(1)>"},
        {"/caf\xC3\xA9/\xE2\x80\xAEgpj.exe", "/café/\\xE2\\x80\\xAEgpj.exe"},
        {"/bad\xC3\x28&amp;", "/bad\\xC3(&amp;"},
        {std::string("/ctl\x1B[31m\t\0z", 12), "/ctl\\x1B[31m\\x09\\x00z"},
    };
    return values;
}

inline const std::vector<Hostile>& hostile_agents()
{
    static const std::vector<Hostile> values = {
        {"Mozilla/5.0 <script>alert(1)</script>", "Mozilla/5.0 <script>alert(1)</script>"},
        {"'\"><img src=x onerror=alert(1)>", "'\"><img src=x onerror=alert(1)>"},
        {"javascript:alert(1)", "javascript:alert(1)"},
        {"Mozilla \xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80", "Mozilla 日本 😀"},
        {"\xC0\xAF\xED\xA0\x80\xF4\x90\x80\x80 x", "\\xC0\\xAF\\xED\\xA0\\x80\\xF4\\x90\\x80\\x80 x"},
    };
    return values;
}

inline const std::vector<Hostile>& hostile_clients()
{
    static const std::vector<Hostile> values = {
        {"203.0.113.7", "203.0.113.7"},
        {"<img src=x onerror=alert(1)>", "<img src=x onerror=alert(1)>"},
        {"\xFF\xFE</td></tr></table><script>x</script>", "\\xFF\\xFE</td></tr></table><script>x</script>"},
        {"2001:db8::1", "2001:db8::1"},
    };
    return values;
}

// What the run's own texts hold: a filter argument, a source path and a warning may
// carry the log's words too (a referrer searched for, a file name an attacker chose).
inline const std::vector<Hostile>& hostile_run_texts()
{
    static const std::vector<Hostile> values = {
        {"--referrer=<script>alert(1)</script>", "--referrer=<script>alert(1)</script>"},
        {"/logs/</svg><style>*{display:none}</style>\xFF.log", "/logs/</svg><style>*{display:none}</style>\\xFF.log"},
        {"WARNING: Zeile 3: \"><img src=x onerror=alert(1)> \x1B]0;x\x07",
         "WARNING: Zeile 3: \"><img src=x onerror=alert(1)> \\x1B]0;x\\x07"},
    };
    return values;
}

inline ReportRow row(std::string value, int64_t count, int64_t first_hour, int64_t last_hour)
{
    ReportRow r;
    r.value = std::move(value);
    r.count = count;
    r.first_seconds = DAY_START + first_hour * 3600 + 17;
    r.last_seconds = DAY_START + last_hour * 3600 + 42;
    r.timed = true;
    return r;
}

inline ReportTable table_of(ReportTableKind kind, const std::vector<Hostile>& values, int64_t top_count)
{
    ReportTable table;
    table.kind = kind;
    for (size_t i = 0; i < values.size(); i++)
        table.rows.push_back(row(values[i].raw, top_count - static_cast<int64_t>(i), static_cast<int64_t>(i % 3),
                                 3 + static_cast<int64_t>(i % 3)));
    table.distinct = static_cast<int64_t>(values.size());
    return table;
}

// Six hours of 2027-01-01, every status class among them, and every text hostile.
inline Report hostile_report()
{
    const auto& run = hostile_run_texts();
    Report report;
    report.command_line = {"/var/log/nginx/", "-f", run[0].raw, "--report=html:it's here.html"};
    report.filters = {run[0].raw};
    ReportSource source;
    source.path = run[1].raw;
    source.entries = 130;
    source.passed = 100;
    source.warnings = {run[2].raw};
    report.sources = {source};
    report.entries = 130;
    report.passed = 100;
    report.undated = 3;
    report.tables[REPORT_CLIENTS] = table_of(REPORT_CLIENTS, hostile_clients(), 40);
    report.tables[REPORT_CLIENTS].rows[0].distinct_statuses = 3;
    ReportRow undated_client;
    undated_client.value = "198.51.100.9";
    undated_client.count = 3;
    report.tables[REPORT_CLIENTS].rows.push_back(undated_client);
    report.tables[REPORT_CLIENTS].distinct = 5;
    report.tables[REPORT_URLS] = table_of(REPORT_URLS, hostile_urls(), 30);
    report.tables[REPORT_AGENTS] = table_of(REPORT_AGENTS, hostile_agents(), 50);
    report.tables[REPORT_AGENTS].approximate = true;
    report.tables[REPORT_AGENTS].rows[1].error = 4;
    report.tables[REPORT_AGENTS].distinct = 1000000;
    report.tables[REPORT_STATUSES] = table_of(REPORT_STATUSES, {{"200", ""}, {"404", ""}, {"500", ""}}, 60);
    report.tables[REPORT_METHODS] = table_of(REPORT_METHODS, {{"GET", ""}, {"ATYPICAL", ""}}, 90);
    report.series.start_seconds = DAY_START;
    report.series.bucket_seconds = 3600;
    report.series.counts = {
        {20, 1, 2, 0, 0}, {5, 0, 10, 1, 0}, {0, 0, 0, 0, 0}, {14, 3, 20, 2, 1}, {4, 0, 6, 4, 0}, {1, 0, 1, 2, 0},
    };
    return report;
}

// ---------------------------------------------------------------------------
// Markup, read plainly: enough of HTML's syntax for a page of known shape and for the
// serialization a browser writes (text with < and & as references, attributes quoted).

struct Tag {
    std::string name;                                             // lower case; "/name" for an end tag
    std::vector<std::pair<std::string, std::string>> attributes;  // names lower case, values as written
};

struct Markup {
    std::vector<Tag> tags;
    std::string text;  // the text between the tags, references decoded, style and title text included
};

inline std::string lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

inline std::string decode_references(std::string_view text)
{
    static const std::pair<std::string_view, std::string_view> references[] = {
        {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&nbsp;", "\xC2\xA0"}, {"&amp;", "&"}};
    std::string out;
    for (size_t i = 0; i < text.size();) {
        bool replaced = false;
        for (const auto& [reference, character] : references) {
            if (text.substr(i, reference.size()) == reference) {
                out += character;
                i += reference.size();
                replaced = true;
                break;
            }
        }
        if (!replaced)
            out += text[i++];
    }
    return out;
}

// Reads one tag from html[at] ('<'); returns the position after its '>'.
inline size_t read_tag(std::string_view html, size_t at, Tag& tag)
{
    size_t i = at + 1;
    size_t name_start = i;
    while (i < html.size() && !std::isspace(static_cast<unsigned char>(html[i])) && html[i] != '>' &&
           !(html[i] == '/' && i > name_start))
        i++;
    tag.name = lower(html.substr(name_start, i - name_start));
    while (i < html.size() && html[i] != '>') {
        if (std::isspace(static_cast<unsigned char>(html[i])) || html[i] == '/') {
            i++;
            continue;
        }
        size_t attribute_start = i;
        while (i < html.size() && html[i] != '=' && html[i] != '>' &&
               !std::isspace(static_cast<unsigned char>(html[i])))
            i++;
        std::string name = lower(html.substr(attribute_start, i - attribute_start));
        std::string value;
        if (i < html.size() && html[i] == '=') {
            i++;
            char quote = i < html.size() ? html[i] : '\0';
            if (quote == '"' || quote == '\'') {
                size_t end = html.find(quote, i + 1);
                end = end == std::string_view::npos ? html.size() : end;
                value = decode_references(html.substr(i + 1, end - i - 1));
                i = end + 1;
            } else {
                size_t value_start = i;
                while (i < html.size() && html[i] != '>' && !std::isspace(static_cast<unsigned char>(html[i])))
                    i++;
                value = std::string(html.substr(value_start, i - value_start));
            }
        }
        tag.attributes.emplace_back(name, value);
    }
    return i < html.size() ? i + 1 : i;
}

inline Markup read_markup(std::string_view html)
{
    Markup markup;
    for (size_t i = 0; i < html.size();) {
        if (html.substr(i, 4) == "<!--") {
            size_t end = html.find("-->", i);
            i = end == std::string_view::npos ? html.size() : end + 3;
        } else if (html[i] == '<' && i + 1 < html.size() && html[i + 1] == '!') {
            size_t end = html.find('>', i);
            i = end == std::string_view::npos ? html.size() : end + 1;
        } else if (html[i] == '<') {
            Tag tag;
            i = read_tag(html, i, tag);
            markup.tags.push_back(std::move(tag));
        } else {
            size_t end = html.find('<', i);
            end = end == std::string_view::npos ? html.size() : end;
            markup.text += decode_references(html.substr(i, end - i));
            i = end;
        }
    }
    return markup;
}

// The elements and attributes the page itself writes: anything else came from elsewhere.
inline bool is_page_element(std::string_view name)
{
    static const std::string_view names[] = {"html", "head",  "meta",  "title", "style", "body", "h1",   "h2",  "p",
                                             "pre",  "table", "thead", "tbody", "tr",    "th",   "td",   "ul",  "li",
                                             "code", "span",  "div",   "svg",   "g",     "rect", "line", "text"};
    std::string_view bare = !name.empty() && name[0] == '/' ? name.substr(1) : name;
    for (std::string_view known : names)
        if (bare == known)
            return true;
    return false;
}

inline bool is_page_attribute(std::string_view name)
{
    static const std::string_view names[] = {"lang",  "charset", "http-equiv", "content",     "name",
                                             "class", "colspan", "xmlns",      "viewbox",     "role",
                                             "x",     "y",       "x1",         "y1",          "x2",
                                             "y2",    "width",   "height",     "text-anchor", "preserveaspectratio"};
    for (std::string_view known : names)
        if (name == known)
            return true;
    return false;
}

}  // namespace report_fixture
