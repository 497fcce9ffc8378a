#include "parallel_load.hpp"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

// ---------------------------------------------------------------------------
// The pipeline. One lock guards the scheduling state below; the bytes and records of
// a chunk belong to whichever thread took it from a queue, so no lock is held while
// reading, decompressing or parsing.

namespace {

// The bytes of a chunk while it is read and parsed. Buffers go back to their pool as
// soon as the chunk is parsed, so chunks waiting for their turn to be committed (those
// of files read ahead) hold records only. Reused for the whole load: a buffer grows
// only for a line longer than any before it.
struct ByteBuffer {
    std::unique_ptr<char[]> bytes;
    size_t capacity = 0;
};

// A chunk and its records; reused for the whole load, so the steady state allocates
// nothing.
struct ChunkSlot {
    Chunk view;
    int32_t file = 0;
    ByteBuffer* buffer = nullptr;  // from the pool while read and parsed
    std::string bad_copy;          // the bad line, kept when the buffer goes back
    size_t begin = 0;              // the lines are bytes[begin, size)
    size_t size = 0;
    // A file with a fixed size is cut into byte ranges, each read by the thread that
    // parses it; the chunk holds the lines that start in its range.
    bool ranged = false;
    uint64_t range_start = 0;
    uint64_t range_end = 0;
    bool short_read = false;  // the file ended before the range or its last line did
    ReadResult range_result;
    bool last = false;  // no chunk of the file follows
    bool parsed = false;
    std::vector<LogEntry> records;
    size_t table_index = 0;  // where the committing thread placed the records
};

struct FileSlot {
    LoadFileJob job;
    // Reader state: only the thread that set `reading` touches it.
    ByteSourcePtr source;
    std::vector<char> carry;  // the unfinished line at the end of the last chunk
    uint64_t fixed_size = 0;  // byte_source_fixed_size, once opened
    // Under the lock.
    bool ranged = false;      // read by ranges; `source` stays open until end_file
    uint64_t next_range = 0;  // start of the next range to hand out
    bool cut = false;         // a range came up short: the file ends in that chunk
    bool reading = false;
    bool opened = false;  // the open was tried; `result` says how it went
    bool done_reading = false;
    ReadResult result;
    std::vector<ChunkSlot*> chunks;  // read, not yet committed, in file order
    size_t first_chunk = 0;          // index of the next chunk to commit in `chunks`
};

}  // namespace

struct Pipeline {
    std::mutex lock;
    std::condition_variable work;       // to the loader threads: something to do
    std::condition_variable committed;  // to the calling thread: a chunk or a file is ready
    std::condition_variable room;       // to a stream's reader that waits for a free chunk
    size_t thread_count = 1;
    std::vector<FileSlot> files;
    size_t committing = 0;  // file the calling thread is on
    bool began = false;     // begin_next_file was called for `committing`
    size_t lookahead = 1;   // files from `committing` on that may be read
    size_t reserve = 0;     // free chunks only the committing file may take
    size_t per_file = 1;    // chunks of one file in flight at most
    size_t chunk_bytes = 1;
    std::vector<std::unique_ptr<ChunkSlot>> all_chunks;
    std::vector<ChunkSlot*> free_chunks;
    std::vector<std::unique_ptr<ByteBuffer>> all_buffers;
    std::vector<ByteBuffer*> free_buffers;
    std::vector<ChunkSlot*> to_parse;
    std::vector<ChunkSlot*> to_copy;  // placed in the table, to be copied there
    size_t copies_pending = 0;        // in to_copy or being copied
    std::vector<TextStore*> stores;
    std::vector<std::thread> threads;
    bool stopping = false;
};

