// The decompress stream on inputs made here with each library's own encoder: one table
// of cases (whole, several streams, cut short, corrupt, not that format, trailing bytes,
// empty, and what only one format has) through every decoder, gzip through both
// inflate backends where the build has ISA-L. Every case is read four ways (head handed
// over or not, output spans of odd sizes), which must agree, and every gzip case also
// through gz_unpack_file. And the magic detector as a table.
#include "input/decompress.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "compress_util.hpp"
#include "gzip_util.hpp"
#include "input/inflate_backend.hpp"
#include "support/gz_unpack.hpp"

namespace {

using compress_util::bzip2_stream;
using compress_util::xz_stream;
using compress_util::zstd_frame;
using compress_util::zstd_long_frame;
using compress_util::zstd_skippable_frame;
using gzip_util::gzip_member;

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

std::string random_bytes(size_t size, uint32_t seed)
{
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(generator() & 0xff);
    return bytes;
}

std::string encode(int32_t format, std::string_view content)
{
    switch (format) {
    case FORMAT_GZIP:
        return gzip_member(content);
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
using FilePtr = std::unique_ptr<FILE, FileCloser>;

FilePtr file_holding(std::string_view bytes)
{
    FilePtr file(tmpfile());
    EXPECT_NE(file, nullptr);
    if (file != nullptr) {
        EXPECT_EQ(fwrite(bytes.data(), 1, bytes.size(), file.get()), bytes.size());
        rewind(file.get());
    }
    return file;
}

// A decoder under test: a format and, for gzip, the inflate backend.
struct Decoder {
    std::string name;
    DecompressFormat format;
    InflateBackend backend;
};

std::vector<Decoder> decoders()
{
    std::vector<Decoder> all = {{"gzip (zlib)", FORMAT_GZIP, INFLATE_ZLIB}};
    if (inflate_backend_built(INFLATE_ISAL))
        all.push_back({"gzip (isa-l)", FORMAT_GZIP, INFLATE_ISAL});
    for (DecompressFormat format : {FORMAT_XZ, FORMAT_ZSTD, FORMAT_BZIP2})
        all.push_back({format_name(format), format, default_inflate_backend()});
    return all;
}

struct Decoded {
    bool opened = false;
    std::string out;
    int32_t status = -1;
    int32_t trailing = -1;
    uint64_t consumed = 0;
};

// The first head_size bytes are handed over as already read; the rest comes from a file.
Decoded decode(const Decoder& decoder, std::string_view input, size_t head_size, size_t block)
{
    head_size = std::min(head_size, input.size());
    FilePtr file = file_holding(input.substr(head_size));
    if (file == nullptr)
        return {};
    Decoded result;
    DecompressorPtr stream =
        decompress_open_using(decoder.format, file.get(), input.substr(0, head_size), decoder.backend);
    if (stream == nullptr)
        return result;
    result.opened = true;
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
    // Compressed bytes counted at the end; -1: the whole input after a clean end
    // without trailing bytes, else not checked.
    int64_t consumed = -1;
};

// What every format must do alike.
std::vector<Case> common_cases(int32_t format)
{
    const std::string a = text_lines(4000, 1);
    const std::string b = text_lines(50, 2);
    const std::string c = text_lines(1, 3);
    const std::string whole = encode(format, a);
    const std::string second = encode(format, b);
    const std::string magic = whole.substr(0, magic_size(format));
    const int64_t whole_size = static_cast<int64_t>(whole.size());
    return {
        {"one stream", whole, DECOMPRESS_OK, 0, a},
        {"three streams", whole + second + encode(format, c), DECOMPRESS_OK, 0, a + b + c},
        {"a stream of nothing between two", second + encode(format, "") + second, DECOMPRESS_OK, 0, b + b},
        {"garbage after the last stream", whole + "not compressed\n", DECOMPRESS_OK, 1, a, OUT_ALL, 0, whole_size},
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

// Gzip's own: header fields, the CRC and size trailer, members on block edges, and
// deflate data of every block type.
std::vector<Case> gzip_cases()
{
    const std::string text = text_lines(4000, 6);
    const std::string noise = random_bytes(300000, 7);  // several input blocks
    const std::string small = "one line\n";
    const std::string gz_text = gzip_member(text);
    const std::string gz_small = gzip_member(small);
    const std::string zeros(512, '\0');
    auto with_flags = [](std::string member, unsigned char flags) {
        member[3] = static_cast<char>(member[3] | flags);
        return member;
    };
    // A member of `small` ending `offset` bytes after the first input block's edge
    // (header name padding: the name adds its bytes and its terminator).
    auto edge = [&](int offset) {
        size_t size = static_cast<size_t>(static_cast<int>(DECOMPRESS_BLOCK_SIZE) + offset);
        std::string member = gzip_member(small, size - gz_small.size() - 1);
        EXPECT_EQ(member.size(), size);
        return member;
    };
    // Found by fuzzing: deflate data that ISA-L stops at with its input count undefined.
    const std::string bad_lookback(std::string("\x1f\x8b\x08\x00\x00\x00\x00\x9d\x8e", 9) + std::string(91, 'b') +
                                   "!bbbbb" + "\xcb\x0a\xc2\x30\x10\xc2\x30\xb5\x55\x0b");
    const size_t end = gz_text.size();
    return {
        {"incompressible", gzip_member(noise), DECOMPRESS_OK, 0, noise},
        {"stored blocks", gzip_member(noise, 0, 0), DECOMPRESS_OK, 0, noise},
        {"zero padding", gz_text + zeros, DECOMPRESS_OK, 1, text, OUT_ALL, 0, static_cast<int64_t>(end)},
        {"half a magic after", gz_small + std::string("\x1f\x00", 2), DECOMPRESS_OK, 1, small},
        {"second member cut in its header", gz_small + gz_text.substr(0, 5), DECOMPRESS_TRUNCATED, 0, small},
        {"second member cut after its magic", gz_small + gz_text.substr(0, 2), DECOMPRESS_TRUNCATED, 0, small},
        {"cut in the trailer", gz_text.substr(0, end - 3), DECOMPRESS_TRUNCATED, 0, text, OUT_PREFIX},
        {"only the magic", "\x1f\x8b", DECOMPRESS_TRUNCATED, 0, ""},
        {"zlib wrapper instead of gzip", std::string("\x78\x9c\x01\x00", 4), DECOMPRESS_DATA_ERROR, 0, ""},
        {"unknown method", flipped(gz_small, 2), DECOMPRESS_DATA_ERROR, 0, ""},
        {"reserved header flag", with_flags(gz_small, 0x20), DECOMPRESS_DATA_ERROR, 0, ""},
        {"reserved flag in the second member", gz_small + with_flags(gz_small, 0x80), DECOMPRESS_DATA_ERROR, 0, small},
        {"flipped crc", flipped(gz_text, end - 6), DECOMPRESS_DATA_ERROR, 0, text, OUT_PREFIX},
        {"flipped size", flipped(gz_text, end - 2), DECOMPRESS_DATA_ERROR, 0, text, OUT_PREFIX},
        {"damaged deflate data", bad_lookback, DECOMPRESS_DATA_ERROR, 0, "", OUT_START},
        {"member ends before the block edge", edge(-1) + gz_small, DECOMPRESS_OK, 0, small + small},
        {"member ends at the block edge", edge(0) + gz_small, DECOMPRESS_OK, 0, small + small},
        {"member ends after the block edge", edge(1) + gz_small, DECOMPRESS_OK, 0, small + small},
        {"padding at the block edge", edge(0) + zeros, DECOMPRESS_OK, 1, small},
        {"lone magic byte at the block edge", edge(-1) + "\x1f", DECOMPRESS_OK, 1, small},
        {"second member cut at the block edge", edge(-1) + "\x1f\x8b", DECOMPRESS_TRUNCATED, 0, small},
    };
}

// xz's stream padding.
std::vector<Case> xz_cases()
{
    const std::string a = text_lines(300, 4);
    const std::string b = text_lines(20, 5);
    const std::string four_zeros(4, '\0');
    return {
        {"stream padding between and after streams", xz_stream(a) + four_zeros + xz_stream(b) + four_zeros + four_zeros,
         DECOMPRESS_OK, 0, a + b},
        {"zeros that are no padding at the end", xz_stream(a) + std::string(3, '\0'), DECOMPRESS_OK, 1, a},
        {"misaligned padding before a stream", xz_stream(a) + std::string(5, '\0') + xz_stream(b), DECOMPRESS_OK, 1, a},
        {"a zstd frame is not xz", zstd_frame(a), DECOMPRESS_DATA_ERROR, 0, ""},
    };
}

// zstd's skippable frames, declared sizes and windows.
std::vector<Case> zstd_cases()
{
    const std::string a = text_lines(300, 4);
    const std::string b = text_lines(20, 5);
    const std::string skip = zstd_skippable_frame("metadata");
    // Found by fuzzing: a frame whose first block is damaged, which zstd's streaming
    // decoder took as complete when its header arrived apart from the rest.
    const std::string damaged_frame(std::string("\x28\xb5\x2f\xfd\x64\x00\x50\x2a\x4d\x18\x03\x00\x00\x00", 14) +
                                    "\x2d\x5a\x3e\x89\xd0\x52\x3d\x7a\x0c\xb5\x2f\x58\x8e");
    // Hand-made frames: a header with a window descriptor and a four-byte content size,
    // then one last raw block of the size given. Sizes beyond some of the output spans
    // keep libzstd on its streaming path for those, which checks no size itself but
    // does check the window.
    auto raw_frame = [](unsigned declared, std::string_view block, char window = '\x58' /* 2 MiB */) {
        std::string frame = std::string("\x28\xb5\x2f\xfd\x80", 5) + window;
        for (int i = 0; i < 4; i++)
            frame += static_cast<char>((declared >> (8 * i)) & 0xff);
        size_t block_header = 1 | (block.size() << 3);  // last block, raw
        for (int i = 0; i < 3; i++)
            frame += static_cast<char>((block_header >> (8 * i)) & 0xff);
        return frame + std::string(block);
    };
    const std::string first = a.substr(0, 5000);
    return {
        {"skippable frames first, between and last",
         skip + zstd_frame(a) + zstd_skippable_frame("", 15) + zstd_frame(b) + skip, DECOMPRESS_OK, 0, a + b},
        {"only a skippable frame", skip, DECOMPRESS_OK, 0, ""},
        {"a skippable frame cut short", skip.substr(0, skip.size() - 1), DECOMPRESS_TRUNCATED, 0, ""},
        {"xz data is not zstd", xz_stream(a), DECOMPRESS_DATA_ERROR, 0, ""},
        {"a raw frame that gives what it declares", raw_frame(5000, first), DECOMPRESS_OK, 0, first},
        {"a frame that gives less than it declares", raw_frame(5000, ""), DECOMPRESS_DATA_ERROR, 0, ""},
        {"a frame that gives more than it declares", raw_frame(300, first), DECOMPRESS_DATA_ERROR, 0, a, OUT_PREFIX},
        {"a damaged frame however its bytes arrive", damaged_frame, DECOMPRESS_DATA_ERROR, 0, ""},
        {"a frame made with a 256 MiB window", zstd_long_frame(a, 28) + zstd_frame(b), DECOMPRESS_OK, 0, a + b},
        {"a frame declaring a 2 GiB window", raw_frame(5000, first, '\xa8'), DECOMPRESS_OK, 0, first},
        {"a frame declaring a 4 GiB window", raw_frame(5000, first, '\xb0'), DECOMPRESS_DATA_ERROR, 0, ""},
    };
}

// bzip2's block-size digit.
std::vector<Case> bzip2_cases()
{
    const std::string a = text_lines(300, 4);
    const std::string b = text_lines(20, 5);
    return {
        {"streams of different block sizes", bzip2_stream(a, 1) + bzip2_stream(b, 9), DECOMPRESS_OK, 0, a + b},
        {"block-size digit 0 after a stream", bzip2_stream(a) + "BZh0", DECOMPRESS_OK, 1, a},
        {"gzip data is not bzip2", gzip_member(a), DECOMPRESS_DATA_ERROR, 0, ""},
    };
}

std::vector<Case> table(int32_t format)
{
    std::vector<Case> cases = common_cases(format);
    std::vector<Case> own = format == FORMAT_GZIP   ? gzip_cases()
                            : format == FORMAT_XZ   ? xz_cases()
                            : format == FORMAT_ZSTD ? zstd_cases()
                                                    : bzip2_cases();
    cases.insert(cases.end(), own.begin(), own.end());
    return cases;
}

bool output_right(const Case& c, const std::string& out)
{
    switch (c.output) {
    case OUT_ALL:
        return out == c.content;
    case OUT_PREFIX:
        return std::string_view(c.content).starts_with(out) && out.size() >= c.at_least;
    default:
        return std::string_view(out).starts_with(c.content.substr(0, c.at_least));
    }
}

// gz_unpack_file is the gzip stream written to a file: the same content, and the
// stream's status under its own names.
void expect_unpacked_file(const Case& c)
{
    FilePtr source = file_holding(c.input);
    FilePtr destination(tmpfile());
    ASSERT_NE(destination, nullptr);
    int32_t status = gz_unpack_file(source.get(), destination.get());
    int32_t want = c.status == DECOMPRESS_OK ? GZ_OK : c.status == DECOMPRESS_TRUNCATED ? GZ_TRUNCATED : GZ_DATA_ERROR;
    EXPECT_EQ(status, want) << "gz_unpack_file";
    rewind(destination.get());
    std::string out;
    char block[65536];
    while (size_t n = fread(block, 1, sizeof block, destination.get()))
        out.append(block, n);
    EXPECT_TRUE(output_right(c, out)) << "gz_unpack_file: " << out.size() << " bytes out of " << c.content.size();
}

void expect_case(const Decoder& decoder, const Case& c)
{
    static const struct {
        size_t head;
        size_t block;
    } ways[] = {{0, 4093}, {MAGIC_PEEK, 7}, {MAGIC_PEEK, 1 << 20}, {DECOMPRESS_HEAD_MAX, 1 << 16}};
    const std::string label = decoder.name + ": " + c.name;
    for (const auto& way : ways) {
        SCOPED_TRACE(label + " (head " + std::to_string(way.head) + ", block " + std::to_string(way.block) + ")");
        Decoded got = decode(decoder, c.input, way.head, way.block);
        ASSERT_TRUE(got.opened);
        EXPECT_EQ(got.status, c.status);
        EXPECT_EQ(got.trailing, c.trailing);
        EXPECT_TRUE(output_right(c, got.out)) << got.out.size() << " bytes out of " << c.content.size();
        EXPECT_LE(got.consumed, c.input.size());
        if (c.consumed >= 0) {
            EXPECT_EQ(got.consumed, static_cast<uint64_t>(c.consumed));
        } else if (c.status == DECOMPRESS_OK && c.trailing == 0) {
            EXPECT_EQ(got.consumed, c.input.size());
        }
    }
    if (decoder.format == FORMAT_GZIP && decoder.backend == default_inflate_backend()) {
        SCOPED_TRACE(label);
        ASSERT_NO_FATAL_FAILURE(expect_unpacked_file(c));
    }
}

TEST(Decompress, EveryDecoderThroughOneTable)
{
    for (const Decoder& decoder : decoders()) {
        for (const Case& c : table(decoder.format))
            ASSERT_NO_FATAL_FAILURE(expect_case(decoder, c));
    }
}

TEST(Decompress, OpenRefusesWhatItCannotRead)
{
    FilePtr file(tmpfile());
    ASSERT_NE(file, nullptr);
    const std::string too_long(DECOMPRESS_HEAD_MAX + 1, 'x');
    EXPECT_EQ(decompress_open(FORMAT_NONE, file.get()), nullptr);
    EXPECT_EQ(decompress_open(static_cast<DecompressFormat>(FORMAT_BZIP2 + 1), file.get()), nullptr);
    for (DecompressFormat format : {FORMAT_GZIP, FORMAT_XZ, FORMAT_ZSTD, FORMAT_BZIP2}) {
        EXPECT_EQ(decompress_open(format, file.get(), too_long), nullptr) << format_name(format);
        EXPECT_NE(decompress_open(format, file.get(), too_long.substr(1)), nullptr) << format_name(format);
    }
    const InflateBackend no_backend = static_cast<InflateBackend>(0);
    EXPECT_EQ(decompress_open_using(FORMAT_GZIP, file.get(), {}, no_backend), nullptr) << "no such backend";
    EXPECT_NE(decompress_open_using(FORMAT_XZ, file.get(), {}, no_backend), nullptr) << "xz inflates nothing";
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
