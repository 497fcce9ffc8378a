// Decompression of rotated logs in any of the formats logrotate's compresscmd produces
// (gzip, xz, zstd, bzip2), knowing nothing of logs. One pull interface over all four:
// open with a format and a source → read decompressed bytes into the caller's buffer →
// final status. One stream machine decides where streams, frames and members begin
// and end; the formats' decoders sit side by side below it (gzip's in inflate_backend).
// Every stream or frame of a file is read; bytes after the last one that begin no new
// one are ignored but reported. Which format a file holds is told by detect_format from
// its first bytes. Memory is one input block and what the decoder needs: constant for
// gzip and bzip2, and for xz and zstd the dictionary or window the stream declares.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string_view>

#include "input/inflate_backend.hpp"

enum DecompressFormat : int32_t {
    FORMAT_NONE = 0,  // no known magic: plain text, or too few bytes to tell
    FORMAT_GZIP = 1,
    FORMAT_XZ = 2,
    FORMAT_ZSTD = 3,
    FORMAT_BZIP2 = 4,
};

// Final status of a stream. Explicit values, so that the number a failed test prints
// names one status; tests/support/gz_unpack.hpp gives the same meaning the same number.
enum DecompressStatus : int32_t {
    DECOMPRESS_OK = 0,           // every stream read to its verified end, or the input was empty
    DECOMPRESS_INIT_FAILED = 1,  // the decoder could not be set up
    DECOMPRESS_READ_FAILED = 2,  // reading the source failed (its error indicator is set)
    DECOMPRESS_DATA_ERROR = 3,   // not this format, corrupt, or asks for more than the decoder allows
    DECOMPRESS_TRUNCATED = 4,    // the input ended inside a stream: the file was cut short
};

// Bytes detect_format needs to tell every format apart (the longest magic, xz's).
constexpr size_t MAGIC_PEEK = 6;

// Bytes read from the source at a time.
constexpr size_t DECOMPRESS_BLOCK_SIZE = 65536;

// Most bytes a caller may hand over as already read from the source: one input block.
constexpr size_t DECOMPRESS_HEAD_MAX = DECOMPRESS_BLOCK_SIZE;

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
// Gzip is inflated by the build's default backend. Returns null when head is longer
// than DECOMPRESS_HEAD_MAX, when format is not one of the four (FORMAT_NONE, or any
// other value the type can hold), or when there is no memory for the stream; a decoder
// that cannot be set up later ends the stream with DECOMPRESS_INIT_FAILED.
[[nodiscard]] DecompressorPtr decompress_open(DecompressFormat format, FILE* source, std::string_view head = {});

// Test-only: decompress_open with gzip inflated by `inflate_backend`, for the tests and
// the fuzz target that hold one backend against the other; a run always takes the
// build's default through decompress_open. Null also when this build lacks that
// backend (for gzip; the other formats ignore it).
[[nodiscard]] DecompressorPtr decompress_open_using(DecompressFormat format, FILE* source, std::string_view head,
                                                    InflateBackend inflate_backend);

// Writes the next decompressed bytes into out[0, capacity) and returns how many,
// reading the source block by block as needed. Returns 0 only when the stream is over:
// then decompress_status says why. Bytes returned before a fault are real content up
// to it. capacity 0 returns 0 and does nothing.
[[nodiscard]] size_t decompress_read(Decompressor& stream, char* out, size_t capacity);

// DECOMPRESS_OK while running and after a complete end; otherwise the fault that ended it.
// Data that does not begin with the format's magic is DECOMPRESS_DATA_ERROR, a proper
// prefix of the magic and then the end of the source DECOMPRESS_TRUNCATED.
[[nodiscard]] DecompressStatus decompress_status(const Decompressor& stream);

// True when bytes followed the last stream or frame that did not begin another one
// (zero bytes other than xz's stream padding, garbage, a cut magic). The status stays
// DECOMPRESS_OK.
[[nodiscard]] bool decompress_has_trailing_bytes(const Decompressor& stream);

// Compressed bytes consumed so far, the handed-over head included (for progress reports).
[[nodiscard]] uint64_t decompress_compressed_bytes(const Decompressor& stream);