namespace {

// The end of the last whole line among data[0, size), or 0.
size_t whole_lines_end(const char* data, size_t size)
{
    for (size_t i = size; i > 0; i--)
        if (data[i - 1] == '\n')
            return i;
    return 0;
}

void make_room(ChunkSlot& chunk, size_t wanted)
{
    if (chunk.buffer->capacity >= wanted)
        return;
    size_t bigger = std::max(wanted, chunk.buffer->capacity * 2);
    auto grown = std::make_unique_for_overwrite<char[]>(bigger);
    if (chunk.size > 0)
        memcpy(grown.get(), chunk.buffer->bytes.get(), chunk.size);
    chunk.buffer->bytes = std::move(grown);
    chunk.buffer->capacity = bigger;
}

// Fills `chunk` with the file's next whole lines, at least chunk_bytes of them unless
// the file ends first; a line is never split. The last chunk of a file carries the
// piece after its last line break when the source ended cleanly.
void read_chunk(FileSlot& file, ChunkSlot& chunk, size_t chunk_bytes)
{
    chunk.ranged = false;
    chunk.short_read = false;
    chunk.begin = 0;
    chunk.size = 0;
    chunk.last = false;
    make_room(chunk, std::max(chunk_bytes, file.carry.size() + 1));
    if (!file.carry.empty())
        memcpy(chunk.buffer->bytes.get(), file.carry.data(), file.carry.size());
    chunk.size = file.carry.size();
    size_t scanned = 0;  // bytes before this hold no line break
    size_t lines_end = 0;
    for (;;) {
        if (chunk.size >= chunk_bytes) {
            lines_end = whole_lines_end(chunk.buffer->bytes.get() + scanned, chunk.size - scanned);
            if (lines_end > 0) {
                lines_end += scanned;
                break;
            }
            scanned = chunk.size;
            make_room(chunk, chunk.size + chunk_bytes);
        }
        size_t room = chunk.size < chunk_bytes ? chunk_bytes - chunk.size : chunk.buffer->capacity - chunk.size;
        size_t n = read_byte_source(*file.source, chunk.buffer->bytes.get() + chunk.size, room);
        if (n == 0) {
            chunk.last = true;
            break;
        }
        chunk.size += n;
    }
    if (chunk.last) {
        lines_end = whole_lines_end(chunk.buffer->bytes.get(), chunk.size);
        // After a fault the text behind the last line break is a fragment, not a line.
        if (byte_source_result(*file.source).kind == ReadResult::READ_OK)
            lines_end = chunk.size;
        file.carry.clear();
    } else {
        file.carry.assign(chunk.buffer->bytes.get() + lines_end, chunk.buffer->bytes.get() + chunk.size);
    }
    chunk.size = lines_end;
    chunk.view.source_position = byte_source_position(*file.source);
}

// Opens the file on its first turn; returns 0 when there is nothing to read.
int32_t open_if_needed(FileSlot& file)
{
    if (file.source != nullptr)
        return 1;
    file.source = open_byte_source(file.job.path, file.job.named_gzip, file.result);
    return file.source != nullptr;
}

// Reads past a range's end, to finish its last line, start small (the line break is
// mostly a few hundred bytes away) and double up to LINE_STEP, so that a line much
// longer than a chunk costs a few reads, not one per chunk size.
constexpr size_t FIRST_LINE_STEP = size_t{4} << 10;
constexpr size_t LINE_STEP = size_t{64} << 10;
constexpr size_t COPY_ALIGN = 64;

// Reads on from `at` until the line that is open at the end of the chunk's bytes has
// its line break, the file its fixed size, or a read comes up short.
void finish_last_line(ChunkSlot& chunk, const ByteSource& source, uint64_t limit, uint64_t at)
{
    for (size_t step = FIRST_LINE_STEP; at < limit; step = std::min(step * 2, LINE_STEP)) {
        make_room(chunk, chunk.size + step);  // grows only for a line longer than a step
        size_t want = static_cast<size_t>(std::min<uint64_t>(step, limit - at));
        size_t n = read_byte_source_at(source, chunk.buffer->bytes.get() + chunk.size, want, at, chunk.range_result);
        const void* newline = memchr(chunk.buffer->bytes.get() + chunk.size, '\n', n);
        if (newline != nullptr) {
            chunk.size = static_cast<size_t>(static_cast<const char*>(newline) - chunk.buffer->bytes.get()) + 1;
            return;
        }
        chunk.size += n;
        at += n;
        if (n < want) {
            chunk.short_read = true;
            return;
        }
    }
}

// Fills a ranged chunk with the lines that start in its range: a line starts at 0 or
// after a line break, so one byte before the range is read to tell.
void read_range(ChunkSlot& chunk, const ByteSource& source, uint64_t limit)
{
    uint64_t from = chunk.range_start == 0 ? 0 : chunk.range_start - 1;
    size_t want = static_cast<size_t>(chunk.range_end - from);
    chunk.begin = chunk.size = 0;  // the buffer is new to this chunk: nothing in it to keep
    chunk.short_read = false;
    chunk.range_result = ReadResult{};
    make_room(chunk, want + 2 * FIRST_LINE_STEP + COPY_ALIGN);  // room to finish the last line
    // The kernel copies from the page cache several times faster when the buffer sits
    // at the same offset within a cache line as the file position (measured: a copy
    // off by one byte took a third of a parallel load).
    size_t pad =
        static_cast<size_t>((from - reinterpret_cast<uintptr_t>(chunk.buffer->bytes.get())) & (COPY_ALIGN - 1));
    char* base = chunk.buffer->bytes.get() + pad;
    size_t got = read_byte_source_at(source, base, want, from, chunk.range_result);
    chunk.begin = pad;
    chunk.size = pad + got;
    chunk.short_read = got < want;
    if (chunk.range_start > 0) {
        const void* newline = memchr(base, '\n', std::min(got, want - 1));
        if (newline == nullptr) {
            chunk.begin = chunk.size = 0;  // no line starts in this range
            return;
        }
        chunk.begin = static_cast<size_t>(static_cast<const char*>(newline) - chunk.buffer->bytes.get()) + 1;
    }
    if (!chunk.short_read && chunk.size > chunk.begin && chunk.buffer->bytes[chunk.size - 1] != '\n')
        finish_last_line(chunk, source, limit, chunk.range_end);
    // After a read error the text behind the last line break is a fragment, not a line.
    if (chunk.range_result.kind != ReadResult::READ_OK) {
        size_t lines_end = whole_lines_end(chunk.buffer->bytes.get() + chunk.begin, chunk.size - chunk.begin);
        chunk.size = chunk.begin + lines_end;
    }
}

void parse_chunk(ChunkSlot& chunk, const char* source_path, TextStore& store)
{
    chunk.records.clear();
    // Room for lines of 64 bytes on average, reserved once: a record array grown by
    // doubling leaves every smaller array it outgrew touched and unused.
    chunk.records.reserve((chunk.size - chunk.begin) / 64 + 1);
    chunk.view = Chunk{{}, PARSE_OK, {}, false, 0, chunk.view.source_position};
    std::string_view rest(chunk.buffer->bytes.get() + chunk.begin, chunk.size - chunk.begin);
    while (!rest.empty()) {
        size_t newline = rest.find('\n');
        std::string_view line = newline == std::string_view::npos ? rest : rest.substr(0, newline + 1);
        ParsedLine fields;
        ParseOutcome outcome = parse_line_fields(line, fields);
        if (outcome != PARSE_OK) {
            chunk.view.bad_outcome = outcome;
            chunk.bad_copy.assign(line);  // the bytes go back to their pool before the commit
            chunk.view.bad_line = chunk.bad_copy;
            chunk.view.bad_line_unterminated = newline == std::string_view::npos;
            break;
        }
        LogEntry& entry = chunk.records.emplace_back();
        if (!fill_entry(fields, source_path, store, entry)) {
            chunk.records.pop_back();
            chunk.view.text_failed_bytes = text_store_failed_bytes(store);
            break;
        }
        rest.remove_prefix(line.size());
    }
    chunk.view.records = chunk.records;
}

// The loader threads' choices, in the order they are tried: copy placed records into
// the table (it frees chunks and cannot wait), keep the committing file's reading
// going (it is sequential, so it is the pace of the whole load), then parse what is
// read (oldest file first), then read ahead in later files, which may not take the
// free chunks kept for the committing file.
FileSlot* readable(Pipeline& p, size_t index)
{
    if (index >= p.files.size() || p.free_chunks.empty() || p.free_buffers.empty())
        return nullptr;
    FileSlot& file = p.files[index];
    if (file.reading || file.done_reading || file.chunks.size() - file.first_chunk >= p.per_file)
        return nullptr;
    return &file;
}

FileSlot* file_to_read_ahead(Pipeline& p)
{
    if (p.free_chunks.size() <= p.reserve)
        return nullptr;
    size_t end = std::min(p.files.size(), p.committing + p.lookahead);
    for (size_t i = p.committing + 1; i < end; i++)
        if (FileSlot* file = readable(p, i))
            return file;
    return nullptr;
}

ChunkSlot* take_parse_task(Pipeline& p)
{
    if (p.to_parse.empty())
        return nullptr;
    auto oldest = std::min_element(p.to_parse.begin(), p.to_parse.end(),
                                   [](const ChunkSlot* a, const ChunkSlot* b) { return a->file < b->file; });
    ChunkSlot* chunk = *oldest;
    p.to_parse.erase(oldest);
    return chunk;
}

// Under the lock: the next range of a file with a fixed size, to be read and parsed.
void hand_out_range(Pipeline& p, FileSlot& file, ChunkSlot& chunk)
{
    chunk.ranged = true;
    chunk.range_start = file.next_range;
    chunk.range_end = std::min<uint64_t>(file.fixed_size, file.next_range + p.chunk_bytes);
    chunk.view.source_position = chunk.range_end;
    file.next_range = chunk.range_end;
    chunk.parsed = false;
    file.chunks.push_back(&chunk);
    p.to_parse.push_back(&chunk);
    bool first = chunk.range_start == 0;
    if (file.next_range == file.fixed_size)
        file.done_reading = true;
    p.work.notify_one();
    if (first || file.done_reading)
        p.committed.notify_one();  // it may wait for the open or for the end
}

// Under the lock.
void release_buffer(Pipeline& p, ChunkSlot& chunk)
{
    p.free_buffers.push_back(chunk.buffer);
    chunk.buffer = nullptr;
    p.room.notify_one();
}

void release_slot(Pipeline& p, ChunkSlot* chunk)
{
    p.free_chunks.push_back(chunk);
    p.room.notify_one();
}

// Under the lock: a chunk for the file may be taken now.
bool may_take_chunk(const Pipeline& p, const FileSlot& file)
{
    size_t index = static_cast<size_t>(&file - p.files.data());
    return !p.stopping && !p.free_chunks.empty() && !p.free_buffers.empty() &&
           file.chunks.size() - file.first_chunk < p.per_file &&
           (index == p.committing || p.free_chunks.size() > p.reserve);
}

ChunkSlot* take_chunk(Pipeline& p, const FileSlot& file)
{
    ChunkSlot* chunk = p.free_chunks.back();
    p.free_chunks.pop_back();
    chunk->buffer = p.free_buffers.back();
    p.free_buffers.pop_back();
    chunk->file = static_cast<int32_t>(&file - p.files.data());
    return chunk;
}

// Under the lock: a chunk the reader filled goes to the parsers.
void publish_chunk(Pipeline& p, FileSlot& file, ChunkSlot* chunk, bool keep)
{
    if (keep) {
        chunk->parsed = false;
        file.chunks.push_back(chunk);
        p.to_parse.push_back(chunk);
        p.work.notify_one();
    } else {
        release_buffer(p, *chunk);
        release_slot(p, chunk);
    }
    // The committing thread waits for a chunk only once it is parsed; here it waits
    // only for the open (the first chunk) and the end (the last).
    if (file.chunks.size() <= 1 || chunk->last || !keep)
        p.committed.notify_one();
}

// With enough threads, the committing file's stream keeps its reader: it is the pace
// of the load, and the other threads parse what it decodes. With few, the reader
// leaves to parse too. Returns true when a chunk may be taken now.
bool wait_for_room(Pipeline& p, const FileSlot& file, std::unique_lock<std::mutex>& guard)
{
    size_t index = static_cast<size_t>(&file - p.files.data());
    if (p.thread_count < 4 || index != p.committing)
        return false;
    p.room.wait(guard, [&] { return p.stopping || may_take_chunk(p, file); });
    return !p.stopping;
}

// A stream (compressed, or a pipe) is read by one thread while chunks are free, so
// its decoder stays on one core and no other thread waits for it; others parse.
void read_stream(Pipeline& p, FileSlot& file, ChunkSlot* chunk, std::unique_lock<std::mutex>& guard)
{
    for (;;) {
        read_chunk(file, *chunk, p.chunk_bytes);
        bool last = chunk->last;
        ReadResult result = byte_source_result(*file.source);
        if (last)
            file.source.reset();  // its descriptor and decoder are not needed any more
        guard.lock();
        file.opened = true;
        publish_chunk(p, file, chunk, chunk->size > 0 || !last);
        if (last) {
            file.done_reading = true;
            file.result = result;
            return;
        }
        if (!may_take_chunk(p, file) && !wait_for_room(p, file, guard))
            return;
        chunk = take_chunk(p, file);
        guard.unlock();
    }
}

void read_turn(Pipeline& p, FileSlot& file, std::unique_lock<std::mutex>& guard)
{
    ChunkSlot* chunk = take_chunk(p, file);
    if (file.ranged) {
        hand_out_range(p, file, *chunk);
        return;
    }
    file.reading = true;
    guard.unlock();
    bool opened = open_if_needed(file) != 0;
    file.fixed_size = opened ? byte_source_fixed_size(*file.source) : 0;
    if (!opened) {
        guard.lock();
        file.opened = true;
        file.done_reading = true;
        publish_chunk(p, file, chunk, false);
    } else if (file.fixed_size > 0) {
        guard.lock();
        file.opened = true;
        file.ranged = true;
        hand_out_range(p, file, *chunk);
    } else {
        read_stream(p, file, chunk, guard);
    }
    file.reading = false;
    p.work.notify_one();  // the file may be read on by whoever gets a chunk
}

// The table does not move while a copy runs: the committing thread waits for every
// copy before it grows the table.
void copy_turn(Pipeline& p, std::unique_lock<std::mutex>& guard)
{
    ChunkSlot* chunk = p.to_copy.back();
    p.to_copy.pop_back();
    guard.unlock();
    memcpy(static_cast<void*>(all_entries + chunk->table_index), chunk->records.data(),
           chunk->records.size() * sizeof(LogEntry));
    guard.lock();
    release_slot(p, chunk);
    p.copies_pending -= 1;
    if (p.copies_pending == 0)
        p.committed.notify_one();
    p.work.notify_one();
}

void parse_turn(Pipeline& p, ChunkSlot& chunk, TextStore& store, std::unique_lock<std::mutex>& guard)
{
    FileSlot& file = p.files[static_cast<size_t>(chunk.file)];
    guard.unlock();
    if (chunk.ranged)
        read_range(chunk, *file.source, file.fixed_size);
    parse_chunk(chunk, file.job.source, store);
    guard.lock();
    release_buffer(p, chunk);
    p.work.notify_one();  // a reader may go on with the buffer
    chunk.parsed = true;
    // The committing thread waits for the first chunk not committed, or for all
    // chunks of a file that was cut.
    bool awaited =
        static_cast<size_t>(chunk.file) == p.committing && (file.cut || file.chunks[file.first_chunk] == &chunk);
    if (awaited)
        p.committed.notify_one();
}

void loader_thread(Pipeline& p, TextStore& store)
{
    std::unique_lock<std::mutex> guard(p.lock);
    while (!p.stopping) {
        if (!p.to_copy.empty()) {
            copy_turn(p, guard);
        } else if (FileSlot* file = readable(p, p.committing)) {
            read_turn(p, *file, guard);
        } else if (ChunkSlot* chunk = take_parse_task(p)) {
            parse_turn(p, *chunk, store, guard);
        } else if (FileSlot* ahead = file_to_read_ahead(p)) {
            read_turn(p, *ahead, guard);
        } else {
            p.work.wait(guard);
        }
    }
}

[[noreturn]] void stop_and_exit(Pipeline& pipeline)
{
    stop_pipeline(pipeline);
    cleanup_and_exit();
}

void wait_for_copies(Pipeline& p)
{
    std::unique_lock<std::mutex> guard(p.lock);
    p.committed.wait(guard, [&] { return p.copies_pending == 0; });
}

// The growth check of one line; a growth moves the table, so no copy may be running.
void expand_or_exit(Pipeline& pipeline)
{
    if (total_entries < max_entries)
        return;
    wait_for_copies(pipeline);
    if (!expand_table_if_full())
        stop_and_exit(pipeline);
}

// Readers append to the file's chunk list meanwhile, so it is read under the lock.
ChunkSlot& committing_slot(Pipeline& p)
{
    std::lock_guard<std::mutex> guard(p.lock);
    FileSlot& file = p.files[p.committing];
    return *file.chunks[file.first_chunk];
}

}  // namespace

