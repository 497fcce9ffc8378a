#include "output/csv_row.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "parse/log_format.hpp"
#include "parse/utc_time.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// ---------------------------------------------------------------------------
// Time: the logged wall time and its zone offset become one UTC instant, so events of
// servers in different zones line up on the timeline.

namespace {

// Every instant is written in UTC.
constexpr std::string_view UTC_ZONE = "+00:00";

// A time text whose fields all have their usual width (a year of four digits), the only
// kind a row reuses up to its minute, and its tail that each second writes anew.
constexpr size_t ISO8601_USUAL_SIZE = 25;  // "YYYY-MM-DDTHH:MM:SS+00:00"
constexpr size_t SECONDS_AND_ZONE = 8;     // "SS+00:00"
static_assert(ISO8601_USUAL_SIZE == std::string_view("YYYY-MM-DDTHH:MM:SS").size() + UTC_ZONE.size());
static_assert(SECONDS_AND_ZONE == std::string_view("SS").size() + UTC_ZONE.size());

// printf's "%0<width>d": the sign counts toward the width.
char* write_padded(char* out, int64_t value, int width)
{
    if (value >= 0 && value < 100 && width == 2) {
        out[0] = static_cast<char>('0' + value / 10);
        out[1] = static_cast<char>('0' + value % 10);
        return out + 2;
    }
    uint64_t magnitude = static_cast<uint64_t>(value);
    if (value < 0) {
        magnitude = 0 - magnitude;
        *out++ = '-';
        width -= 1;
    }
    char digits[20];
    char* digits_end = std::to_chars(digits, digits + sizeof digits, magnitude).ptr;
    int length = static_cast<int>(digits_end - digits);
    for (int i = length; i < width; i++)
        *out++ = '0';
    memcpy(out, digits, static_cast<size_t>(length));
    return out + length;
}

// Needs room for ISO8601_TIME_MAX bytes.
char* write_iso8601_time(char* out, const LogTime& time)
{
    TimeFields f = utc_fields(time);
    out = write_padded(out, f.year, 4);
    *out++ = '-';
    out = write_padded(out, f.month, 2);
    *out++ = '-';
    out = write_padded(out, f.day, 2);
    *out++ = 'T';
    out = write_padded(out, f.hour, 2);
    *out++ = ':';
    out = write_padded(out, f.minute, 2);
    *out++ = ':';
    out = write_padded(out, f.second, 2);
    memcpy(out, UTC_ZONE.data(), UTC_ZONE.size());
    return out + UTC_ZONE.size();
}

}  // namespace

size_t format_iso8601_time(char* buffer, size_t size, const LogTime& time)
{
    if (size == 0)
        return 0;
    char text[ISO8601_TIME_MAX];
    size_t length = static_cast<size_t>(write_iso8601_time(text, time) - text);
    if (length > size - 1)
        length = size - 1;
    memcpy(buffer, text, length);
    buffer[length] = '\0';
    return length;
}

// ---------------------------------------------------------------------------
// Rows. Most fields need no quotes, so a field is scanned once against a table and
// copied whole; only a field that holds a special byte is enclosed and copied again.

namespace {

constexpr std::array<bool, 256> CSV_SPECIAL = [] {
    std::array<bool, 256> special{};
    special[static_cast<unsigned char>(',')] = true;
    special[static_cast<unsigned char>('"')] = true;
    special[static_cast<unsigned char>('\r')] = true;
    special[static_cast<unsigned char>('\n')] = true;
    return special;
}();

constexpr std::string_view TIMESTAMP_DESC = "\"NGINX Log\"";
constexpr size_t INT32_TEXT_MAX = 11;  // "-2147483648"
constexpr size_t INT64_TEXT_MAX = 20;  // "-9223372036854775808"

std::string_view c_text(const char* text)
{
    return text == nullptr ? std::string_view{} : std::string_view{text};
}

std::string_view shared_text(CsvRowCache::SharedText& cache, const char* text)
{
    if (text != cache.text) {
        cache.text = text;
        cache.view = c_text(text);
    }
    return cache.view;
}

// The length of the prefix of field without ',', '"', CR or LF: sixteen bytes a step
// where the CPU offers it (a row is mostly such bytes), the tail byte by byte.
size_t plain_prefix(std::string_view field)
{
    size_t i = 0;
#if defined(__SSE2__)
    const __m128i comma = _mm_set1_epi8(',');
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i lf = _mm_set1_epi8('\n');
    for (; field.size() - i >= 16; i += 16) {
        __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(field.data() + i));
        __m128i hits = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(chunk, comma), _mm_cmpeq_epi8(chunk, quote)),
                                    _mm_or_si128(_mm_cmpeq_epi8(chunk, cr), _mm_cmpeq_epi8(chunk, lf)));
        int mask = _mm_movemask_epi8(hits);
        if (mask != 0)
            return i + static_cast<size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
