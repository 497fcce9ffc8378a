#include "parse/log_format.hpp"

#include <bit>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "common/byte_text.hpp"
#include "parse/utc_time.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The first of the time variables in the format; NO_ELEMENT is never the answer, as a
// format without one is refused.
KnownVariable first_time_variable(const std::array<int32_t, KNOWN_VARIABLE_COUNT>& slots)
{
    KnownVariable first = KNOWN_TIME_LOCAL;
    for (KnownVariable v : {KNOWN_TIME_ISO8601, KNOWN_MSEC})
        if (slots[v] != NO_ELEMENT && (slots[first] == NO_ELEMENT || slots[v] < slots[first]))
            first = v;
    return first;
}

// The element of $args when $uri, a literal "?" and $args stand in a row.
int32_t query_after_uri(const LogFormat& format)
{
    int32_t uri = format.slots[KNOWN_URI];
    size_t question = static_cast<size_t>(uri) + 1;
    if (uri == NO_ELEMENT || question + 1 >= format.elements.size())
        return NO_ELEMENT;
    const FormatElement& literal = format.elements[question];
    const FormatElement& args = format.elements[question + 1];
    if (literal.kind != ELEMENT_LITERAL || literal.text != "?" || args.kind == ELEMENT_LITERAL || args.text != "args")
        return NO_ELEMENT;
    return static_cast<int32_t>(question + 1);
}

// Where byte i of an eight-byte load lands in the word.
constexpr int byte_shift(size_t i)
{
    return std::endian::native == std::endian::little ? static_cast<int>(8 * i) : static_cast<int>(8 * (7 - i));
}

ReadStep literal_step(ReadOp op, size_t element, size_t literal, std::string_view text)
{
    ReadStep step;
    step.op = op;
    step.element = static_cast<int32_t>(element);
    step.literal = static_cast<int32_t>(literal);
    for (size_t i = 0; i < text.size() && i < 8; i++) {
        step.head |= uint64_t{static_cast<unsigned char>(text[i])} << byte_shift(i);
        step.head_mask |= uint64_t{0xFF} << byte_shift(i);
    }
    return step;
}

