// The scheduler of a load: the files of one source are read (plain files by byte ranges,
// streams chunk by chunk, several files at once), and every chunk is worked on (parsed,
// filtered, counted, its rows formatted) by a pool of threads; the calling thread takes
// the finished chunks in source order, file by file and chunk by chunk, so that whatever
// it prints and writes is what one thread reading line by line would. With one thread
// no thread is started: every job runs on the caller while it waits for a chunk.
// Memory is a fixed number of chunks, however large the files. The pool's threads print
// nothing and end nothing; only the calling thread uses the functions below.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "input/byte_source.hpp"
#include "load/chunk_work.hpp"

struct ConfFormat;

// One file of a load, in commit order. `source_path` is what the entries' rows name
// (the path cut to SOURCE_FILE_MAX bytes).
struct LoadFile {
    std::string path;
    std::string source_path;
    bool named_gzip;  // as for open_byte_source
    // The log_format its lines are read by; null: combined, by parse_line_fields.
    std::shared_ptr<const LogFormat> format{};
    bool format_given = false;  // by --format= or an nginx configuration: no hint of another one
    // The nginx configuration's format of the file, whose line precedes the file's own
    // lines; null: none, or nginx's combined.
    const ConfFormat* conf_format = nullptr;
};

// A finished chunk, handed to the calling thread in order; valid until release_chunk.
struct FinishedChunk {
    const ChunkOutcome* outcome;
    uint64_t source_position;  // bytes of the file consumed when it was cut (progress)
    size_t failed_bytes;       // memory could not be had for its bytes or rows
    uint64_t nul_bytes;        // NUL bytes at line starts that the reader dropped
};

// How the reading of a file ended.
struct FileEnd {
    ReadResult result;
    bool truncated = false;     // a regular file ended before the size it had at open
    uint64_t bytes_read = 0;    // when truncated: where it ended
    uint64_t size_at_open = 0;  // when truncated
};

// Destroying a pipeline stops and joins its threads.
struct Pipeline;
struct PipelineStopper {
    void operator()(Pipeline* pipeline) const noexcept;
};
using PipelinePtr = std::unique_ptr<Pipeline, PipelineStopper>;

// Starts up to `threads` threads (none for 1) for `files` (borrowed until the pipeline
// is destroyed), chunks of about `chunk_bytes`. A thread that cannot be started is
// done without: the others (or the caller alone) do its share. Null only when not even
// the pipeline's own bookkeeping could be allocated.
[[nodiscard]] PipelinePtr start_pipeline(std::span<const LoadFile> files, int32_t threads, size_t chunk_bytes,
                                         const ChunkSettings& settings);

// One file after another, in the order of `files`: begin_next_file waits until it is
// opened and returns READ_OK or the open's fault, with the format it is read as;
// next_chunk hands out its chunks in order (null after the last), each to be given back
// by release_chunk before the next is asked for; end_file returns how its reading ended.
[[nodiscard]] ReadResult begin_next_file(Pipeline& pipeline);
[[nodiscard]] const FinishedChunk* next_chunk(Pipeline& pipeline);
void release_chunk(Pipeline& pipeline, const FinishedChunk* chunk);
[[nodiscard]] FileEnd end_file(Pipeline& pipeline);
