// The rules parse_line_fields (src/parse/line_parser.cpp) follows, each as a plain loop over
// an index so that it can be read against the rules, not against the fast code: fields
// split at ' ' and the blanks or tabs after it; the last-'[' user rule only after a "-"
// ident; the request cut into its words at ' ' and judged on the whole list of them;
// the zone "+HHMM" with exactly four digits, HH <= 23, MM <= 59; numbers saturating
// when their value passes the field's maximum.
#include "reference_parser.hpp"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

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

// The words of a request: the runs of bytes other than ' ' (a tab is part of a word).
std::vector<Word> words_of(std::string_view request)
{
    std::vector<Word> words;
    size_t i = 0;
    while (i < request.size()) {
        if (request[i] == ' ') {
            i++;
            continue;
        }
        size_t start = i;
        while (i < request.size() && request[i] != ' ')
            i++;
        words.push_back(Word{start, i});
    }
    return words;
}

bool is_method(std::string_view word)
{
    if (word.empty() || word.size() > METHOD_MAX)
        return false;
    for (char c : word)
        if (!is_letter(c))
            return false;
    return true;
}

// "HTTP/", one or more digits, and optionally '.' and one or more digits.
bool is_http_protocol(std::string_view word)
{
    if (word.substr(0, 5) != "HTTP/")
        return false;
    size_t i = 5;
    size_t major = i;
    while (i < word.size() && is_digit(word[i]))
        i++;
    if (i == major)
        return false;
    if (i < word.size() && word[i] == '.') {
        i++;
        size_t minor = i;
        while (i < word.size() && is_digit(word[i]))
            i++;
        if (i == minor)
            return false;
    }
    return i == word.size();
}

std::string_view text_of(std::string_view request, Word word)
{
    return request.substr(word.from, word.to - word.from);
}

// request[from, to) without the blanks and tabs at its start and the ' ' at its end.
std::string_view between(std::string_view request, size_t from, size_t to)
{
    while (from < to && is_blank(request[from]))
        from++;
    while (to > from && request[to - 1] == ' ')
        to--;
    return cut(request, from, to, URL_PATH_MAX);
}

// r is just after the request's opening quote.
void read_request(Reader& r, ParsedLine& out)
{
    size_t from = r.at;
    size_t to = find(r.line, from, '"');
    reference_split_request(r.line.substr(from, to - from), out);
    r.at = to;
    skip_if(r, '"');
    skip_blanks(r);
}

}  // namespace

void reference_split_request(std::string_view request, ParsedLine& out)
{
    std::vector<Word> words = words_of(request);
    bool has_method = !words.empty() && words[0].from == 0 && is_method(text_of(request, words[0]));
    bool has_protocol = words.size() >= 2 && is_http_protocol(text_of(request, words.back()));
    out.protocol = std::string_view{};
    if (has_method && has_protocol) {
        out.method = text_of(request, words[0]);
        out.protocol = cut(request, words.back().from, words.back().to, PROTOCOL_MAX);
        out.url_path = between(request, words[0].to, words.back().from);
    } else if (has_method && words.size() == 2) {
        out.method = text_of(request, words[0]);
        out.url_path = between(request, words[0].to, words.back().to);
    } else {
        out.method = "ATYPICAL";
        out.url_path = cut(request, 0, request.size(), URL_PATH_MAX);
    }
}

namespace {

// r is at the user field's first byte and `time` at the time's '['.
std::string_view user_field(const Reader& r, size_t from, size_t time)
{
    while (time > from && is_blank(r.line[time - 1]))
        time--;
    return cut(r.line, from, time, REMOTE_USER_MAX);
}

// After the agent's closing quote at `close` (or the line's end): the text between the
// next two quotes, or up to the end of the line when the second is missing.
std::string_view forwarded_field(std::string_view line, size_t close)
{
    if (close >= line.size())
        return {};
    size_t open = find(line, close + 1, '"');
    if (open >= line.size())
        return {};
    return cut(line, open + 1, find(line, open + 1, '"'), FORWARDED_FOR_MAX);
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
    size_t user = r.at;
    find_time_field(r, ident_is_dash);
    if (!r.is('['))
        return PARSE_TIMESTAMP_ERROR;
    out.remote_user = user_field(r, user, r.at);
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
    size_t referrer_close = find(line, r.at + 1, '"');
    out.referrer = cut(line, r.at + 1, referrer_close, REFERRER_MAX);
    r.at = referrer_close;
    skip_if(r, '"');
    skip_blanks(r);

    if (!r.is('"'))
        return PARSE_USER_AGENT_ERROR;
    r.at++;
    size_t agent_close = find(line, r.at, '"');
    out.user_agent = cut(line, r.at, agent_close, USER_AGENT_MAX);
    out.forwarded_for = forwarded_field(line, agent_close);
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
    if (!same_text(line, a.remote_user, b.remote_user))
        return "remote_user";
    if (!same_text(line, a.referrer, b.referrer))
        return "referrer";
    if (!same_text(line, a.protocol, b.protocol))
        return "protocol";
    if (!same_text(line, a.forwarded_for, b.forwarded_for))
        return "forwarded_for";
    return nullptr;
}
