#include "load/pipeline.hpp"

#include "input/chunk_reader.hpp"
#include "input/decompress.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

// ---------------------------------------------------------------------------
// Who owns what.
//
// A Slot is one chunk in flight. It is free (in free_slots), or it belongs to one file
// (in that file's `chunks`, in the order it was created, which is the order it will be
// committed in: its `sequence` numbers that place, like pigz's job numbers, and the
// calling thread asserts that the chunk it takes is the one whose turn it is). A slot
// takes a byte buffer from free_buffers when it is created and gives it back as soon as
// its lines are worked on, so a chunk that waits for its turn (one of a file read
// ahead) holds its counts and, for an export, its rows only. While a slot is listed in
// `to_work` no thread touches it; the thread that takes it from there owns its text and
// outcome until it sets `done` under the lock; from then on only the calling thread
// reads it, and release_chunk gives it back. Buffers keep their memory across uses, so
// the steady state allocates nothing, and memory is the buffers and the rows of the
// slots: no more exist than the pools hold, however large the files.
//
// A FileState's `source` and `carry` belong to the thread that set `reading` (a
// stream's reader, one at a time, which may hand the stream to another thread chunk by
// chunk). A file with a fixed size is read by ranges instead: once `ranged` is set
// under the lock its source is only read with pread, by any number of threads, and
// closed by the calling thread in end_file, after every chunk of it is done.
// Everything else of a FileState, and all of Pipeline below `lock`, is read and
// written under the lock only; functions that need it held end in _locked.
//
// The threads' choices, in this order: work on a chunk that is read (oldest file
// first: its commit comes first), keep the committing file's reading going (a stream
// is sequential, so it sets the pace of the whole load), then read ahead in the next
// files, which may not take the last `reserve` free slots: those keep the committing
// file going, so the chunk the calling thread waits for can always be made.
// With one thread none is started: the calling thread runs the same jobs itself, one
// at a time, whenever the chunk it waits for is not done.

namespace {

// Added to a buffer's usual size before it is trimmed: a chunk holds whole lines, so it
// may pass the chunk size by a line, and small chunks must not free and allocate again
// for every ordinary long line.
constexpr size_t BUFFER_TRIM_SLACK = size_t{64} << 10;

// Descriptors looked at when the open ones are counted. The kernel hands out the lowest
// free one, so a process's own are low; looking up to a limit that may be a million
// would cost a call for each.
constexpr int DESCRIPTOR_SCAN_MAX = 4096;

struct Slot {
    ChunkText text;  // its buffer only from creation until the lines are worked on
    ChunkOutcome outcome;
    FinishedChunk finished{};
    size_t file = 0;
    uint64_t sequence = 0;  // its place among the file's chunks, from 0: the order of its commit
    bool ranged = false;
    uint64_t range_start = 0;
    uint64_t range_end = 0;
    bool done = false;  // worked on: the calling thread may take it
    // The links of the two queues a slot may stand in: its file's chunks and to_work.
    Slot* next_in_file = nullptr;
    Slot* next_to_work = nullptr;
};

// A queue of slots linked through the slots themselves. A slot stands in at most one
// file's chunks and in to_work at most once, so linking it allocates nothing: a pool
// thread that hands a chunk on cannot run out of memory there (a std::deque allocates a
// block now and then, and an exception on a pool thread would end the process).
struct SlotQueue {
    Slot* head = nullptr;
    Slot* tail = nullptr;
    size_t count = 0;
};

template <Slot* Slot::*Link>
void push_back(SlotQueue& queue, Slot* slot)
{
    slot->*Link = nullptr;
    if (queue.tail == nullptr)
        queue.head = slot;
    else
        queue.tail->*Link = slot;
    queue.tail = slot;
    queue.count += 1;
}

// Takes `slot`, which follows `before` (nullptr: it is the head), out of the queue.
template <Slot* Slot::*Link>
void unlink(SlotQueue& queue, Slot* before, Slot* slot)
{
    (before == nullptr ? queue.head : before->*Link) = slot->*Link;
    if (queue.tail == slot)
        queue.tail = before;
    slot->*Link = nullptr;
    queue.count -= 1;
}

struct FileState {
    const LoadFile* job = nullptr;
    // The reader's (see above).
    ByteSourcePtr source;
    StreamCarry carry;
    uint64_t fixed_size = 0;
    // Under the lock.
    bool reading = false;
    bool opened = false;        // the open was tried; `result` has its fault or format
    bool ranged = false;        // read by ranges from now on
    bool done_reading = false;  // no chunk of it will be created any more
    bool cut = false;           // a range came up short: the file ends in that chunk
    uint64_t cut_at = 0;        // where, when the file was found shorter than at open
    bool holds_descriptor = false;
    uint64_t next_range = 0;
    uint64_t created = 0;    // chunks made of it so far: the next one's sequence
    uint64_t committed = 0;  // chunks handed to the calling thread: the sequence it waits for
    ReadResult result;
    SlotQueue chunks;  // created and not yet released, in commit order (linked by next_in_file)
};

struct Job {
    enum Kind { NONE, WORK, READ } kind = NONE;
    Slot* slot = nullptr;
    FileState* file = nullptr;
};

// Open descriptors the process may still have: read-ahead stops short of them, so the
// committing file can always be opened (the file limit of a container or a `ulimit -n`
// must not lose a file that one thread could read).
size_t free_descriptors()
{
    struct rlimit limit;
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return SIZE_MAX;
    int highest = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, DESCRIPTOR_SCAN_MAX));
    size_t used = 0;
    for (int fd = 0; fd < highest; fd++)
        used += fcntl(fd, F_GETFD) != -1;
    return limit.rlim_cur > used ? static_cast<size_t>(limit.rlim_cur - used) : 0;
}

}  // namespace