void PipelineStopper::operator()(Pipeline* pipeline) const noexcept
{
    stop_pipeline(*pipeline);
    delete pipeline;
}

PipelinePtr start_pipeline(std::span<const LoadFileJob> files, int32_t threads, size_t chunk_bytes)
{
    PipelinePtr p(new Pipeline);
    size_t count = static_cast<size_t>(std::max(threads, 1));
    p->files.resize(files.size());
    for (size_t i = 0; i < files.size(); i++)
        p->files[i].job = files[i];
    p->chunk_bytes = std::max<size_t>(chunk_bytes, 1);
    p->thread_count = count;
    // Buffers for every thread to parse one chunk while others are read. More chunks,
    // so that files after the committing one are read, decompressed and parsed while
    // they wait their turn, as records only; they may not take the last `reserve`
    // chunks, which keep the committing file going, and no file holds more than
    // `per_file`, so that a single file keeps no more records waiting than it needs.
    size_t buffers = 2 * count + 2;
    size_t chunks = 12 * count + 2;
    p->reserve = count + 1;
    p->per_file = buffers + count;  // a file alone does not hold every chunk
    p->lookahead = count + 1;
    for (size_t i = 0; i < chunks; i++) {
        p->all_chunks.push_back(std::make_unique<ChunkSlot>());
        p->free_chunks.push_back(p->all_chunks.back().get());
    }
    for (size_t i = 0; i < buffers; i++) {
        p->all_buffers.push_back(std::make_unique<ByteBuffer>());
        p->free_buffers.push_back(p->all_buffers.back().get());
    }
    for (size_t i = 0; i < count; i++)
        p->stores.push_back(add_worker_text_store());
    for (size_t i = 0; i < count; i++)
        p->threads.emplace_back(loader_thread, std::ref(*p), std::ref(*p->stores[i]));
    return p;
}

