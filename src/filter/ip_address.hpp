// Client addresses as numbers, for the address filters' exact and network forms. Both
// families share one 128-bit form: an IPv4 address a.b.c.d is held as the IPv4-mapped
// IPv6 address ::ffff:a.b.c.d, so that a dual-stack socket's logged "::ffff:1.2.3.4"
// and a plain "1.2.3.4" are one client, whichever of the two a filter names.
#pragma once

#include <cstdint>
#include <string_view>

// The address's 16 bytes in network order, as two big-endian halves.
struct IpAddress {
    uint64_t high;
    uint64_t low;
};

enum IpFamily : int32_t {
    IP_NONE = 0,  // not a whole address
    IP_V4 = 4,
    IP_V6 = 6,
};

// Reads `text` as one whole address and nothing else: IPv4 as four decimal octets
// 0-255 without leading zeros ("010.0.0.1" is none: it is not how an address is
// written, and readers disagree on whether it is octal), IPv6 in the RFC 4291 text
// forms (groups of 1-4 hex digits in either case, one "::" for one or more zero
// groups, a dotted IPv4 address as its last 32 bits). No blanks, brackets, zone or
// port. Accepts what inet_pton accepts for AF_INET and AF_INET6, and no more. Returns
// the family and fills `address`, or IP_NONE and leaves it alone. Allocates nothing.
[[nodiscard]] IpFamily parse_ip_address(std::string_view text, IpAddress& address);

// 0-15 for a hex digit of either case, else -1.
[[nodiscard]] constexpr int32_t hex_digit_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    char folded = static_cast<char>(c | 0x20);  // a letter's lower case; no other byte lands in a-f
    return folded >= 'a' && folded <= 'f' ? folded - 'a' + 10 : -1;
}

// The mask of the first `bits` bits of the 128-bit form (0..128).
[[nodiscard]] IpAddress prefix_mask(int32_t bits);

// 1 when `address` lies in the network `network`/`mask` (network already masked).
[[nodiscard]] inline int32_t is_in_network(const IpAddress& address, const IpAddress& network, const IpAddress& mask)
{
    return (address.high & mask.high) == network.high && (address.low & mask.low) == network.low;
}
