#include "input/chunk_reader.hpp"

#include <algorithm>
#include <cstring>

namespace {

// Reading past a range's end, to finish its last line, starts small (the line break is
// mostly a few hundred bytes away) and doubles up to LINE_STEP, so that a line much
// longer than a chunk costs a few reads, not one per chunk size.
constexpr size_t FIRST_LINE_STEP = size_t{4} << 10;
constexpr size_t LINE_STEP = size_t{64} << 10;
constexpr size_t COPY_ALIGN = 64;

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
    chunk.file_end = 0;
    chunk.nul_bytes = 0;
    chunk.last_line_too_long = false;
    chunk.failed_bytes = 0;
}

// Drops the NUL bytes at the start of data[from, size) but the last, and returns the new
// size. The one that stays tells the parse that NULs began the line, so that a line of
// NULs only is passed over whole, not taken as an empty line; it is counted there.
size_t drop_leading_nuls(ChunkText& chunk, size_t from, size_t size)
{
    size_t n = 0;
    while (from + n + 1 < size && chunk.buffer.data[from + n] == '\0' && chunk.buffer.data[from + n + 1] == '\0')
        n++;
    if (n == 0)
        return size;
    memmove(chunk.buffer.data + from, chunk.buffer.data + from + n, size - from - n);
    chunk.nul_bytes += n;
    return size - n;
}

// The one line in data[0, size) has reached LINE_BYTES_MAX: it is cut there and the
// source is read on, into the room behind the cut, until its line break; what follows
// the break is carried to the next chunk.
void skip_rest_of_line(ByteSource& source, StreamCarry& carry, ChunkText& chunk)
{
    chunk.last_line_too_long = true;
    chunk.end = LINE_BYTES_MAX;
    if (!make_room(chunk, LINE_BYTES_MAX + LINE_STEP, LINE_BYTES_MAX))
        return;
    char* spare = chunk.buffer.data + LINE_BYTES_MAX;
    size_t room = chunk.buffer.capacity - LINE_BYTES_MAX;
    for (;;) {
        size_t n = read_byte_source(source, spare, room);
        if (n == 0) {
            chunk.last = true;
            return;
        }
        const char* newline = static_cast<const char*>(memchr(spare, '\n', n));
        if (newline == nullptr)
            continue;
        size_t rest = n - static_cast<size_t>(newline + 1 - spare);
        if (!reserve_bytes(carry.bytes, rest, 0)) {
            chunk.failed_bytes = rest;
            return;
        }
        if (rest > 0)
            memcpy(carry.bytes.data, newline + 1, rest);
        carry.size = rest;
        return;
    }
}

// Reads until chunk_bytes are in and a line break is among them, or the source ends.
// Returns the bytes in the buffer; sets chunk.last at the end of the source.
size_t fill_stream_chunk(ByteSource& source, StreamCarry& carry, ChunkText& chunk, size_t size, size_t chunk_bytes)
{
    size_t scanned = 0;  // bytes before this hold no line break
    for (;;) {
        if (size >= chunk_bytes) {
            if (whole_lines_end(chunk.buffer.data + scanned, size - scanned) > 0)
                return size;
            // No line break in the buffer: it is one line, begun at its start.
            size = drop_leading_nuls(chunk, 0, size);
            scanned = size;
            if (size >= LINE_BYTES_MAX) {
                skip_rest_of_line(source, carry, chunk);
                return LINE_BYTES_MAX;
            }
            if (size >= chunk_bytes &&
                !make_room(chunk, std::min(size + chunk_bytes, LINE_BYTES_MAX + chunk_bytes), size))
                return size;
        }
        size_t room = size < chunk_bytes ? chunk_bytes - size : chunk.buffer.capacity - size;
        if (size >= chunk_bytes && size + room > LINE_BYTES_MAX)
            room = std::max<size_t>(LINE_BYTES_MAX - size, 1);
        size_t n = read_byte_source(source, chunk.buffer.data + size, room);
        if (n == 0) {
            chunk.last = true;
            return size;
        }
        size += n;
    }
}

// The length of data[0, size) that holds lines: all of it when the source ended
// cleanly (a last line without a line break is still a line), else up to the last line
// break, since after a fault the text behind it is a fragment.
size_t lines_kept(const char* data, size_t size, bool source_ended_cleanly)
{
    return source_ended_cleanly ? size : whole_lines_end(data, size);
}

}  // namespace

void read_stream_chunk(ByteSource& source, StreamCarry& carry, ChunkText& chunk, size_t chunk_bytes)
{
    reset_chunk(chunk);
    chunk_bytes = std::max<size_t>(chunk_bytes, 1);
    if (!make_room(chunk, std::max(chunk_bytes, carry.size + 1), 0))
        return;
    if (carry.size > 0)
        memcpy(chunk.buffer.data, carry.bytes.data, carry.size);
    size_t carried = carry.size;
    carry.size = 0;
    size_t size = fill_stream_chunk(source, carry, chunk, carried, chunk_bytes);
    chunk.source_position = byte_source_position(source);
    if (chunk.failed_bytes != 0 || chunk.last_line_too_long)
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
}

namespace {

// The start of the last line among data[begin, end).
size_t last_line_start(const ChunkText& chunk)
{
    return chunk.begin + whole_lines_end(chunk.buffer.data + chunk.begin, chunk.end - chunk.begin);
}

// Reads on from `at` until the line open at chunk.end has its line break, the file its
// fixed size, or a read comes up short; the line is held up to LINE_BYTES_MAX.
void finish_last_line(ChunkText& chunk, const ByteSource& source, uint64_t limit, uint64_t at)
{
    size_t line = last_line_start(chunk);
    for (size_t step = FIRST_LINE_STEP; at < limit; step = std::min(step * 2, LINE_STEP)) {
        chunk.end = drop_leading_nuls(chunk, line, chunk.end);
        if (chunk.end - line >= LINE_BYTES_MAX) {
            chunk.end = line + LINE_BYTES_MAX;
            chunk.last_line_too_long = true;
            return;
        }
        if (!make_room(chunk, chunk.end + step, chunk.end))  // grows only for a line longer than a step
            return;
        size_t want = static_cast<size_t>(std::min<uint64_t>(step, limit - at));
        size_t n = read_byte_source_at(source, chunk.buffer.data + chunk.end, want, at, chunk.range_result);
        const void* newline = memchr(chunk.buffer.data + chunk.end, '\n', n);
        if (newline != nullptr) {
            chunk.end = static_cast<size_t>(static_cast<const char*>(newline) - chunk.buffer.data) + 1;
            chunk.end = drop_leading_nuls(chunk, line, chunk.end);
            if (chunk.end - line > LINE_BYTES_MAX) {
                chunk.end = line + LINE_BYTES_MAX;
                chunk.last_line_too_long = true;
            }
            return;
        }
        chunk.end += n;
        at += n;
        if (n < want) {
            chunk.short_read = true;
            chunk.file_end = at;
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
    chunk.file_end = from + got;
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
    if (!chunk.last_line_too_long)
        chunk.end = chunk.begin + lines_kept(chunk.buffer.data + chunk.begin, chunk.end - chunk.begin, clean);
}
