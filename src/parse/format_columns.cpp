/*
 * Maps the values of a line matched against a log format onto the fixed fields of ParsedLine, and
 * lists the variables that have no such field. fill_format_columns runs for a matched line and
 * cuts or converts each value; format_extras looks at the format alone. Both must choose the same
 * sources: column_variables repeats the choices made in fill_format_columns and url_of, so a
 * change to one needs the other, or a value is exported twice or not at all.
 */
#include "parse/format_columns.hpp"

#include <algorithm>
#include <limits>
#include <string_view>

#include "common/byte_text.hpp"
#include "parse/line_parser.hpp"

namespace {

// A variable the format lacks has a view of no place; the columns get one that points
// somewhere, as every column of a combined line does.
std::string_view cut(std::string_view value, size_t most)
{
    // Tests the pointer, not the length: a value that is present but empty keeps its place in the
    // line.
    return value.data() == nullptr ? std::string_view("", 0) : value.substr(0, most);
}

// The digits the format's shape has already checked, saturating at the field's maximum
// as the combined reader's numbers do.
template <typename Int>
Int digits_value(std::string_view digits)
{
    // Each digit is tested before it is added, so value never exceeds max. For int32_t, 214748364
    // followed by 7 gives exactly 2147483647, while a following 8 returns the maximum at once.
    // Empty text or a leading non-digit such as '-' gives 0.
    constexpr uint64_t max = static_cast<uint64_t>(std::numeric_limits<Int>::max());
    uint64_t value = 0;
    for (char c : digits) {
        if (!is_digit(c))
            break;
        uint64_t digit = static_cast<uint64_t>(c - '0');
        if (value > (max - digit) / 10)
            return static_cast<Int>(max);
        value = value * 10 + digit;
    }
    return static_cast<Int>(value);
}

// The values are those of a matched read: the times' shapes are checked already.
bool read_time(const FormatFields& fields, KnownVariable variable, LogTime& time)
{
    std::string_view text = fields.get(variable);
    switch (variable) {
    case KNOWN_TIME_LOCAL:
        return matched_time_local_to_log_time(text, time);
    case KNOWN_TIME_ISO8601:
        return matched_time_iso8601_to_log_time(text, time);
    // Every variable other than the two above is read as $msec, so a new time variable needs its
    // own case.
    default:
        return msec_to_log_time(text, time);
    }
}

// The url of a format without $request: its target variable, with the query when the
// format writes it right behind.
std::string_view url_of(const FormatFields& fields)
{
    if (fields.has(KNOWN_REQUEST_URI))
        return fields.get(KNOWN_REQUEST_URI);
    std::string_view uri = fields.get(KNOWN_URI);
    int32_t args = fields.format->query_element;
    if (args == NO_ELEMENT || uri.data() == nullptr)
        return uri;
    std::string_view query = fields.values[static_cast<size_t>(args)];
    if (query.empty())
        return uri;
    // Spans from the start of the uri to the end of the query, including what stands between them:
    // "/a" and "b=1" one byte apart give 6 bytes. Both views must lie in the same line, the query
    // behind the uri. An empty query has returned the bare uri above.
    return {uri.data(), static_cast<size_t>(query.data() + query.size() - uri.data())};
}

// The variables whose values fill columns in `format`, by the rules of
// fill_format_columns.
std::vector<KnownVariable> column_variables(const LogFormat& format)
{
    std::vector<KnownVariable> columns = {KNOWN_REMOTE_ADDR,    KNOWN_REMOTE_USER,     KNOWN_STATUS,
                                          KNOWN_HTTP_REFERER,   KNOWN_HTTP_USER_AGENT, KNOWN_HTTP_X_FORWARDED_FOR,
                                          KNOWN_BODY_BYTES_SENT};
    // $bytes_sent fills the size column only when $body_bytes_sent is absent; with both in the
    // format it remains an extra.
    if (format.slots[KNOWN_BODY_BYTES_SENT] == NO_ELEMENT)
        columns.push_back(KNOWN_BYTES_SENT);
    KnownVariable time = format.time_variable;
    // $msec is left out even when the time column is read from it, so format_extras still lists
    // it.
    if (time != KNOWN_MSEC)
        columns.push_back(time);
    if (format.slots[KNOWN_REQUEST] != NO_ELEMENT) {
        columns.push_back(KNOWN_REQUEST);
        // With $request in the format, a separate method, protocol or uri variable fills nothing
        // and so becomes an extra.
        return columns;
    }
    columns.push_back(KNOWN_REQUEST_METHOD);
    columns.push_back(KNOWN_SERVER_PROTOCOL);
    if (format.slots[KNOWN_REQUEST_URI] != NO_ELEMENT) {
        columns.push_back(KNOWN_REQUEST_URI);
        return columns;
    }
    columns.push_back(KNOWN_URI);
    if (format.query_element != NO_ELEMENT)
        columns.push_back(KNOWN_ARGS);
    return columns;
}

bool fills_a_column(std::string_view name, const std::vector<KnownVariable>& columns)
{
    // Compares names rather than positions, so a repeated column variable is recognised at every
    // place it occurs.
    for (KnownVariable v : columns)
        if (known_variable_name(v) == name)
            return true;
    return false;
}

}  // namespace

