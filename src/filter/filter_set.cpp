#include "filter/filter_set.hpp"

#include <cstring>
#include <string>
#include <utility>

#include "common/byte_text.hpp"
#include "parse/log_entry.hpp"
#include "parse/log_format.hpp"
#include "parse/utc_time.hpp"

FilterSet filters = {};

namespace {

void note(FilterNotices& notices, FilterNoticeKind kind, std::string_view text, int32_t exclusive = 0)
{
    notices.push_back({kind, text, exclusive, 0, FIELD_METHOD});
}

// Notes the refusal and returns 1 when a category already holds MAX_FILTERS entries.
int32_t is_category_full(size_t count, std::string_view text, FilterNotices& notices)
{
    if (count < static_cast<size_t>(MAX_FILTERS))
        return 0;
    note(notices, FILTER_CATEGORY_FULL, text);
    filters.rejected_count++;
    return 1;
}

// What strtol(text, &end, 10) yields: `value` and the offset just past the number
// (0 when there is no number at all). Out-of-range numbers saturate.
struct LongRead {
    int64_t value;
    size_t end;
};

int32_t is_c_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

LongRead read_long(std::string_view text)
{
    constexpr int64_t most = INT64_MAX;
    size_t i = 0;
    while (i < text.size() && is_c_space(text[i]))
        i++;
    int32_t negative = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        i++;
    }
    size_t digits = i;
    int64_t value = 0;
    for (; i < text.size() && is_digit(text[i]); i++) {
        int64_t digit = text[i] - '0';
        value = value > (most - digit) / 10 ? most : value * 10 + digit;
    }
    if (i == digits)
        return {0, 0};
    return {negative ? -value : value, i};
}

// What a keyword selects: status, time, or one of the text fields.
enum CategoryKind : int32_t { CATEGORY_STATUS, CATEGORY_TIME, CATEGORY_TEXT, CATEGORY_NAMED };

// One row per keyword: what a type name must contain, and what records one value.
struct Category {
    std::string_view keyword;
    CategoryKind kind;
    TextField field;  // CATEGORY_TEXT only
};
// CATEGORY_NAMED: the keyword is the variable's name, not contained but equal.

// Order is precedence: the first keyword the type name contains wins, so "statusip" is
// a status filter, "--iptime=" and "--userip=" are address filters, and "user-agent"
// and "user_agent", which stand before "user", are agent filters, not user filters.
// The list and its order are an output contract (tests/filter_set_test.cpp,
// man/varnotek.1): add new keywords at the end.
constexpr Category CATEGORIES[] = {
    {"status", CATEGORY_STATUS, FIELD_METHOD},
    {"ip", CATEGORY_TEXT, FIELD_IP},
    {"method", CATEGORY_TEXT, FIELD_METHOD},
    {"useragent", CATEGORY_TEXT, FIELD_USER_AGENT},
    {"url", CATEGORY_TEXT, FIELD_URL},
    {"time", CATEGORY_TIME, FIELD_METHOD},
    {"referrer", CATEGORY_TEXT, FIELD_REFERRER},
    {"user-agent", CATEGORY_TEXT, FIELD_USER_AGENT},
    {"user_agent", CATEGORY_TEXT, FIELD_USER_AGENT},
    {"user", CATEGORY_TEXT, FIELD_REMOTE_USER},
    {"forwarded", CATEGORY_TEXT, FIELD_FORWARDED_FOR},
};

// Every text field has a keyword that is its row's name, so a field is listed under a
// name that also selects it.
constexpr bool every_field_has_its_keyword()
{
    for (const TextFieldRow& row : TEXT_FIELD_ROWS) {
        bool found = false;
        for (const Category& category : CATEGORIES)
            found = found ||
                    (category.kind == CATEGORY_TEXT && category.field == row.field && category.keyword == row.name);
        if (!found)
            return false;
    }
    return true;
}
static_assert(every_field_has_its_keyword(), "a field's name is one of its keywords");

void apply_category(const Category& category, std::string_view text, int32_t exclusive, FilterNotices& notices)
{
    switch (category.kind) {
    case CATEGORY_STATUS:
        apply_status_filter(text, exclusive, notices);
        break;
    case CATEGORY_TIME:
        apply_time_filter(text, exclusive, notices);
        break;
    case CATEGORY_TEXT:
        apply_text_filter(category.field, text, exclusive, notices);
        break;
    case CATEGORY_NAMED:
        apply_named_filter(category.keyword, text, exclusive, notices);
        break;
    }
}

// The category whose keyword the type name contains, or null for none.
const Category* resolve_type(std::string_view type_name)
{
    for (const Category& category : CATEGORIES)
        if (type_name.find(category.keyword) != std::string_view::npos)
            return &category;
    return nullptr;
}

