// Gzip decompression from one open file into another, knowing nothing of logs: the
// decompress stream of FORMAT_GZIP, written out block by block. Every member of a
// multi-member file is decompressed; bytes after the last member that start no new
// member are ignored. Memory is constant: one input block, one output block and the
// inflater's window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "input/decompress.hpp"

// Results of gz_unpack_file. A meaning the stream has too keeps its DecompressStatus
// number; the failed write, which only a copy to a file has, comes after them.
enum GzUnpackStatus : int32_t {
    GZ_OK = 0,            // every member decompressed to its end (or the input was empty)
    GZ_INIT_FAILED = 1,   // the decompressor could not be set up
    GZ_READ_FAILED = 2,   // reading the source failed (its error indicator is set)
    GZ_DATA_ERROR = 3,    // unusable compressed data: not gzip, corrupt, needs a dictionary
    GZ_TRUNCATED = 4,     // the input ended inside a member: the file was cut short
    GZ_WRITE_FAILED = 5,  // writing the destination failed
};

constexpr size_t GZ_BLOCK_SIZE = DECOMPRESS_BLOCK_SIZE;  // bytes read from the source at a time

// Copies the decompressed content of `source` (an open file at the start of gzip data)
// to `destination` at its current position. The caller owns both files: neither is
// closed, rewound or positioned afterwards; the destination is flushed, so a full disk
// shows in the result. Returns GZ_WRITE_FAILED as soon as a write or the flush fails,
// else the stream's final status; what was written before a fault stays written.
// Prints nothing.
[[nodiscard]] GzUnpackStatus gz_unpack_file(FILE* source, FILE* destination);