struct Pipeline {
    ChunkSettings settings;
    size_t chunk_bytes = 1;
    std::vector<FileState> files;
    std::vector<std::unique_ptr<Slot>> all_slots;
    std::vector<std::unique_ptr<ChunkWorker>> workers;  // [0]: the calling thread's
    std::vector<std::thread> pool;

    std::mutex lock;
    std::condition_variable work;      // to the threads: a job may be there
    std::condition_variable finished;  // to the calling thread: a file opened, a chunk done
    bool inline_jobs = true;           // no thread runs: the caller does every job
    bool began = false;                // begin_next_file was called for `committing`
    bool stopping = false;
    size_t committing = 0;       // the file the calling thread is on
    size_t lookahead = 1;        // files from `committing` on that may be read
    size_t reserve = 0;          // free slots only the committing file may take
    size_t per_file = 1;         // slots one file read ahead may hold at most
    size_t reserve_buffers = 0;  // free buffers only the committing file may take
    size_t open_files = 0;
    size_t descriptors = SIZE_MAX;  // free at start, less what a failed open told
    std::vector<Slot*> free_slots;
    std::vector<ByteBuffer> free_buffers;
    SlotQueue to_work;  // read, waiting for a thread to work on them (linked by next_to_work)
};

namespace {

size_t index_of(const Pipeline& p, const FileState& file)
{
    return static_cast<size_t>(&file - p.files.data());
}

bool may_take_slot_locked(const Pipeline& p, const FileState& file)
{
    bool committing = index_of(p, file) == p.committing;
    return !p.stopping && !p.free_slots.empty() && !p.free_buffers.empty() &&
           (committing || (file.chunks.count < p.per_file && p.free_slots.size() > p.reserve &&
                           p.free_buffers.size() > p.reserve_buffers));
}

Slot* take_slot_locked(Pipeline& p, FileState& file)
{
    Slot* slot = p.free_slots.back();
    p.free_slots.pop_back();
    slot->text.buffer = std::move(p.free_buffers.back());
    p.free_buffers.pop_back();
    slot->file = index_of(p, file);
    slot->sequence = file.created++;
    slot->ranged = false;
    slot->done = false;
    push_back<&Slot::next_in_file>(file.chunks, slot);
    return slot;
}

// The next range of a file with a fixed size, to be read and worked on by one thread.
Slot* hand_out_range_locked(Pipeline& p, FileState& file)
{
    Slot* slot = take_slot_locked(p, file);
    slot->ranged = true;
    slot->range_start = file.next_range;
    slot->range_end = std::min<uint64_t>(file.fixed_size, file.next_range + p.chunk_bytes);
    file.next_range = slot->range_end;
    if (file.next_range == file.fixed_size)
        file.done_reading = true;
    return slot;
}

bool readable_locked(const Pipeline& p, size_t index)
{
    if (index >= p.files.size())
        return false;
    const FileState& file = p.files[index];
    if (file.reading || file.done_reading || !may_take_slot_locked(p, file))
        return false;
    // A file not yet open needs a descriptor; the committing file may take the last.
    bool needs_open = !file.opened;
    return !needs_open || index == p.committing || p.open_files + 2 <= p.descriptors;
}

Job start_reading_locked(Pipeline& p, FileState& file)
{
    if (file.ranged)
        return {Job::WORK, hand_out_range_locked(p, file), &file};
    file.reading = true;
    // The descriptor is counted from before the open, so opens on several threads at once
    // cannot take more than there are.
    if (!file.opened)
        p.open_files += 1;
    return {Job::READ, nullptr, &file};
}

// The oldest file's chunk first: it is committed first.
Slot* take_work_locked(Pipeline& p)
{
    Slot* oldest = p.to_work.head;
    Slot* before_oldest = nullptr;
    for (Slot *before = p.to_work.head, *slot = before == nullptr ? nullptr : before->next_to_work; slot != nullptr;
         before = slot, slot = slot->next_to_work)
        if (slot->file < oldest->file) {
            oldest = slot;
            before_oldest = before;
        }
    if (oldest != nullptr)
        unlink<&Slot::next_to_work>(p.to_work, before_oldest, oldest);
    return oldest;
}

Job take_job_locked(Pipeline& p)
{
    if (Slot* slot = take_work_locked(p))
        return {Job::WORK, slot, &p.files[slot->file]};
    if (readable_locked(p, p.committing))
        return start_reading_locked(p, p.files[p.committing]);
    size_t end = std::min(p.files.size(), p.committing + p.lookahead);
    for (size_t i = p.committing + 1; i < end; i++)
        if (readable_locked(p, i))
            return start_reading_locked(p, p.files[i]);
    return {};
}

// ---------------------------------------------------------------------------
// Jobs. Each is entered and left with the lock held and drops it while it reads,
// decompresses or parses.

void finish_work_locked(Pipeline& p, Slot& slot)
{
    slot.done = true;
    trim_bytes(slot.text.buffer, p.chunk_bytes + BUFFER_TRIM_SLACK);
    p.free_buffers.push_back(std::move(slot.text.buffer));
    // The thread that finished takes its next job itself; waking another for the buffer
    // it gave back would only make the two contend for the lock.
    p.finished.notify_one();
}

// The bad line outlives the chunk's bytes, which go back to their pool.
void keep_bad_line(ChunkOutcome& outcome)
{
    if (outcome.bad_outcome == PARSE_OK)
        return;
    if (!reserve_bytes(outcome.bad_copy, outcome.bad_line.size(), 0)) {
        outcome.failed_bytes = outcome.bad_line.size();
        return;
    }
    if (!outcome.bad_line.empty())
        memcpy(outcome.bad_copy.data, outcome.bad_line.data(), outcome.bad_line.size());
    outcome.bad_line = {outcome.bad_copy.data, outcome.bad_line.size()};
}

void run_work(Pipeline& p, Slot& slot, ChunkWorker& worker, std::unique_lock<std::mutex>& guard)
{
    FileState& file = p.files[slot.file];
    guard.unlock();
    try {
        if (slot.ranged)
            read_range_chunk(*file.source, slot.range_start, slot.range_end, file.fixed_size, slot.text);
        if (slot.text.failed_bytes == 0) {
            work_on_chunk(slot.text.lines(), slot.text.last_line_too_long, file.job->source_path.c_str(),
                          file.job->format.get(), p.settings, worker, slot.outcome);
            keep_bad_line(slot.outcome);
        }
    } catch (const std::bad_alloc&) {
        slot.text.failed_bytes = p.chunk_bytes;
    }
    size_t failed = slot.text.failed_bytes != 0 ? slot.text.failed_bytes : slot.outcome.failed_bytes;
    slot.finished = {&slot.outcome, slot.text.source_position, failed, slot.text.nul_bytes};
    guard.lock();
    finish_work_locked(p, slot);
}

// A file that cannot be opened now only because descriptors ran out, while others are
// open: it waits until fewer are, and fewer files are read at once from now on.
bool defer_open_locked(Pipeline& p, FileState& file, const ReadResult& result)
{
    bool out_of_descriptors =
        result.kind == ReadResult::OPEN_FAILED && (result.detail == EMFILE || result.detail == ENFILE);
    if (!out_of_descriptors || index_of(p, file) == p.committing || p.open_files == 0)
        return false;  // only a file read ahead waits; with nothing else open, waiting frees nothing
    p.descriptors = p.open_files;
    return true;
}

// Opens the file on its reader's first turn; returns false when there is nothing more
// for the reader to do (the open failed or was deferred, or the file is read by ranges).
bool open_for_reader(Pipeline& p, FileState& file, std::unique_lock<std::mutex>& guard)
{
    ReadResult opened;
    guard.unlock();
    ByteSourcePtr source;
    try {
        source = open_byte_source(file.job->path.c_str(), file.job->named_gzip, opened);
    } catch (const std::bad_alloc&) {
        opened = {ReadResult::OPEN_FAILED, ENOMEM, FORMAT_NONE, false};
    }
    uint64_t fixed_size = source != nullptr ? byte_source_fixed_size(*source) : 0;
    guard.lock();
    file.reading = false;
    if (source == nullptr)
        p.open_files -= 1;
    if (source == nullptr && defer_open_locked(p, file, opened)) {
        p.work.notify_one();
        return false;
    }
    file.opened = true;
    file.result = opened;
    p.finished.notify_one();
    if (source == nullptr) {
        file.done_reading = true;
        return false;
    }
    file.source = std::move(source);
    file.holds_descriptor = true;
    file.fixed_size = fixed_size;
    if (fixed_size > 0) {
        file.ranged = true;
        p.work.notify_one();  // its ranges may be read by others at once
        return false;
    }
    file.reading = true;
    return true;
}

void end_stream_locked(Pipeline& p, FileState& file, const ReadResult& result)
{
    file.done_reading = true;
    DecompressFormat format = file.result.format;
    file.result = result;
    file.result.format = format;
    file.source.reset();  // its descriptor and decoder are not needed any more
    file.holds_descriptor = false;
    p.open_files -= 1;
}

// A stream is read by one thread at a time, chunk after chunk while slots are free, so
// its decoder stays busy and the other threads work on what it decodes. With no thread
// started the caller reads one chunk and works on it before the next.
void run_read(Pipeline& p, FileState& file, std::unique_lock<std::mutex>& guard)
{
    if (file.source == nullptr && !open_for_reader(p, file, guard))
        return;
    while (may_take_slot_locked(p, file)) {
        Slot* slot = take_slot_locked(p, file);
        guard.unlock();
        try {
            read_stream_chunk(*file.source, file.carry, slot->text, p.chunk_bytes);
        } catch (const std::bad_alloc&) {
            slot->text.failed_bytes = p.chunk_bytes;
        }
        bool last = slot->text.last || slot->text.failed_bytes != 0;
        ReadResult result = byte_source_result(*file.source);
        guard.lock();
        push_back<&Slot::next_to_work>(p.to_work, slot);
        p.work.notify_one();
        if (last) {
            end_stream_locked(p, file, result);
            p.finished.notify_one();  // it may wait for the end of a file without chunks
            break;
        }
        if (p.inline_jobs)
            break;
    }
    file.reading = false;
    p.work.notify_one();  // whoever gets a slot may read on
}

void run_job(Pipeline& p, const Job& job, ChunkWorker& worker, std::unique_lock<std::mutex>& guard)
{
    if (job.kind == Job::WORK)
        run_work(p, *job.slot, worker, guard);
    else if (job.kind == Job::READ)
        run_read(p, *job.file, guard);
}

void pool_thread(Pipeline& p, ChunkWorker& worker)
{
    std::unique_lock<std::mutex> guard(p.lock);
    while (!p.stopping) {
        Job job = take_job_locked(p);
        if (job.kind == Job::NONE)
            p.work.wait(guard);
        else
            run_job(p, job, worker, guard);
    }
}

// Waits until `ready` holds; with no thread started, does the jobs that make it hold.
template <typename Ready>
void wait_until_locked(Pipeline& p, std::unique_lock<std::mutex>& guard, Ready ready)
{
    if (!p.inline_jobs) {
        p.finished.wait(guard, ready);
        return;
    }
    while (!ready()) {
        Job job = take_job_locked(p);
        assert(job.kind != Job::NONE);  // the committing file always has a job left
        if (job.kind == Job::NONE)
            return;
        run_job(p, job, *p.workers[0], guard);
    }
}

void size_pools_locked(Pipeline& p, size_t threads)
{
    p.inline_jobs = threads == 0;
    // One slot for each thread to work on while others are read, as many again waiting
    // for their turn, and a few for files read ahead; no file holds them all, so that a
    // file read ahead leaves room for the committing one.
    size_t n = std::max<size_t>(threads, 1);
    p.reserve = threads == 0 ? 0 : n + 1;
    p.reserve_buffers = threads == 0 ? 0 : n / 2 + 1;
    p.lookahead = threads == 0 ? 1 : n + 1;
    // Files read ahead share what the committing file leaves them.
    p.per_file = threads == 0 ? 1 : std::max<size_t>(2, (p.all_slots.size() - p.reserve) / p.lookahead);
}

// The threads parse and decompress with small frames of their own (the decoders keep
// their state on the heap), so they start with a small stack: sixteen threads then
// need a few megabytes of address space instead of a hundred and more, which matters
// under a `ulimit -v`.
constexpr size_t THREAD_STACK_BYTES = size_t{1} << 20;

void use_small_stacks()
{
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0)
        return;
    if (pthread_attr_setstacksize(&attributes, THREAD_STACK_BYTES) == 0)
        (void)pthread_setattr_default_np(&attributes);
    pthread_attr_destroy(&attributes);
}

