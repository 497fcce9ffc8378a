// Decompression of rotated logs in any of the formats logrotate's compresscmd produces
// (gzip, xz, zstd, bzip2), knowing nothing of logs. One pull interface over all four:
// open with a format and a source → read decompressed bytes into the caller's buffer →
// final status. Gzip is read through gzunpack's GzStream; the others through their
// libraries here. Every stream or frame of a file is read; bytes after the last one that
// begin no new one are ignored but reported. Which format a file holds is told by
// detect_format from its first bytes. Memory is constant per open stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string_view>

enum DecompressFormat : int32_t {
    FORMAT_NONE = 0,  // no known magic: plain text, or too few bytes to tell
    FORMAT_GZIP = 1,
    FORMAT_XZ = 2,
    FORMAT_ZSTD = 3,
    FORMAT_BZIP2 = 4,
};

// Final status of a stream. The values match GzUnpackStatus where both have the case,
// so a gzip result passes through unchanged (4, a write failure, cannot happen here).
enum DecompressStatus : int32_t {
    DECOMPRESS_OK = 0,           // every stream read to its verified end, or the input was empty
    DECOMPRESS_INIT_FAILED = 1,  // the decoder could not be set up
    DECOMPRESS_READ_FAILED = 2,  // reading the source failed (its error indicator is set)
    DECOMPRESS_DATA_ERROR = 3,   // not this format, corrupt, or asks for more than the decoder allows
    DECOMPRESS_TRUNCATED = 5,    // the input ended inside a stream: the file was cut short
};

// Bytes detect_format needs to tell every format apart (the longest magic, xz's).
constexpr size_t MAGIC_PEEK = 6;

// Most bytes a caller may hand over as already read from the source: one input block.
constexpr size_t DECOMPRESS_HEAD_MAX = 65536;

// The format whose magic head[0, size) begins with: gzip 1F 8B; xz FD 37 7A 58 5A 00;
// zstd 28 B5 2F FD, or a skippable frame 5? 2A 4D 18 (first byte 0x50..0x5F); bzip2
// "BZh" and a block-size digit '1'..'9'. FORMAT_NONE when none matches in full, also
// when fewer bytes are given than the magic is long. Pure.
[[nodiscard]] DecompressFormat detect_format(std::string_view head);

// "gzip", "xz", "zstd", "bzip2" for console messages; "" for FORMAT_NONE or any other value.
[[nodiscard]] const char* format_name(int32_t format);

struct Decompressor;  // the decoder's state and its input block; opaque to callers
struct DecompressorCloser {
    void operator()(Decompressor* stream) const noexcept;
};
using DecompressorPtr = std::unique_ptr<Decompressor, DecompressorCloser>;

// Starts decompressing `format` data whose first bytes are `head` (already taken from
// the source by the caller, who may have read them to detect the format: a pipe cannot
// be rewound; copied, so the caller may reuse its memory at once) and whose remaining
// bytes are read from `source` (borrowed: never closed or positioned by the stream).
// Returns null when the decoder cannot be set up (DECOMPRESS_INIT_FAILED), when head is
// longer than DECOMPRESS_HEAD_MAX, or when format is not one of the four.
[[nodiscard]] DecompressorPtr decompress_open(int32_t format, FILE* source, std::string_view head = {});

// Writes the next decompressed bytes into out[0, capacity) and returns how many,
// reading the source block by block as needed. Returns 0 only when the stream is over:
// then decompress_status says why. Bytes returned before a fault are real content up
// to it. capacity 0 returns 0 and does nothing.
[[nodiscard]] size_t decompress_read(Decompressor& stream, char* out, size_t capacity);

// DECOMPRESS_OK while running and after a complete end; otherwise the fault that ended it.
// Data that does not begin with the format's magic is DECOMPRESS_DATA_ERROR, a proper
// prefix of the magic and then the end of the source DECOMPRESS_TRUNCATED.
[[nodiscard]] int32_t decompress_status(const Decompressor& stream);

// 1 when bytes followed the last stream or frame that did not begin another one (zero
// bytes other than xz's stream padding, garbage, a cut magic), else 0. The status stays
// DECOMPRESS_OK.
[[nodiscard]] int32_t decompress_has_trailing_bytes(const Decompressor& stream);

// Compressed bytes consumed so far, the handed-over head included (for progress reports).
[[nodiscard]] uint64_t decompress_compressed_bytes(const Decompressor& stream);

// The format the stream was opened with.
[[nodiscard]] int32_t decompress_format(const Decompressor& stream);