void plan_steps(LogFormat& out)
{
    const auto& elements = out.elements;
    out.steps.clear();
    for (size_t i = 0; i < elements.size(); i++) {
        ElementKind kind = elements[i].kind;
        ReadStep step;
        step.element = static_cast<int32_t>(i);
        if (kind == ELEMENT_LITERAL) {
            step = literal_step(READ_LITERAL, i, i, elements[i].text);
        } else if (kind != VARIABLE_FREE) {
            step.op = READ_SHAPE;
            step.shape = kind;
        } else if (i + 1 == elements.size()) {
            step.op = READ_FREE_TO_END;
        } else if (elements[i + 1].kind == ELEMENT_LITERAL) {
            step = literal_step(READ_FREE_TO_TEXT, i, i + 1, elements[i + 1].text);
            i++;
        } else {
            step.op = READ_FREE_TO_SHAPE;
            step.shape = elements[i + 1].kind;
        }
        out.steps.push_back(step);
    }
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
    out.time_variable = first_time_variable(out.slots);
    out.query_element = query_after_uri(out);
    plan_steps(out);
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

[[gnu::always_inline]] inline uint64_t load_word(Cursor p)
{
    uint64_t word;
    memcpy(&word, p, 8);
    return word;
}

constexpr uint32_t month_code(const char (&name)[4])
{
    return static_cast<uint32_t>(static_cast<unsigned char>(name[0])) |
           static_cast<uint32_t>(static_cast<unsigned char>(name[1])) << 8 |
           static_cast<uint32_t>(static_cast<unsigned char>(name[2])) << 16;
}

// 1-12 for the three bytes of a month name at p, 0 for any others.
int32_t month_at(Cursor p)
{
    uint32_t code = static_cast<uint32_t>(static_cast<unsigned char>(p[0])) |
                    static_cast<uint32_t>(static_cast<unsigned char>(p[1])) << 8 |
                    static_cast<uint32_t>(static_cast<unsigned char>(p[2])) << 16;
    switch (code) {
    case month_code("Jan"):
        return 1;
    case month_code("Feb"):
        return 2;
    case month_code("Mar"):
        return 3;
    case month_code("Apr"):
        return 4;
    case month_code("May"):
        return 5;
    case month_code("Jun"):
        return 6;
    case month_code("Jul"):
        return 7;
    case month_code("Aug"):
        return 8;
    case month_code("Sep"):
        return 9;
    case month_code("Oct"):
        return 10;
    case month_code("Nov"):
        return 11;
    case month_code("Dec"):
        return 12;
    default:
        return 0;
    }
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
    return shape && month_at(p + 3) != 0 ? p + 26 : nullptr;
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

// The bytes [p, p + size) against `text`, size >= 8, eight at a time; the last load
// overlaps the one before it instead of going byte by byte.
[[gnu::always_inline]] inline bool same_long_text(Cursor p, const char* text, size_t size)
{
    for (size_t i = 8; i + 8 < size; i += 8)
        if (load_word(p + i) != load_word(text + i))
            return false;
    return load_word(p + size - 8) == load_word(text + size - 8);
}

// Whether the step's literal `text` stands at p. Its first eight bytes are one masked
// load against the word compiled for it; only near the line's end is it read byte by byte.
[[gnu::always_inline]] inline bool text_at(Cursor p, Cursor end, const ReadStep& step, std::string_view text)
{
    const size_t size = text.size();
    const size_t room = static_cast<size_t>(end - p);
    if (room < size)
        return false;
    if (room >= 8) {
        if (((load_word(p) ^ step.head) & step.head_mask) != 0)
            return false;
        return size <= 8 || same_long_text(p, text.data(), size);
    }
    for (size_t i = 0; i < size; i++)
        if (p[i] != text[i])
            return false;
    return true;
}

#if defined(__SSE2__)
// The bytes of the sixteen at p that are `a` (or, with TWO, `b`), one bit each.
template <bool TWO>
[[gnu::always_inline]] inline unsigned hits_at(Cursor p, __m128i va, __m128i vb)
{
    __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i hit = _mm_cmpeq_epi8(chunk, va);
    if constexpr (TWO)
        hit = _mm_or_si128(hit, _mm_cmpeq_epi8(chunk, vb));
    return static_cast<unsigned>(_mm_movemask_epi8(hit));
}
#endif

// The first a (or, with TWO, a or b) in [p, end), or end. Thirty-two bytes a step where
// the CPU offers it, then sixteen; the loads stay inside the line [begin, end): the last
// piece is one load that ends at `end`, its bytes before p left out, while the line is
// long enough for it.
template <bool TWO>
[[gnu::always_inline]] inline Cursor find_either(Cursor p, Cursor end, Cursor begin, char a, char b)
{
#if defined(__SSE2__)
    const __m128i va = _mm_set1_epi8(a);
    const __m128i vb = _mm_set1_epi8(b);
    for (; end - p >= 32; p += 32) {
        unsigned hits = hits_at<TWO>(p, va, vb) | hits_at<TWO>(p + 16, va, vb) << 16;
        if (hits != 0)
            return p + __builtin_ctz(hits);
    }
    if (end - p >= 16) {
        if (unsigned hits = hits_at<TWO>(p, va, vb); hits != 0)
            return p + __builtin_ctz(hits);
        p += 16;
    }
    if (p < end && end - begin >= 16) {
        Cursor from = end - 16;
        unsigned hits = hits_at<TWO>(from, va, vb) >> static_cast<unsigned>(p - from);
        return hits != 0 ? p + __builtin_ctz(hits) : end;
    }
#else
    (void)begin;
#endif
    while (p < end && *p != a && (!TWO || *p != b))
        ++p;
    return p;
}

// The first occurrence of the step's literal `text` in [p, end), or nullptr. Under
// escape=json (JSON) the first that starts on no byte a '\' takes along: the search
// stops at each '\' as well and steps over the byte after it.
template <bool JSON>
[[gnu::always_inline]] inline Cursor find_literal(Cursor p, Cursor end, Cursor begin, const ReadStep& step,
                                                  std::string_view text)
{
    const char first = text[0];
    while (p < end) {
        Cursor q = find_either<JSON>(p, end, begin, first, '\\');
        if (q == end)
            return nullptr;
        if (*q == first && text_at(q, end, step, text))
            return q;
        p = JSON && *q == '\\' ? q + 2 : q + 1;
    }
    return nullptr;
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

// The line [begin, end) read by the format's steps from step `from` on, at p. Every
// free value that ends where the next element first stands is noted in `choices` when
// NOTE_CHOICES, so that the reading of escape=none can move its end later.
template <bool JSON, bool NOTE_CHOICES>
LineVerdict read_steps(const LogFormat& format, size_t from, Cursor p, Cursor begin, Cursor end, FormatFields& out)
{
    const ReadStep* steps = format.steps.data();
    const size_t count = format.steps.size();
    const FormatElement* elements = format.elements.data();
    std::string_view* values = out.values.data();
    for (size_t s = from; s < count; s++) {
        const ReadStep& step = steps[s];
        switch (step.op) {
        case READ_LITERAL: {
            std::string_view text = elements[step.literal].text;
            if (!text_at(p, end, step, text))
                return stop_at(static_cast<size_t>(step.element));
            values[step.element] = view(p, p + text.size());
            p += text.size();
            break;
        }
        case READ_FREE_TO_TEXT: {
            std::string_view text = elements[step.literal].text;
            Cursor at = find_literal<JSON>(p, end, begin, step, text);
            if (at == nullptr)
                return stop_at(static_cast<size_t>(step.literal));
            if constexpr (NOTE_CHOICES)
                out.choices.push_back(ReadChoice{static_cast<int32_t>(s), p, at});
            values[step.element] = view(p, at);
            values[step.literal] = view(at, at + text.size());
            p = at + text.size();
            break;
        }
        case READ_FREE_TO_SHAPE: {
            Cursor at = find_shape(step.shape, p, end, JSON);
            if (at == nullptr)
                return stop_at(static_cast<size_t>(step.element) + 1);
            if constexpr (NOTE_CHOICES)
                out.choices.push_back(ReadChoice{static_cast<int32_t>(s), p, at});
            values[step.element] = view(p, at);
            p = at;
            break;
        }
        case READ_FREE_TO_END:
            values[step.element] = view(p, end);
            p = end;
            break;
        case READ_SHAPE: {
            Cursor after = read_shape(step.shape, p, end);
            if (after == nullptr)
                return stop_at(static_cast<size_t>(step.element));
            values[step.element] = view(p, after);
            p = after;
            break;
        }
        }
    }
    if (p != end && !format.trailing_text_allowed)
        return stop_at(format.elements.size());
    return {};
}

// The next place after the end it has now where the choice's free value may end, or
// nullptr: the next occurrence of its literal, or the next place its shape can be read.
Cursor next_end(const LogFormat& format, const ReadChoice& choice, Cursor begin, Cursor end)
{
    const ReadStep& step = format.steps[static_cast<size_t>(choice.step)];
    if (step.op == READ_FREE_TO_TEXT)
        return find_literal<false>(choice.end + 1, end, begin, step, format.elements[step.literal].text);
    return find_shape(step.shape, choice.end + 1, end, false);
}

// escape=none: values may hold the literal that ends them. After the first reading
// failed, the last free value whose end can still move ends at the next place instead,
// and the reading goes on from there; a value with no later place gives way to the one
// before it. At most BACKTRACK_ATTEMPTS_MAX such moves; then, or when no move is left,
// the first reading's verdict stands.
LineVerdict read_unescaped(const LogFormat& format, Cursor begin, Cursor end, FormatFields& out)
{
    out.choices.clear();
    LineVerdict first = read_steps<false, true>(format, 0, begin, begin, end, out);
    int32_t attempts = 0;
    while (!first.ok() && !out.choices.empty()) {
        ReadChoice& choice = out.choices.back();
        Cursor at = next_end(format, choice, begin, end);
        if (at == nullptr) {
            out.choices.pop_back();
            continue;
        }
        if (++attempts > BACKTRACK_ATTEMPTS_MAX)
            break;
        choice.end = at;
        const ReadStep& step = format.steps[static_cast<size_t>(choice.step)];
        out.values[static_cast<size_t>(step.element)] = view(choice.value, at);
        Cursor p = at;
        if (step.op == READ_FREE_TO_TEXT) {
            size_t size = format.elements[static_cast<size_t>(step.literal)].text.size();
            out.values[static_cast<size_t>(step.literal)] = view(at, at + size);
            p = at + size;
        }
        if (read_steps<false, true>(format, static_cast<size_t>(choice.step) + 1, p, begin, end, out).ok())
            return {};
    }
    return first;
}

// ---------------------------------------------------------------------------------
// Times

int32_t two_digits(Cursor p)
{
    return (p[0] - '0') * 10 + (p[1] - '0');
}

// A zone's sign, its hours after it and its minutes at `minutes` ("+0200" or "+02:00"),
// in minutes; an offset past 23:59 counts as none, as the combined reader takes it.
int32_t zone_minutes(Cursor sign, Cursor minutes)
{
    int32_t hour_part = two_digits(sign + 1);
    int32_t minute_part = two_digits(minutes);
    int32_t offset = hour_part > 23 || minute_part > 59 ? 0 : hour_part * 60 + minute_part;
    return *sign == '-' ? -offset : offset;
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
    const size_t count = format.elements.size();
    if (out.values.size() != count)
        out.values.assign(count, std::string_view{});
    if (out.choices.capacity() < format.steps.size())
        out.choices.reserve(format.steps.size());
    out.format = &format;
    if (!line.empty() && line.back() == '\n') {
        line.remove_suffix(1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
    }
    Cursor begin = line.data();
    Cursor end = begin + line.size();
    switch (format.escape) {
    case ESCAPE_JSON:
        return read_steps<true, false>(format, 0, begin, begin, end, out);
    case ESCAPE_NONE:
        return read_unescaped(format, begin, end, out);
    case ESCAPE_DEFAULT:
        break;
    }
    return read_steps<false, false>(format, 0, begin, begin, end, out);
}

bool time_local_to_log_time(std::string_view text, LogTime& time)
{
    Cursor p = text.data();
    if (read_time_local_shape(p, p + text.size()) != p + text.size())
        return no_time(time);
    return matched_time_local_to_log_time(text, time);
}

bool matched_time_local_to_log_time(std::string_view text, LogTime& time)
{
    if (text.size() != 26)
        return no_time(time);
    // Of this shape, the line parser's read_time_local reads every field by its place,
    // as it is read here.
    Cursor p = text.data();
    time.day = two_digits(p);
    time.month = month_at(p + 3);
    time.year = two_digits(p + 7) * 100 + two_digits(p + 9);
    time.hour = two_digits(p + 12);
    time.minute = two_digits(p + 15);
    time.second = two_digits(p + 18);
    time.utc_offset_minutes = zone_minutes(p + 21, p + 24);
    return true;
}

bool time_iso8601_to_log_time(std::string_view text, LogTime& time)
{
    Cursor p = text.data();
    if (read_time_iso8601_shape(p, p + text.size()) != p + text.size())
        return no_time(time);
    return matched_time_iso8601_to_log_time(text, time);
}

bool matched_time_iso8601_to_log_time(std::string_view text, LogTime& time)
{
    if (text.size() != 25)
        return no_time(time);
    Cursor p = text.data();
    time.year = two_digits(p) * 100 + two_digits(p + 2);
    time.month = two_digits(p + 5);
    time.day = two_digits(p + 8);
    time.hour = two_digits(p + 11);
    time.minute = two_digits(p + 14);
    time.second = two_digits(p + 17);
    time.utc_offset_minutes = zone_minutes(p + 19, p + 23);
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
    time = utc_log_time(seconds);
    return true;
}