// The pools' sizes. With one thread, one of each: the caller works on every chunk it
// reads before the next.

// Bytes for every thread to work on a chunk while the next is read.
size_t buffers_for(int32_t threads)
{
    size_t n = static_cast<size_t>(threads);
    return threads <= 1 ? 1 : 2 * n + 2;
}

// A chunk that waits for its turn holds its counts only (a few hundred bytes), or for
// an export its rows (the chunk's size and a half), or for a report its values (up to
// its size and their records): so a summary may keep a thousand per thread waiting (a
// few megabytes, a gigabyte of log per thread read ahead), which lets the files of a
// directory decompress side by side, an export few and a report fewer.
constexpr size_t REPORT_SLOTS_MAX = 16;

size_t slots_for(int32_t threads, const ChunkSettings& settings)
{
    size_t n = static_cast<size_t>(threads);
    if (threads <= 1)
        return 1;
    // Memory bounds a report's chunks, not threads: past REPORT_SLOTS_MAX more threads
    // would only hold more of them. Below it, two per thread let a thread go on to its
    // next chunk while its last one waits for the merges.
    if (settings.count_report)
        return std::min(2 * n + 4, REPORT_SLOTS_MAX);
    return settings.export_rows ? 4 * n + 4 : 1024 * n + 64;
}