#endif
    while (i < field.size() && !CSV_SPECIAL[static_cast<unsigned char>(field[i])])
        i++;
    return i;
}

std::string_view method_text(const LogEntry& entry)
{
    return {entry.method, strnlen(entry.method, sizeof entry.method)};
}

// Needs room for `room` bytes, the longest decimal text of Int.
template <typename Int>
char* write_integer(char* out, Int value, size_t room)
{
    return std::to_chars(out, out + room, value).ptr;
}

char* write_separator(char* out)
{
    *out = ',';
    return out + 1;
}

}  // namespace

char* write_csv_field(char* out, std::string_view field)
{
    const size_t size = field.size();
    size_t plain = plain_prefix(field);
    if (plain == size) {
        if (size > 0)
            memcpy(out, field.data(), size);
        return out + size;
    }
    // Browser agents land here ("KHTML, like Gecko"), so this path is hot too; inner
    // quotes are rare, so it copies the runs between them whole.
    *out++ = '"';
    memcpy(out, field.data(), plain);
    out += plain;
    std::string_view rest = field.substr(plain);
    for (size_t quote = rest.find('"'); quote != std::string_view::npos; quote = rest.find('"')) {
        memcpy(out, rest.data(), quote + 1);
        out += quote + 1;
        *out++ = '"';
        rest.remove_prefix(quote + 1);
    }
    if (!rest.empty())
        memcpy(out, rest.data(), rest.size());
    out += rest.size();
    *out++ = '"';
    return out;
}

size_t csv_row_bound(const LogEntry& entry, CsvRowCache& cache)
{
    return ISO8601_TIME_MAX + csv_field_bound(shared_text(cache.source_file, entry.source_file).size()) +
           TIMESTAMP_DESC.size() + csv_field_bound(entry.ip_address.size()) + csv_field_bound(sizeof entry.method) +
           csv_field_bound(entry.url_path.size()) + INT32_TEXT_MAX + INT64_TEXT_MAX +
           csv_field_bound(entry.user_agent.size()) +
           csv_field_bound(shared_text(cache.parsing_time, entry.parsing_timestamp).size()) + 9 /* commas */ +
           1 /* line break */;
}

namespace {

bool same_minute(const LogTime& a, const LogTime& b)
{
    return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour && a.minute == b.minute &&
           a.utc_offset_minutes == b.utc_offset_minutes;
}

// Consecutive rows mostly fall in the same minute. The zone offset is whole minutes, so
// the converted seconds are the logged ones: the text up to the minute is kept from the
// row before and only the seconds are written anew.
char* write_row_time(char* out, const LogTime& time, CsvRowCache& cache)
{
    bool usual_second = time.second >= 0 && time.second <= 59;
    if (!usual_second || cache.minute_prefix == 0 || !same_minute(time, cache.minute_time)) {
        char* end = write_iso8601_time(out, time);
        size_t size = static_cast<size_t>(end - out);
        // Only a converted, fixed-width text ("…:SS+00:00") is kept.
        if (usual_second && size == ISO8601_USUAL_SIZE) {
            memcpy(cache.minute_text, out, size);
            cache.minute_time = time;
            cache.minute_prefix = size - SECONDS_AND_ZONE;
        } else {
            cache.minute_prefix = 0;
        }
        return end;
    }
    memcpy(out, cache.minute_text, cache.minute_prefix);
    out += cache.minute_prefix;
    *out++ = static_cast<char>('0' + time.second / 10);
    *out++ = static_cast<char>('0' + time.second % 10);
    memcpy(out, UTC_ZONE.data(), UTC_ZONE.size());
    return out + UTC_ZONE.size();
}

}  // namespace

