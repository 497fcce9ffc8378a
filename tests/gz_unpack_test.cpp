// gz_unpack_file's dealings with its two files: where it writes, what it leaves open,
// and destinations and sources that fail. What it decompresses, case by case, is in
// decompress_test's table, which runs every gzip case through it too.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "gzip_util.hpp"
#include "support/gz_unpack.hpp"

namespace {

struct FileCloser {
    void operator()(FILE* file) const noexcept { fclose(file); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

using gzip_util::gzip_member;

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

TEST(GzUnpackFile, WritesAtTheDestinationsPositionAndLeavesBothOpen)
{
    const std::string text = log_text(100);
    FilePtr source = file_holding(gzip_member(text));
    FilePtr destination(tmpfile());
    fputs("before\n", destination.get());
    EXPECT_EQ(gz_unpack_file(source.get(), destination.get()), GZ_OK);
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
        EXPECT_EQ(gz_unpack_file(source.get(), destination.get()), GZ_WRITE_FAILED) << d.name;
    }
    // A small content fits the buffer of a buffered stream: the flush must still tell.
    FilePtr source = file_holding(gzip_member("x\n"));
    FilePtr full(fopen("/dev/full", "w"));
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(gz_unpack_file(source.get(), full.get()), GZ_WRITE_FAILED);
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
    EXPECT_EQ(gz_unpack_file(source.get(), destination.get()), GZ_READ_FAILED);
    EXPECT_EQ(read_back(destination.get()), "");
    unlink(path);
}

}  // namespace