void start_threads(Pipeline& p, int32_t threads)
{
    std::lock_guard<std::mutex> hold(p.lock);  // the threads wait until the pools are sized
    if (threads > 1)
        use_small_stacks();
    size_t wanted = threads <= 1 ? 0 : static_cast<size_t>(threads);
    for (size_t i = 0; i < wanted; i++) {
        try {
            p.pool.emplace_back(pool_thread, std::ref(p), std::ref(*p.workers[i + 1]));
        } catch (const std::exception&) {
            break;  // a thread limit or no memory for a stack: the others do its share
        }
    }
    size_pools_locked(p, p.pool.size());
}

// Gives back the chunks of a file after its cut, once no thread works on them. They are
// ranges, which go from their creation straight to the thread that reads them.
void drop_chunks_locked(Pipeline& p, FileState& file, std::unique_lock<std::mutex>& guard)
{
    wait_until_locked(p, guard, [&] {
        for (const Slot* slot = file.chunks.head; slot != nullptr; slot = slot->next_in_file)
            if (!slot->done)
                return false;
        return true;
    });
    while (Slot* slot = file.chunks.head) {
        unlink<&Slot::next_in_file>(file.chunks, nullptr, slot);
        p.free_slots.push_back(slot);
    }
    p.work.notify_one();
}

