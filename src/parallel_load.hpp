// Loading on several threads with the result of one. The files of a load are read
// (plain, or decompressed on one thread at a time each) ahead by a pool, cut into
// chunks at line breaks, and every chunk is parsed into records in its thread's own
// text storage; the calling thread commits the chunks to the table file by file and
// chunk by chunk, in source order, so that the table, the growth lines and the first
// format error are those of a load on one thread. Only the calling thread writes the
// table or prints; the pool's threads print nothing and end nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "byte_source.hpp"
#include "entry_table.hpp"

// One file of a parallel load, in commit order. Both pointers are borrowed and must
// outlive the load; `source` comes from store_source_path.
struct LoadFileJob {
    const char* path;
    const char* source;
    bool named_gzip;  // as for open_byte_source
};

// Whole lines of one file, parsed. The records' texts live in a loader thread's text
// storage (valid until cleanup_memory); the bytes only until the chunk is released.
struct Chunk {
    std::span<const LogEntry> records;    // the chunk's lines before the first bad one
    ParseOutcome bad_outcome = PARSE_OK;  // of the first line that did not parse
    std::string_view bad_line;            // that line, as read
    bool bad_line_unterminated = false;   // it is the file's last piece, without a line break
    size_t text_failed_bytes = 0;         // a loader thread ran out of text storage here
    uint64_t source_position = 0;         // byte_source_position when the chunk was cut
};

struct Pipeline;
struct PipelineStopper {
    void operator()(Pipeline* pipeline) const noexcept;
};
using PipelinePtr = std::unique_ptr<Pipeline, PipelineStopper>;

// Starts `threads` (at least 1) loader threads that read `files` ahead in chunks of
// about `chunk_bytes`; each gets a text store from add_worker_text_store. `files` is
// borrowed until the pipeline is destroyed. At most a few chunks per thread are in
// flight, however large the files.
[[nodiscard]] PipelinePtr start_pipeline(std::span<const LoadFileJob> files, int32_t threads, size_t chunk_bytes);

// The calling thread's side, one file after another in the order of `files`:
// begin_next_file waits until the file is opened and returns READ_OK or the open's
// fault, with the format it is read as; next_chunk then hands out its chunks in order (null after the last), each
// to be passed to commit_chunk before the next is asked for; end_file waits until
// the file's records are all in the table and returns how reading it ended.
[[nodiscard]] ReadResult begin_next_file(Pipeline& pipeline);
[[nodiscard]] const Chunk* next_chunk(Pipeline& pipeline);
[[nodiscard]] ReadResult end_file(Pipeline& pipeline);

// Stops and joins the loader threads (chunks stay readable). Idempotent.
void stop_pipeline(Pipeline& pipeline);

// Appends the chunk's records to the table as one thread adding them line by line
// would: the growth check before every record (and before the bad line), each
// record counted in total_entries and file_count; a loader thread copies them in
// (end_file waits for that), and the chunk is no longer the caller's. Returns 1, or 0
// when the chunk ended with the file's last line, without a line break, unparsable,
// after complete lines of the same file: a cut write, passed over. Any other bad line
// or a text-storage fault stops the pipeline and ends the process with that line's
// message; a failed growth ends it with its ERROR lines.
[[nodiscard]] int32_t commit_chunk(Pipeline& pipeline, const Chunk& chunk, int32_t& file_count);
