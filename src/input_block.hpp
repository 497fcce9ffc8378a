// The compressed input every decoder reads ahead in: one block of the source, the
// bytes not yet consumed at its front after each refill. Shared so that the gzip
// stream and the other formats read their sources the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

constexpr size_t INPUT_BLOCK_SIZE = 65536;

struct InputBlock {
    FILE* source = nullptr;  // borrowed: never closed or positioned
    unsigned char bytes[INPUT_BLOCK_SIZE];
    size_t next = 0;       // first unconsumed byte
    size_t available = 0;  // unconsumed bytes from next on
    uint64_t bytes_read = 0;
    int32_t source_ended = 0;  // a read returned no byte
};

// Moves the unconsumed bytes to the front and reads more of the source behind them.
// Returns 0 on a read error (the source's error indicator is set), else 1.
[[nodiscard]] inline int32_t refill_input(InputBlock& block)
{
    if (block.next > 0) {
        memmove(block.bytes, block.bytes + block.next, block.available);
        block.next = 0;
    }
    size_t n = fread(block.bytes + block.available, 1, sizeof block.bytes - block.available, block.source);
    if (ferror(block.source))
        return 0;
    if (n == 0)
        block.source_ended = 1;
    block.available += n;
    block.bytes_read += n;
    return 1;
}
