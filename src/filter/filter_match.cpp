#include "filter/filter_match.hpp"

#include <bit>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "common/byte_text.hpp"
#include "filter/filter_set.hpp"
#include "filter/ip_address.hpp"
#include "parse/log_entry.hpp"
#include "parse/log_format.hpp"
#include "parse/utc_time.hpp"

// ---------------------------------------------------------------------------
// Case-insensitive search. Counting a few million entries calls this several times per
// entry, so the haystack is not walked byte by byte: for a block of start positions at
// once, a position is a candidate when the needle's first byte and its last byte both
// line up, and only candidates are compared in full. Blocks are sixteen positions in an
// SSE2 register where the CPU has one and the haystack is long enough (user agents,
// URLs), else eight in a 64-bit word (addresses); the last block overlaps the one
// before it instead of leaving a tail. Only haystacks with fewer than eight start
// positions go byte by byte; that loop is the plain twin the tests compare with.

namespace {

constexpr uint64_t ONES = 0x0101010101010101ULL;
constexpr uint64_t HIGH_BITS = 0x8080808080808080ULL;
constexpr uint64_t LOW_SEVEN_BITS = 0x7f7f7f7f7f7f7f7fULL;
constexpr size_t WORD = sizeof(uint64_t);

constexpr size_t WIDE = 16;  // positions of one SSE2 block

// The byte a haystack byte may also be to fold into `folded`: its upper-case letter,
// or the byte itself. (An upper-case needle byte then yields candidates that the full
// comparison rejects, as folding promises.)
char unfolded_twin(char folded)
{
    return folded >= 'a' && folded <= 'z' ? static_cast<char>(folded - 'a' + 'A') : folded;
}

uint64_t load_word(const char* at)
{
    uint64_t word;
    memcpy(&word, at, WORD);
    return word;
}

// The word with each byte 'A'..'Z' turned into 'a'..'z' (adds 0x20); bytes with the
// top bit set are never letters.
uint64_t fold_word(uint64_t word)
{
    uint64_t seven = word & LOW_SEVEN_BITS;
    uint64_t from_a = seven + ONES * (0x80 - 'A');  // top bit set where seven >= 'A'
    uint64_t past_z = seven + ONES * (0x7f - 'Z');  // top bit set where seven > 'Z'
    uint64_t upper = (from_a ^ past_z) & ~word & HIGH_BITS;
    return word | (upper >> 2);
}

// The top bit of every byte of `word` that is zero, and of no other byte.
uint64_t zero_bytes(uint64_t word)
{
    uint64_t nonzero = ((word & LOW_SEVEN_BITS) + LOW_SEVEN_BITS) | word;
    return ~nonzero & HIGH_BITS;
}

// Removes one marked byte from `marks` (non-zero) and returns its offset in memory.
size_t take_mark(uint64_t& marks)
{
    if constexpr (std::endian::native == std::endian::little) {
        size_t offset = static_cast<size_t>(std::countr_zero(marks)) / 8;
        marks &= marks - 1;
        return offset;
    } else {
        int bit = 63 - std::countl_zero(marks);
        marks &= ~(uint64_t{1} << bit);
        return static_cast<size_t>(63 - bit) / 8;
    }
}

// 1 if `length` bytes at `text`, folded, equal `length` bytes of `folded`.
int32_t equals_folded(const char* text, const char* folded, size_t length)
{
    size_t i = 0;
    for (; i + WORD <= length; i += WORD)
        if (fold_word(load_word(text + i)) != load_word(folded + i))
            return 0;
    for (; i < length; i++)
        if (fold_letter(text[i]) != folded[i])
            return 0;
    return 1;
}

// One search: the haystack, the folded needle, and how many start positions it has.
struct Search {
    const char* text;
    const char* needle;
    size_t length;     // of the needle, at least 1
    size_t positions;  // haystack size - length + 1
};

// 1 if the needle starts at one of the positions marked in `marks`, which stand for
// start .. start + 7.
int32_t any_mark_matches(const Search& search, size_t start, uint64_t marks)
{
    while (marks != 0)
        if (equals_folded(search.text + start + take_mark(marks), search.needle, search.length))
            return 1;
    return 0;
}

// The block of `width` positions after the one at `start` (positions >= width); the
// last block is moved back to end at the last position, rechecking a few positions
// instead of leaving a tail. `positions` once the last block is done.
size_t next_block(size_t start, size_t width, size_t positions)
{
    if (start + width == positions)
        return positions;
    return start + 2 * width <= positions ? start + width : positions - width;
}

#if defined(__SSE2__)
// For sixteen or more positions. Each load reads 16 bytes at start (+ length - 1), and
// start <= positions - 16, so the last byte read is the haystack's last: no overrun.
int32_t search_wide(const Search& search)
{
    char head = search.needle[0];
    char tail = search.needle[search.length - 1];
    const __m128i first = _mm_set1_epi8(head);
    const __m128i first_twin = _mm_set1_epi8(unfolded_twin(head));
    const __m128i last = _mm_set1_epi8(tail);
    const __m128i last_twin = _mm_set1_epi8(unfolded_twin(tail));
    for (size_t start = 0; start < search.positions; start = next_block(start, WIDE, search.positions)) {
        __m128i heads = _mm_loadu_si128(reinterpret_cast<const __m128i*>(search.text + start));
        __m128i tails = _mm_loadu_si128(reinterpret_cast<const __m128i*>(search.text + start + search.length - 1));
        __m128i hits = _mm_and_si128(_mm_or_si128(_mm_cmpeq_epi8(heads, first), _mm_cmpeq_epi8(heads, first_twin)),
                                     _mm_or_si128(_mm_cmpeq_epi8(tails, last), _mm_cmpeq_epi8(tails, last_twin)));
        if (_mm_movemask_epi8(hits) == 0)
            continue;
        uint64_t halves[2];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(halves), hits);
        if (any_mark_matches(search, start, halves[0] & HIGH_BITS) ||
            any_mark_matches(search, start + WORD, halves[1] & HIGH_BITS))
            return 1;
    }
    return 0;
}
#endif

