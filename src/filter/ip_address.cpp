#include "filter/ip_address.hpp"

#include <cstddef>

#include "common/byte_text.hpp"

namespace {

constexpr uint64_t MAPPED_V4_LOW = 0x0000ffff00000000ULL;  // ::ffff:0.0.0.0, low half

// A dotted IPv4 address making up all of `text`, as a 32-bit number; 1 if it is one.
// Every client line of a log may come here: one pass, no more tests than the form needs.
int32_t read_ipv4(std::string_view text, uint32_t& out)
{
    constexpr size_t SHORTEST = 7;  // "0.0.0.0"
    constexpr size_t LONGEST = 15;  // "255.255.255.255"
    if (text.size() < SHORTEST || text.size() > LONGEST)
        return 0;
    const char* at = text.data();
    const char* end = at + text.size();
    uint32_t value = 0;
    for (int32_t octet = 0; octet < 4; octet++) {
        if (octet > 0 && (at == end || *at++ != '.'))
            return 0;
        if (at == end || !is_digit(*at))
            return 0;
        uint32_t number = static_cast<uint32_t>(*at++ - '0');
        if (at != end && is_digit(*at)) {
            if (number == 0)
                return 0;  // a leading zero
            number = number * 10 + static_cast<uint32_t>(*at++ - '0');
            if (at != end && is_digit(*at)) {
                number = number * 10 + static_cast<uint32_t>(*at++ - '0');
                if (number > 255)
                    return 0;
            }
        }
        value = value << 8 | number;
    }
    if (at != end)
        return 0;
    out = value;
    return 1;
}

// An IPv6 address making up all of `text`, as eight 16-bit groups; 1 if it is one.
int32_t read_ipv6(std::string_view text, uint16_t (&groups)[8])
{
    uint16_t head[8] = {};
    int32_t count = 0;
    int32_t gap = -1;  // groups before the "::", or -1 without one
    size_t i = 0;
    if (starts_with(text, "::")) {
        gap = 0;
        i = 2;
    } else if (starts_with(text, ":")) {
        return 0;
    }
    while (i < text.size()) {
        size_t start = i;
        uint32_t value = 0;
        while (i < text.size() && i - start < 4 && hex_digit_value(text[i]) >= 0)
            value = value << 4 | static_cast<uint32_t>(hex_digit_value(text[i++]));
        if (i < text.size() && (text[i] == '.' || hex_digit_value(text[i]) >= 0)) {
            // The rest must be a dotted IPv4 address, in place of the last two groups.
            uint32_t v4 = 0;
            if (count > 6 || !read_ipv4(text.substr(start), v4))
                return 0;
            head[count++] = static_cast<uint16_t>(v4 >> 16);
            head[count++] = static_cast<uint16_t>(v4);
            i = text.size();
            break;
        }
        if (i == start || count == 8)
            return 0;
        head[count++] = static_cast<uint16_t>(value);
        if (i == text.size())
            break;
        if (text[i] != ':')
            return 0;
        i++;
        if (i < text.size() && text[i] == ':') {
            if (gap >= 0)
                return 0;
            gap = count;
            i++;
        } else if (i == text.size()) {
            return 0;  // a single trailing ':'
        }
    }
    if (gap < 0 ? count != 8 : count > 7)
        return 0;
    // The groups after the "::" move to the end; the ones it stands for are zero.
    int32_t zeros = 8 - count;
    int32_t at = 0;
    for (int32_t g = 0; g < 8; g++)
        groups[g] = 0;
    for (int32_t g = 0; g < count; g++) {
        if (g == gap)
            at += zeros;
        groups[at++] = head[g];
    }
    return 1;
}

}  // namespace

IpFamily parse_ip_address(std::string_view text, IpAddress& address)
{
    uint32_t v4 = 0;
    if (read_ipv4(text, v4)) {
        address = {0, MAPPED_V4_LOW | v4};
        return IP_V4;
    }
    uint16_t groups[8];
    if (!read_ipv6(text, groups))
        return IP_NONE;
    uint64_t halves[2] = {0, 0};
    for (int32_t g = 0; g < 8; g++)
        halves[g / 4] = halves[g / 4] << 16 | groups[g];
    address = {halves[0], halves[1]};
    return IP_V6;
}

IpAddress prefix_mask(int32_t bits)
{
    auto half = [](int32_t n) { return n <= 0 ? 0 : n >= 64 ? ~uint64_t{0} : ~uint64_t{0} << (64 - n); };
    return {half(bits), half(bits - 64)};
}
