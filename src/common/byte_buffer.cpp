/*
 * Moves, grows and shrinks malloc blocks; growth allocates before it frees, so a failure leaves
 * the old bytes intact.
 */
#include "common/byte_buffer.hpp"

#include <algorithm>
#include <cstring>

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept
{
    // Without this test a self-move would free the block it then keeps.
    if (this != &other) {
        free(data);
        data = other.data;
        capacity = other.capacity;
        other.data = nullptr;
        other.capacity = 0;
    }
    return *this;
}

bool reserve_bytes(ByteBuffer& buffer, size_t wanted, size_t keep)
{
    if (buffer.capacity >= wanted)
        return true;
    // Doubling keeps repeated growth cheap: from 100 bytes, wanting 101 gives 200, wanting 500
    // gives 500.
    size_t bigger = std::max(wanted, buffer.capacity * 2);
    // realloc would copy the whole old buffer; only `keep` bytes matter.
    char* grown = static_cast<char*>(malloc(bigger));
    if (grown == nullptr)
        return false;
    if (keep > 0)
        memcpy(grown, buffer.data, std::min(keep, buffer.capacity));
    free(buffer.data);
    buffer.data = grown;
    buffer.capacity = bigger;
    return true;
}

void trim_bytes(ByteBuffer& buffer, size_t usual)
{
    // Exactly four times `usual` is still kept.
    if (buffer.capacity > 4 * usual) {
        free(buffer.data);
        buffer.data = nullptr;
        buffer.capacity = 0;
    }
}