// Stops and joins the threads.
void stop_pipeline(Pipeline& p)
{
    {
        std::lock_guard<std::mutex> hold(p.lock);
        p.stopping = true;
    }
    p.work.notify_all();
    for (std::thread& thread : p.pool)
        if (thread.joinable())
            thread.join();
}

}  // namespace

void PipelineStopper::operator()(Pipeline* pipeline) const noexcept
{
    stop_pipeline(*pipeline);
    delete pipeline;
}

PipelinePtr start_pipeline(std::span<const LoadFile> files, int32_t threads, size_t chunk_bytes,
                           const ChunkSettings& settings)
{
    try {
        PipelinePtr p(new Pipeline);
        p->settings = settings;
        p->chunk_bytes = std::max<size_t>(chunk_bytes, 1);
        p->files.resize(files.size());
        for (size_t i = 0; i < files.size(); i++)
            p->files[i].job = &files[i];
        size_t n = static_cast<size_t>(std::max(threads, 1));
        size_t slots = slots_for(threads, settings);
        for (size_t i = 0; i < slots; i++) {
            p->all_slots.push_back(std::make_unique<Slot>());
            p->free_slots.push_back(p->all_slots.back().get());
        }
        p->free_buffers.resize(buffers_for(threads));
        for (size_t i = 0; i <= (threads <= 1 ? 0 : n); i++)
            p->workers.push_back(std::make_unique<ChunkWorker>());
        p->descriptors = threads <= 1 ? SIZE_MAX : free_descriptors();
        p->pool.reserve(threads <= 1 ? 0 : n);
        start_threads(*p, threads);
        return p;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

ReadResult begin_next_file(Pipeline& p)
{
    std::unique_lock<std::mutex> guard(p.lock);
    if (p.began)
        p.committing += 1;
    p.began = true;
    p.work.notify_all();
    FileState& file = p.files[p.committing];
    wait_until_locked(p, guard, [&] { return file.opened; });
    if (file.result.kind == ReadResult::OPEN_FAILED)
        return file.result;
    ReadResult opened;
    opened.format = file.result.format;
    return opened;
}

const FinishedChunk* next_chunk(Pipeline& p)
{
    std::unique_lock<std::mutex> guard(p.lock);
    FileState& file = p.files[p.committing];
    if (file.cut) {
        drop_chunks_locked(p, file, guard);
        return nullptr;
    }
    wait_until_locked(p, guard,
                      [&] { return file.chunks.head == nullptr ? file.done_reading : file.chunks.head->done; });
    if (file.chunks.head == nullptr)
        return nullptr;
    Slot& slot = *file.chunks.head;
    assert(slot.sequence == file.committed);
    if (slot.ranged && slot.text.short_read) {
        // The file ends here, as it would for one thread reading on from this point.
        file.cut = true;
        file.done_reading = true;
        file.result = slot.text.range_result;
        file.cut_at = slot.text.file_end;
    }
    return &slot.finished;
}

void release_chunk(Pipeline& p, const FinishedChunk* chunk)
{
    std::lock_guard<std::mutex> hold(p.lock);
    FileState& file = p.files[p.committing];
    Slot* slot = file.chunks.head;
    assert(&slot->finished == chunk && slot->sequence == file.committed);
    (void)chunk;
    file.committed += 1;
    unlink<&Slot::next_in_file>(file.chunks, nullptr, slot);
    trim_bytes(slot->outcome.rows, 2 * p.chunk_bytes + BUFFER_TRIM_SLACK);
    trim_bytes(slot->outcome.bad_copy, 0);
    p.free_slots.push_back(slot);
    p.work.notify_one();
}

FileEnd end_file(Pipeline& p)
{
    std::unique_lock<std::mutex> guard(p.lock);
    FileState& file = p.files[p.committing];
    if (file.chunks.head != nullptr)
        drop_chunks_locked(p, file, guard);
    if (file.holds_descriptor) {
        file.source.reset();  // a ranged file's descriptor was kept for its readers
        file.holds_descriptor = false;
        p.open_files -= 1;
        p.work.notify_one();
    }
    file.carry = StreamCarry{};
    FileEnd end;
    end.result = file.result;
    if (file.cut && file.result.kind == ReadResult::READ_OK) {
        end.truncated = true;
        end.bytes_read = file.cut_at;
        end.size_at_open = file.fixed_size;
    }
    return end;
}
