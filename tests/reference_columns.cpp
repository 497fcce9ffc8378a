/*
 * Turns one log line into the columns of a ParsedLine through the plain reader. read_columns has
 * read() cut the line into one span per piece, then finds each column's span by variable name and
 * converts it: text is cut to its column's limit, digits become clamped numbers and a time
 * variable becomes a LogTime. named_fields answers from the format alone which variables no column
 * takes, so its choices must stay in step with those of read_columns. Nothing is kept between
 * calls.
 */
#include "reference_columns.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include "reference_parser.hpp"
#include "reference_time.hpp"

namespace reference_format {

namespace {

std::string_view column(std::string_view value, size_t most)
{
    return value.size() > most ? value.substr(0, most) : value;
}

// Stops at the first byte that is not a digit, so an empty text or "-" gives 0. A number above
// `most` comes back as `most`.
int64_t number_of(std::string_view digits, int64_t most)
{
    int64_t value = 0;
    for (char c : digits) {
        if (c < '0' || c > '9')
            break;
        // Tested before multiplying, so value never overflows. With most 2147483647 and value
        // 214748364, a next digit 7 passes (2147483640 / 10 is 214748364) and an 8 returns most
        // (2147483639 / 10 is 214748363).
        if (value > (most - (c - '0')) / 10)
            return most;
        value = value * 10 + (c - '0');
    }
    return value;
}

// substr throws when `at` lies past the end of the text, so callers pass only text whose shape the
// reader has matched.
int32_t digits_at(std::string_view text, size_t at, size_t count)
{
    return static_cast<int32_t>(number_of(text.substr(at, count), INT32_MAX));
}

// '-', 5 and 30 give -(5 * 60 + 30) = -330. An offset beyond 23 hours or 59 minutes counts as 0.
int32_t zone_of(char sign, int32_t hours, int32_t minutes)
{
    if (hours > 23 || minutes > 59)
        return 0;
    return (sign == '-' ? -1 : 1) * (hours * 60 + minutes);
}

// "10/Oct/2024:13:55:36 +0000", its shape already checked by the reading.
LogTime time_local_of(std::string_view text)
{
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    LogTime time{};
    time.day = digits_at(text, 0, 2);
    // Stands only until the loop finds the name; shape_at has already matched it against the same
    // twelve.
    time.month = 1;
    for (int32_t m = 0; m < 12; m++)
        if (text.substr(3, 3) == months[m])
            time.month = m + 1;
    time.year = digits_at(text, 7, 4);
    time.hour = digits_at(text, 12, 2);
    time.minute = digits_at(text, 15, 2);
    time.second = digits_at(text, 18, 2);
    time.utc_offset_minutes = zone_of(text[21], digits_at(text, 22, 2), digits_at(text, 24, 2));
    return time;
}

// "2024-10-10T13:55:36+02:00".
LogTime time_iso8601_of(std::string_view text)
{
    LogTime time{};
    time.year = digits_at(text, 0, 4);
    time.month = digits_at(text, 5, 2);
    time.day = digits_at(text, 8, 2);
    time.hour = digits_at(text, 11, 2);
    time.minute = digits_at(text, 14, 2);
    time.second = digits_at(text, 17, 2);
    // The zone has a colon at 22 here, so its minutes start at 23.
    time.utc_offset_minutes = zone_of(text[19], digits_at(text, 20, 2), digits_at(text, 23, 2));
    return time;
}

// "1728568536.123": seconds since 1970 in UTC, counted off year by year and month by
// month; nothing past the last second of the year 9999.
std::optional<LogTime> msec_of(std::string_view text)
{
    std::string_view whole = text.substr(0, text.find('.'));
    while (whole.size() > 1 && whole[0] == '0')
        whole.remove_prefix(1);
    // The year 10000 begins at second 253402300800, twelve digits, so a longer number is past it.
    // Leading zeros are stripped first so that they do not count as length.
    if (whole.size() > 12)
        return std::nullopt;
    int64_t seconds = number_of(whole, INT64_MAX);
    if (seconds >= reference::seconds_since_epoch(10000, 1, 1, 0, 0, 0))
        return std::nullopt;
    LogTime time{};
    // For 1728568536 this is day 20006 with 50136 seconds left over. The years up to 2023 take
    // 19723 days and January to September 2024 take 274, which leaves 9: the 10th of October,
    // 13:55:36.
    int64_t days = seconds / 86400;
    int64_t year = 1970;
    auto leap = [](int64_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; };
    while (days >= (leap(year) ? 366 : 365))
        days -= leap(year++) ? 366 : 365;
    const int64_t month_days[] = {31, leap(year) ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int64_t month = 0;
    // days is now less than the length of the year, so the loop stops at December at the latest.
    while (days >= month_days[month])
        days -= month_days[month++];
    time.year = static_cast<int32_t>(year);
    time.month = static_cast<int32_t>(month + 1);
    time.day = static_cast<int32_t>(days + 1);
    time.hour = static_cast<int32_t>(seconds % 86400 / 3600);
    time.minute = static_cast<int32_t>(seconds % 3600 / 60);
    time.second = static_cast<int32_t>(seconds % 60);
    return time;
}

// "$uri?$args": the three pieces in a row.
bool writes_uri_and_args(const Format& format)
{
    // Written as i + 2 < size because size() - 2 would wrap around for a format of one piece. The
    // literal must be "?" alone: "$uri?x$args" does not count.
    for (size_t i = 0; i + 2 < format.pieces.size(); i++)
        if (format.pieces[i].kind != ELEMENT_LITERAL && format.pieces[i].text == "uri" &&
            format.pieces[i + 1].kind == ELEMENT_LITERAL && format.pieces[i + 1].text == "?" &&
            format.pieces[i + 2].kind != ELEMENT_LITERAL && format.pieces[i + 2].text == "args")
            return true;
    return false;
}

bool has_variable(const Format& format, std::string_view name)
{
    for (const Piece& piece : format.pieces)
        if (piece.kind != ELEMENT_LITERAL && piece.text == name)
            return true;
    return false;
}

// The time variable of the instant: the first of the three in the format.
std::string instant_variable(const Format& format)
{
    for (const Piece& piece : format.pieces)
        if (piece.kind != ELEMENT_LITERAL &&
            (piece.text == "time_local" || piece.text == "time_iso8601" || piece.text == "msec"))
            return piece.text;
    return {};
}

}  // namespace

std::vector<std::string> named_fields(const Format& format)
{
    std::vector<std::string> columns = {"remote_addr",  "remote_user",     "status",
                                        "http_referer", "http_user_agent", "http_x_forwarded_for"};
    // With both in the format, $body_bytes_sent fills the column and $bytes_sent is listed among
    // the names.
    columns.push_back(has_variable(format, "body_bytes_sent") ? "body_bytes_sent" : "bytes_sent");
    // $msec stays listed even when it gives the instant, since msec_of drops its fraction.
    if (std::string time = instant_variable(format); time != "msec")
        columns.push_back(time);
    if (has_variable(format, "request")) {
        columns.push_back("request");
    } else {
        columns.push_back("request_method");
        columns.push_back("server_protocol");
        columns.push_back(has_variable(format, "request_uri") ? "request_uri" : "uri");
        // $args is taken only when it is joined to $uri; beside $request_uri or apart from $uri it
        // is listed.
        if (!has_variable(format, "request_uri") && writes_uri_and_args(format))
            columns.push_back("args");
    }
    std::vector<std::string> names;
    for (const Piece& piece : format.pieces) {
        if (piece.kind == ELEMENT_LITERAL)
            continue;
        bool taken = false;
        for (const std::string& name : columns)
            taken = taken || name == piece.text;
        for (const std::string& name : names)
            taken = taken || name == piece.text;
        if (!taken)
            names.push_back(piece.text);
    }
    return names;
}

// When the line does not fit, `out` and `variables` are left untouched. When only $msec is out of
// range, the variables, the address and the user have already been written.
ParseOutcome read_columns(const Format& format, std::string_view line, ParsedLine& out, int& mismatch,
                          std::vector<Variable>* variables)
{
    Reading reading = read(format, line);
    mismatch = reading.mismatch;
    if (mismatch != LINE_MATCHES)
        return PARSE_FORMAT_MISMATCH;
    auto piece_of = [&](std::string_view name) -> int {
        for (size_t i = 0; i < format.pieces.size(); i++)
            if (format.pieces[i].kind != ELEMENT_LITERAL && format.pieces[i].text == name)
                return static_cast<int>(i);
        return -1;
    };
    // The result is a view into `line`, so the line must outlive the variables handed out.
    auto value = [&](std::string_view name) -> std::string_view {
        int i = piece_of(name);
        if (i < 0)
            return std::string_view("", 0);
        const Span& span = reading.spans[static_cast<size_t>(i)];
        return line.substr(span.at, span.size);
    };
    auto has = [&](std::string_view name) { return piece_of(name) >= 0; };
    if (variables != nullptr) {
        variables->clear();
        for (const Piece& piece : format.pieces) {
            bool seen = piece.kind == ELEMENT_LITERAL;
            for (const Variable& known : *variables)
                seen = seen || known.name == piece.text;
            if (!seen)
                variables->push_back({piece.text, value(piece.text)});
        }
    }
    out.ip_address = column(value("remote_addr"), IP_ADDRESS_MAX);
    out.remote_user = column(value("remote_user"), REMOTE_USER_MAX);
    int time_piece = -1;
    std::string time_name;
    // The time variable that stands first in the format wins, whatever the order of this list:
    // with $msec at piece 0 and $time_local at piece 4, $msec gives the time.
    for (const char* name : {"time_local", "time_iso8601", "msec"}) {
        int i = piece_of(name);
        if (i >= 0 && (time_piece < 0 || i < time_piece)) {
            time_piece = i;
            time_name = name;
        }
    }
    if (time_name == "time_local") {
        out.time = time_local_of(value("time_local"));
    } else if (time_name == "time_iso8601") {
        out.time = time_iso8601_of(value("time_iso8601"));
    } else {
        std::optional<LogTime> time = msec_of(value("msec"));
        if (!time) {
            mismatch = time_piece;
            return PARSE_FORMAT_MISMATCH;
        }
        out.time = *time;
    }
    if (has("request")) {
        reference_split_request(value("request"), out);
    } else {
        out.method = column(value("request_method"), METHOD_MAX);
        // With an empty query the url is $uri alone, without the '?' that stands in the line.
        if (!has("request_uri") && writes_uri_and_args(format) && !value("args").empty()) {
            // The url's view must point into the line: the query stands right behind it.
            std::string_view uri = value("uri");
            std::string_view args = value("args");
            // With "/a" at 10 and "x=1" at 13 the length is 13 + 3 - 10 = 6, which is "/a?x=1".
            out.url_path = column(line.substr(static_cast<size_t>(uri.data() - line.data()),
                                              static_cast<size_t>(args.data() + args.size() - uri.data())),
                                  URL_PATH_MAX);
        } else {
            out.url_path = column(value(has("request_uri") ? "request_uri" : "uri"), URL_PATH_MAX);
        }
        out.protocol = column(value("server_protocol"), PROTOCOL_MAX);
    }
    out.status_code = static_cast<int32_t>(number_of(value("status"), INT32_MAX));
    out.bytes_sent = number_of(value(has("body_bytes_sent") ? "body_bytes_sent" : "bytes_sent"), INT64_MAX);
    out.referrer = column(value("http_referer"), REFERRER_MAX);
    out.user_agent = column(value("http_user_agent"), USER_AGENT_MAX);
    out.forwarded_for = column(value("http_x_forwarded_for"), FORWARDED_FOR_MAX);
    return PARSE_OK;
}

}  // namespace reference_format