void stop_pipeline(Pipeline& pipeline)
{
    {
        std::lock_guard<std::mutex> guard(pipeline.lock);
        pipeline.stopping = true;
    }
    pipeline.work.notify_all();
    pipeline.room.notify_all();
    for (std::thread& thread : pipeline.threads)
        if (thread.joinable())
            thread.join();
}

ReadResult begin_next_file(Pipeline& p)
{
    std::unique_lock<std::mutex> guard(p.lock);
    if (p.began)
        p.committing += 1;
    p.began = true;
    p.work.notify_all();
    FileSlot& file = p.files[p.committing];
    p.committed.wait(guard, [&] { return file.opened; });
    ReadResult opened;
    opened.format = file.result.format;
    return file.result.kind == ReadResult::OPEN_FAILED ? file.result : opened;
}

namespace {

// Under the lock, for a file that was cut: its chunks after the cut are not part of
// it; they go back once parsed (a thread may still be reading one).
void drop_chunks_after_cut(Pipeline& p, FileSlot& file, std::unique_lock<std::mutex>& guard)
{
    p.committed.wait(guard, [&] {
        for (size_t i = file.first_chunk; i < file.chunks.size(); i++)
            if (!file.chunks[i]->parsed)
                return false;
        return true;
    });
    for (size_t i = file.first_chunk; i < file.chunks.size(); i++)
        release_slot(p, file.chunks[i]);
    file.first_chunk = file.chunks.size();
    p.work.notify_all();
}

}  // namespace

