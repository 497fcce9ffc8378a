// The byte source's reading rules: a regular file is read up to its size at open, at
// any offset too, one that shrinks while read ends cleanly, a pipe to its end.

#include "input/byte_source.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>

#include "e2e_util.hpp"
#include "input/decompress.hpp"

namespace {

using e2e::numbered_lines;

// Collects blocks until a read returns 0, so `block` must not be 0. The loop does not look at why
// reading ended; tests that care ask byte_source_result afterwards.
std::string read_all(ByteSource& source, size_t block)
{
    std::string out(block, '\0');
    std::string all;
    while (size_t n = read_byte_source(source, out.data(), out.size()))
        all.append(out.data(), n);
    return all;
}

// A plain log of `content` in `dir`, opened as the loader opens one.
ByteSourcePtr open_plain_log(const e2e::TempDir& dir, const std::string& content, std::string& path)
{
    // The path goes back to the caller, who needs it to append to or truncate the file behind the
    // open source.
    path = dir.write("access.log", content);
    ReadResult opened;
    return open_byte_source(path.c_str(), false, opened);
}

TEST(ByteSource, RegularFileIsReadUpToItsSizeAtOpen)
{
    e2e::TempDir dir;
    std::string content = numbered_lines(100);
    std::string path;
    ByteSourcePtr source = open_plain_log(dir, content, path);
    ASSERT_NE(source, nullptr);
    {
        // The inner scope closes the stream, so the added lines are in the file before the first
        // read and would show up if the size were not fixed at open.
        std::ofstream append(path, std::ios::app | std::ios::binary);
        append << numbered_lines(50, 100);
    }
    EXPECT_EQ(read_all(*source, 333), content);
    EXPECT_EQ(byte_source_result(*source).kind, ReadResult::READ_OK);
}

TEST(ByteSource, FileTruncatedWhileReadEndsWithWhatWasRead)
{
    e2e::TempDir dir;
    std::string content = numbered_lines(100);
    std::string path;
    ByteSourcePtr source = open_plain_log(dir, content, path);
    ASSERT_NE(source, nullptr);
    std::string first(1000, '\0');
    // A read may return fewer bytes than asked for, so the loop fills up the rest; the assertion
    // stops it from spinning forever on a 0.
    for (size_t got = 0; got < first.size();) {
        size_t n = read_byte_source(*source, first.data() + got, first.size() - got);
        ASSERT_GT(n, size_t{0});
        got += n;
    }
    // The size taken at open still promises more bytes, but the file now ends before the read
    // position. That must count as a normal end, READ_OK, and not as a failure.
    ASSERT_EQ(truncate(path.c_str(), 0), 0);
    EXPECT_EQ(read_all(*source, 333), "");
    EXPECT_EQ(byte_source_result(*source).kind, ReadResult::READ_OK);
    EXPECT_EQ(first, content.substr(0, 1000));
}

TEST(ByteSource, PipeIsReadToItsEnd)
{
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    std::string content = numbered_lines(30);
    // The writer has its own thread because a write to a full pipe blocks until somebody reads.
    // Closing the write end is what lets the reader see the end; without it read_all would wait
    // forever.
    std::thread writer([&] {
        EXPECT_EQ(write(ends[1], content.data(), content.size()), static_cast<ssize_t>(content.size()));
        close(ends[1]);
    });
    // /dev/fd/N names a descriptor this process already has open, so the pipe can be opened by
    // path like a file.
    std::string path = "/dev/fd/" + std::to_string(ends[0]);
    ReadResult opened;
    ByteSourcePtr source = open_byte_source(path.c_str(), false, opened);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(read_all(*source, 100), content);
    // The thread borrows `content` and `ends`, so it has to finish before they go out of scope.
    writer.join();
    close(ends[0]);
}

TEST(ByteSource, FixedSizeFileIsReadAtAnyOffsetUpToItsSizeAtOpen)
{
    e2e::TempDir dir;
    std::string content = numbered_lines(20);
    std::string path = dir.write("access.log", content);
    ReadResult opened;
    ByteSourcePtr source = open_byte_source(path.c_str(), false, opened);
    ASSERT_NE(source, nullptr);
    ASSERT_EQ(byte_source_fixed_size(*source), content.size());
    {
        std::ofstream append(path, std::ios::app | std::ios::binary);
        append << numbered_lines(5, 20);
    }
    // The file has grown by now, yet the third case still gets 3 bytes of the 100 it has room for,
    // and an offset equal to the old size gets 0.
    static const struct {
        uint64_t offset;
        size_t capacity;
        size_t want;  // bytes expected
    } cases[] = {{0, 10, 10}, {7, 100, 100}, {content.size() - 3, 100, 3}, {content.size(), 100, 0}};
    for (const auto& c : cases) {
        std::string out(c.capacity, '\0');
        ReadResult result;
        size_t n = read_byte_source_at(*source, out.data(), out.size(), c.offset, result);
        EXPECT_EQ(n, c.want) << c.offset;
        EXPECT_EQ(out.substr(0, n), content.substr(c.offset, c.want)) << c.offset;
        EXPECT_EQ(result.kind, ReadResult::READ_OK) << c.offset;
    }
    // With 100 bytes left, a read of 50 at offset 80 can deliver only 100 - 80 = 20.
    ASSERT_EQ(truncate(path.c_str(), 100), 0);
    std::string out(50, '\0');
    ReadResult result;
    EXPECT_EQ(read_byte_source_at(*source, out.data(), out.size(), 80, result), size_t{20})
        << "shrunk under the reader";
}

TEST(ByteSource, CompressedOrPipedSourcesHaveNoFixedSize)
{
    e2e::TempDir dir;
    // These two bytes open a gzip stream. Nothing is read from the source here, so the invalid
    // rest does not matter.
    std::string gz = dir.write("access.log", std::string("\x1f\x8b", 2) + "not really gzip");
    ReadResult opened;
    ByteSourcePtr source = open_byte_source(gz.c_str(), false, opened);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(opened.format, FORMAT_GZIP) << "told by the first bytes, not the name";
    EXPECT_EQ(byte_source_fixed_size(*source), uint64_t{0});
    std::string empty = dir.write("empty.log", "");
    // An empty plain file reports 0 as well, so 0 alone does not tell a compressed source from an
    // empty one.
    source = open_byte_source(empty.c_str(), false, opened);
    ASSERT_NE(source, nullptr);
    EXPECT_EQ(byte_source_fixed_size(*source), uint64_t{0});
    // `opened` still holds the result of the successful open before, so the failed one has to
    // overwrite its kind.
    EXPECT_EQ(open_byte_source(dir.file("missing.log").c_str(), false, opened), nullptr);
    EXPECT_EQ(opened.kind, ReadResult::OPEN_FAILED);
}

}  // namespace
