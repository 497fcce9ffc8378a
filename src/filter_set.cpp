/*
 * Turns one "--type=value,value" argument into entries of the global filter set, which the
 * matching code in filter_match.cpp reads. An argument is first resolved to a keyword, then its
 * values are split at commas, stripped of blanks and '!', and handed to the apply function for
 * that keyword. Each apply function checks for room before it validates and writes, so a refused
 * value takes no slot. Refusals print a message and add to filters.rejected_count, while parsing
 * goes on with the next value.
 */
#include "filter_set.hpp"

#include <climits>
#include <cstdio>
#include <cstring>

#include "entry_table.hpp"

// Zero counts mean that no category restricts anything. Each count is also the index of the next
// free slot in its array.
FilterSet filters = {};

namespace {

// Tested in this order; the first keyword the type name contains wins, so a name like
// "statusip" is a status filter.
constexpr std::string_view TYPE_KEYWORDS[] = {"status", "ip", "method", "useragent", "url"};

// printf's precision is an int; arguments are far shorter, but nothing should wrap.
int printable_length(std::string_view text)
{
    // Needed with "%.*s" because the views point into a longer argument and need not end in a NUL.
    return text.size() > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(text.size());
}

const char* exclusive_mark(int32_t exclusive)
{
    return exclusive ? "!" : "";
}

// Folds A-Z only, whatever the locale, matching the folding that search_in_string applies to the
// haystack. A needle folded differently would miss entries.
char fold_letter(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The keyword the type name contains, or an empty view for none.
std::string_view resolve_type(std::string_view type_name)
{
    // Containment, not equality: "zip" selects ip, while "user-agent" contains none of the
    // keywords.
    for (std::string_view keyword : TYPE_KEYWORDS)
        if (type_name.find(keyword) != std::string_view::npos)
            return keyword;
    return {};
}

// Prints the warning and returns 1 when a category already holds MAX_FILTERS entries.
int32_t is_category_full(int32_t count, std::string_view text)
{
    // Callers test this before they use count as an index, which keeps count++ within the array.
    if (count < MAX_FILTERS)
        return 0;
    printf("WARNING: MAX_FILTERS überschritten, ignoriere: %.*s\n", printable_length(text), text.data());
    filters.rejected_count++;
    return 1;
}

// Fills one text entry; the caller has checked that `text` fits.
template <typename Filter>
void record_text_filter(Filter& entry, std::string_view text, int32_t exclusive)
{
    size_t length = text.size() < sizeof entry.value ? text.size() : sizeof entry.value - 1;
    memcpy(entry.value, text.data(), length);
    entry.value[length] = '\0';
    for (size_t i = 0; i < length; i++)
        entry.folded[i] = fold_letter(text[i]);
    // The matcher takes its needle from folded and length; value keeps the original spelling.
    entry.folded[length] = '\0';
    entry.length = static_cast<int32_t>(length);
    entry.exclusive = exclusive;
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

// For "404x" this gives value 404 and end 3; for "abc" or a lone "-" it gives 0 and 0, so end
// differs from the text's size and the caller sees junk.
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
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; i++) {
        int64_t digit = text[i] - '0';
        // The test runs before the multiplication, so nothing overflows. Once value is INT64_MAX
        // it stays there, yet the remaining digits are still consumed and do not count as junk.
        value = value > (most - digit) / 10 ? most : value * 10 + digit;
    }
    if (i == digits)
        return {0, 0};
    // Negation cannot overflow, since value is at most INT64_MAX.
    return {negative ? -value : value, i};
}

// One item of a values text: blanks in front dropped, '!' taken, rest dispatched.
void apply_item(std::string_view item, std::string_view keyword)
{
    size_t start = item.find_first_not_of(' ');
    if (start == std::string_view::npos)
        return;
    item.remove_prefix(start);
    int32_t exclusive = 0;
    // Only one '!' is taken: "!!x" excludes "!x", and blanks after the '!' stay in the value.
    if (item.front() == '!') {
        exclusive = 1;
        item.remove_prefix(1);
    }
    // A lone "!" ends here; an empty needle would match every entry.
    if (item.empty())
        return;
    if (keyword == "status")
        apply_status_filter(item, exclusive);
    else if (keyword == "ip")
        apply_ip_filter(item, exclusive);
    else if (keyword == "method")
        apply_method_filter(item, exclusive);
    else if (keyword == "useragent")
        apply_useragent_filter(item, exclusive);
    else if (keyword == "url")
        apply_url_filter(item, exclusive);
}

}  // namespace