// For eight or more positions (fewer than sixteen where the wide search runs).
int32_t search_words(const Search& search)
{
    uint64_t first = ONES * static_cast<unsigned char>(search.needle[0]);
    uint64_t last = ONES * static_cast<unsigned char>(search.needle[search.length - 1]);
    for (size_t start = 0; start < search.positions; start = next_block(start, WORD, search.positions)) {
        uint64_t marks = zero_bytes(fold_word(load_word(search.text + start)) ^ first) &
                         zero_bytes(fold_word(load_word(search.text + start + search.length - 1)) ^ last);
        if (any_mark_matches(search, start, marks))
            return 1;
    }
    return 0;
}

int32_t search_bytes(const Search& search)
{
    for (size_t start = 0; start < search.positions; start++)
        if (fold_letter(search.text[start]) == search.needle[0] &&
            equals_folded(search.text + start, search.needle, search.length))
            return 1;
    return 0;
}

}  // namespace

int32_t search_in_string(std::string_view haystack, std::string_view folded_needle)
{
    if (folded_needle.empty())
        return 1;
    if (folded_needle.size() > haystack.size())
        return 0;
    Search search{haystack.data(), folded_needle.data(), folded_needle.size(),
                  haystack.size() - folded_needle.size() + 1};
#if defined(__SSE2__)
    if (search.positions >= WIDE)
        return search_wide(search);
#endif
    if (search.positions >= WORD)
        return search_words(search);
    return search_bytes(search);
}

// ---------------------------------------------------------------------------
// Verdicts.