namespace {

// The columns from timestamp_desc to parsing_timestamp, which both kinds of row share;
// no separator after the last.
char* write_logged_fields(char* out, const LogEntry& entry, CsvRowCache& cache)
{
    memcpy(out, TIMESTAMP_DESC.data(), TIMESTAMP_DESC.size());
    out = write_separator(out + TIMESTAMP_DESC.size());
    out = write_separator(write_csv_field(out, entry.ip_address));
    out = write_separator(write_csv_field(out, method_text(entry)));
    out = write_separator(write_csv_field(out, entry.url_path));
    out = write_separator(write_integer(out, entry.status_code, INT32_TEXT_MAX));
    out = write_separator(write_integer(out, entry.bytes_sent, INT64_TEXT_MAX));
    out = write_separator(write_csv_field(out, entry.user_agent));
    return write_csv_field(out, shared_text(cache.parsing_time, entry.parsing_timestamp));
}

// Appends as much of `text` as fits before `end`.
char* append_cut(char* out, const char* end, std::string_view text)
{
    size_t n = std::min(text.size(), static_cast<size_t>(end - out));
    if (n > 0)
        memcpy(out, text.data(), n);
    return out + n;
}

// The extended row's message into text[0, EXTENDED_MESSAGE_MAX); returns its length.
size_t write_message(char* text, const LogEntry& entry)
{
    const char* end = text + EXTENDED_MESSAGE_MAX;
    char status[INT32_TEXT_MAX];
    size_t status_length = static_cast<size_t>(write_integer(status, entry.status_code, INT32_TEXT_MAX) - status);
    char* out = append_cut(text, end, entry.ip_address);
    out = append_cut(out, end, " ");
    out = append_cut(out, end, method_text(entry));
    out = append_cut(out, end, " ");
    out = append_cut(out, end, entry.url_path);
    out = append_cut(out, end, " ");
    out = append_cut(out, end, {status, status_length});
    return static_cast<size_t>(out - text);
}

}  // namespace

char* write_csv_row(char* out, const LogEntry& entry, CsvRowCache& cache)
{
    out = write_separator(write_row_time(out, entry.time, cache));
    out = write_separator(write_csv_field(out, shared_text(cache.source_file, entry.source_file)));
    out = write_logged_fields(out, entry, cache);
    *out = '\n';
    return out + 1;
}

std::string csv_header_with(bool extended, std::span<const std::string> extra_columns)
{
    std::string_view header = csv_header(extended);
    if (!extended || extra_columns.empty())
        return std::string(header);
    std::string text(header.substr(0, header.size() - 1));
    for (const std::string& name : extra_columns) {
        text += ',';
        text += name;
    }
    text += '\n';
    return text;
}

namespace {

// The named fields' room: each cut at its limit, with the comma before it.
size_t named_fields_bound(const LogEntry& entry)
{
    if (entry.format == nullptr)
        return 0;
    size_t bound = 0;
    for (int32_t element : entry.format->column_elements)
        bound += 1 + csv_field_bound(named_value(entry, element).text.size());
    return bound;
}

char* write_named_fields(char* out, const LogEntry& entry)
{
    if (entry.format == nullptr)
        return out;
    for (int32_t element : entry.format->column_elements)
        out = write_csv_field(write_separator(out), named_value(entry, element).text);
    return out;
}

}  // namespace

size_t csv_extended_row_bound(const LogEntry& entry, CsvRowCache& cache)
{
    // The plain row's bound counts the source path once, for its message column.
    return csv_row_bound(entry, cache) + csv_field_bound(EXTENDED_MESSAGE_MAX) +
           csv_field_bound(entry.remote_user.size()) + csv_field_bound(entry.referrer.size()) +
           csv_field_bound(entry.protocol.size()) + csv_field_bound(entry.forwarded_for.size()) + 5 /* commas */ +
           named_fields_bound(entry);
}

char* write_csv_extended_row(char* out, const LogEntry& entry, CsvRowCache& cache)
{
    char message[EXTENDED_MESSAGE_MAX];
    size_t message_length = write_message(message, entry);
    out = write_separator(write_row_time(out, entry.time, cache));
    out = write_separator(write_csv_field(out, {message, message_length}));
    out = write_separator(write_logged_fields(out, entry, cache));
    out = write_separator(write_csv_field(out, shared_text(cache.source_file, entry.source_file)));
    out = write_separator(write_csv_field(out, entry.remote_user));
    out = write_separator(write_csv_field(out, entry.referrer));
    out = write_separator(write_csv_field(out, entry.protocol));
    out = write_named_fields(write_csv_field(out, entry.forwarded_for), entry);
    *out = '\n';
    return out + 1;
}
