#include "parse/log_format.hpp"

#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "common/byte_text.hpp"
#include "parse/line_parser.hpp"
#include "parse/utc_time.hpp"

// The rules are drawn in log_format.hpp. Compiling walks the text once with an index;
// reading walks the line once with a cursor that never passes `end`, each shape reader
// returning the position after its value or nullptr when the shape is not there.

namespace {

constexpr std::string_view COMBINED_TEXT =
    "$remote_addr - $remote_user [$time_local] \"$request\" $status $body_bytes_sent \"$http_referer\" "
    "\"$http_user_agent\"";
constexpr std::string_view MAIN_TAIL = " \"$http_x_forwarded_for\"";

// Bytes of an escape value or of text outside the quotes that a refusal quotes.
constexpr size_t DETAIL_MAX = 40;

constexpr std::string_view KNOWN_NAMES[KNOWN_VARIABLE_COUNT] = {
    "remote_addr",
    "remote_user",
    "time_local",
    "time_iso8601",
    "msec",
    "request",
    "request_method",
    "request_uri",
    "uri",
    "server_protocol",
    "status",
    "body_bytes_sent",
    "bytes_sent",
    "http_referer",
    "http_user_agent",
    "http_x_forwarded_for",
    "host",
    "request_time",
    "args",
};

// ---------------------------------------------------------------------------------
// Compiling

bool is_name_byte(char c)
{
    return is_letter(c) || is_digit(c) || c == '_';
}

// The bytes nginx's configuration reader takes as the space between two words.
bool is_conf_space(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

ElementKind kind_of(std::string_view name)
{
    static constexpr struct {
        std::string_view name;
        ElementKind kind;
    } shapes[] = {
        {"status", VARIABLE_STATUS},
        {"body_bytes_sent", VARIABLE_DIGITS},
        {"bytes_sent", VARIABLE_DIGITS},
        {"request_length", VARIABLE_DIGITS},
        {"msec", VARIABLE_MSEC},
        {"request_time", VARIABLE_SECONDS_LIST},
        {"upstream_connect_time", VARIABLE_SECONDS_LIST},
        {"upstream_header_time", VARIABLE_SECONDS_LIST},
        {"upstream_response_time", VARIABLE_SECONDS_LIST},
        {"time_local", VARIABLE_TIME_LOCAL},
        {"time_iso8601", VARIABLE_TIME_ISO8601},
    };
    for (const auto& shape : shapes)
        if (shape.name == name)
            return shape.kind;
    return VARIABLE_FREE;
}

// `text` cut at DETAIL_MAX bytes, "…" marking the cut.
std::string detail_of(std::string_view text)
{
    if (text.size() <= DETAIL_MAX)
        return std::string(text);
    return std::string(text.substr(0, DETAIL_MAX)) + "…";
}

FormatVerdict refuse(FormatRefusal refusal, std::string detail = {})
{
    return FormatVerdict{refusal, std::move(detail)};
}

void add_literal(LogFormat& out, std::string_view bytes)
{
    if (bytes.empty())
        return;
    if (!out.elements.empty() && out.elements.back().kind == ELEMENT_LITERAL)
        out.elements.back().text.append(bytes);
    else
        out.elements.push_back(FormatElement{ELEMENT_LITERAL, std::string(bytes)});
}

// One string of the format (its quotes and escapes already undone) into elements, as
// nginx's ngx_http_log_compile_format does it.
FormatVerdict compile_string(std::string_view s, LogFormat& out)
{
    size_t i = 0;
    while (i < s.size()) {
        if (s[i] != '$') {
            size_t from = i;
            while (i < s.size() && s[i] != '$')
                ++i;
            add_literal(out, s.substr(from, i - from));
            continue;
        }
        size_t dollar = i++;
        bool braced = i < s.size() && s[i] == '{';
        if (braced)
            ++i;
        size_t name_from = i;
        while (i < s.size() && is_name_byte(s[i]))
            ++i;
        std::string_view name = s.substr(name_from, i - name_from);
        if (braced) {
            if (i == s.size() || s[i] != '}') {
                if (name.empty())
                    return refuse(FORMAT_VARIABLE_WITHOUT_NAME, "${");
                return refuse(FORMAT_UNCLOSED_BRACE, "${" + std::string(name));
            }
            ++i;
        }
        if (name.empty())
            return refuse(FORMAT_VARIABLE_WITHOUT_NAME, std::string(s.substr(dollar, i - dollar)));
        std::string lower(name);
        for (char& c : lower)
            c = fold_letter(c);
        ElementKind kind = kind_of(lower);
        out.elements.push_back(FormatElement{kind, std::move(lower)});
    }
    return {};
}

FormatVerdict set_escape(std::string_view value, LogFormat& out)
{
    if (value == "default")
        out.escape = ESCAPE_DEFAULT;
    else if (value == "json")
        out.escape = ESCAPE_JSON;
    else if (value == "none")
        out.escape = ESCAPE_NONE;
    else
        return refuse(FORMAT_UNKNOWN_ESCAPE, detail_of(value));
    return {};
}

// The quoted string whose opening quote is at text[i]: its content with nginx's escapes
// undone into `content`, and the index after its closing quote; npos when unclosed.
size_t read_quoted(std::string_view text, size_t i, std::string& content)
{
    char quote = text[i++];
    content.clear();
    while (i < text.size()) {
        char c = text[i];
        if (c == quote)
            return i + 1;
        if (c != '\\') {
            content += c;
            ++i;
            continue;
        }
        if (i + 1 == text.size())
            break;
        char next = text[i + 1];
        switch (next) {
        case '"':
        case '\'':
        case '\\':
            content += next;
            break;
        case 'n':
            content += '\n';
            break;
        case 't':
            content += '\t';
            break;
        case 'r':
            content += '\r';
            break;
        default:
            content += c;
            content += next;
            break;
        }
        i += 2;
    }
    return std::string_view::npos;
}

// The rest of a log_format line: [escape=…] strings [;].
FormatVerdict compile_directive(std::string_view text, LogFormat& out)
{
    size_t i = 0;
    bool first_word = true;
    if (starts_with(text, "escape=")) {
        size_t end = 7;
        while (end < text.size() && !is_conf_space(text[end]) && text[end] != ';')
            ++end;
        if (FormatVerdict v = set_escape(text.substr(7, end - 7), out); v.refusal != FORMAT_OK)
            return v;
        i = end;
        first_word = false;
    }
    std::string content;
    for (;;) {
        while (i < text.size() && is_conf_space(text[i]))
            ++i;
        if (i == text.size())
            return {};
        char c = text[i];
        if (c == ';') {
            ++i;
            while (i < text.size() && is_conf_space(text[i]))
                ++i;
            if (i == text.size())
                return {};
        } else if (c == '\'' || c == '"') {
            i = read_quoted(text, i, content);
            if (i == std::string_view::npos)
                return refuse(FORMAT_UNCLOSED_QUOTE);
            if (first_word && starts_with(content, "escape=")) {
                if (FormatVerdict v = set_escape(std::string_view(content).substr(7), out); v.refusal != FORMAT_OK)
                    return v;
            } else if (FormatVerdict v = compile_string(content, out); v.refusal != FORMAT_OK) {
                return v;
            }
            first_word = false;
            continue;
        }
        size_t end = i;
        while (end < text.size() && !is_conf_space(text[end]))
            ++end;
        return refuse(FORMAT_TEXT_OUTSIDE_QUOTES, detail_of(text.substr(i, end - i)));
    }
}

bool is_time_kind(ElementKind kind)
{
    return kind == VARIABLE_TIME_LOCAL || kind == VARIABLE_TIME_ISO8601 || kind == VARIABLE_MSEC;
}

// The checks on the whole list of elements, then the known variables' slots.
FormatVerdict finish(LogFormat& out)
{
    const auto& elements = out.elements;
    if (elements.empty())
        return refuse(FORMAT_EMPTY);
    for (size_t i = 1; i < elements.size(); i++)
        if (elements[i - 1].kind == VARIABLE_FREE && elements[i].kind == VARIABLE_FREE)
            return refuse(FORMAT_ADJACENT_FREE_VARIABLES, "$" + elements[i - 1].text + "$" + elements[i].text);
    bool timed = false;
    for (const auto& element : elements)
        timed = timed || is_time_kind(element.kind);
    if (!timed)
        return refuse(FORMAT_NO_TIME_VARIABLE);
    for (int32_t v = 0; v < KNOWN_VARIABLE_COUNT; v++)
        for (size_t i = 0; i < elements.size() && out.slots[v] == NO_ELEMENT; i++)
            if (elements[i].kind != ELEMENT_LITERAL && elements[i].text == KNOWN_NAMES[v])
                out.slots[v] = static_cast<int32_t>(i);
    return {};
}

// ---------------------------------------------------------------------------------
// Reading

using Cursor = const char*;

[[gnu::always_inline]] inline bool digit_at(Cursor p)
{
    return is_digit(*p);
}

// 1+ digits.
Cursor read_digits(Cursor p, Cursor end)
{
    Cursor from = p;
    while (p < end && is_digit(*p))
        ++p;
    return p == from ? nullptr : p;
}

Cursor read_status(Cursor p, Cursor end)
{
    return end - p >= 3 && digit_at(p) && digit_at(p + 1) && digit_at(p + 2) ? p + 3 : nullptr;
}

// 1+ digits '.' three digits.
Cursor read_msec(Cursor p, Cursor end)
{
    Cursor q = read_digits(p, end);
    if (q == nullptr || end - q < 4 || *q != '.' || !digit_at(q + 1) || !digit_at(q + 2) || !digit_at(q + 3))
        return nullptr;
    return q + 4;
}

// '-', or 1+ digits '.' 1+ digits.
Cursor read_seconds_item(Cursor p, Cursor end)
{
    if (p < end && *p == '-')
        return p + 1;
    Cursor q = read_digits(p, end);
    if (q == nullptr || q == end || *q != '.')
        return nullptr;
    return read_digits(q + 1, end);
}

Cursor read_seconds_list(Cursor p, Cursor end)
{
    Cursor q = read_seconds_item(p, end);
    while (q != nullptr) {
        Cursor next;
        if (end - q >= 2 && q[0] == ',' && q[1] == ' ')
            next = read_seconds_item(q + 2, end);
        else if (end - q >= 3 && q[0] == ' ' && q[1] == ':' && q[2] == ' ')
            next = read_seconds_item(q + 3, end);
        else
            break;
        if (next == nullptr)
            break;
        q = next;
    }
    return q;
}

bool is_month_name(Cursor p)
{
    static constexpr char months[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    for (int i = 0; i < 12; i++)
        if (p[0] == months[3 * i] && p[1] == months[3 * i + 1] && p[2] == months[3 * i + 2])
            return true;
    return false;
}

// "10/Oct/2024:13:55:36 +0000".
Cursor read_time_local_shape(Cursor p, Cursor end)
{
    if (end - p < 26)
        return nullptr;
    // One test without branches for the digits and marks, as the line parser reads its time.
    auto d = [](char c) -> int { return is_digit(c); };
    auto is = [](char c, char want) -> int { return c == want; };
    int shape = d(p[0]) & d(p[1]) & is(p[2], '/') & is(p[6], '/') & d(p[7]) & d(p[8]) & d(p[9]) & d(p[10]) &
                is(p[11], ':') & d(p[12]) & d(p[13]) & is(p[14], ':') & d(p[15]) & d(p[16]) & is(p[17], ':') &
                d(p[18]) & d(p[19]) & is(p[20], ' ') & (is(p[21], '+') | is(p[21], '-')) & d(p[22]) & d(p[23]) &
                d(p[24]) & d(p[25]);
    return shape && is_month_name(p + 3) ? p + 26 : nullptr;
}

// "2024-10-10T13:55:36+00:00".
Cursor read_time_iso8601_shape(Cursor p, Cursor end)
{
    if (end - p < 25)
        return nullptr;
    auto d = [](char c) -> int { return is_digit(c); };
    auto is = [](char c, char want) -> int { return c == want; };
    int shape = d(p[0]) & d(p[1]) & d(p[2]) & d(p[3]) & is(p[4], '-') & d(p[5]) & d(p[6]) & is(p[7], '-') & d(p[8]) &
                d(p[9]) & is(p[10], 'T') & d(p[11]) & d(p[12]) & is(p[13], ':') & d(p[14]) & d(p[15]) & is(p[16], ':') &
                d(p[17]) & d(p[18]) & (is(p[19], '+') | is(p[19], '-')) & d(p[20]) & d(p[21]) & is(p[22], ':') &
                d(p[23]) & d(p[24]);
    return shape ? p + 25 : nullptr;
}

Cursor read_shape(ElementKind kind, Cursor p, Cursor end)
{
    switch (kind) {
    case VARIABLE_STATUS:
        return read_status(p, end);
    case VARIABLE_DIGITS:
        return read_digits(p, end);
    case VARIABLE_MSEC:
        return read_msec(p, end);
    case VARIABLE_SECONDS_LIST:
        return read_seconds_list(p, end);
    case VARIABLE_TIME_LOCAL:
        return read_time_local_shape(p, end);
    case VARIABLE_TIME_ISO8601:
        return read_time_iso8601_shape(p, end);
    case ELEMENT_LITERAL:
    case VARIABLE_FREE:
        break;
    }
    return nullptr;
}

// The first occurrence of `text` (not empty) in [p, end), or nullptr.
[[gnu::always_inline]] inline Cursor find_text(Cursor p, Cursor end, std::string_view text)
{
    const size_t size = text.size();
    const char first = text[0];
    while (static_cast<size_t>(end - p) >= size) {
        const void* hit = memchr(p, first, static_cast<size_t>(end - p) - size + 1);
        if (hit == nullptr)
            return nullptr;
        Cursor q = static_cast<Cursor>(hit);
        if (size == 1 || memcmp(q + 1, text.data() + 1, size - 1) == 0)
            return q;
        p = q + 1;
    }
    return nullptr;
}

// The same under escape=json: the first occurrence that starts on no byte a '\' takes
// along. p is where the value starts, so the escapes are counted from there.
Cursor find_text_json(Cursor p, Cursor end, std::string_view text)
{
    Cursor q = find_text(p, end, text);
    while (q != nullptr && p < q) {
        const void* slash = memchr(p, '\\', static_cast<size_t>(q - p));
        if (slash == nullptr)
            return q;
        // q > slash, so the escaped byte slash + 1 lies inside the line.
        p = static_cast<Cursor>(slash) + 2;
        if (p > q)  // q was the escaped byte: no occurrence starts before p
            q = find_text(p, end, text);
    }
    return q;
}

// The first position from p on (on the unit boundaries of escape=json) where the shape
// of `kind` can be read, or nullptr.
Cursor find_shape(ElementKind kind, Cursor p, Cursor end, bool json)
{
    while (p < end) {
        if (read_shape(kind, p, end) != nullptr)
            return p;
        p += json && *p == '\\' && end - p >= 2 ? 2 : 1;
    }
    return nullptr;
}

LineVerdict stop_at(size_t element)
{
    return LineVerdict{static_cast<int32_t>(element)};
}

std::string_view view(Cursor from, Cursor to)
{
    return {from, static_cast<size_t>(to - from)};
}

// ---------------------------------------------------------------------------------
// Times

int32_t two_digits(Cursor p)
{
    return (p[0] - '0') * 10 + (p[1] - '0');
}

bool no_time(LogTime& time)
{
    time = LogTime{0, 0, 0, 0, 0, 0, 0};
    return false;
}

// The last second of year 9999, UTC.
constexpr int64_t LAST_SECOND_OF_9999 = 253402300799;

}  // namespace

std::string describe_format_refusal(const FormatVerdict& verdict)
{
    switch (verdict.refusal) {
    case FORMAT_OK:
        return {};
    case FORMAT_EMPTY:
        return "leeres Format";
    case FORMAT_UNKNOWN_ESCAPE:
        return "unbekannter escape-Wert: " + verdict.detail;
    case FORMAT_UNCLOSED_QUOTE:
        return "nicht geschlossenes Anführungszeichen";
    case FORMAT_TEXT_OUTSIDE_QUOTES:
        return "Text außerhalb der Anführungszeichen: " + verdict.detail;
    case FORMAT_VARIABLE_WITHOUT_NAME:
        return "Variable ohne Namen: " + verdict.detail;
    case FORMAT_UNCLOSED_BRACE:
        return "nicht geschlossene Klammer: " + verdict.detail;
    case FORMAT_ADJACENT_FREE_VARIABLES:
        return "zwei Variablen ohne Text dazwischen: " + verdict.detail;
    case FORMAT_NO_TIME_VARIABLE:
        return "keine Zeitvariable ($time_local, $time_iso8601 oder $msec)";
    }
    return "unbekannter Fehler";
}

std::string_view known_variable_name(KnownVariable variable)
{
    return KNOWN_NAMES[variable];
}

FormatVerdict compile_log_format(std::string_view text, LogFormat& out)
{
    out = LogFormat{};
    FormatVerdict verdict;
    if (text == "combined" || text == "main") {
        std::string full(COMBINED_TEXT);
        if (text == "main")
            full += MAIN_TAIL;
        verdict = compile_string(full, out);
        out.trailing_text_allowed = true;
    } else if (starts_with(text, "escape=") || starts_with(text, "'") || starts_with(text, "\"")) {
        verdict = compile_directive(text, out);
    } else {
        verdict = compile_string(text, out);
    }
    if (verdict.refusal == FORMAT_OK)
        verdict = finish(out);
    if (verdict.refusal != FORMAT_OK)
        out = LogFormat{};
    return verdict;
}

LineVerdict read_log_line(const LogFormat& format, std::string_view line, FormatFields& out)
{
    const auto& elements = format.elements;
    const size_t count = elements.size();
    if (out.values.size() != count)
        out.values.assign(count, std::string_view{});
    out.format = &format;
    if (!line.empty() && line.back() == '\n') {
        line.remove_suffix(1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
    }
    const bool json = format.escape == ESCAPE_JSON;
    Cursor p = line.data();
    Cursor end = p + line.size();
    for (size_t i = 0; i < count; i++) {
        const FormatElement& element = elements[i];
        switch (element.kind) {
        case ELEMENT_LITERAL: {
            const size_t size = element.text.size();
            if (static_cast<size_t>(end - p) < size || memcmp(p, element.text.data(), size) != 0)
                return stop_at(i);
            out.values[i] = view(p, p + size);
            p += size;
            break;
        }
        case VARIABLE_FREE: {
            if (i + 1 == count) {
                out.values[i] = view(p, end);
                p = end;
                break;
            }
            const FormatElement& next = elements[i + 1];
            if (next.kind == ELEMENT_LITERAL) {
                // The literal is found whole here: take it along.
                Cursor at = json ? find_text_json(p, end, next.text) : find_text(p, end, next.text);
                if (at == nullptr)
                    return stop_at(i + 1);
                out.values[i] = view(p, at);
                out.values[i + 1] = view(at, at + next.text.size());
                p = at + next.text.size();
                i++;
            } else {
                Cursor at = find_shape(next.kind, p, end, json);
                if (at == nullptr)
                    return stop_at(i + 1);
                out.values[i] = view(p, at);
                p = at;
            }
            break;
        }
        default: {
            Cursor after = read_shape(element.kind, p, end);
            if (after == nullptr)
                return stop_at(i);
            out.values[i] = view(p, after);
            p = after;
            break;
        }
        }
    }
    if (p != end && !format.trailing_text_allowed)
        return stop_at(count);
    return {};
}

bool time_local_to_log_time(std::string_view text, LogTime& time)
{
    Cursor p = text.data();
    Cursor end = p + text.size();
    if (read_time_local_shape(p, end) != end)
        return no_time(time);
    read_time_local(text, time);
    return true;
}

bool time_iso8601_to_log_time(std::string_view text, LogTime& time)
{
    Cursor p = text.data();
    Cursor end = p + text.size();
    if (read_time_iso8601_shape(p, end) != end)
        return no_time(time);
    time.year = two_digits(p) * 100 + two_digits(p + 2);
    time.month = two_digits(p + 5);
    time.day = two_digits(p + 8);
    time.hour = two_digits(p + 11);
    time.minute = two_digits(p + 14);
    time.second = two_digits(p + 17);
    int32_t hours = two_digits(p + 20);
    int32_t minutes = two_digits(p + 23);
    int32_t offset = hours > 23 || minutes > 59 ? 0 : hours * 60 + minutes;
    time.utc_offset_minutes = p[19] == '-' ? -offset : offset;
    return true;
}

bool msec_to_log_time(std::string_view text, LogTime& time)
{
    Cursor p = text.data();
    Cursor end = p + text.size();
    if (read_msec(p, end) != end)
        return no_time(time);
    while (*p == '0' && p[1] != '.')
        ++p;
    // Thirteen digits pass the last second of 9999 already; fewer always fit.
    if (end - 4 - p > 12)
        return no_time(time);
    int64_t seconds = 0;
    for (; *p != '.'; ++p)
        seconds = seconds * 10 + (*p - '0');
    if (seconds > LAST_SECOND_OF_9999)
        return no_time(time);
    CivilDate date = civil_from_days(seconds / 86400);
    int64_t rest = seconds % 86400;
    time.year = static_cast<int32_t>(date.year);
    time.month = static_cast<int32_t>(date.month);
    time.day = static_cast<int32_t>(date.day);
    time.hour = static_cast<int32_t>(rest / 3600);
    time.minute = static_cast<int32_t>(rest / 60 % 60);
    time.second = static_cast<int32_t>(rest % 60);
    time.utc_offset_minutes = 0;
    return true;
}
