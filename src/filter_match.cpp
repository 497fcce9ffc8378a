#include "filter_match.hpp"

#include <bit>
#include <cstring>

#include "entry_table.hpp"
#include "filter_set.hpp"

// ---------------------------------------------------------------------------
// Case-insensitive search. Counting a few million entries calls this several times per
// entry, so the haystack is examined eight positions at a time: a position is a
// candidate when both the needle's first byte and its last byte line up (after
// folding), and only candidates are compared in full. Folding and the byte tests are
// done on 64-bit words, so nothing is copied and no platform intrinsics are needed.

namespace {

constexpr uint64_t ONES = 0x0101010101010101ULL;
constexpr uint64_t HIGH_BITS = 0x8080808080808080ULL;
constexpr uint64_t LOW_SEVEN_BITS = 0x7f7f7f7f7f7f7f7fULL;
constexpr size_t WORD = sizeof(uint64_t);

char fold_letter(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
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

}  // namespace

int32_t search_in_string(std::string_view haystack, std::string_view folded_needle)
{
    size_t length = folded_needle.size();
    if (length == 0)
        return 1;
    if (length > haystack.size())
        return 0;
    const char* text = haystack.data();
    const char* needle = folded_needle.data();
    size_t last_start = haystack.size() - length;
    size_t middle = length >= 2 ? length - 2 : 0;
    uint64_t first = ONES * static_cast<unsigned char>(needle[0]);
    uint64_t last = ONES * static_cast<unsigned char>(needle[length - 1]);

    size_t start = 0;
    for (; start + WORD - 1 <= last_start; start += WORD) {
        uint64_t marks = zero_bytes(fold_word(load_word(text + start)) ^ first) &
                         zero_bytes(fold_word(load_word(text + start + length - 1)) ^ last);
        while (marks != 0) {
            size_t at = start + take_mark(marks);
            if (equals_folded(text + at + 1, needle + 1, middle))
                return 1;
        }
    }
    for (; start <= last_start; start++)
        if (equals_folded(text + start, needle, length))
            return 1;
    return 0;
}

// ---------------------------------------------------------------------------
// Verdicts.

namespace {

// The category rule over the text entries of one kind (they share their field names).
template <typename Filter>
int32_t text_category_passes(const Filter* entries, int32_t count, std::string_view value)
{
    int32_t has_inclusive = 0;
    int32_t inclusive_matched = 0;
    for (int32_t i = 0; i < count; i++) {
        const Filter& entry = entries[i];
        if (entry.exclusive) {
            if (search_in_string(value, {entry.folded, static_cast<size_t>(entry.length)}))
                return 0;
        } else {
            has_inclusive = 1;
            if (!inclusive_matched)
                inclusive_matched = search_in_string(value, {entry.folded, static_cast<size_t>(entry.length)});
        }
    }
    return !has_inclusive || inclusive_matched;
}

int32_t has_no_filters()
{
    return filters.status_count == 0 && filters.method_count == 0 && filters.ip_count == 0 &&
           filters.user_agent_count == 0 && filters.url_count == 0;
}

// Cheapest tests first; an empty category costs one comparison.
int32_t entry_passes(const LogEntry& entry)
{
    return status_code_matches(entry.status_code) &&
           (filters.method_count == 0 || method_matches({entry.method, strnlen(entry.method, sizeof entry.method)})) &&
           ip_address_matches(entry.ip_address) && url_matches(entry.url_path) &&
           user_agent_matches(entry.user_agent);
}

}  // namespace

int32_t status_code_matches(int32_t code)
{
    int32_t has_inclusive = 0;
    int32_t inclusive_matched = 0;
    for (int32_t i = 0; i < filters.status_count; i++) {
        const StatusFilter& entry = filters.status[i];
        if (entry.exclusive) {
            if (entry.code == code)
                return 0;
        } else {
            has_inclusive = 1;
            inclusive_matched |= entry.code == code;
        }
    }
    return !has_inclusive || inclusive_matched;
}

int32_t method_matches(std::string_view method)
{
    return text_category_passes(filters.method, filters.method_count, method);
}

int32_t ip_address_matches(std::string_view ip_address)
{
    return text_category_passes(filters.ip, filters.ip_count, ip_address);
}

int32_t user_agent_matches(std::string_view user_agent)
{
    return text_category_passes(filters.user_agent, filters.user_agent_count, user_agent);
}

int32_t url_matches(std::string_view url_path)
{
    return text_category_passes(filters.url, filters.url_count, url_path);
}

int32_t passes_filter(int32_t index)
{
    if (all_entries == nullptr || index < 0 || index >= total_entries)
        return 0;
    return entry_passes(all_entries[index]);
}

int32_t count_filtered_entries()
{
    if (all_entries == nullptr)
        return 0;
    if (has_no_filters())
        return total_entries;
    int32_t count = 0;
    for (int32_t i = 0; i < total_entries; i++)
        count += entry_passes(all_entries[i]);
    return count;
}
