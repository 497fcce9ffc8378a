#include "chunk_reader.hpp"

#include <algorithm>
#include <cstring>

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept
{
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
    if (buffer.capacity > 4 * usual) {
        free(buffer.data);
        buffer.data = nullptr;
        buffer.capacity = 0;
    }
}

namespace {

// The end of the last whole line among data[0, size), or 0.
size_t whole_lines_end(const char* data, size_t size)
{
    for (size_t i = size; i > 0; i--)
        if (data[i - 1] == '\n')
            return i;
    return 0;
}

bool make_room(ChunkText& chunk, size_t wanted, size_t keep)
{
    if (reserve_bytes(chunk.buffer, wanted, keep))
        return true;
    chunk.failed_bytes = std::max(wanted, chunk.buffer.capacity * 2);
    return false;
}

void reset_chunk(ChunkText& chunk)
{
    chunk.begin = chunk.end = 0;
    chunk.last = false;
    chunk.short_read = false;
    chunk.range_result = ReadResult{};
    chunk.failed_bytes = 0;
}

// Reads until chunk_bytes are in and a line break is among them, or the source ends.
// Returns the bytes in the buffer; sets chunk.last at the end of the source.
size_t fill_stream_chunk(ByteSource& source, ChunkText& chunk, size_t size, size_t chunk_bytes)
{
    size_t scanned = 0;  // bytes before this hold no line break
    for (;;) {
        if (size >= chunk_bytes) {
            if (whole_lines_end(chunk.buffer.data + scanned, size - scanned) > 0)
                return size;
            scanned = size;
            if (!make_room(chunk, size + chunk_bytes, size))
                return size;
        }
        size_t room = size < chunk_bytes ? chunk_bytes - size : chunk.buffer.capacity - size;
        size_t n = read_byte_source(source, chunk.buffer.data + size, room);
        if (n == 0) {
            chunk.last = true;
            return size;
        }
        size += n;
    }
}

}  // namespace

size_t lines_kept(const char* data, size_t size, bool source_ended_cleanly)
{
    return source_ended_cleanly ? size : whole_lines_end(data, size);
}

void read_stream_chunk(ByteSource& source, StreamCarry& carry, ChunkText& chunk, size_t chunk_bytes)
{
    reset_chunk(chunk);
    chunk_bytes = std::max<size_t>(chunk_bytes, 1);
    if (!make_room(chunk, std::max(chunk_bytes, carry.size + 1), 0))
        return;
    if (carry.size > 0)
        memcpy(chunk.buffer.data, carry.bytes.data, carry.size);
    size_t size = fill_stream_chunk(source, chunk, carry.size, chunk_bytes);
    carry.size = 0;
    if (chunk.failed_bytes != 0)
        return;
    size_t lines_end;
    if (chunk.last) {
        lines_end = lines_kept(chunk.buffer.data, size, byte_source_result(source).kind == ReadResult::READ_OK);
    } else {
        lines_end = whole_lines_end(chunk.buffer.data, size);
        size_t rest = size - lines_end;
        if (!reserve_bytes(carry.bytes, rest, 0)) {
            chunk.failed_bytes = rest;
            return;
        }
        if (rest > 0)
            memcpy(carry.bytes.data, chunk.buffer.data + lines_end, rest);
        carry.size = rest;
    }
    chunk.end = lines_end;
    chunk.source_position = byte_source_position(source);
}

namespace {

// Reading past a range's end, to finish its last line, starts small (the line break is
// mostly a few hundred bytes away) and doubles up to LINE_STEP, so that a line much
// longer than a chunk costs a few reads, not one per chunk size.
constexpr size_t FIRST_LINE_STEP = size_t{4} << 10;
constexpr size_t LINE_STEP = size_t{64} << 10;
constexpr size_t COPY_ALIGN = 64;

// Reads on from `at` until the line open at chunk.end has its line break, the file its
// fixed size, or a read comes up short.
void finish_last_line(ChunkText& chunk, const ByteSource& source, uint64_t limit, uint64_t at)
{
    for (size_t step = FIRST_LINE_STEP; at < limit; step = std::min(step * 2, LINE_STEP)) {
        if (!make_room(chunk, chunk.end + step, chunk.end))  // grows only for a line longer than a step
            return;
        size_t want = static_cast<size_t>(std::min<uint64_t>(step, limit - at));
        size_t n = read_byte_source_at(source, chunk.buffer.data + chunk.end, want, at, chunk.range_result);
        const void* newline = memchr(chunk.buffer.data + chunk.end, '\n', n);
        if (newline != nullptr) {
            chunk.end = static_cast<size_t>(static_cast<const char*>(newline) - chunk.buffer.data) + 1;
            return;
        }
        chunk.end += n;
        at += n;
        if (n < want) {
            chunk.short_read = true;
            return;
        }
    }
}

}  // namespace

void read_range_chunk(const ByteSource& source, uint64_t start, uint64_t end, uint64_t limit, ChunkText& chunk)
{
    reset_chunk(chunk);
    chunk.source_position = end;
    uint64_t from = start == 0 ? 0 : start - 1;
    size_t want = static_cast<size_t>(end - from);
    if (!make_room(chunk, want + 2 * FIRST_LINE_STEP + COPY_ALIGN, 0))  // room to finish the last line
        return;
    // The kernel copies from the page cache several times faster when the buffer sits
    // at the same offset within a cache line as the file position (measured: a copy
    // off by one byte took a third of a parallel load).
    size_t pad = static_cast<size_t>((from - reinterpret_cast<uintptr_t>(chunk.buffer.data)) & (COPY_ALIGN - 1));
    char* base = chunk.buffer.data + pad;
    size_t got = read_byte_source_at(source, base, want, from, chunk.range_result);
    chunk.begin = pad;
    chunk.end = pad + got;
    chunk.short_read = got < want;
    if (start > 0) {
        const void* newline = memchr(base, '\n', std::min(got, want - 1));
        if (newline == nullptr) {
            chunk.begin = chunk.end = 0;  // no line starts in this range
            return;
        }
        chunk.begin = static_cast<size_t>(static_cast<const char*>(newline) - chunk.buffer.data) + 1;
    }
    if (!chunk.short_read && chunk.end > chunk.begin && chunk.buffer.data[chunk.end - 1] != '\n')
        finish_last_line(chunk, source, limit, end);
    bool clean = chunk.range_result.kind == ReadResult::READ_OK;
    chunk.end = chunk.begin + lines_kept(chunk.buffer.data + chunk.begin, chunk.end - chunk.begin, clean);
}
