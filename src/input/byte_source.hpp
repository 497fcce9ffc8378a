// The bytes of one log file, however it is stored: a plain file up to the size it had
// when it was opened, a pipe to its end, or the decompressed content of a gzip, xz,
// zstd or bzip2 file, told by its first bytes. The pipeline's readers read through it,
// whether one thread loads or many; it prints nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "input/decompress.hpp"

// How opening or reading one source ended: the one word the loader's reading helpers
// return.
struct ReadResult {
    enum Kind : int32_t {
        READ_OK = 0,        // read to its end (the size at open, or end of file)
        OPEN_FAILED = 1,    // never opened; detail is errno
        READ_FAILED = 2,    // a read of a plain file failed; detail is errno
        STREAM_FAILED = 3,  // the decompressor stopped; detail is its DecompressStatus
    };
    Kind kind = READ_OK;
    int32_t detail = 0;
    DecompressFormat format = FORMAT_NONE;  // what the file is read as; FORMAT_NONE: text
    bool trailing_bytes = false;            // a compressed stream ended before the file did
};

// The bytes of one file: a plain file up to the size it had when it was opened (a
// pipe or device to its end), or the decompressed content of a compressed one. Read
// and pread, never a mapping, so a file truncated while it is read cannot raise SIGBUS.
struct ByteSource;
struct ByteSourceCloser {
    void operator()(ByteSource* source) const noexcept;
};
using ByteSourcePtr = std::unique_ptr<ByteSource, ByteSourceCloser>;

// Opens `path` and reads its first bytes: a gzip, xz, zstd or bzip2 magic makes it that
// format whatever its name; otherwise it is gzip when named_gzip, else text. Null only
// when it cannot be opened (OPEN_FAILED and errno in `result`); a source whose first
// bytes could not be read or whose decoder could not start is returned with that fault
// as its result, and reads nothing. `result.format` is set either way.
[[nodiscard]] ByteSourcePtr open_byte_source(const char* path, bool named_gzip, ReadResult& result);

// Writes the next bytes into out[0, capacity) (capacity at least 1) and returns how
// many; 0 only at the end, which byte_source_result then explains.
[[nodiscard]] size_t read_byte_source(ByteSource& source, char* out, size_t capacity);

// READ_OK while reading and after a clean end; otherwise the fault that ended it.
[[nodiscard]] ReadResult byte_source_result(const ByteSource& source);

// Bytes of the file consumed so far (compressed bytes for a compressed file).
[[nodiscard]] uint64_t byte_source_position(const ByteSource& source);

// The size a plain regular file had at open, or 0 when the source has none to go by
// (compressed, a pipe, a file that showed size 0, one whose first bytes could not be
// read): only such a source can be read at any offset, by several threads at once.
[[nodiscard]] uint64_t byte_source_fixed_size(const ByteSource& source);

// Reads out[0, capacity) from `offset` of a source with a fixed size, never past that
// size; returns the bytes read, fewer only at that size, when the file has shrunk, or
// after a read error (then `result` is READ_FAILED with errno). Leaves the source's
// own position alone; safe on several threads at once.
[[nodiscard]] size_t read_byte_source_at(const ByteSource& source, char* out, size_t capacity, uint64_t offset,
                                         ReadResult& result);