namespace {

// The one verdict rule of every category; `matches` tells whether one recorded entry
// matches the entry's value.
template <typename Filter, typename Matches>
int32_t category_passes(const Filter* entries, int32_t count, Matches matches)
{
    int32_t has_inclusive = 0;
    int32_t inclusive_matched = 0;
    for (int32_t i = 0; i < count; i++) {
        const Filter& entry = entries[i];
        if (entry.exclusive) {
            if (matches(entry))
                return 0;
        } else {
            has_inclusive = 1;
            if (!inclusive_matched)
                inclusive_matched = matches(entry);
        }
    }
    return !has_inclusive || inclusive_matched;
}

int32_t text_matches(std::string_view value, const std::string& folded)
{
    return search_in_string(value, folded);
}

// One logged address, read only when a value of an exact or network form asks for it,
// and then once for all of them.
class LazyAddress {
public:
    explicit LazyAddress(std::string_view text) : text_(text) {}

    int32_t is_in(const IpAddress& network, const IpAddress& mask)
    {
        if (state_ == UNREAD)
            state_ = parse_ip_address(text_, address_) != IP_NONE ? ADDRESS : NOT_AN_ADDRESS;
        return state_ == ADDRESS && is_in_network(address_, network, mask);
    }

    // Most clients are IPv4 and most values whole IPv4 addresses. A text without ':' is
    // an IPv4 address or none, and both are written the one way an IPv4 address is
    // (see parse_ip_address): equal texts are equal addresses, without reading either.
    int32_t is(const TextFilter& whole_ipv4)
    {
        if (has_colon_ < 0)
            has_colon_ = !text_.empty() && memchr(text_.data(), ':', text_.size()) != nullptr;
        if (has_colon_)
            return is_in(whole_ipv4.network, whole_ipv4.mask);
        return text_ == whole_ipv4.value;
    }

private:
    enum State { UNREAD, ADDRESS, NOT_AN_ADDRESS };
    std::string_view text_;
    State state_ = UNREAD;
    int32_t has_colon_ = -1;  // -1: not looked for yet
    IpAddress address_{0, 0};
};

int32_t is_list_blank(char c)
{
    return c == ' ' || c == '\t';
}

// 1 when one item of a comma-separated address list, blanks around it passed over,
// is an address in the network. Items that are no address match nothing.
int32_t list_has_address_in(std::string_view list, const IpAddress& network, const IpAddress& mask)
{
    while (!list.empty()) {
        size_t comma = list.find(',');
        std::string_view item = list.substr(0, comma);
        list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
        while (!item.empty() && is_list_blank(item.front()))
            item.remove_prefix(1);
        while (!item.empty() && is_list_blank(item.back()))
            item.remove_suffix(1);
        IpAddress address;
        if (parse_ip_address(item, address) != IP_NONE && is_in_network(address, network, mask))
            return 1;
    }
    return 0;
}

}  // namespace

size_t percent_decode(std::string_view text, char* out, size_t room)
{
    // Most bytes of a target are no escape: eight at a time are copied while none of
    // them is a '%'.
    constexpr uint64_t PERCENTS = ONES * '%';
    size_t i = 0;
    size_t written = 0;
    while (i < text.size() && written < room) {
        if (i + WORD <= text.size() && written + WORD <= room) {
            uint64_t word = load_word(text.data() + i);
            if (zero_bytes(word ^ PERCENTS) == 0) {
                memcpy(out + written, &word, WORD);
                i += WORD;
                written += WORD;
                continue;
            }
        }
        int32_t high = text[i] == '%' && i + 2 < text.size() ? hex_digit_value(text[i + 1]) : -1;
        int32_t low = high >= 0 ? hex_digit_value(text[i + 2]) : -1;
        if (low >= 0) {
            out[written++] = static_cast<char>(high << 4 | low);
            i += 3;
        } else {
            out[written++] = text[i++];
        }
    }
    return written;
}

