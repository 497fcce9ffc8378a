// A growable byte buffer for the chunks a load reads and the rows it writes: plain malloc,
// so that running out of memory is a result the caller reports, not an exception.
#pragma once

#include <cstddef>
#include <cstdlib>

// A growable byte buffer on malloc, so that running out of memory is a result and not an
// exception. Owns its bytes; moves, never copies.
struct ByteBuffer {
    char* data = nullptr;
    size_t capacity = 0;

    ByteBuffer() = default;
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;
    ByteBuffer(ByteBuffer&& other) noexcept : data(other.data), capacity(other.capacity)
    {
        other.data = nullptr;
        other.capacity = 0;
    }
    ByteBuffer& operator=(ByteBuffer&& other) noexcept;
    ~ByteBuffer() { free(data); }
};

// Makes room for at least `wanted` bytes, keeping the first `keep` (at most the old
// capacity). Returns false, with the buffer unchanged, when the memory cannot be had.
[[nodiscard]] bool reserve_bytes(ByteBuffer& buffer, size_t wanted, size_t keep);

// Gives back a buffer that grew far past `usual` for one long line, so that a chunk slot
// does not keep a line's worth of memory for the rest of the run.
void trim_bytes(ByteBuffer& buffer, size_t usual);