std::vector<FormatExtra> format_extras(const LogFormat& format)
{
    std::vector<KnownVariable> columns = column_variables(format);
    std::vector<FormatExtra> extras;
    for (size_t i = 0; i < format.elements.size(); i++) {
        const FormatElement& element = format.elements[i];
        if (element.kind == ELEMENT_LITERAL || fills_a_column(element.text, columns))
            continue;
        bool seen = false;
        for (const FormatExtra& extra : extras)
            seen = seen || extra.name == element.text;
        // A variable written twice is listed once, with the index of its first element.
        if (!seen)
            extras.push_back({element.text, static_cast<int32_t>(i)});
    }
    return extras;
}

// Adds to what names already holds, so calls for several formats with one vector collect each name
// once, in order of first appearance. Variables that fill columns are included.
void append_variable_names(const LogFormat& format, std::vector<std::string>& names)
{
    for (const FormatElement& element : format.elements)
        if (element.kind != ELEMENT_LITERAL && std::find(names.begin(), names.end(), element.text) == names.end())
            names.push_back(element.text);
}

int32_t fill_format_columns(const FormatFields& fields, ParsedLine& out)
{
    const LogFormat& format = *fields.format;
    out.ip_address = cut(fields.get(KNOWN_REMOTE_ADDR), IP_ADDRESS_MAX);
    out.remote_user = cut(fields.get(KNOWN_REMOTE_USER), REMOTE_USER_MAX);
    KnownVariable time = format.time_variable;
    // A time that cannot be converted ends the fill with the index of its element; the request,
    // the numbers and the remaining texts in out are then not set.
    if (!read_time(fields, time, out.time))
        return format.slots[time];
    if (fields.has(KNOWN_REQUEST)) {
        split_request(fields.get(KNOWN_REQUEST), out);
    } else {
        // The cut to METHOD_MAX is what lets make_entry copy the method into its fixed array
        // unchecked.
        out.method = cut(fields.get(KNOWN_REQUEST_METHOD), METHOD_MAX);
        out.url_path = cut(url_of(fields), URL_PATH_MAX);
        out.protocol = cut(fields.get(KNOWN_SERVER_PROTOCOL), PROTOCOL_MAX);
    }
    out.status_code = digits_value<int32_t>(fields.get(KNOWN_STATUS));
    out.bytes_sent =
        digits_value<int64_t>(fields.get(fields.has(KNOWN_BODY_BYTES_SENT) ? KNOWN_BODY_BYTES_SENT : KNOWN_BYTES_SENT));
    out.referrer = cut(fields.get(KNOWN_HTTP_REFERER), REFERRER_MAX);
    out.user_agent = cut(fields.get(KNOWN_HTTP_USER_AGENT), USER_AGENT_MAX);
    out.forwarded_for = cut(fields.get(KNOWN_HTTP_X_FORWARDED_FOR), FORWARDED_FOR_MAX);
    return LINE_MATCHES;
}