namespace {

// A category with no values passes every entry; the callers test for that first.
int32_t contains_passes(const std::vector<TextFilter>& entries, std::string_view value)
{
    return category_passes(entries.data(), static_cast<int32_t>(entries.size()),
                           [value](const TextFilter& entry) { return text_matches(value, entry.folded); });
}

int32_t address_passes(const std::vector<TextFilter>& entries, std::string_view value)
{
    LazyAddress address(value);
    return category_passes(entries.data(), static_cast<int32_t>(entries.size()),
                           [value, &address](const TextFilter& entry) -> int32_t {
                               if (entry.form == ADDRESS_TEXT)
                                   return text_matches(value, entry.folded);
                               if (entry.form == ADDRESS_EXACT && entry.family == IP_V4)
                                   return address.is(entry);
                               return address.is_in(entry.network, entry.mask);
                           });
}

int32_t address_list_passes(const std::vector<TextFilter>& entries, std::string_view value)
{
    return category_passes(entries.data(), static_cast<int32_t>(entries.size()),
                           [value](const TextFilter& entry) -> int32_t {
                               if (entry.form == ADDRESS_TEXT)
                                   return text_matches(value, entry.folded);
                               return list_has_address_in(value, entry.network, entry.mask);
                           });
}

int32_t decoded_passes(const std::vector<TextFilter>& entries, std::string_view value)
{
    // Decoded only when a filter value is not in the raw text and there is a '%' to
    // decode, then once for all the filter values.
    enum Decoding { UNDECODED, DECODED, SAME_AS_RAW };
    Decoding decoding = UNDECODED;
    char decoded[URL_PATH_MAX];
    size_t decoded_length = 0;
    return category_passes(entries.data(), static_cast<int32_t>(entries.size()),
                           [&](const TextFilter& entry) -> int32_t {
                               if (text_matches(value, entry.folded))
                                   return 1;
                               if (decoding == UNDECODED) {
                                   decoding = SAME_AS_RAW;
                                   if (!value.empty() && memchr(value.data(), '%', value.size()) != nullptr) {
                                       decoded_length = percent_decode(value, decoded, sizeof decoded);
                                       if (decoded_length != value.size())
                                           decoding = DECODED;
                                   }
                               }
                               return decoding == DECODED && text_matches({decoded, decoded_length}, entry.folded);
                           });
}

template <MatchRule Rule>
int32_t rule_passes(const std::vector<TextFilter>& entries, std::string_view value)
{
    if constexpr (Rule == MATCH_CONTAINS)
        return contains_passes(entries, value);
    else if constexpr (Rule == MATCH_ADDRESS)
        return address_passes(entries, value);
    else if constexpr (Rule == MATCH_ADDRESS_LIST)
        return address_list_passes(entries, value);
    else
        return decoded_passes(entries, value);
}

// The verdict of a field known to have values.
int32_t field_passes(TextField field, std::string_view value)
{
    const std::vector<TextFilter>& entries = filters.text[field];
    switch (text_field_row(field).rule) {
    case MATCH_CONTAINS:
        return rule_passes<MATCH_CONTAINS>(entries, value);
    case MATCH_ADDRESS:
        return rule_passes<MATCH_ADDRESS>(entries, value);
    case MATCH_ADDRESS_LIST:
        return rule_passes<MATCH_ADDRESS_LIST>(entries, value);
    case MATCH_DECODED:
        return rule_passes<MATCH_DECODED>(entries, value);
    }
    return 1;
}

}  // namespace

std::string_view field_value(const LogEntry& entry, TextField field)
{
    switch (field) {
    case FIELD_METHOD:
        return {entry.method, strnlen(entry.method, sizeof entry.method)};
    case FIELD_IP:
        return entry.ip_address;
    case FIELD_USER_AGENT:
        return entry.user_agent;
    case FIELD_URL:
        return entry.url_path;
    case FIELD_REFERRER:
        return entry.referrer;
    case FIELD_REMOTE_USER:
        return entry.remote_user;
    case FIELD_FORWARDED_FOR:
        return entry.forwarded_for;
    }
    return {};
}

int32_t status_code_matches(int32_t code)
{
    return category_passes(filters.status.data(), static_cast<int32_t>(filters.status.size()),
                           [code](const StatusFilter& entry) { return entry.code <= code && code <= entry.last; });
}

int32_t text_field_matches(TextField field, std::string_view value)
{
    return filters.text[field].empty() || field_passes(field, value);
}