bool equals_folded(std::string_view text, std::string_view lower)
{
    if (text.size() != lower.size())
        return false;
    for (size_t i = 0; i < text.size(); i++)
        if (fold_letter(text[i]) != lower[i])
            return false;
    return true;
}

// The variable of the log format the whole type name names, or an empty view.
std::string_view resolve_variable(std::string_view type_name)
{
    for (const std::string& name : filters.variable_names)
        if (equals_folded(type_name, name))
            return name;
    return {};
}

const Category* category_of_keyword(std::string_view keyword)
{
    for (const Category& category : CATEGORIES)
        if (category.keyword == keyword)
            return &category;
    return nullptr;
}

// One item of a values text: blanks in front dropped, '!' taken, rest dispatched.
void apply_item(std::string_view item, const Category& category, FilterNotices& notices)
{
    size_t start = item.find_first_not_of(' ');
    if (start == std::string_view::npos)
        return;
    item.remove_prefix(start);
    int32_t exclusive = 0;
    if (item.front() == '!') {
        exclusive = 1;
        item.remove_prefix(1);
    }
    if (!item.empty())
        apply_category(category, item, exclusive, notices);
}

void apply_values(std::string_view values, const Category& category, FilterNotices& notices)
{
    std::string_view rest = values.substr(0, FILTER_VALUES_MAX);
    while (!rest.empty()) {
        size_t comma = rest.find(',');
        apply_item(rest.substr(0, comma), category, notices);
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    }
}

}  // namespace

int32_t record_filter_argument(std::string_view argument, FilterNotices& notices)
{
    if (!starts_with(argument, "--"))
        return 0;
    size_t equals = argument.find('=');
    if (equals == std::string_view::npos) {
        note(notices, FILTER_NO_EQUALS, argument);
        filters.rejected_count++;
        return 0;
    }
    std::string_view type_name = argument.substr(2, equals - 2);
    const Category* category = resolve_type(type_name);
    std::string_view variable = category == nullptr ? resolve_variable(type_name) : std::string_view{};
    if (category == nullptr && variable.empty()) {
        note(notices, FILTER_UNKNOWN_TYPE, type_name);
        filters.rejected_count++;
        return 0;
    }
    const Category named{variable, CATEGORY_NAMED, FIELD_METHOD};
    std::string_view values = argument.substr(equals + 1);
    apply_values(values, category != nullptr ? *category : named, notices);
    if (values.size() > FILTER_VALUES_MAX) {
        // After the values that were applied: the cut is where the reading stopped.
        constexpr size_t SHOWN = 40;
        note(notices, FILTER_VALUES_CUT, argument.substr(0, SHOWN));
        filters.rejected_count++;
    }
    return 1;
}

void record_filter_values(std::string_view values, std::string_view keyword, FilterNotices& notices)
{
    if (const Category* category = category_of_keyword(keyword))
        apply_values(values, *category, notices);
}

namespace {

// The first code of the class `text` names ("4xx" -> 400), or 0 when it names none.
int32_t status_class_start(std::string_view text)
{
    if (text.size() != 3 || text[0] < '1' || text[0] > '5' || fold_letter(text[1]) != 'x' ||
        fold_letter(text[2]) != 'x')
        return 0;
    return (text[0] - '0') * 100;
}

}  // namespace

void apply_status_filter(std::string_view text, int32_t exclusive, FilterNotices& notices)
{
    if (is_category_full(filters.status.size(), text, notices))
        return;
    if (int32_t start = status_class_start(text)) {
        filters.status.push_back({start, exclusive, start + 99});
        notices.push_back({FILTER_STATUS_CLASS_ADDED, text, exclusive, start, FIELD_METHOD});
        return;
    }
    LongRead number = read_long(text);
    int32_t has_junk = number.end != text.size();
    if (has_junk)
        note(notices, FILTER_STATUS_JUNK, text);
    if (number.value < STATUS_CODE_LOWEST || number.value > STATUS_CODE_HIGHEST) {
        note(notices, FILTER_STATUS_OUT_OF_RANGE, text);
        filters.rejected_count++;
        return;
    }
    filters.rejected_count += has_junk;
    int32_t code = static_cast<int32_t>(number.value);
    filters.status.push_back({code, exclusive, code});
    notices.push_back({FILTER_STATUS_ADDED, text, exclusive, code, FIELD_METHOD});
}

