// The decompress pull interface on inputs made here with each library's own encoder:
// whole, several streams, cut short, corrupt, not that format, with trailing bytes, and
// empty, for each of the four formats; every case read three ways (head handed over or
// not, output spans of odd sizes), which must agree. And the magic detector as a table.
#include "decompress.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "compress_util.hpp"
#include "gzip_util.hpp"

namespace {

using compress_util::bzip2_stream;
using compress_util::xz_stream;
using compress_util::zstd_frame;
using compress_util::zstd_skippable_frame;

// Log-like text with a random token per line, so that its compressed form spans
// several of the decoder's input blocks.
std::string text_lines(int count, unsigned seed)
{
    std::string text;
    unsigned state = seed;
    char token[17];
    for (int i = 0; i < count; i++) {
        for (char& c : token) {
            state = state * 1103515245u + 12345u;
            c = "0123456789abcdef"[(state >> 16) & 0xf];
        }
        token[16] = '\0';
        text += "198.51.100." + std::to_string(i % 250) + " - - [10/Oct/2024:13:55:36 +0000] \"GET /" + token +
                " HTTP/1.1\" 200 612\n";
    }
    return text;
}

std::string encode(int32_t format, std::string_view content)
{
    switch (format) {
    case FORMAT_GZIP:
        return gzip_util::gzip_member(content);
    case FORMAT_XZ:
        return xz_stream(content);
    case FORMAT_ZSTD:
        return zstd_frame(content);
    case FORMAT_BZIP2:
        return bzip2_stream(content);
    default:
        return std::string(content);
    }
}

size_t magic_size(int32_t format)
{
    return format == FORMAT_GZIP ? 2 : format == FORMAT_XZ ? 6 : 4;
}

std::string flipped(std::string bytes, size_t at)
{
    bytes[at] = static_cast<char>(bytes[at] ^ 0x55);
    return bytes;
}

struct FileCloser {
    void operator()(FILE* f) const { fclose(f); }
};

struct Decoded {
    bool opened = false;
    std::string out;
    int32_t status = -1;
    int32_t trailing = -1;
    uint64_t consumed = 0;
};

// The first head_size bytes are handed over as already read; the rest comes from a file.
Decoded decode(int32_t format, std::string_view input, size_t head_size, size_t block)
{
    head_size = std::min(head_size, input.size());
    std::unique_ptr<FILE, FileCloser> file(tmpfile());
    EXPECT_NE(file, nullptr);
    if (file == nullptr)
        return {};
    EXPECT_EQ(fwrite(input.data() + head_size, 1, input.size() - head_size, file.get()), input.size() - head_size);
    rewind(file.get());
    Decoded result;
    DecompressorPtr stream = decompress_open(format, file.get(), input.substr(0, head_size));
    if (stream == nullptr)
        return result;
    result.opened = true;
    EXPECT_EQ(decompress_format(*stream), format);
    std::vector<char> buffer(block);
    while (size_t n = decompress_read(*stream, buffer.data(), buffer.size()))
        result.out.append(buffer.data(), n);
    EXPECT_EQ(decompress_read(*stream, buffer.data(), buffer.size()), 0u) << "a finished stream stays finished";
    result.status = decompress_status(*stream);
    result.trailing = decompress_has_trailing_bytes(*stream);
    result.consumed = decompress_compressed_bytes(*stream);
    return result;
}

// How much of the content must come out. A cut stream yields correct bytes up to the
// cut; a corrupt one may yield damaged bytes before its checksum or a bad code shows
// the damage, so only the streams before it are known.
enum Output : int32_t {
    OUT_ALL = 0,     // exactly the content
    OUT_PREFIX = 1,  // a prefix of it, at least at_least bytes
    OUT_START = 2,   // its first at_least bytes, then anything
};

struct Case {
    std::string name;
    std::string input;
    int32_t status;
    int32_t trailing;
    std::string content;
    Output output = OUT_ALL;
    size_t at_least = 0;
};

// The table every format shares; format-specific rows are added by the caller.
std::vector<Case> common_cases(int32_t format)
{
    const std::string a = text_lines(4000, 1);
    const std::string b = text_lines(50, 2);
    const std::string c = text_lines(1, 3);
    const std::string whole = encode(format, a);
    const std::string second = encode(format, b);
    const std::string magic = whole.substr(0, magic_size(format));
    return {
        {"one stream", whole, DECOMPRESS_OK, 0, a},
        {"three streams", whole + second + encode(format, c), DECOMPRESS_OK, 0, a + b + c},
        {"a stream of nothing between two", second + encode(format, "") + second, DECOMPRESS_OK, 0, b + b},
        {"garbage after the last stream", whole + "not compressed\n", DECOMPRESS_OK, 1, a},
        {"a cut magic after the last stream", second + magic.substr(0, magic.size() - 1), DECOMPRESS_OK, 1, b},
        {"empty", "", DECOMPRESS_OK, 0, ""},
        {"cut short in the middle", whole.substr(0, whole.size() / 2), DECOMPRESS_TRUNCATED, 0, a, OUT_PREFIX},
        {"cut short before the end marker", whole.substr(0, whole.size() - 1), DECOMPRESS_TRUNCATED, 0, a, OUT_PREFIX},
        {"cut inside the magic", magic.substr(0, magic.size() - 1), DECOMPRESS_TRUNCATED, 0, ""},
        {"corrupt in the middle", flipped(whole, whole.size() / 2), DECOMPRESS_DATA_ERROR, 0, a, OUT_START},
        {"second stream corrupt", second + flipped(whole, whole.size() / 2), DECOMPRESS_DATA_ERROR, 0, b, OUT_START,
         b.size()},
        {"second stream cut short", second + whole.substr(0, whole.size() / 3), DECOMPRESS_TRUNCATED, 0, b + a,
         OUT_PREFIX, b.size()},
        {"plain text, not this format", a, DECOMPRESS_DATA_ERROR, 0, ""},
    };
}

void expect_case(int32_t format, const Case& c)
{
    static const struct {
        size_t head;
        size_t block;
    } ways[] = {{0, 4093}, {MAGIC_PEEK, 7}, {MAGIC_PEEK, 1 << 16}, {DECOMPRESS_HEAD_MAX, 1 << 16}};
    const std::string label = std::string(format_name(format)) + ": " + c.name;
    for (const auto& way : ways) {
        SCOPED_TRACE(label + " (head " + std::to_string(way.head) + ", block " + std::to_string(way.block) + ")");
        Decoded got = decode(format, c.input, way.head, way.block);
        ASSERT_TRUE(got.opened);
        EXPECT_EQ(got.status, c.status);
        EXPECT_EQ(got.trailing, c.trailing);
        bool output_right = c.output == OUT_ALL ? got.out == c.content
                            : c.output == OUT_PREFIX
                                ? std::string_view(c.content).starts_with(got.out)
                                : std::string_view(got.out).starts_with(c.content.substr(0, c.at_least));
        EXPECT_TRUE(output_right) << got.out.size() << " bytes out of " << c.content.size();
        EXPECT_GE(got.out.size(), c.at_least);
        EXPECT_LE(got.consumed, c.input.size());
        if (c.status == DECOMPRESS_OK && c.trailing == 0) {
            EXPECT_EQ(got.consumed, c.input.size());
        }
    }
}

TEST(Decompress, EveryFormatThroughTheSameTable)
{
    for (int32_t format : {FORMAT_GZIP, FORMAT_XZ, FORMAT_ZSTD, FORMAT_BZIP2}) {
        for (const Case& c : common_cases(format))
            ASSERT_NO_FATAL_FAILURE(expect_case(format, c));
    }
}

// What only one format has: xz's stream padding, zstd's skippable frames, bzip2's
// block-size digit, and the wrong one of two magics.
TEST(Decompress, FormatSpecificBoundaries)
{
    const std::string a = text_lines(300, 4);
    const std::string b = text_lines(20, 5);
    const std::string four_zeros(4, '\0');
    const std::string skip = zstd_skippable_frame("metadata");
    // Found by fuzzing: a frame whose first block is damaged, which zstd's streaming
    // decoder took as complete when its header arrived apart from the rest.
    const std::string damaged_frame(std::string("\x28\xb5\x2f\xfd\x64\x00\x50\x2a\x4d\x18\x03\x00\x00\x00", 14) +
                                    "\x2d\x5a\x3e\x89\xd0\x52\x3d\x7a\x0c\xb5\x2f\x58\x8e");
    // Found by fuzzing: deflate data that ISA-L stops at with its input count undefined.
    const std::string bad_lookback(std::string("\x1f\x8b\x08\x00\x00\x00\x00\x9d\x8e", 9) + std::string(91, 'b') +
                                   "!bbbbb" + "\xcb\x0a\xc2\x30\x10\xc2\x30\xb5\x55\x0b");
    // Hand-made frames: a header with a window descriptor and a four-byte content size,
    // then one last raw block of the size given. Sizes beyond some of the output spans
    // below keep libzstd on its streaming path for those, which checks no size itself.
    auto raw_frame = [](unsigned declared, std::string_view block) {
        std::string frame("\x28\xb5\x2f\xfd\x80\x58", 6);  // 2 MiB window
        for (int i = 0; i < 4; i++)
            frame += static_cast<char>((declared >> (8 * i)) & 0xff);
        size_t block_header = 1 | (block.size() << 3);  // last block, raw
        for (int i = 0; i < 3; i++)
            frame += static_cast<char>((block_header >> (8 * i)) & 0xff);
        return frame + std::string(block);
    };
    const struct {
        int32_t format;
        Case c;
    } cases[] = {
        {FORMAT_XZ,
         {"stream padding between and after streams",
          xz_stream(a) + four_zeros + xz_stream(b) + four_zeros + four_zeros, DECOMPRESS_OK, 0, a + b}},
        {FORMAT_XZ, {"zeros that are no padding at the end", xz_stream(a) + std::string(3, '\0'), DECOMPRESS_OK, 1, a}},
        {FORMAT_XZ,
         {"misaligned padding before a stream", xz_stream(a) + std::string(5, '\0') + xz_stream(b), DECOMPRESS_OK, 1,
          a}},
        {FORMAT_XZ, {"a zstd frame is not xz", zstd_frame(a), DECOMPRESS_DATA_ERROR, 0, ""}},
        {FORMAT_ZSTD,
         {"skippable frames first, between and last",
          skip + zstd_frame(a) + zstd_skippable_frame("", 15) + zstd_frame(b) + skip, DECOMPRESS_OK, 0, a + b}},
        {FORMAT_ZSTD, {"only a skippable frame", skip, DECOMPRESS_OK, 0, ""}},
        {FORMAT_ZSTD, {"a skippable frame cut short", skip.substr(0, skip.size() - 1), DECOMPRESS_TRUNCATED, 0, ""}},
        {FORMAT_ZSTD, {"xz data is not zstd", xz_stream(a), DECOMPRESS_DATA_ERROR, 0, ""}},
        {FORMAT_BZIP2,
         {"streams of different block sizes", bzip2_stream(a, 1) + bzip2_stream(b, 9), DECOMPRESS_OK, 0, a + b}},
        {FORMAT_BZIP2, {"block-size digit 0 after a stream", bzip2_stream(a) + "BZh0", DECOMPRESS_OK, 1, a}},
        {FORMAT_ZSTD,
         {"a raw frame that gives what it declares", raw_frame(5000, a.substr(0, 5000)), DECOMPRESS_OK, 0,
          a.substr(0, 5000)}},
        {FORMAT_ZSTD, {"a frame that gives less than it declares", raw_frame(5000, ""), DECOMPRESS_DATA_ERROR, 0, ""}},
        {FORMAT_ZSTD,
         {"a frame that gives more than it declares", raw_frame(300, a.substr(0, 5000)), DECOMPRESS_DATA_ERROR, 0, a,
          OUT_PREFIX}},
        {FORMAT_ZSTD, {"a damaged frame however its bytes arrive", damaged_frame, DECOMPRESS_DATA_ERROR, 0, ""}},
        {FORMAT_GZIP, {"damaged deflate data", bad_lookback, DECOMPRESS_DATA_ERROR, 0, "", OUT_START}},
        {FORMAT_BZIP2, {"gzip data is not bzip2", gzip_util::gzip_member(a), DECOMPRESS_DATA_ERROR, 0, ""}},
    };
    for (const auto& row : cases)
        ASSERT_NO_FATAL_FAILURE(expect_case(row.format, row.c));
}

TEST(Decompress, OpenRefusesWhatItCannotRead)
{
    std::unique_ptr<FILE, FileCloser> file(tmpfile());
    ASSERT_NE(file, nullptr);
    const std::string too_long(DECOMPRESS_HEAD_MAX + 1, 'x');
    EXPECT_EQ(decompress_open(FORMAT_NONE, file.get()), nullptr);
    EXPECT_EQ(decompress_open(FORMAT_BZIP2 + 1, file.get()), nullptr);
    for (int32_t format : {FORMAT_GZIP, FORMAT_XZ, FORMAT_ZSTD, FORMAT_BZIP2}) {
        EXPECT_EQ(decompress_open(format, file.get(), too_long), nullptr) << format_name(format);
        EXPECT_NE(decompress_open(format, file.get(), too_long.substr(1)), nullptr) << format_name(format);
    }
}

TEST(DetectFormat, MagicsAndNearMisses)
{
    static const struct {
        std::string_view head;
        int32_t want;
    } cases[] = {
        {std::string_view("\x1f\x8b", 2), FORMAT_GZIP},
        {std::string_view("\x1f\x8b\x08\x00", 4), FORMAT_GZIP},
        {std::string_view("\x1f", 1), FORMAT_NONE},
        {std::string_view("\x1f\x8c", 2), FORMAT_NONE},
        {std::string_view("\xfd"
                          "7zXZ\0",
                          6),
         FORMAT_XZ},
        {std::string_view("\xfd"
                          "7zXZ\0\0\x04",
                          8),
         FORMAT_XZ},
        {std::string_view("\xfd"
                          "7zXZ",
                          5),
         FORMAT_NONE},
        {std::string_view("\xfd"
                          "7zXZ\x01",
                          6),
         FORMAT_NONE},
        {std::string_view("\xfd"
                          "7zxZ\0",
                          6),
         FORMAT_NONE},
        {std::string_view("\x28\xb5\x2f\xfd", 4), FORMAT_ZSTD},
        {std::string_view("\x28\xb5\x2f", 3), FORMAT_NONE},
        {std::string_view("\x28\xb5\x2f\xfe", 4), FORMAT_NONE},
        {std::string_view("\x50\x2a\x4d\x18", 4), FORMAT_ZSTD},
        {std::string_view("\x5f\x2a\x4d\x18\x00", 5), FORMAT_ZSTD},
        {std::string_view("\x4f\x2a\x4d\x18", 4), FORMAT_NONE},
        {std::string_view("\x60\x2a\x4d\x18", 4), FORMAT_NONE},
        {std::string_view("\x50\x2a\x4d\x19", 4), FORMAT_NONE},
        {std::string_view("\x50\x2a\x4d", 3), FORMAT_NONE},
        {"BZh1", FORMAT_BZIP2},
        {"BZh91AY&SY", FORMAT_BZIP2},
        {"BZh0", FORMAT_NONE},
        {"BZh:", FORMAT_NONE},
        {"BZh", FORMAT_NONE},
        {"bzh9", FORMAT_NONE},
        {"BZ", FORMAT_NONE},
        {"", FORMAT_NONE},
        {"203.0.113.5 - - [10/Oct/2024:13:55:36 +0000]", FORMAT_NONE},
        {"PK\x03\x04", FORMAT_NONE},
    };
    for (const auto& c : cases)
        EXPECT_EQ(detect_format(c.head), c.want) << testing::PrintToString(std::string(c.head));
    for (int digit = '1'; digit <= '9'; digit++)
        EXPECT_EQ(detect_format(std::string("BZh") + static_cast<char>(digit)), FORMAT_BZIP2) << digit;
}

TEST(FormatName, NamesForMessages)
{
    EXPECT_STREQ(format_name(FORMAT_GZIP), "gzip");
    EXPECT_STREQ(format_name(FORMAT_XZ), "xz");
    EXPECT_STREQ(format_name(FORMAT_ZSTD), "zstd");
    EXPECT_STREQ(format_name(FORMAT_BZIP2), "bzip2");
    EXPECT_STREQ(format_name(FORMAT_NONE), "");
    EXPECT_STREQ(format_name(99), "");
}

}  // namespace
