// Builds gzip data in tests with zlib, independent of the inflate backend under test.
#pragma once

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <string_view>

namespace gzip_util {

// One gzip member of `content`. A file name of name_length bytes in the header moves
// the member's end to any offset, so tests can put boundaries on block edges.
inline std::string gzip_member(std::string_view content, size_t name_length = 0, int level = 6)
{
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, MAX_WBITS + 16, 8, Z_DEFAULT_STRATEGY), Z_OK);
    std::string name(name_length, 'n');
    gz_header header{};
    header.name = reinterpret_cast<Bytef*>(name.data());
    if (name_length > 0) {
        EXPECT_EQ(deflateSetHeader(&z, &header), Z_OK);
    }
    std::string out(deflateBound(&z, content.size()) + name_length + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
    z.avail_in = static_cast<uInt>(content.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

}  // namespace gzip_util