namespace {

// What an address value asks for: its form and, unless it is text, its network.
struct AddressRead {
    int32_t valid;  // 0: meant as a network, but none
    AddressForm form;
    IpFamily family;
    IpAddress network;
    IpAddress mask;
};

int32_t is_address_byte(char c)
{
    char folded = fold_letter(c);
    return is_digit(c) || (folded >= 'a' && folded <= 'f') || c == '.' || c == ':';
}

// 1 when `text` is written as an address, whole or not: only hex digits, '.' and ':',
// with at least one '.' or ':' (so "45." and "::ffff:" are, "cafe" is not).
int32_t looks_like_address(std::string_view text)
{
    int32_t has_separator = 0;
    for (char c : text) {
        if (!is_address_byte(c))
            return 0;
        has_separator |= c == '.' || c == ':';
    }
    return has_separator;
}

AddressRead read_address_value(std::string_view text)
{
    AddressRead read{1, ADDRESS_TEXT, IP_NONE, {0, 0}, {0, 0}};
    size_t slash = text.find('/');
    std::string_view head = text.substr(0, slash);
    if (slash == std::string_view::npos) {
        read.family = parse_ip_address(text, read.network);
        if (read.family != IP_NONE) {
            read.form = ADDRESS_EXACT;
            read.mask = prefix_mask(128);
        }
        return read;
    }
    if (!looks_like_address(head))
        return read;
    read.valid = 0;
    IpFamily family = parse_ip_address(head, read.network);
    std::string_view digits = text.substr(slash + 1);
    if (family == IP_NONE || digits.empty() || digits.size() > 3)
        return read;
    int32_t bits = 0;
    for (char c : digits) {
        if (!is_digit(c))
            return read;
        bits = bits * 10 + (c - '0');
    }
    int32_t most = family == IP_V4 ? 32 : 128;
    if (bits > most)
        return read;
    read.valid = 1;
    read.form = ADDRESS_NETWORK;
    read.family = family;
    read.mask = prefix_mask(family == IP_V4 ? 96 + bits : bits);
    read.network = {read.network.high & read.mask.high, read.network.low & read.mask.low};
    return read;
}

}  // namespace

void apply_text_filter(TextField field, std::string_view text, int32_t exclusive, FilterNotices& notices)
{
    const TextFieldRow& row = text_field_row(field);
    std::vector<TextFilter>& entries = filters.text[field];
    if (is_category_full(entries.size(), text, notices))
        return;
    if (text.size() > row.longest) {
        notices.push_back({FILTER_TEXT_TOO_LONG, text, exclusive, 0, field});
        filters.rejected_count++;
        return;
    }
    AddressRead read{1, ADDRESS_TEXT, IP_NONE, {0, 0}, {0, 0}};
    if (row.rule == MATCH_ADDRESS || row.rule == MATCH_ADDRESS_LIST)
        read = read_address_value(text);
    if (!read.valid) {
        notices.push_back({FILTER_NETWORK_INVALID, text, exclusive, 0, field});
        filters.rejected_count++;
        return;
    }
    std::string folded(text);
    for (char& c : folded)
        c = fold_letter(c);
    entries.push_back(
        {std::string(text), std::move(folded), exclusive, read.form, read.family, read.network, read.mask});
    notices.push_back({FILTER_TEXT_ADDED, text, exclusive, 0, field});
}

void set_filter_variables(std::vector<std::string> names)
{
    filters.variable_names = std::move(names);
}

void apply_named_filter(std::string_view name, std::string_view text, int32_t exclusive, FilterNotices& notices)
{
    NamedFilter* category = nullptr;
    for (NamedFilter& existing : filters.named)
        if (existing.name == name)
            category = &existing;
    if (category == nullptr)
        category = &filters.named.emplace_back(NamedFilter{std::string(name), {}, false});
    if (is_category_full(category->values.size(), text, notices))
        return;
    std::string folded(text);
    for (char& c : folded)
        c = fold_letter(c);
    category->values.push_back(
        {std::string(text), std::move(folded), exclusive, ADDRESS_TEXT, IP_NONE, {0, 0}, {0, 0}});
    category->has_inclusive = category->has_inclusive || exclusive == 0;
    notices.push_back({FILTER_NAMED_ADDED, text, exclusive, 0, FIELD_METHOD, name});
}

std::vector<int32_t> named_filter_elements(const LogFormat& format)
{
    std::vector<int32_t> elements;
    for (const NamedFilter& category : filters.named) {
        int32_t at = NO_ELEMENT;
        for (size_t i = 0; i < format.elements.size() && at == NO_ELEMENT; i++)
            if (format.elements[i].kind != ELEMENT_LITERAL && format.elements[i].text == category.name)
                at = static_cast<int32_t>(i);
        elements.push_back(at);
    }
    return elements;
}

void clear_filters()
{
    filters = FilterSet{};
}

// ---------------------------------------------------------------------------
// Time values. Every byte is checked by position: the forms are few and fixed, and
// anything left over (a blank, a fraction, a second "..") makes the value invalid
// rather than being passed over.

