// Gzip decompression, knowing nothing of logs. Two forms over one decompressor:
// a pull stream that hands out decompressed bytes block by block (the loader reads
// rotated logs through it without touching the disk), and gzUnpackFile, which copies a
// whole gzip file into another open file. Every member of a multi-member file is
// decompressed; bytes after the last member that start no new member are ignored but
// reported. Memory is constant: one input block and the decompressor's window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string_view>

// Results of gzUnpackFile and of a finished GzStream. Explicit values: callers and
// tests rely on the numbers.
enum GzUnpackStatus : int32_t {
    GZ_OK = 0,            // every member decompressed to its end (or the input was empty)
    GZ_INIT_FAILED = 1,   // the decompressor could not be set up
    GZ_READ_FAILED = 2,   // reading the source failed (its error indicator is set)
    GZ_DATA_ERROR = 3,    // unusable compressed data: not gzip, corrupt, needs a dictionary
    GZ_WRITE_FAILED = 4,  // writing the destination failed (gzUnpackFile only)
    GZ_TRUNCATED = 5,     // the input ended inside a member: the file was cut short
};

constexpr size_t GZ_BLOCK_SIZE = 65536;  // bytes read from the source at a time

// Copies the decompressed content of `source` (an open file at the start of gzip data)
// to `destination` at its current position. The caller owns both files: neither is
// closed, rewound or positioned afterwards; the destination is flushed, so a full disk
// shows in the result. Returns a GzUnpackStatus: GZ_WRITE_FAILED as soon as a write
// or the flush fails, else the stream's final status; what was written before a fault
// stays written. Prints nothing.
[[nodiscard]] int32_t gzUnpackFile(FILE* source, FILE* destination);

struct GzStream;  // the decompressor state and its input block; opaque to callers
struct GzStreamCloser {
    void operator()(GzStream* stream) const noexcept;
};
using GzStreamPtr = std::unique_ptr<GzStream, GzStreamCloser>;

// Starts decompressing `source` (borrowed: never closed or positioned by the stream).
// Returns null only when the decompressor cannot be set up (GZ_INIT_FAILED).
[[nodiscard]] GzStreamPtr gz_stream_open(FILE* source);

// The same for a source whose first bytes the caller has already read (to tell its
// format; a pipe cannot be rewound): `head` is decompressed first, then the rest of
// `source`. head is copied, so the caller may reuse its memory at once. Returns null
// when the decompressor cannot be set up or head is longer than GZ_BLOCK_SIZE.
[[nodiscard]] GzStreamPtr gz_stream_open(FILE* source, std::string_view head);

// Writes the next decompressed bytes into out[0, capacity) and returns how many;
// decompresses straight into `out`, reading the source block by block as needed.
// Returns 0 only when the stream is over: then gz_stream_status says why. Bytes
// returned before a fault are real content up to it. capacity must be at least 1
// (0 returns 0 and does nothing).
[[nodiscard]] size_t gz_stream_read(GzStream& stream, char* out, size_t capacity);

// GZ_OK while running and after a complete end (every member read to its verified
// trailer, or an empty source); otherwise the fault that ended it: GZ_READ_FAILED,
// GZ_DATA_ERROR (also for a source whose first bytes are not the gzip magic) or
// GZ_TRUNCATED (the source ended inside a member, its header included).
[[nodiscard]] int32_t gz_stream_status(const GzStream& stream);

// 1 when bytes followed the last member that did not begin another member (zero
// padding, garbage, a lone 0x1f at the very end), else 0. The status stays GZ_OK.
[[nodiscard]] int32_t gz_stream_has_trailing_bytes(const GzStream& stream);

// Compressed bytes consumed from the source so far (for progress reports).
[[nodiscard]] uint64_t gz_stream_compressed_bytes(const GzStream& stream);

// Name of the inflate backend this build uses ("zlib" or "isa-l"), so that a test can
// say which one it exercised; the benchmark reads the same from the configure output.
[[nodiscard]] const char* gz_backend_name();