const Chunk* next_chunk(Pipeline& p)
{
    std::unique_lock<std::mutex> guard(p.lock);
    FileSlot& file = p.files[p.committing];
    if (file.cut) {
        drop_chunks_after_cut(p, file, guard);
        return nullptr;
    }
    p.committed.wait(guard, [&] {
        if (file.first_chunk < file.chunks.size())
            return file.chunks[file.first_chunk]->parsed;
        return file.done_reading;
    });
    if (file.first_chunk == file.chunks.size())
        return nullptr;
    ChunkSlot& chunk = *file.chunks[file.first_chunk];
    if (chunk.ranged && chunk.short_read) {
        // The file ends here, as it would for one thread reading on from this point.
        file.cut = true;
        file.done_reading = true;
        file.result = chunk.range_result;
    }
    return &chunk.view;
}

ReadResult end_file(Pipeline& p)
{
    std::unique_lock<std::mutex> guard(p.lock);
    p.committed.wait(guard, [&] { return p.copies_pending == 0; });
    FileSlot& file = p.files[p.committing];
    file.chunks = {};
    file.first_chunk = 0;
    file.carry = {};
    file.source.reset();  // a ranged file's descriptor was kept for its readers
    return file.result;
}

int32_t commit_chunk(Pipeline& pipeline, const Chunk& chunk, int32_t& file_count)
{
    ChunkSlot& slot = committing_slot(pipeline);
    size_t first = static_cast<size_t>(total_entries);
    size_t placed = 0;
    while (placed < chunk.records.size()) {
        // The same growth steps as a check before every line: one check finds the
        // table full only after the records before it have filled it.
        expand_or_exit(pipeline);
        size_t n = std::min(chunk.records.size() - placed, static_cast<size_t>(max_entries - total_entries));
        total_entries += static_cast<int32_t>(n);
        placed += n;
    }
    file_count += static_cast<int32_t>(placed);
    bool bad = chunk.bad_outcome != PARSE_OK || chunk.text_failed_bytes != 0;
    if (bad)
        expand_or_exit(pipeline);  // the check runs for the bad line too
    // Every complete line before it parsed, or the run would have ended there.
    bool cut_short = chunk.bad_outcome != PARSE_OK && chunk.bad_line_unterminated && file_count > 0;
    if (bad && !cut_short) {
        stop_pipeline(pipeline);
        if (chunk.text_failed_bytes != 0)
            report_text_storage_exhausted(chunk.text_failed_bytes);
        report_format_error(chunk.bad_outcome, chunk.bad_line);
    }
    std::lock_guard<std::mutex> guard(pipeline.lock);
    FileSlot& file = pipeline.files[pipeline.committing];
    file.first_chunk += 1;
    if (placed == 0) {
        release_slot(pipeline, &slot);
    } else {
        slot.table_index = first;
        pipeline.to_copy.push_back(&slot);
        pipeline.copies_pending += 1;
    }
    pipeline.work.notify_one();
    return cut_short ? 0 : 1;
}
