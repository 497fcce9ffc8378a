/*
 * Checks the text helpers behind the console output: escaping control bytes, measuring text in
 * terminal columns, cutting it to a width and composing the progress line. Most tests walk a table
 * of named inputs with the exact result expected; random bytes and loops over widths cover what a
 * table can't. The parts share one rule: a control byte counts as wide as its escape, so a text
 * has the same width before and after escaping. The progress line is held to one column less than
 * the terminal.
 */
#include "common/console.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

namespace {

using std::string_literals::operator""s;

std::string escape(std::string_view text)
{
    std::string out;
    append_escaped(out, text);
    return out;
}

TEST(Escape, EveryC0ControlButTabBecomesItsHexEscape)
{
    for (int c = 0; c < 0x20; c++) {
        std::string byte(1, static_cast<char>(c));
        char want[8];
        snprintf(want, sizeof want, "\\x%02X", c);
        EXPECT_EQ(escape("a" + byte + "b"), c == '\t' ? "a\tb" : "a"s + want + "b") << "byte " << c;
    }
}

TEST(Escape, BytesOfLogText)
{
    // Some literals are split because a hex escape in C++ takes every hex digit that follows: \x9B
    // and 2J written together would be read as \x9B2. The s suffix on the text with a NUL inside
    // keeps the bytes after it, which a plain character pointer would lose.
    static const struct {
        const char* name;
        std::string in;
        std::string want;
    } cases[] = {
        {"DEL", "x\x7Fy", "x\\x7Fy"},
        {"C1 CSI pair",
         "\xC2\x9B"
         "2J",
         "\\xC2\\x9B2J"},
        {"first C1", "\xC2\x80", "\\xC2\\x80"},
        {"last C1", "\xC2\x9F", "\\xC2\\x9F"},
        {"NBSP is text", "\xC2\xA0", "\xC2\xA0"},
        {"lone 0xC2 at the end", "ab\xC2", "ab\xC2"},
        {"0xC2 before ASCII",
         "\xC2"
         "A",
         "\xC2"
         "A"},
        {"0xC2 before a control", "\xC2\x1B", "\xC2\\x1B"},
        {"backslash stays", "a\\x41\\", "a\\x41\\"},
        {"umlauts stay", "Grüße äöüß", "Grüße äöüß"},
        {"other high bytes stay", "\xFF\xFE\x9B\x85", "\xFF\xFE\x9B\x85"},
        {"OSC title sequence", "\x1B]0;pwned\x07", "\\x1B]0;pwned\\x07"},
        {"NUL inside", "a\0b"s, "a\\x00b"},
        {"CR LF", "a\r\n", "a\\x0D\\x0A"},
        {"empty", "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(escape(c.in), c.want) << c.name;
}

// Byte by byte, as the rule reads: the plain twin of append_escaped, which copies runs
// of ordinary bytes at once.
std::string escape_plain(std::string_view text)
{
    std::string out;
    char escape[16];
    for (size_t i = 0; i < text.size(); i++) {
        // Unsigned, because where char is signed a byte such as 0xC2 would be negative and pass
        // the test for being below 0x20.
        unsigned char c = static_cast<unsigned char>(text[i]);
        // After the last byte 0 is used as the successor; it lies outside 0x80 to 0x9F, so a final
        // 0xC2 is copied as text.
        unsigned char next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        if ((c < 0x20 && c != '\t') || c == 0x7F) {
            snprintf(escape, sizeof escape, "\\x%02X", c);
            out += escape;
        } else if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
            snprintf(escape, sizeof escape, "\\x%02X\\x%02X", c, next);
            out += escape;
            // The pair is written as a whole, so its second byte is skipped; otherwise 0x9B would
            // reach the last branch and be copied raw after its own escape.
            i++;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

TEST(Escape, MatchesThePlainEscaperOnRandomBytes)
{
    // One of the 18 values is 0xC2 and three can complete a C1 pair, so two neighbouring bytes
    // form one about once in 108 draws; over all 256 values it would be once in 2048.
    static const unsigned char alphabet[] = {0x00, 0x07, 0x09, 0x0A, 0x1B, 0x1F, 0x20, 0x5C, 'a',
                                             0x7F, 0x80, 0x85, 0x9F, 0xA0, 0xC2, 0xC3, 0xE2, 0xFF};
    std::mt19937 random(20241010);
    for (int round = 0; round < 5000; round++) {
        std::string text(random() % 24, '\0');
        for (char& c : text)
            c = static_cast<char>(alphabet[random() % sizeof alphabet]);
        ASSERT_EQ(escape(text), escape_plain(text)) << ::testing::PrintToString(text);
        ASSERT_EQ(display_columns(escape(text)), display_columns(text)) << ::testing::PrintToString(text);
    }
}

TEST(Escape, ALogLineKeepsItsFinalLineBreakOnly)
{
    EXPECT_EQ(escape_log_line("a\x1B[31mb\n"), "a\\x1B[31mb\n");
    EXPECT_EQ(escape_log_line("a\r\n"), "a\\x0D\n");
    EXPECT_EQ(escape_log_line("a\nb\n"), "a\\x0Ab\n");
    EXPECT_EQ(escape_log_line("\n\n"), "\\x0A\n");
    EXPECT_EQ(escape_log_line("no break"), "no break");
    EXPECT_EQ(escape_log_line("\n"), "\n");
}

TEST(Escape, TextOnStandardOutputOnlyChangesOnATerminal)
{
    // The flag is shared by the whole process, so it is put back for the tests after this one. The
    // checks are EXPECT, since a failing ASSERT would leave the function before the flag is
    // restored.
    int32_t saved = stdout_is_terminal;
    stdout_is_terminal = 0;
    EXPECT_EQ(terminal_safe("access.log.\x1B[2J"), "access.log.\x1B[2J");
    stdout_is_terminal = 1;
    EXPECT_EQ(terminal_safe("access.log.\x1B[2J"), "access.log.\\x1B[2J");
    stdout_is_terminal = saved;
}

TEST(Columns, CharactersNotBytes)
{
    static const struct {
        const char* name;
        std::string text;
        size_t want;
    } cases[] = {
        {"ASCII", "access.log", 10},
        {"two-byte umlauts", "Einträge", 8},
        {"ellipsis", "…", 1},
        {"escape", "\x1B", 4},
        {"C1 pair", "\xC2\x9B", 8},
        {"escaped text counts alike", "\\x1B", 4},
        {"stray continuation bytes", "\x80\x80", 2},
        {"lead byte without its continuation",
         "\xE2"
         "a",
         2},
        {"wide CJK", "日志", 4},
        {"emoji", "\xF0\x9F\x98\x80", 2},
        {"tab", "\t", 8},
        {"empty", "", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(display_columns(c.text), c.want) << c.name;
}

TEST(Columns, CutsNeverSplitAnEscapeOrASequence)
{
    std::string name =
        "ä\x1B"
        "b日";  // columns 1, 4, 1, 2
    EXPECT_EQ(keep_end_columns(name, 8), name);
    EXPECT_EQ(keep_end_columns(name, 7),
              "\x1B"
              "b日");
    // b and 日 take 3 columns and the escape before them would make it 7, so with 6 or 5 allowed it
    // is left out whole and the result stays narrower than the limit.
    EXPECT_EQ(keep_end_columns(name, 6), "b日");
    EXPECT_EQ(keep_end_columns(name, 5), "b日");
    EXPECT_EQ(keep_end_columns(name, 2), "日");
    EXPECT_EQ(keep_end_columns(name, 1), "");
    EXPECT_EQ(keep_start_columns(name, 8), name);
    EXPECT_EQ(keep_start_columns(name, 7),
              "ä\x1B"
              "b");
    EXPECT_EQ(keep_start_columns(name, 4), "ä");
    EXPECT_EQ(keep_start_columns(name, 0), "");
}

// Apart from the parameters the figures are constant. Megabytes count 1,000,000 bytes, so 12300000
// of 45600000 shows as 12.3/45.6 MB.
ProgressFigures figures(std::string_view name, uint64_t total = 45600000, int64_t seconds_left = 83)
{
    return ProgressFigures{1, 2, name, 12300000, total, 678, seconds_left, 123};
}

TEST(ProgressLine, NarrowTerminalsDropRateThenCountThenTimeLeftThenShortenTheName)
{
    std::string long_name = "access-" + std::string(60, 'x') + "-übermorgen.log";
    const std::string all = "[1/2] access.log  12.3/45.6 MB  678 Treffer  noch ~1:23  123 MB/s";  // 65 columns
    // A line may fill the width less one column. The full text has 65 columns and so needs 66;
    // without the rate it has 55, without the count too 42, and with name and bytes alone 30. For
    // the long name at 80, the 79 columns less 6 for the counter, 1 for the ellipsis and 14 for
    // the byte figure leave 58, which are 59 bytes because of the ü.
    static const struct {
        const char* name;
        std::string file;
        size_t width;
        std::string want;
        int64_t seconds_left = 83;
    } cases[] = {
        {"80, all fits", "access.log", 80, all},
        {"width 0 counts as 80", "access.log", 0, all},
        {"66 columns: all but one column", "access.log", 66, all},
        {"65: rate goes", "access.log", 65, "[1/2] access.log  12.3/45.6 MB  678 Treffer  noch ~1:23"},
        {"56: the count and the time left still fit", "access.log", 56,
         "[1/2] access.log  12.3/45.6 MB  678 Treffer  noch ~1:23"},
        {"55: the count goes, the time left stays", "access.log", 55, "[1/2] access.log  12.3/45.6 MB  noch ~1:23"},
        {"43", "access.log", 43, "[1/2] access.log  12.3/45.6 MB  noch ~1:23"},
        {"42: the time left goes", "access.log", 42, "[1/2] access.log  12.3/45.6 MB"},
        {"no estimate yet: the line closes up", "access.log", 80,
         "[1/2] access.log  12.3/45.6 MB  678 Treffer  123 MB/s", NO_ESTIMATE},
        {"no estimate, 53: rate goes", "access.log", 53, "[1/2] access.log  12.3/45.6 MB  678 Treffer", NO_ESTIMATE},
        {"no estimate, 43: count goes", "access.log", 43, "[1/2] access.log  12.3/45.6 MB", NO_ESTIMATE},
        {"80, long name: shortened at its start", long_name, 80,
         "[1/2] …" + long_name.substr(long_name.size() - 59) + "  12.3/45.6 MB"},  // ü is two bytes,
        {"40, long name", long_name, 40, "[1/2] …xxx-übermorgen.log  12.3/45.6 MB"},
        {"20: the byte figure goes, the name's end stays", "access.log.2.gz", 20, "[1/2] …ess.log.2.gz"},
        {"20, short name whole", "a.log", 20, "[1/2] a.log"},
        {"5: the start of the line", "access.log", 5, "[1/2"},
        {"1: nothing", "access.log", 1, ""},
        {"escaped name", "access.log.\x1B[2J", 80,
         "[1/2] access.log.\\x1B[2J  12.3/45.6 MB  678 Treffer  noch ~1:23  123 MB/s"},
    };
    for (const auto& c : cases) {
        std::string line = compose_progress_line(figures(c.file, 45600000, c.seconds_left), c.width);
        EXPECT_EQ(line, c.want) << c.name;
        size_t width = c.width == 0 ? 80 : c.width;
        EXPECT_LE(display_columns(line), width - 1) << c.name;
    }
}

TEST(ProgressLine, TimeLeftInMinutesAndFromAnHourOnInHours)
{
    static const struct {
        int64_t seconds;
        const char* shown;
    } cases[] = {
        {0, "noch ~0:00"},       {59, "noch ~0:59"},        {83, "noch ~1:23"},          {3599, "noch ~59:59"},
        {3600, "noch ~1:00:00"}, {86399, "noch ~23:59:59"}, {360000, "noch ~100:00:00"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(compose_progress_line(figures("a.log", 45600000, c.seconds), 200),
                  std::string("[1/2] a.log  12.3/45.6 MB  678 Treffer  ") + c.shown + "  123 MB/s")
            << c.seconds;
}

TEST(ProgressLine, TimeLeftIsTheRestAtTheRunsRateRoundedUp)
{
    // The estimate is rest times elapsed over done: 75 bytes at 25 in 10 s take 30 s, and 7 bytes
    // at 3 in 4 s take 9.33 s, rounded up to 10. With nothing done the formula would divide by 0,
    // and with more done than the total the unsigned rest would wrap; both give NO_ESTIMATE.
    static const struct {
        const char* name;
        uint64_t done;
        uint64_t total;
        double elapsed;
        int64_t want;
    } cases[] = {
        {"a quarter in 10 s", 25, 100, 10.0, 30},
        {"half at the earliest moment", 50, 100, ESTIMATE_AFTER_SECONDS, 3},
        {"a part second rounds up", 3, 10, 4.0, 10},
        {"all done", 100, 100, 10.0, 0},
        {"a terabyte at 100 MB/s", 1'000'000'000, 1'000'000'000'000, 10.0, 9990},
        {"too early", 50, 100, 2.9, NO_ESTIMATE},
        {"no byte yet", 0, 100, 10.0, NO_ESTIMATE},
        {"no total", 50, SIZE_UNKNOWN, 10.0, NO_ESTIMATE},
        {"more than the total (a log that grew)", 101, 100, 10.0, NO_ESTIMATE},
        {"a clock that went nowhere", 50, 100, 0.0, NO_ESTIMATE},
    };
    for (const auto& c : cases)
        EXPECT_EQ(estimate_seconds_left(c.done, c.total, c.elapsed), c.want) << c.name;
}

TEST(ProgressLine, AnyWidthKeepsOneColumnFree)
{
    // Wide characters, raw controls, a tab of 8 columns and a name far too long: inputs where
    // counting bytes would miss the width. The widths start at 1, since 0 means 80 and width - 1
    // would wrap.
    std::string names[] = {"access.log", "日志-" + std::string(100, 'x') + "\x1B\xC2\x9B.log", "\tä"};
    for (const std::string& name : names)
        for (uint64_t total : {uint64_t{45600000}, SIZE_UNKNOWN})
            for (size_t width = 1; width <= 200; width++) {
                std::string line =
                    compose_progress_line(figures(name, total, total == SIZE_UNKNOWN ? NO_ESTIMATE : 360000), width);
                EXPECT_LE(display_columns(line), width - 1) << name << " at " << width;
                EXPECT_EQ(line.find('\x1B'), std::string::npos) << name << " at " << width;
            }
}

TEST(ProgressLine, ASourceOfUnknownSizeShowsTheBytesReadWithoutATotal)
{
    EXPECT_EQ(compose_progress_line(figures("/dev/fd/63", SIZE_UNKNOWN, NO_ESTIMATE), 80),
              "[1/2] /dev/fd/63  12.3 MB  678 Treffer  123 MB/s");
    // The counter, the name and the bytes read make 6 + 10 + 9 = 25 columns; the count would make
    // it 38, past the 29 that a width of 30 allows.
    EXPECT_EQ(compose_progress_line(figures("/dev/fd/63", SIZE_UNKNOWN, NO_ESTIMATE), 30), "[1/2] /dev/fd/63  12.3 MB");
}

}  // namespace
