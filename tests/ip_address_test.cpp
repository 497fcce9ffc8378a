// The address reader against its plain twin, the C library's inet_pton: the same texts
// are addresses, and they are the same addresses.
#include "filter/ip_address.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

namespace {

// What inet_pton makes of `text`, in parse_ip_address's terms.
IpFamily pton(const std::string& text, IpAddress& address)
{
    unsigned char bytes[16] = {};
    IpFamily family = IP_NONE;
    // inet_pton reads a C string and would stop at an embedded NUL, taking only the part before
    // it, so such a text is refused here first.
    if (text.find('\0') != std::string::npos)
        return IP_NONE;
    if (inet_pton(AF_INET, text.c_str(), bytes + 12) == 1) {
        bytes[10] = 0xff;
        bytes[11] = 0xff;
        family = IP_V4;
    } else if (inet_pton(AF_INET6, text.c_str(), bytes) == 1) {
        family = IP_V6;
    } else {
        return IP_NONE;
    }
    address = {0, 0};
    // The bytes are in network order, so the first of each eight ends in the top bits of its half.
    for (int i = 0; i < 8; i++) {
        address.high = address.high << 8 | bytes[i];
        address.low = address.low << 8 | bytes[8 + i];
    }
    return family;
}

// The ASSERT leaves only this helper, not the test that called it, so a long loop has to ask
// HasFatalFailure itself.
void expect_same_as_pton(const std::string& text)
{
    // The two start values differ, so an address that was reported as read but never stored cannot
    // pass as equal.
    IpAddress ours{1, 1};
    IpAddress theirs{2, 2};
    IpFamily family = parse_ip_address(text, ours);
    ASSERT_EQ(family, pton(text, theirs)) << '"' << text << '"';
    if (family != IP_NONE) {
        EXPECT_EQ(ours.high, theirs.high) << text;
        EXPECT_EQ(ours.low, theirs.low) << text;
    }
}

TEST(IpAddress, AgreesWithInetPtonOnTheEdges)
{
    // No expected result stands beside a text: inet_pton decides, so a new edge case needs only
    // its line here.
    const char* const texts[] = {
        "0.0.0.0",
        "255.255.255.255",
        "1.2.3.4",
        "66.249.64.150",
        "256.1.1.1",
        "1.2.3",
        "1.2.3.4.",
        ".1.2.3.4",
        "01.2.3.4",
        "1.2.3.04",
        "1.2.3.00",
        "1.2.3.0",
        "1..3.4",
        "1.2.3.4 ",
        " 1.2.3.4",
        "1.2.3.1234",
        "1.2.3.-4",
        "+1.2.3.4",
        "0x1.2.3.4",
        "",
        "::",
        ":",
        ":::",
        "::1",
        "1::",
        "1:",
        ":1",
        "1::2::3",
        "2001:db8::1",
        "2001:0DB8:0000:0000:0000:0000:0000:0001",
        "2001:db8:0:0:0:0:0:1:2",
        "1:2:3:4:5:6:7:8",
        "1:2:3:4:5:6:7",
        "1:2:3:4:5:6:7::",
        "::2:3:4:5:6:7:8",
        "1:2:3:4:5:6:7::8",
        "1:2:3:4:5:6:7:8::",
        "12345::",
        "abcd::ef01",
        "abcg::",
        "::ffff:1.2.3.4",
        "::FFFF:1.2.3.4",
        "::1.2.3.4",
        "1:2:3:4:5:6:1.2.3.4",
        "1:2:3:4:5:6:7:1.2.3.4",
        "::1.2.3",
        "::01.2.3.4",
        "::1.2.3.4:5",
        "1.2.3.4::",
        "::a.2.3.4",
        "::1234.1.1.1",
        "::ffff:1.2.3.4.5",
        "fe80::1%eth0",
        "[::1]",
        "::1/128",
        "1:2:3:4:5:6:7:8:9",
        "0:0:0:0:0:0:0:0",
        "::0:0",
        "1::1.2.3.4",
        "1:2::3:4:5:6:1.2.3.4",
        "1:2::3:4:5:6:7:1.2.3.4",
        "unix:",
        "-",
        "localhost",
    };
    for (const char* text : texts)
        expect_same_as_pton(text);
}

TEST(IpAddress, AgreesWithInetPtonOnRandomTexts)
{
    // The fixed seed gives the same texts on every run, so a mismatch can be reproduced.
    std::mt19937 random(20240210);
    // Colon, dot and 0 stand three times each to come up more often; 'x' and the space belong to
    // no valid address.
    const std::string alphabet = "0123456789abcdefABCDEF:.::..00fx ";
    for (int round = 0; round < 200000; round++) {
        std::string text;
        size_t length = random() % 24;
        for (size_t i = 0; i < length; i++)
            text += alphabet[random() % alphabet.size()];
        expect_same_as_pton(text);
        if (HasFatalFailure())
            return;
    }
    // Mostly addresses: real ones with one byte changed.
    for (int round = 0; round < 100000; round++) {
        char text[64];
        unsigned char bytes[16];
        // About a third of the bytes are zero, so that IPv6 texts often hold zero groups, which
        // inet_ntop can shorten to "::".
        for (unsigned char& b : bytes)
            b = static_cast<unsigned char>(random() % 3 == 0 ? 0 : random());
        // Even rounds write IPv4 from the first four bytes, odd rounds IPv6 from all sixteen.
        inet_ntop(round % 2 ? AF_INET6 : AF_INET, bytes, text, sizeof text);
        std::string changed = text;
        changed[random() % changed.size()] = alphabet[random() % alphabet.size()];
        expect_same_as_pton(text);
        expect_same_as_pton(changed);
        if (HasFatalFailure())
            return;
    }
}

TEST(IpAddress, PrefixMasks)
{
    // 0, 64 and 128 are the edges where a plain shift would be by a full 64 bits, which C++ leaves
    // undefined. 104 leaves 40 one bits for the low half: 0xffffffffff000000.
    const struct {
        int32_t bits;
        uint64_t high;
        uint64_t low;
    } cases[] = {
        {0, 0, 0},           {1, 0x8000000000000000ULL, 0},      {32, 0xffffffff00000000ULL, 0},
        {64, ~0ULL, 0},      {65, ~0ULL, 0x8000000000000000ULL}, {104, ~0ULL, 0xffffffffff000000ULL},
        {128, ~0ULL, ~0ULL},
    };
    for (const auto& c : cases) {
        IpAddress mask = prefix_mask(c.bits);
        EXPECT_EQ(mask.high, c.high) << c.bits;
        EXPECT_EQ(mask.low, c.low) << c.bits;
    }
}

}  // namespace
