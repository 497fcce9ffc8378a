// Builds xz, zstd and bzip2 data in tests with each library's own encoder, the
// counterpart of gzip_util.hpp, so fixtures are made where they are used.
#pragma once

#include <bzlib.h>
#include <gtest/gtest.h>
#include <lzma.h>
#include <zstd.h>

#include <zstd_errors.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace compress_util {

// One .xz stream of `content`, with a CRC64 check as xz writes by default.
inline std::string xz_stream(std::string_view content, uint32_t preset = 6)
{
    std::string out(lzma_stream_buffer_bound(content.size()), '\0');
    size_t written = 0;
    EXPECT_EQ(
        lzma_easy_buffer_encode(preset, LZMA_CHECK_CRC64, nullptr, reinterpret_cast<const uint8_t*>(content.data()),
                                content.size(), reinterpret_cast<uint8_t*>(out.data()), &written, out.size()),
        LZMA_OK);
    out.resize(written);
    return out;
}

// One zstd frame of `content` with its content checksum, as zstd writes by default.
inline std::string zstd_frame(std::string_view content, int level = 3)
{
    ZSTD_CCtx* context = ZSTD_createCCtx();
    EXPECT_NE(context, nullptr);
    EXPECT_FALSE(ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_compressionLevel, level)));
    EXPECT_FALSE(ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1)));
    std::string out(ZSTD_compressBound(content.size()), '\0');
    size_t written = ZSTD_compress2(context, out.data(), out.size(), content.data(), content.size());
    EXPECT_FALSE(ZSTD_isError(written)) << ZSTD_getErrorName(written);
    ZSTD_freeCCtx(context);
    out.resize(ZSTD_isError(written) ? 0 : written);
    return out;
}

// One zstd frame of `content` made as zstd --long=window_log makes it: long distance
// matching, and no content size in the header, so that the frame declares the whole
// window (with the size known, the encoder would shrink the window to it). Checks that
// libzstd's default limit refuses the frame, so a test of it tests a large window.
inline std::string zstd_long_frame(std::string_view content, int window_log)
{
    ZSTD_CCtx* context = ZSTD_createCCtx();
    EXPECT_NE(context, nullptr);
    EXPECT_FALSE(ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_windowLog, window_log)));
    EXPECT_FALSE(ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_enableLongDistanceMatching, 1)));
    EXPECT_FALSE(ZSTD_isError(ZSTD_CCtx_setParameter(context, ZSTD_c_checksumFlag, 1)));
    std::string out(ZSTD_compressBound(content.size()) + 64, '\0');
    ZSTD_inBuffer input{content.data(), content.size(), 0};
    ZSTD_outBuffer output{out.data(), out.size(), 0};
    // Input first, the end apart: an end in the first call would pledge the size.
    EXPECT_FALSE(ZSTD_isError(ZSTD_compressStream2(context, &output, &input, ZSTD_e_continue)));
    EXPECT_EQ(ZSTD_compressStream2(context, &output, &input, ZSTD_e_end), 0u);
    ZSTD_freeCCtx(context);
    out.resize(output.pos);

    ZSTD_DCtx* plain = ZSTD_createDCtx();
    std::string sink(1 << 16, '\0');
    ZSTD_inBuffer frame{out.data(), out.size(), 0};
    ZSTD_outBuffer into{sink.data(), sink.size(), 0};
    size_t refused = ZSTD_decompressStream(plain, &into, &frame);
    EXPECT_EQ(ZSTD_getErrorCode(refused), ZSTD_error_frameParameter_windowTooLarge) << "window log " << window_log;
    ZSTD_freeDCtx(plain);
    return out;
}

// A skippable frame (magic 0x184D2A50 + variant, little-endian size, payload): what
// tools put before or between frames for their own metadata.
inline std::string zstd_skippable_frame(std::string_view payload, unsigned variant = 0)
{
    std::string out;
    auto le32 = [&out](uint32_t v) {
        for (int i = 0; i < 4; i++)
            out += static_cast<char>((v >> (8 * i)) & 0xff);
    };
    le32(0x184D2A50u + (variant & 0xfu));
    le32(static_cast<uint32_t>(payload.size()));
    out += payload;
    return out;
}

// One bzip2 stream of `content`.
inline std::string bzip2_stream(std::string_view content, int block_size_100k = 9)
{
    std::string out(content.size() + content.size() / 100 + 600, '\0');
    unsigned int written = static_cast<unsigned int>(out.size());
    EXPECT_EQ(BZ2_bzBuffToBuffCompress(out.data(), &written, const_cast<char*>(content.data()),
                                       static_cast<unsigned int>(content.size()), block_size_100k, 0, 0),
              BZ_OK);
    out.resize(written);
    return out;
}

}  // namespace compress_util
