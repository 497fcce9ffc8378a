#include "log_loader.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "entry_table.hpp"
#include "gzunpack.hpp"
#include "parallel_load.hpp"
#include "thread_pool.hpp"

namespace {

// ---------------------------------------------------------------------------
// Lines of any length from a byte source, in one reused buffer that grows only when a
// single line does not fit. Producers write straight into its free space, so read()
// and the decompressor fill it without another copy.

constexpr size_t LINE_BUFFER_INITIAL = size_t{1} << 20;
constexpr size_t MIN_FILL = GZ_BLOCK_SIZE;  // free space offered to a producer at least

struct LineBuffer {
    std::unique_ptr<char[]> data;
    size_t capacity = 0;
    size_t begin = 0;    // start of the line not yet complete
    size_t scanned = 0;  // bytes before this hold no line break of the pending line
    size_t end = 0;      // bytes filled
};

// One buffer for the whole run: a directory of thousands of small logs must not cost
// an allocation per file.
LineBuffer line_buffer;

// Moves the pending partial line to the front and makes at least MIN_FILL bytes free.
char* prepare_space(LineBuffer& buffer, size_t& free_bytes)
{
    if (buffer.data == nullptr) {
        buffer.data = std::make_unique_for_overwrite<char[]>(LINE_BUFFER_INITIAL);
        buffer.capacity = LINE_BUFFER_INITIAL;
    }
    if (buffer.begin > 0) {
        size_t pending = buffer.end - buffer.begin;
        memmove(buffer.data.get(), buffer.data.get() + buffer.begin, pending);
        buffer.scanned -= buffer.begin;
        buffer.end = pending;
        buffer.begin = 0;
    }
    if (buffer.capacity - buffer.end < MIN_FILL) {
        size_t bigger = buffer.capacity * 2;
        auto grown = std::make_unique_for_overwrite<char[]>(bigger);
        memcpy(grown.get(), buffer.data.get(), buffer.end);
        buffer.data = std::move(grown);
        buffer.capacity = bigger;
    }
    free_bytes = buffer.capacity - buffer.end;
    return buffer.data.get() + buffer.end;
}

struct FileLoad {
    const char* source;  // the stored path every entry of the file shares
    int32_t count = 0;
};

void add_line(FileLoad& load, std::string_view line)
{
    mem_expand_dynamically();
    parse_simple_log_line(line, total_entries, load.source);  // a line that does not parse ends the run
    total_entries += 1;
    load.count += 1;
}

// Hands every complete line (with its line break) among the new bytes to the parser.
void consume_lines(LineBuffer& buffer, size_t filled, FileLoad& load)
{
    buffer.end += filled;
    const char* base = buffer.data.get();
    while (buffer.scanned < buffer.end) {
        const void* newline = memchr(base + buffer.scanned, '\n', buffer.end - buffer.scanned);
        if (newline == nullptr) {
            buffer.scanned = buffer.end;
            break;
        }
        size_t after = static_cast<size_t>(static_cast<const char*>(newline) - base) + 1;
        add_line(load, std::string_view(base + buffer.begin, after - buffer.begin));
        buffer.begin = buffer.scanned = after;
    }
}

// The text after the last line break: a last line without one is still a line, unless
// the source broke off in the middle of it.
void finish_lines(LineBuffer& buffer, FileLoad& load, bool keep_partial_line)
{
    if (keep_partial_line && buffer.end > buffer.begin)
        add_line(load, std::string_view(buffer.data.get() + buffer.begin, buffer.end - buffer.begin));
    buffer.begin = buffer.scanned = buffer.end = 0;
}

// ---------------------------------------------------------------------------
// Progress on standard error, only when it is a terminal: one line rewritten in place
// at most ten times a second, erased when loading ends. Standard output never sees it.

struct Progress {
    bool enabled = false;
    int32_t file_number = 0;    // of the file being read, from 1
    int32_t file_count = 0;     // files to read, when known
    uint64_t bytes_total = 0;   // on disk (compressed for .gz), when known
    uint64_t bytes_before = 0;  // of the files already finished
    uint64_t bytes_file = 0;    // of the current file so far
    char name[64] = "";         // of the file being read, control bytes replaced
    bool visible = false;
    double started = 0;
    double shown = 0;
};
Progress progress;

double seconds_now()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void show_progress(double now)
{
    progress.shown = now;
    progress.visible = true;
    double done_mb = static_cast<double>(progress.bytes_before + progress.bytes_file) / 1e6;
    double elapsed = now - progress.started;
    double rate = elapsed > 0 ? done_mb / elapsed : 0;
    fprintf(stderr, "\r[%d/%d] %s  %.1f/%.1f MB  %d Einträge  %.0f MB/s\x1b[K", progress.file_number,
            progress.file_count, progress.name, done_mb, static_cast<double>(progress.bytes_total) / 1e6,
            total_entries, rate);
}

// Called once per block read, never per line.
void advance_progress(uint64_t bytes_file)
{
    if (!progress.enabled)
        return;
    progress.bytes_file = bytes_file;
    double now = seconds_now();
    if (now - progress.shown >= 0.1)
        show_progress(now);
}

void begin_file_progress(const char* path)
{
    if (!progress.enabled)
        return;
    progress.bytes_before += progress.bytes_file;
    progress.bytes_file = 0;
    progress.file_number += 1;
    if (progress.file_number > progress.file_count)
        progress.file_count = progress.file_number;
    // A file name is outside input: escape sequences in it must not reach the terminal.
    const char* slash = strrchr(path, '/');
    const char* name = slash != nullptr && slash[1] != '\0' ? slash + 1 : path;
    size_t n = 0;
    for (; name[n] != '\0' && n + 1 < sizeof progress.name; n++) {
        unsigned char c = static_cast<unsigned char>(name[n]);
        progress.name[n] = c < 0x20 || c == 0x7f ? '?' : name[n];
    }
    progress.name[n] = '\0';
    show_progress(seconds_now());
}

void start_progress(int32_t file_count, uint64_t bytes_total)
{
    progress = Progress{};
    progress.enabled = isatty(STDERR_FILENO) == 1;
    progress.file_count = file_count;
    progress.bytes_total = bytes_total;
    progress.started = seconds_now();
}

// Erases the line so that console messages start on a clean line; the next block
// read shows it again.
void pause_progress()
{
    if (progress.visible)
        fputs("\r\x1b[K", stderr);
    progress.visible = false;
}

void end_progress()
{
    pause_progress();
    progress.enabled = false;
}

uint64_t file_size(const char* path)
{
    struct stat status;
    return stat(path, &status) == 0 && S_ISREG(status.st_mode) ? static_cast<uint64_t>(status.st_size) : 0;
}

// ---------------------------------------------------------------------------
// Files.

bool contains(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

// Reads the source to its end through the line buffer, one line at a time.
ReadResult read_lines(ByteSource& source, FileLoad& load)
{
    for (;;) {
        size_t free_bytes = 0;
        char* into = prepare_space(line_buffer, free_bytes);
        size_t n = read_byte_source(source, into, free_bytes);
        if (n == 0)
            break;
        consume_lines(line_buffer, n, load);
        advance_progress(byte_source_position(source));
    }
    ReadResult result = byte_source_result(source);
    // After a fault the text behind the last line break is a fragment, not a line.
    finish_lines(line_buffer, load, result.kind == ReadResult::READ_OK);
    return result;
}

const char* gz_fault_text(int32_t status)
{
    switch (status) {
    case GZ_INIT_FAILED:
        return "der Dekompressor konnte nicht gestartet werden";
    case GZ_READ_FAILED:
        return "Lesefehler";
    case GZ_DATA_ERROR:
        return "keine gültigen gzip-Daten oder beschädigt";
    case GZ_TRUNCATED:
        return "Datei ist unvollständig, der gzip-Datenstrom bricht vorzeitig ab";
    default:
        return "unbekannter Fehler";
    }
}

// The lines of one file that one thread and many print alike.
void print_file_start(const char* path, SourceKind kind)
{
    if (kind == SourceKind::GZIP)
        printf("INFO: Dekomprimiere Datei: %s\n", path);
    else
        printf("INFO: Lade Datei: %s\n", path);
}

// Returns `result`, so that a loader can end with it.
ReadResult print_file_end(const char* path, SourceKind kind, const ReadResult& result, int32_t count)
{
    if (result.trailing_bytes)
        printf("WARNING: Ignoriere Daten nach dem Ende des gzip-Datenstroms in '%s'\n", path);
    if (result.kind == ReadResult::READ_FAILED)
        printf("ERROR: Fehler beim Lesen der Datei '%s': %s\n", path, strerror(result.detail));
    if (result.kind == ReadResult::STREAM_FAILED)
        printf("ERROR: Kann Datei '%s' nicht vollständig dekomprimieren: %s!\n", path, gz_fault_text(result.detail));
    if (kind == SourceKind::GZIP)
        printf(" -> %d Einträge aus dieser Datei geladen.\n", count);
    else
        printf("  -> %d Einträge aus dieser Datei geladen.\n", count);
    return result;
}

void print_open_failed(const char* path)
{
    printf("ERROR: Kann Datei '%s' nicht öffnen!\n", path);
}

// One file on the calling thread, line by line: the plain twin of commit_file.
ReadResult load_one_file(const char* path, SourceKind kind)
{
    ReadResult opened;
    ByteSourcePtr source = open_byte_source(path, kind, opened);
    if (opened.kind == ReadResult::OPEN_FAILED) {
        print_open_failed(path);
        return opened;
    }
    print_file_start(path, kind);
    begin_file_progress(path);
    FileLoad load{store_source_path(path)};
    ReadResult result = source != nullptr ? read_lines(*source, load) : opened;
    pause_progress();
    return print_file_end(path, kind, result, load.count);
}

// One file of a parallel load, chunk by chunk, in the order the pipeline was given.
ReadResult commit_file(Pipeline& pipeline, const LoadFileJob& job)
{
    ReadResult opened = begin_next_file(pipeline);
    if (opened.kind == ReadResult::OPEN_FAILED) {
        (void)end_file(pipeline);
        print_open_failed(job.path);
        return opened;
    }
    print_file_start(job.path, job.kind);
    begin_file_progress(job.path);
    int32_t count = 0;
    while (const Chunk* chunk = next_chunk(pipeline)) {
        uint64_t position = chunk->source_position;
        commit_chunk(pipeline, *chunk, count);
        advance_progress(position);
    }
    pause_progress();
    return print_file_end(job.path, job.kind, end_file(pipeline), count);
}

std::string join_path(std::string_view directory, std::string_view name)
{
    std::string joined(directory);
    if (!joined.empty() && joined.back() != '/')
        joined += '/';
    joined += name;
    return joined;
}

// A qualifying entry that is not a regular file (after following a link) is never
// opened: a FIFO would block the run forever, a sub-directory would read as empty.
bool is_regular_file(const char* path)
{
    struct stat status;
    return stat(path, &status) == 0 && S_ISREG(status.st_mode);
}

enum EntryKind { SKIP_DOTS, SKIP_ERROR_LOG, PASS_OVER, NOT_REGULAR, PLAIN_LOG, GZ_LOG };

EntryKind classify_entry(std::string_view name, const std::string& joined)
{
    if (name == "." || name == "..")
        return SKIP_DOTS;
    if (contains(name, "error"))
        return SKIP_ERROR_LOG;
    bool plain = is_log_file(name);
    if (!plain && !contains(name, ".gz"))
        return PASS_OVER;
    if (!is_regular_file(joined.c_str()))
        return NOT_REGULAR;
    return plain ? PLAIN_LOG : GZ_LOG;
}

// Only for the progress line: the files and bytes a walk will read. An unchanged
// directory lists in the same order twice.
void count_directory_files(DIR* directory, const char* path, int32_t& files, uint64_t& bytes)
{
    files = 0;
    bytes = 0;
    while (const dirent* entry = readdir(directory)) {
        std::string joined = join_path(path, entry->d_name);
        EntryKind kind = classify_entry(entry->d_name, joined);
        if (kind == PLAIN_LOG || kind == GZ_LOG) {
            files += 1;
            bytes += file_size(joined.c_str());
        }
    }
    rewinddir(directory);
}

// The message of an entry that is not read; false for an entry that is a log file.
bool print_skipped_entry(EntryKind kind, const char* name)
{
    switch (kind) {
    case SKIP_DOTS:
        printf("WARNING: Überspringe Datei %s, unerwartete Dateisignatur\n", name);
        return true;
    case SKIP_ERROR_LOG:
        printf("WARNING: Überspringe Datei %s, vermutlich Errorlog\n", name);
        printf("INFO: Error-Logs werden in dieser Version nicht unterstützt.\n");
        return true;
    case PASS_OVER:
        return true;
    case NOT_REGULAR:
        printf("WARNING: Überspringe %s, keine reguläre Datei\n", name);
        return true;
    case PLAIN_LOG:
    case GZ_LOG:
        break;
    }
    return false;
}

SourceKind kind_of(EntryKind kind)
{
    return kind == GZ_LOG ? SourceKind::GZIP : SourceKind::PLAIN;
}

// What a directory came to: whether it could be listed, how many files were
// processed, and the first fault among them (READ_OK when there was none).
struct DirectoryLoad {
    bool listed = true;
    int32_t files = 0;
    ReadResult first_fault;
};

void add_file_result(DirectoryLoad& load, const ReadResult& result)
{
    if (load.first_fault.kind == ReadResult::READ_OK)
        load.first_fault = result;
    load.files += 1;
}

// Loads the qualifying entries of an open directory one by one.
DirectoryLoad load_directory_entries(DIR* directory, const char* path)
{
    DirectoryLoad load;
    while (const dirent* entry = readdir(directory)) {
        std::string joined = join_path(path, entry->d_name);
        EntryKind kind = classify_entry(entry->d_name, joined);
        if (!print_skipped_entry(kind, entry->d_name))
            add_file_result(load, load_one_file(joined.c_str(), kind_of(kind)));
    }
    return load;
}

struct ListedEntry {
    std::string name;
    std::string joined;
    EntryKind kind;
};

// The parallel twin of load_directory_entries: the listing is taken first, so that
// the files after the one being committed can be read ahead.
DirectoryLoad load_directory_entries_in_parallel(DIR* directory, const char* path)
{
    std::vector<ListedEntry> listing;
    while (const dirent* entry = readdir(directory)) {
        std::string joined = join_path(path, entry->d_name);
        EntryKind kind = classify_entry(entry->d_name, joined);
        listing.push_back({entry->d_name, std::move(joined), kind});
    }
    std::vector<LoadFileJob> jobs;
    for (const ListedEntry& entry : listing)
        if (entry.kind == PLAIN_LOG || entry.kind == GZ_LOG)
            jobs.push_back({entry.joined.c_str(), store_source_path(entry.joined), kind_of(entry.kind)});
    PipelinePtr pipeline = start_pipeline(jobs, thread_count(), chunk_bytes());
    DirectoryLoad load;
    for (const ListedEntry& entry : listing)
        if (!print_skipped_entry(entry.kind, entry.name.c_str()))
            add_file_result(load, commit_file(*pipeline, jobs[static_cast<size_t>(load.files)]));
    return load;
}

DirectoryLoad load_directory(const char* path)
{
    if (flag_verbose) {
        printf("DEBUG: Verzeichnis erkannt: %s\n", path);
        printf("DEBUG: Suche nach .log Dateien...\n");
    }
    DIR* directory = opendir(path);
    if (directory == nullptr) {
        printf("ERROR: Kann Verzeichnis '%s' nicht öffnen!\n", path);
        return {false, 0, {ReadResult::OPEN_FAILED, errno, false}};
    }
    if (isatty(STDERR_FILENO) == 1) {
        int32_t files = 0;
        uint64_t bytes = 0;
        count_directory_files(directory, path, files, bytes);
        start_progress(files, bytes);
    }
    DirectoryLoad load = thread_count() > 1 ? load_directory_entries_in_parallel(directory, path)
                                            : load_directory_entries(directory, path);
    closedir(directory);
    end_progress();
    if (load.files > 0) {
        printf("INFO: Insgesamt %d .log Dateien verarbeitet.\n", load.files);
    } else {
        printf("WARNING: Keine .log Dateien im Verzeichnis gefunden.\n");
        printf("    Tipp: Für .gz Dateien verwenden Sie 'gunzip *.gz' zum Dekomprimieren\n");
    }
    return load;
}

}  // namespace

int32_t is_directory(const char* path)
{
    struct stat status;
    return stat(path, &status) == 0 && S_ISDIR(status.st_mode);
}

int32_t is_log_file(std::string_view name)
{
    if (name.empty() || name[0] == '.')
        return 0;
    bool named_like_log = contains(name, ".log") || contains(name, "access") || contains(name, "combined") ||
                          contains(name, "redirect");
    return named_like_log && !contains(name, "error") && !contains(name, ".gz");
}

int32_t load_regular_file(const char* path)
{
    return load_one_file(path, SourceKind::PLAIN).kind == ReadResult::READ_OK;
}

int32_t load_gz_file(const char* path)
{
    return load_one_file(path, SourceKind::GZIP).kind == ReadResult::READ_OK;
}

namespace {

ReadResult load_single_file(const char* path)
{
    SourceKind kind = contains(path, ".gz") ? SourceKind::GZIP : SourceKind::PLAIN;
    if (thread_count() <= 1)
        return load_one_file(path, kind);
    LoadFileJob job{path, store_source_path(path), kind};
    PipelinePtr pipeline = start_pipeline({&job, 1}, thread_count(), chunk_bytes());
    return commit_file(*pipeline, job);
}

}  // namespace

int32_t load_log_file(const char* path)
{
    total_entries = 0;
    ReadResult result;
    if (is_directory(path)) {
        DirectoryLoad load = load_directory(path);
        if (!load.listed)
            return 0;  // unreadable directory: no totals line
        result = load.first_fault;
    } else {
        if (flag_verbose)
            printf("DEBUG: Einzelne Datei erkannt: %s\n", path);
        start_progress(1, file_size(path));
        result = load_single_file(path);
        end_progress();
    }
    printf("INFO: Erfolgreich %d Einträge insgesamt geladen.\n", total_entries);
    if (flag_verbose)
        printf("DEBUG: Aktueller Speicherverbrauch: %lu Bytes für %d Einträge\n",
               static_cast<unsigned long>(max_entries) * sizeof(LogEntry), max_entries);
    return result.kind == ReadResult::READ_OK;
}
