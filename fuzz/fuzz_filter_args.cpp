// The filter-argument parser on arbitrary arguments: whatever is recorded stays within
// its category's limits and count, the folded copy matches the value, a time range is
// never empty and is what its value reads as again, a status entry is one code or a
// whole class, an address entry's form and network are what its value reads as, and
// every refusal is counted. The same bytes also go through the address reader, against
// inet_pton, and the percent decoder, against a plain decoding.
#include <arpa/inet.h>

#include <bit>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

#include "filter/filter_match.hpp"
#include "filter/filter_messages.hpp"
#include "filter/filter_set.hpp"
#include "filter/ip_address.hpp"

namespace {

void check_texts(const TextFieldRow& row)
{
    const std::vector<TextFilter>& entries = filters.text[row.field];
    if (entries.size() > static_cast<size_t>(MAX_FILTERS))
        abort();
    for (const TextFilter& f : entries) {
        size_t length = f.value.size();
        if (length == 0 || length > row.longest || f.folded.size() != length || (f.exclusive & ~1) != 0)
            abort();
        for (size_t j = 0; j < length; j++) {
            char c = f.value[j];
            char folded = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
            if (f.folded[j] != folded)
                abort();
        }
    }
}

IpAddress from_bytes(const unsigned char (&bytes)[16])
{
    IpAddress address{0, 0};
    for (int i = 0; i < 8; i++) {
        address.high = address.high << 8 | bytes[i];
        address.low = address.low << 8 | bytes[8 + i];
    }
    return address;
}

// inet_pton's reading of `text` (any bytes) in parse_ip_address's terms.
IpFamily pton(std::string_view text, IpAddress& address)
{
    char copy[64];
    if (text.size() >= sizeof copy || memchr(text.data(), '\0', text.size()) != nullptr)
        return IP_NONE;
    memcpy(copy, text.data(), text.size());
    copy[text.size()] = '\0';
    unsigned char bytes[16] = {};
    if (inet_pton(AF_INET, copy, bytes + 12) == 1) {
        bytes[10] = bytes[11] = 0xff;
        address = from_bytes(bytes);
        return IP_V4;
    }
    if (inet_pton(AF_INET6, copy, bytes) == 1) {
        address = from_bytes(bytes);
        return IP_V6;
    }
    return IP_NONE;
}

void check_address_reader(std::string_view text)
{
    IpAddress ours{0, 0};
    IpAddress theirs{0, 0};
    IpFamily family = parse_ip_address(text, ours);
    if (text.size() < 64 && family != pton(text, theirs))
        abort();
    if (family != IP_NONE && (ours.high != theirs.high || ours.low != theirs.low))
        abort();
}

// The mask is a prefix; the network has nothing beyond it; the value reads as the
// address it holds (whole, or before its '/'), of a prefix an IPv4 address allows. The
// fields of the other rules hold text only.
void check_addresses(const TextFieldRow& row)
{
    bool address_rule = row.rule == MATCH_ADDRESS || row.rule == MATCH_ADDRESS_LIST;
    for (const TextFilter& f : filters.text[row.field]) {
        std::string_view value = f.value;
        IpAddress read{0, 0};
        if (f.form == ADDRESS_TEXT) {
            if ((address_rule && parse_ip_address(value, read) != IP_NONE) || f.family != IP_NONE)
                abort();
            continue;
        }
        if (!address_rule || (f.form != ADDRESS_EXACT && f.form != ADDRESS_NETWORK))
            abort();
        int32_t bits = std::popcount(f.mask.high) + std::popcount(f.mask.low);
        IpAddress prefix = prefix_mask(bits);
        if (prefix.high != f.mask.high || prefix.low != f.mask.low || (f.network.high & ~f.mask.high) != 0 ||
            (f.network.low & ~f.mask.low) != 0)
            abort();
        size_t slash = value.find('/');
        if ((f.form == ADDRESS_EXACT) != (slash == std::string_view::npos) || (f.form == ADDRESS_EXACT && bits != 128))
            abort();
        IpFamily family = parse_ip_address(value.substr(0, slash), read);
        if (family == IP_NONE || family != f.family || !is_in_network(read, f.network, f.mask) ||
            (family == IP_V4 && bits < 96))
            abort();
    }
}

void check_percent_decode(std::string_view text)
{
    static char out[FILTER_VALUES_MAX + 1];
    std::string_view head = text.substr(0, sizeof out);
    size_t written = percent_decode(head, out, sizeof out);
    size_t at = 0;
    for (size_t i = 0; i < head.size(); i++, at++) {
        if (at >= written)
            abort();
        if (head[i] == '%' && i + 2 < head.size() && isxdigit(static_cast<unsigned char>(head[i + 1])) &&
            isxdigit(static_cast<unsigned char>(head[i + 2]))) {
            char pair[3] = {head[i + 1], head[i + 2], '\0'};
            if (out[at] != static_cast<char>(strtol(pair, nullptr, 16)))
                abort();
            i += 2;
        } else if (out[at] != head[i]) {
            abort();
        }
    }
    if (at != written)
        abort();
}

void check_times()
{
    if (filters.time.size() > static_cast<size_t>(MAX_FILTERS))
        abort();
    for (const TimeFilter& f : filters.time) {
        size_t length = strnlen(f.value, sizeof f.value);
        TimeRange again{};
        if (length == 0 || length > TIME_FILTER_MAX || (f.exclusive & ~1) != 0 || f.range.from >= f.range.to ||
            f.range.from < TIME_OPEN_FROM)
            abort();
        if (!parse_time_range({f.value, length}, again) || again.from != f.range.from || again.to != f.range.to)
            abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool quiet = freopen("/dev/null", "w", stdout) != nullptr;
    (void)quiet;
    // Arguments reach the program as C strings: they end at the first NUL.
    std::string_view argument(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), size));
    parse_filter_argument(argument);
    parse_filter_argument(argument);  // twice: counts and limits across calls
    // The same bytes as one time value, whatever type name they carry.
    TimeRange range{};
    if (parse_time_range(argument, range) && range.from >= range.to)
        abort();
    if (filters.rejected_count < 0)
        abort();
    if (filters.status.size() > static_cast<size_t>(MAX_FILTERS))
        abort();
    for (const StatusFilter& status : filters.status) {
        if (status.code < STATUS_CODE_LOWEST || status.code > STATUS_CODE_HIGHEST)
            abort();
        if (status.last != status.code && (status.code % 100 != 0 || status.last != status.code + 99))
            abort();
    }
    for (const TextFieldRow& row : TEXT_FIELD_ROWS) {
        check_texts(row);
        check_addresses(row);
    }
    check_address_reader(argument);
    if (size_t equals = argument.find('='); equals != std::string_view::npos)
        check_address_reader(argument.substr(equals + 1));
    check_percent_decode(argument);
    check_times();
    clear_filters();
    if (filters.rejected_count != 0)
        abort();
    return 0;
}