namespace {

constexpr int64_t SECONDS_PER_DAY = 24 * 60 * 60;

// One instant as a value names it: its first second in UTC and the seconds of the
// unit it names (a day, a minute or a second).
struct NamedInstant {
    int64_t start;
    int64_t unit;
};

// The number of `count` digits at `at` of `text`, or -1 when they are not all there.
int32_t read_digits(std::string_view text, size_t at, size_t count)
{
    if (text.size() < at + count)
        return -1;
    int32_t value = 0;
    for (size_t i = at; i < at + count; i++) {
        if (!is_digit(text[i]))
            return -1;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

int32_t is_char_at(std::string_view text, size_t at, char c)
{
    return at < text.size() && text[at] == c;
}

// The zone that makes up all of `zone`, in minutes east of UTC; 1 if it is one of
// "", "Z", "+HH:MM", "-HH:MM", "+HHMM", "-HHMM" with HH <= 23 and MM <= 59.
int32_t read_zone(std::string_view zone, int32_t& offset_minutes)
{
    offset_minutes = 0;
    if (zone.empty() || zone == "Z")
        return 1;
    if (zone[0] != '+' && zone[0] != '-')
        return 0;
    size_t minutes_at = is_char_at(zone, 3, ':') ? 4 : 3;
    int32_t hours = read_digits(zone, 1, 2);
    int32_t minutes = read_digits(zone, minutes_at, 2);
    if (zone.size() != minutes_at + 2 || hours < 0 || hours > 23 || minutes < 0 || minutes > 59)
        return 0;
    offset_minutes = (zone[0] == '-' ? -1 : 1) * (hours * 60 + minutes);
    return 1;
}

// The instant that makes up all of `text`; 1 if it is one.
int32_t read_named_instant(std::string_view text, NamedInstant& out)
{
    int32_t year = read_digits(text, 0, 4);
    int32_t month = read_digits(text, 5, 2);
    int32_t day = read_digits(text, 8, 2);
    if (!is_char_at(text, 4, '-') || !is_char_at(text, 7, '-') || year < 1 || month < 1 || month > 12 || day < 1 ||
        day > days_in_month(year, month))
        return 0;
    int32_t hour = 0;
    int32_t minute = 0;
    int32_t second = 0;
    size_t end = 10;
    out.unit = SECONDS_PER_DAY;
    if (is_char_at(text, 10, 'T')) {
        hour = read_digits(text, 11, 2);
        minute = read_digits(text, 14, 2);
        if (!is_char_at(text, 13, ':') || hour < 0 || hour > 23 || minute < 0 || minute > 59)
            return 0;
        end = 16;
        out.unit = 60;
        if (is_char_at(text, 16, ':')) {
            second = read_digits(text, 17, 2);
            if (second < 0 || second > 59)
                return 0;
            end = 19;
            out.unit = 1;
        }
    }
    int32_t offset_minutes = 0;
    if (!read_zone(text.substr(end), offset_minutes))
        return 0;
    int64_t minutes = days_from_civil(year, month, day) * MINUTES_PER_DAY + hour * 60 + minute - offset_minutes;
    out.start = minutes * 60 + second;
    return 1;
}

// One end of a range: empty for open, else the first second of its instant.
int32_t read_range_end(std::string_view text, int64_t open, int64_t& end)
{
    NamedInstant instant{open, 0};
    if (!text.empty() && !read_named_instant(text, instant))
        return 0;
    end = instant.start;
    return 1;
}

}  // namespace

int32_t parse_time_range(std::string_view text, TimeRange& range)
{
    size_t dots = text.find("..");
    TimeRange read{};
    if (dots == std::string_view::npos) {
        NamedInstant instant{};
        if (!read_named_instant(text, instant))
            return 0;
        read = {instant.start, instant.start + instant.unit};
    } else if (!read_range_end(text.substr(0, dots), TIME_OPEN_FROM, read.from) ||
               !read_range_end(text.substr(dots + 2), TIME_OPEN_TO, read.to) || read.from >= read.to) {
        return 0;
    }
    range = read;
    return 1;
}

void apply_time_filter(std::string_view text, int32_t exclusive, FilterNotices& notices)
{
    if (is_category_full(filters.time.size(), text, notices))
        return;
    TimeRange range{};
    if (text.size() > TIME_FILTER_MAX || !parse_time_range(text, range)) {
        note(notices, FILTER_TIME_INVALID, text);
        filters.rejected_count++;
        return;
    }
    TimeFilter& entry = filters.time.emplace_back();
    memcpy(entry.value, text.data(), text.size());
    entry.value[text.size()] = '\0';
    entry.exclusive = exclusive;
    entry.range = range;
    note(notices, FILTER_TIME_ADDED, text, exclusive);
}