int32_t time_matches(const LogTime& time)
{
    if (filters.time.empty())
        return 1;
    int64_t instant = utc_instant_seconds(time);
    return category_passes(
        filters.time.data(), static_cast<int32_t>(filters.time.size()),
        [instant](const TimeFilter& entry) { return entry.range.from <= instant && instant < entry.range.to; });
}

int32_t has_no_filters()
{
    if (!filters.status.empty() || !filters.time.empty())
        return 0;
    for (const std::vector<TextFilter>& entries : filters.text)
        if (!entries.empty())
            return 0;
    return filters.named.empty();
}

namespace {

// One step of passes_filter: the status codes, the time ranges, or a text field.
enum CheckKind : int32_t { CHECK_STATUS, CHECK_TIME, CHECK_TEXT };

struct Check {
    CheckKind kind;
    TextField field;  // CHECK_TEXT only
};

// Cheapest tests first: a number, a short word, the instant (computed only when there
// are ranges), the address, then the longer texts.
constexpr Check CHEAP_FIRST[] = {
    {CHECK_STATUS, FIELD_METHOD},    {CHECK_TEXT, FIELD_METHOD},        {CHECK_TIME, FIELD_METHOD},
    {CHECK_TEXT, FIELD_IP},          {CHECK_TEXT, FIELD_URL},           {CHECK_TEXT, FIELD_USER_AGENT},
    {CHECK_TEXT, FIELD_REMOTE_USER}, {CHECK_TEXT, FIELD_FORWARDED_FOR}, {CHECK_TEXT, FIELD_REFERRER},
};

constexpr bool checks_every_category_once()
{
    int32_t status = 0;
    int32_t time = 0;
    int32_t text[TEXT_FIELDS] = {};
    for (const Check& check : CHEAP_FIRST) {
        status += check.kind == CHECK_STATUS;
        time += check.kind == CHECK_TIME;
        if (check.kind == CHECK_TEXT)
            text[check.field]++;
    }
    for (int32_t count : text)
        if (count != 1)
            return false;
    return status == 1 && time == 1;
}
static_assert(checks_every_category_once(), "passes_filter asks every category, each once");

// An empty category costs one comparison; the field's value is read only when the
// field has values, and its rule is chosen at compile time.
template <CheckKind Kind, TextField Field>
int32_t check_passes(const LogEntry& entry)
{
    if constexpr (Kind == CHECK_STATUS)
        return filters.status.empty() || status_code_matches(entry.status_code);
    else if constexpr (Kind == CHECK_TIME)
        return time_matches(entry.time);
    else
        return filters.text[Field].empty() ||
               rule_passes<text_field_row(Field).rule>(filters.text[Field], field_value(entry, Field));
}

// The steps unrolled at compile time: the same chain of && a hand-written one is.
template <size_t... Index>
int32_t checks_pass(const LogEntry& entry, std::index_sequence<Index...>)
{
    return (check_passes<CHEAP_FIRST[Index].kind, CHEAP_FIRST[Index].field>(entry) && ...);
}

// The variables of the log format, after every column: the entry's format says which
// of its elements holds each.
int32_t named_filters_pass(const LogEntry& entry)
{
    for (size_t i = 0; i < filters.named.size(); i++) {
        const NamedFilter& category = filters.named[i];
        int32_t element = -1;
        if (entry.format != nullptr && i < entry.format->filter_elements.size())
            element = entry.format->filter_elements[i];
        NamedValue value = named_value(entry, element);
        if (!value.present) {
            if (category.has_inclusive)
                return 0;
            continue;
        }
        if (!rule_passes<MATCH_CONTAINS>(category.values, value.text))
            return 0;
    }
    return 1;
}

}  // namespace

int32_t passes_filter(const LogEntry& entry)
{
    return checks_pass(entry, std::make_index_sequence<std::size(CHEAP_FIRST)>{}) &&
           (filters.named.empty() || named_filters_pass(entry));
}
