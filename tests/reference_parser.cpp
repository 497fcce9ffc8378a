// Mirrors parse_line_fields in src/entry_table.cpp. Every step is a plain loop over an
// index so that it can be read against the rules, not against the fast code: fields
// split at ' ' and the blanks or tabs after it; the last-'[' user rule only after a "-"
// ident; the request typical only as method (1-10 letters, then a blank), target and an
// optional protocol word; the zone "+HHMM" with exactly four digits, HH <= 23, MM <= 59;
// numbers saturating when their value passes the field's maximum.
#include "reference_parser.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>

namespace {

struct Reader {
    std::string_view line;
    size_t at = 0;

    bool done() const { return at >= line.size(); }
    char here() const { return line[at]; }
    bool is(char c) const { return !done() && here() == c; }
};

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

bool is_letter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

void skip_blanks(Reader& r)
{
    while (!r.done() && is_blank(r.here()))
        r.at++;
}

void skip_token(Reader& r)
{
    while (!r.done() && r.here() != ' ')
        r.at++;
    skip_blanks(r);
}

void skip_if(Reader& r, char c)
{
    if (r.is(c))
        r.at++;
}

// The first position at or after `from` that holds c, or the line's size.
size_t find(std::string_view line, size_t from, char c)
{
    size_t i = from;
    while (i < line.size() && line[i] != c)
        i++;
    return i;
}

std::string_view cut(std::string_view line, size_t from, size_t to, size_t most)
{
    size_t size = to - from;
    if (size > most)
        size = most;
    return line.substr(from, size);
}

template <typename Int>
void read_number(Reader& r, Int& value)
{
    const uint64_t max = static_cast<uint64_t>(std::numeric_limits<Int>::max());
    uint64_t v = 0;
    while (!r.done() && is_digit(r.here())) {
        uint64_t d = static_cast<uint64_t>(r.here() - '0');
        if (v > (max - d) / 10)
            v = max;
        else
            v = v * 10 + d;
        r.at++;
    }
    value = static_cast<Int>(v);
}

int32_t month_number(std::string_view word)
{
    static const char* const names[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (word.size() != 3)
        return 1;
    for (int32_t m = 0; m < 12; m++)
        if (word[0] == names[m][0] && word[1] == names[m][1] && word[2] == names[m][2])
            return m + 1;
    return 1;
}

// The zone between the seconds and the closing bracket, in minutes.
int32_t zone_minutes(std::string_view zone)
{
    size_t i = 0;
    while (i < zone.size() && is_blank(zone[i]))
        i++;
    zone = zone.substr(i);
    if (zone.size() < 5 || (zone[0] != '+' && zone[0] != '-'))
        return 0;
    for (size_t k = 1; k <= 4; k++)
        if (!is_digit(zone[k]))
            return 0;
    if (zone.size() > 5 && is_digit(zone[5]))
        return 0;
    int32_t hours = (zone[1] - '0') * 10 + (zone[2] - '0');
    int32_t minutes = (zone[3] - '0') * 10 + (zone[4] - '0');
    if (hours > 23 || minutes > 59)
        return 0;
    int32_t offset = hours * 60 + minutes;
    return zone[0] == '-' ? -offset : offset;
}

// r is just after '['.
void read_time(Reader& r, LogTime& time)
{
    read_number(r, time.day);
    skip_if(r, '/');
    size_t month = r.at;
    while (!r.done() && r.at - month < 3 && r.here() != '/')
        r.at++;
    time.month = month_number(r.line.substr(month, r.at - month));
    skip_if(r, '/');
    read_number(r, time.year);
    skip_if(r, ':');
    read_number(r, time.hour);
    skip_if(r, ':');
    read_number(r, time.minute);
    skip_if(r, ':');
    read_number(r, time.second);
    size_t close = find(r.line, r.at, ']');
    time.utc_offset_minutes = zone_minutes(r.line.substr(r.at, close - r.at));
    r.at = close;
    skip_if(r, ']');
    skip_blanks(r);
}

// r is at the user field; ident_is_dash says whether the token before it was "-".
void find_time_field(Reader& r, bool ident_is_dash)
{
    if (ident_is_dash) {
        size_t quote = find(r.line, r.at, '"');
        size_t bracket = std::string_view::npos;
        for (size_t i = r.at; i < quote; i++)
            if (r.line[i] == '[')
                bracket = i;
        if (quote < r.line.size() && bracket != std::string_view::npos) {
            r.at = bracket;
            return;
        }
    }
    skip_token(r);
}

struct Word {
    size_t from;
    size_t to;
};

bool is_method(std::string_view word)
{
    if (word.empty() || word.size() > METHOD_MAX)
        return false;
    for (char c : word)
        if (!is_letter(c))
            return false;
    return true;
}

bool is_protocol(std::string_view word)
{
    for (char c : word)
        if (!is_letter(c) && !is_digit(c) && c != '/' && c != '.')
            return false;
    return true;
}

// r is just after the request's opening quote.
void read_request(Reader& r, ParsedLine& out)
{
    size_t from = r.at;
    size_t to = find(r.line, from, '"');
    std::string_view request = r.line.substr(from, to - from);

    Word words[4];
    size_t count = 0;
    for (size_t i = 0; i < request.size() && count < 4;) {
        if (request[i] == ' ') {
            i++;
            continue;
        }
        size_t start = i;
        while (i < request.size() && request[i] != ' ')
            i++;
        words[count++] = Word{start, i};
    }
    size_t first_blank = find(request, 0, ' ');
    bool typical = first_blank < request.size() && is_method(request.substr(0, first_blank)) && count <= 3 &&
                   (count < 3 || is_protocol(request.substr(words[2].from, words[2].to - words[2].from)));
    if (typical) {
        out.method = request.substr(0, first_blank);
        out.url_path = count >= 2 ? cut(request, words[1].from, words[1].to, URL_PATH_MAX) : std::string_view{};
    } else {
        out.method = "ATYPICAL";
        out.url_path = cut(request, 0, request.size(), URL_PATH_MAX);
    }
    r.at = to;
    skip_if(r, '"');
    skip_blanks(r);
}

}  // namespace

ParseOutcome reference_parse_line(std::string_view line, ParsedLine& out)
{
    Reader r{line};
    skip_blanks(r);
    out.ip_address = cut(line, r.at, find(line, r.at, ' '), IP_ADDRESS_MAX);
    skip_token(r);
    bool ident_is_dash = r.is('-') && (r.at + 1 == line.size() || line[r.at + 1] == ' ');
    skip_token(r);
    find_time_field(r, ident_is_dash);
    if (!r.is('['))
        return PARSE_TIMESTAMP_ERROR;
    r.at++;
    read_time(r, out.time);

    if (!r.is('"'))
        return PARSE_METHOD_ERROR;
    r.at++;
    read_request(r, out);

    read_number(r, out.status_code);
    skip_blanks(r);
    read_number(r, out.bytes_sent);
    skip_blanks(r);

    if (!r.is('"'))
        return PARSE_REFERRER_ERROR;
    r.at = find(line, r.at + 1, '"');
    skip_if(r, '"');
    skip_blanks(r);

    if (!r.is('"'))
        return PARSE_USER_AGENT_ERROR;
    r.at++;
    out.user_agent = cut(line, r.at, find(line, r.at, '"'), USER_AGENT_MAX);
    return PARSE_OK;
}

namespace {

bool same_text(std::string_view line, std::string_view a, std::string_view b)
{
    if (a != b)
        return false;
    return a.empty() || a.data() - line.data() == b.data() - line.data();
}

}  // namespace

const char* first_difference(std::string_view line, const ParsedLine& a, const ParsedLine& b)
{
    if (!same_text(line, a.ip_address, b.ip_address))
        return "ip_address";
    if (a.method != b.method)
        return "method";
    if (!same_text(line, a.url_path, b.url_path))
        return "url_path";
    if (a.status_code != b.status_code)
        return "status_code";
    if (a.bytes_sent != b.bytes_sent)
        return "bytes_sent";
    if (a.time.day != b.time.day)
        return "time.day";
    if (a.time.month != b.time.month)
        return "time.month";
    if (a.time.year != b.time.year)
        return "time.year";
    if (a.time.hour != b.time.hour)
        return "time.hour";
    if (a.time.minute != b.time.minute)
        return "time.minute";
    if (a.time.second != b.time.second)
        return "time.second";
    if (a.time.utc_offset_minutes != b.time.utc_offset_minutes)
        return "time.utc_offset_minutes";
    if (!same_text(line, a.user_agent, b.user_agent))
        return "user_agent";
    return nullptr;
}
