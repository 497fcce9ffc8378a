// gzUnpackFile and the pull stream, on gzip data built here with zlib and damaged on
// purpose. The same cases run against whichever backend the library was built with.

#include <gtest/gtest.h>
#include <zlib.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "gzip_util.hpp"
#include "gzunpack.hpp"

namespace {

struct FileCloser {
    void operator()(FILE* file) const noexcept { fclose(file); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

using gzip_util::gzip_member;

// A member exactly `size` bytes long (header name padding), for block-edge cases.
std::string gzip_member_of_size(std::string_view content, size_t size)
{
    size_t bare = gzip_member(content).size();
    // The name adds its bytes, its terminator and the flag; the flag costs no byte.
    EXPECT_GT(size, bare + 1);
    std::string member = gzip_member(content, size - bare - 1);
    EXPECT_EQ(member.size(), size);
    return member;
}

std::string random_bytes(size_t size, uint32_t seed)
{
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(generator() & 0xff);
    return bytes;
}

// Compressible text much like a log, `lines` lines.
std::string log_text(size_t lines)
{
    std::string text;
    for (size_t i = 0; i < lines; i++) {
        text += "198.51.100." + std::to_string(i % 251) + " - - [10/Oct/2024:13:55:36 +0000] \"GET /page/" +
                std::to_string(i * 7919 % 100003) + " HTTP/1.1\" " + (i % 13 == 0 ? "404" : "200") +
                " 612 \"-\" \"Mozilla/5.0\"\n";
    }
    return text;
}

std::string flip_byte(std::string bytes, size_t position)
{
    bytes[position] = static_cast<char>(bytes[position] ^ 0x55);
    return bytes;
}

std::string with_header_flags(std::string member, unsigned char flags)
{
    member[3] = static_cast<char>(member[3] | flags);
    return member;
}

std::string cut(const std::string& bytes, size_t keep)
{
    return bytes.substr(0, keep);
}

FilePtr file_holding(const std::string& bytes)
{
    FilePtr file(tmpfile());
    EXPECT_NE(file, nullptr);
    EXPECT_EQ(fwrite(bytes.data(), 1, bytes.size(), file.get()), bytes.size());
    rewind(file.get());
    return file;
}

std::string read_back(FILE* file)
{
    fflush(file);
    rewind(file);
    std::string content;
    char block[65536];
    size_t n;
    while ((n = fread(block, 1, sizeof block, file)) > 0)
        content.append(block, n);
    return content;
}

struct Unpacked {
    int32_t status;
    std::string content;
};

Unpacked unpack(const std::string& gz)
{
    FilePtr source = file_holding(gz);
    FilePtr destination(tmpfile());
    int32_t status = gzUnpackFile(source.get(), destination.get());
    return {status, read_back(destination.get())};
}

// Reads the whole stream in pieces of at most `capacity` bytes.
struct Streamed {
    int32_t status;
    int32_t trailing;
    std::string content;
    uint64_t compressed;
};

Streamed stream_all(const std::string& gz, size_t capacity)
{
    FilePtr source = file_holding(gz);
    GzStreamPtr stream = gz_stream_open(source.get());
    EXPECT_NE(stream, nullptr);
    std::string content;
    std::vector<char> piece(capacity);
    while (size_t n = gz_stream_read(*stream, piece.data(), capacity)) {
        EXPECT_LE(n, capacity);
        content.append(piece.data(), n);
    }
    return {gz_stream_status(*stream), gz_stream_has_trailing_bytes(*stream), content,
            gz_stream_compressed_bytes(*stream)};
}

// ---------------------------------------------------------------------------
// The table: every case differs only by its input and what it must give.

// What the content decompressed must be, compared with `content`: equal to it; a prefix
// of it (input cut short or a bad trailer: all bytes given out are true); or beginning
// with it (damaged data: inflate gives out garbage before it can tell).
enum Expect { EXACT, PREFIX, STARTS_WITH };

struct Case {
    std::string name;
    std::string input;
    int32_t status;
    int32_t trailing;
    std::string content;
    Expect expect;
};

const std::vector<Case>& cases()
{
    static const std::vector<Case> table = [] {
        const std::string text = log_text(20000);           // ~2 MB: many output blocks
        const std::string noise = random_bytes(300000, 7);  // several input blocks
        const std::string small = "one line\n";
        const std::string gz_text = gzip_member(text);
        const std::string gz_noise = gzip_member(noise);
        const std::string gz_small = gzip_member(small);
        // A member ending right at, before or after the first block's edge.
        auto edge = [&](int offset) {
            return gzip_member_of_size(small, static_cast<size_t>(static_cast<int>(GZ_BLOCK_SIZE) + offset));
        };
        const std::string zeros(512, '\0');
        return std::vector<Case>{
            {"log text", gz_text, GZ_OK, 0, text, EXACT},
            {"incompressible", gz_noise, GZ_OK, 0, noise, EXACT},
            {"stored blocks", gzip_member(noise, 0, 0), GZ_OK, 0, noise, EXACT},
            {"empty member", gzip_member(""), GZ_OK, 0, "", EXACT},
            {"empty file", "", GZ_OK, 0, "", EXACT},
            {"two members", gz_small + gz_text, GZ_OK, 0, small + text, EXACT},
            {"three members", gz_noise + gz_small + gz_text, GZ_OK, 0, noise + small + text, EXACT},
            {"empty member between", gz_small + gzip_member("") + gz_small, GZ_OK, 0, small + small, EXACT},
            {"zero padding", gz_text + zeros, GZ_OK, 1, text, EXACT},
            {"garbage after", gz_small + "garbage\n", GZ_OK, 1, small, EXACT},
            {"lone magic byte after", gz_small + "\x1f", GZ_OK, 1, small, EXACT},
            {"half magic after", gz_small + std::string("\x1f\x00", 2), GZ_OK, 1, small, EXACT},
            {"second member cut in header", gz_small + cut(gz_text, 5), GZ_TRUNCATED, 0, small, EXACT},
            {"second member cut after magic", gz_small + cut(gz_text, 2), GZ_TRUNCATED, 0, small, EXACT},
            {"second member cut in data", gz_small + cut(gz_text, gz_text.size() / 2), GZ_TRUNCATED, 0, small + text,
             PREFIX},
            {"cut in the middle", cut(gz_text, gz_text.size() / 2), GZ_TRUNCATED, 0, text, PREFIX},
            {"cut in the trailer", cut(gz_text, gz_text.size() - 3), GZ_TRUNCATED, 0, text, PREFIX},
            {"only the magic", "\x1f\x8b", GZ_TRUNCATED, 0, "", EXACT},
            {"lone magic byte", "\x1f", GZ_TRUNCATED, 0, "", EXACT},
            {"plain text", small + small, GZ_DATA_ERROR, 0, "", EXACT},
            {"zlib wrapper instead of gzip", std::string("\x78\x9c\x01\x00", 4), GZ_DATA_ERROR, 0, "", EXACT},
            {"unknown method", flip_byte(gz_small, 2), GZ_DATA_ERROR, 0, "", EXACT},
            {"reserved header flag", with_header_flags(gz_small, 0x20), GZ_DATA_ERROR, 0, "", EXACT},
            {"reserved flag in second member", gz_small + with_header_flags(gz_small, 0x80), GZ_DATA_ERROR, 0, small,
             EXACT},
            {"flipped data byte", flip_byte(gz_text, gz_text.size() / 2), GZ_DATA_ERROR, 0, "", STARTS_WITH},
            {"flipped crc", flip_byte(gz_text, gz_text.size() - 6), GZ_DATA_ERROR, 0, text, PREFIX},
            {"flipped size", flip_byte(gz_text, gz_text.size() - 2), GZ_DATA_ERROR, 0, text, PREFIX},
            {"corrupt second member", gz_small + flip_byte(gz_text, gz_text.size() / 2), GZ_DATA_ERROR, 0, small,
             STARTS_WITH},
            {"member ends before block edge", edge(-1) + gz_small, GZ_OK, 0, small + small, EXACT},
            {"member ends at block edge", edge(0) + gz_small, GZ_OK, 0, small + small, EXACT},
            {"member ends after block edge", edge(1) + gz_small, GZ_OK, 0, small + small, EXACT},
            {"padding at block edge", edge(0) + zeros, GZ_OK, 1, small, EXACT},
            {"lone magic byte at block edge", edge(-1) + "\x1f", GZ_OK, 1, small, EXACT},
            {"cut second member at block edge", edge(-1) + "\x1f\x8b", GZ_TRUNCATED, 0, small, EXACT},
        };
    }();
    return table;
}

void expect_content(const Case& c, const std::string& got)
{
    if (c.expect == EXACT) {
        EXPECT_TRUE(got == c.content) << c.name << ": " << got.size() << " bytes instead of " << c.content.size();
    } else if (c.expect == STARTS_WITH) {
        EXPECT_TRUE(got.compare(0, c.content.size(), c.content) == 0) << c.name << ": does not begin with the original";
    } else {
        EXPECT_LE(got.size(), c.content.size()) << c.name;
        EXPECT_TRUE(c.content.compare(0, got.size(), got) == 0) << c.name << ": not a prefix of the original";
    }
}

TEST(GzUnpackFile, StatusAndContentForEveryCase)
{
    for (const Case& c : cases()) {
        Unpacked result = unpack(c.input);
        EXPECT_EQ(result.status, c.status) << c.name;
        expect_content(c, result.content);
    }
}

// The stream gives the same bytes however small the caller's pieces are; odd sizes put
// piece ends everywhere inside members, headers and trailers.
TEST(GzStream, SameResultForAnyPieceSize)
{
    for (size_t capacity : {size_t{1}, size_t{4093}, GZ_BLOCK_SIZE, size_t{1} << 20}) {
        for (const Case& c : cases()) {
            if (capacity == 1 && c.content.size() > 200000)
                continue;  // byte by byte through megabytes only slows the suite
            Streamed result = stream_all(c.input, capacity);
            std::string name = c.name + " in pieces of " + std::to_string(capacity);
            EXPECT_EQ(result.status, c.status) << name;
            EXPECT_EQ(result.trailing, c.trailing) << name;
            expect_content(c, result.content);
        }
    }
}

TEST(GzStream, CountsCompressedBytesOfTheMembersRead)
{
    const std::string members = gzip_member(log_text(3000)) + gzip_member("x\n");
    EXPECT_EQ(stream_all(members, GZ_BLOCK_SIZE).compressed, members.size());
    // Padding after the last member is seen but not taken as a member.
    EXPECT_EQ(stream_all(members + std::string(100, '\0'), GZ_BLOCK_SIZE).compressed, members.size());
}

TEST(GzStream, NamesItsBackend)
{
    std::string name = gz_backend_name();
    EXPECT_TRUE(name == "zlib" || name == "isa-l") << name;
}

// ---------------------------------------------------------------------------
// Faults of the files themselves.

TEST(GzUnpackFile, WritesAtTheDestinationsPositionAndLeavesBothOpen)
{
    const std::string text = log_text(100);
    FilePtr source = file_holding(gzip_member(text));
    FilePtr destination(tmpfile());
    fputs("before\n", destination.get());
    EXPECT_EQ(gzUnpackFile(source.get(), destination.get()), GZ_OK);
    EXPECT_GE(fputs("after\n", destination.get()), 0);
    EXPECT_EQ(fgetc(source.get()), EOF);  // the source is still open, read to its end
    EXPECT_TRUE(read_back(destination.get()) == "before\n" + text + "after\n");
}

TEST(GzUnpackFile, DestinationThatFailsOnWrite)
{
    const std::string gz = gzip_member(log_text(2000));
    struct Destination {
        const char* name;
        const char* path;
        const char* mode;
        bool unbuffered;
    };
    const Destination destinations[] = {
        {"full device, unbuffered", "/dev/full", "w", true},
        {"full device, buffered", "/dev/full", "w", false},  // the fault shows only on flush
        {"read-only stream", "/dev/null", "r", false},
    };
    for (const Destination& d : destinations) {
        FilePtr source = file_holding(gz);
        FilePtr destination(fopen(d.path, d.mode));
        ASSERT_NE(destination, nullptr) << d.name;
        if (d.unbuffered)
            setvbuf(destination.get(), nullptr, _IONBF, 0);
        EXPECT_EQ(gzUnpackFile(source.get(), destination.get()), GZ_WRITE_FAILED) << d.name;
    }
    // A small content fits the buffer of a buffered stream: the flush must still tell.
    FilePtr source = file_holding(gzip_member("x\n"));
    FilePtr full(fopen("/dev/full", "w"));
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(gzUnpackFile(source.get(), full.get()), GZ_WRITE_FAILED);
}

TEST(GzUnpackFile, SourceThatCannotBeRead)
{
    char path[] = "/tmp/varnotek-gz-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    FilePtr source(fopen(path, "w"));  // write-only: every read fails
    ASSERT_NE(source, nullptr);
    FilePtr destination(tmpfile());
    EXPECT_EQ(gzUnpackFile(source.get(), destination.get()), GZ_READ_FAILED);
    EXPECT_EQ(read_back(destination.get()), "");
    unlink(path);
}

}  // namespace