int32_t parse_filter_argument(std::string_view argument)
{
    if (!starts_with(argument, "--"))
        return 0;
    size_t equals = argument.find('=');
    if (equals == std::string_view::npos) {
        printf("WARNING: Ungültiges Filter-Format, kein '=' gefunden: %.*s\n", printable_length(argument),
               argument.data());
        filters.rejected_count++;
        return 0;
    }
    // The argument starts with "--", so equals is at least 2 and the subtraction cannot wrap.
    std::string_view type_name = argument.substr(2, equals - 2);
    std::string_view keyword = resolve_type(type_name);
    if (keyword.empty()) {
        printf("WARNING: Unbekannter Filtertyp: %.*s\n", printable_length(type_name), type_name.data());
        filters.rejected_count++;
        return 0;
    }
    parse_filter_values(argument.substr(equals + 1), keyword);
    return 1;
}

void parse_filter_values(std::string_view values, std::string_view keyword)
{
    std::string_view rest = values.substr(0, FILTER_VALUES_MAX);
    while (!rest.empty()) {
        size_t comma = rest.find(',');
        // Without a comma, substr gets npos and takes the whole rest. "a,,b" yields an empty
        // middle item, which apply_item skips.
        apply_item(rest.substr(0, comma), keyword);
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
    }
}

void apply_status_filter(std::string_view text, int32_t exclusive)
{
    if (is_category_full(filters.status_count, text))
        return;
    LongRead number = read_long(text);
    // No line break: whatever is printed next continues this line.
    int32_t has_junk = number.end != text.size();
    if (has_junk)
        printf("ERROR: Ungültiger Wert im Statuscode-Filter: %.*s", printable_length(text), text.data());
    // Checked on the 64-bit value, so the later cast to int32_t loses nothing.
    if (number.value < STATUS_CODE_LOWEST || number.value > STATUS_CODE_HIGHEST) {
        printf("WARNING: Invalid status code: %.*s (must be 100-599)\n", printable_length(text), text.data());
        filters.rejected_count++;
        return;
    }
    // A value counts once at most: "404x" is recorded and adds one here, while "999x" has already
    // added its one above and returned.
    filters.rejected_count += has_junk;
    StatusFilter& entry = filters.status[filters.status_count++];
    entry.code = static_cast<int32_t>(number.value);
    entry.exclusive = exclusive;
    if (flag_verbose)
        printf("DEBUG: Filter hinzugefügt: %s%d\n", exclusive_mark(exclusive), entry.code);
}

namespace {

// The four text categories differ only in their entries, limit and messages.
template <typename Filter, size_t Count>
void apply_text_filter(Filter (&entries)[Count], int32_t& count, std::string_view text, int32_t exclusive,
                       const char* too_long, const char* added)
{
    if (is_category_full(count, text))
        return;
    // A text as long as the array is refused too, because the terminator needs the last byte.
    if (text.size() >= sizeof entries[0].value) {
        printf("%s%.*s\n", too_long, printable_length(text), text.data());
        filters.rejected_count++;
        return;
    }
    record_text_filter(entries[count++], text, exclusive);
    if (flag_verbose)
        printf("%s%s%.*s\n", added, exclusive_mark(exclusive), printable_length(text), text.data());
}

}  // namespace

void apply_ip_filter(std::string_view text, int32_t exclusive)
{
    apply_text_filter(filters.ip, filters.ip_count, text, exclusive, "WARNING: IP-Adresse zu lang: ",
                      "DEBUG: IP-Adressfilter hinzugefügt: ");
}

void apply_method_filter(std::string_view text, int32_t exclusive)
{
    apply_text_filter(filters.method, filters.method_count, text, exclusive, "WARNING: Methoden-Filterwert zu lang: ",
                      "DEBUG: Methoden-Filter hinzugefügt: ");
}

void apply_useragent_filter(std::string_view text, int32_t exclusive)
{
    apply_text_filter(filters.user_agent, filters.user_agent_count, text, exclusive,
                      "WARNING: User agent Filterwert zu lang: ", "DEBUG: User Agent Filter hinzugefügt: ");
}

void apply_url_filter(std::string_view text, int32_t exclusive)
{
    apply_text_filter(filters.url, filters.url_count, text, exclusive, "WARNING: URL/Payload Filterwert zu lang: ",
                      "DEBUG: URL/Payload-Filter hinzugefügt: ");
}

void clear_filters()
{
    // Works only while FilterSet holds plain data; a member such as std::string would be corrupted
    // by zeroing its bytes.
    memset(&filters, 0, sizeof filters);
}
