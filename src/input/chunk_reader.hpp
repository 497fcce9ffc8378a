// One log file cut into chunks of whole lines, so that each chunk can be parsed on its
// own: a stream (a pipe, a compressed file) chunk after chunk with the unfinished line
// carried over, a file of fixed size by byte ranges that any thread may read at once.
// The rules of what is a line live here once: a line is never split between chunks, and
// after a read or decompression fault the text behind the last line break is a
// fragment, not a line. Lock-free and single-file: every function works on what it is
// given; none prints.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/byte_buffer.hpp"
#include "input/byte_source.hpp"

// The longest line that is read as one: its bytes beyond are skipped while reading, so
// a line of any length (a hole of garbage, a broken writer) costs no more memory.
constexpr size_t LINE_BYTES_MAX = size_t{16} << 20;

// The lines of one chunk: buffer.data[begin, end). Filled by one of the readers below.
struct ChunkText {
    ByteBuffer buffer;
    size_t begin = 0;
    size_t end = 0;
    bool last = false;                // stream: the source is over, no chunk follows
    bool short_read = false;          // range: the file ended before the range or its last line did
    ReadResult range_result;          // range: READ_FAILED when a read failed
    uint64_t source_position = 0;     // bytes of the file consumed when the chunk was cut
    uint64_t file_end = 0;            // range, short_read: where the file was found to end
    uint64_t nul_bytes = 0;           // NUL bytes at the start of a line, skipped while reading
    bool last_line_too_long = false;  // its last line is cut at LINE_BYTES_MAX, the rest skipped
    size_t failed_bytes = 0;          // a buffer of this size could not be had: the chunk is unusable

    [[nodiscard]] std::string_view lines() const { return {buffer.data + begin, end - begin}; }
};

// The unfinished line at the end of a stream's last chunk, owned by the stream's reader.
struct StreamCarry {
    ByteBuffer bytes;
    size_t size = 0;
};

// Fills `chunk` with the stream's next whole lines: the carried line first, then at least
// chunk_bytes unless the source ends; a line is never split. Sets chunk.last when the
// source is over: then the chunk also holds the piece after the last line break, unless
// the source ended with a fault. Reads nothing more once it has returned a last chunk.
// A line that grows past LINE_BYTES_MAX is the chunk's only line, cut there
// (last_line_too_long), its rest read and dropped up to its line break; NUL bytes at the
// start of a line that fills the buffer are dropped and counted (a hole a crash left),
// so neither costs memory.
void read_stream_chunk(ByteSource& source, StreamCarry& carry, ChunkText& chunk, size_t chunk_bytes);

// Fills `chunk` with the lines that start in [start, end) of a source with a fixed size
// (`limit`): a line starts at 0 or after a line break, so one byte before the range is
// read to tell, and the range's last line is read on past `end` until its line break.
// chunk.short_read says the file ended (or a read failed) before the range or its last
// line did: the file ends in this chunk. The last line is held only up to
// LINE_BYTES_MAX (last_line_too_long), and NUL bytes at its start are dropped and
// counted as it is read on. Safe on several threads at once.
void read_range_chunk(const ByteSource& source, uint64_t start, uint64_t end, uint64_t limit, ChunkText& chunk);
