#include "log_loader.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "byte_source.hpp"
#include "console.hpp"
#include "decompress.hpp"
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
    const char* source;      // the stored path every entry of the file shares
    int32_t count = 0;       // entries stored
    int32_t lines = 0;       // complete lines (with their line break) seen
    bool cut_short = false;  // its last line broke off and was passed over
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
        load.lines += 1;
        buffer.begin = buffer.scanned = after;
    }
}

// nginx ends every entry with a line break, so after complete lines a last line without
// one that does not parse is what a cut write leaves (a full disk, a crash that left
// NUL bytes, copytruncate while reading): it is passed over and reported, not taken as
// a wrong format. Alone in its file it proves no cut, so it stays a format error.
void add_last_line(FileLoad& load, std::string_view line)
{
    if (load.lines == 0) {
        add_line(load, line);
        return;
    }
    mem_expand_dynamically();
    if (try_parse_log_line(line, total_entries, load.source)) {
        total_entries += 1;
        load.count += 1;
    } else {
        load.cut_short = true;
    }
}

// The text after the last line break: a last line without one is still a line, unless
// the source broke off in the middle of it.
void finish_lines(LineBuffer& buffer, FileLoad& load, bool keep_partial_line)
{
    if (keep_partial_line && buffer.end > buffer.begin)
        add_last_line(load, std::string_view(buffer.data.get() + buffer.begin, buffer.end - buffer.begin));
    buffer.begin = buffer.scanned = buffer.end = 0;
}

// Before the file's count line; the run then ends with status 1.
void report_cut_short(bool cut_short, const char* path)
{
    if (cut_short)
        printf("WARNING: Letzte Zeile von '%s' ist unvollständig (kein Zeilenende) und wird übersprungen\n",
               terminal_safe(path).c_str());
}

// Only for the progress line: a pipe has no size to show a total of.
uint64_t source_size(const char* path)
{
    struct stat status;
    return stat(path, &status) == 0 && S_ISREG(status.st_mode) ? static_cast<uint64_t>(status.st_size) : SIZE_UNKNOWN;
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
        advance_progress(byte_source_position(source), total_entries);
    }
    ReadResult result = byte_source_result(source);
    // After a fault the text behind the last line break is a fragment, not a line.
    finish_lines(line_buffer, load, result.kind == ReadResult::READ_OK);
    return result;
}

// The ERROR line of a decompression fault. The gzip texts were there first and stay
// as they are; the other formats are named in the line and in its reason.
void print_decompress_fault(const char* path, int32_t format, int32_t status)
{
    const char* name = format_name(format);
    char why[128];
    switch (status) {
    case DECOMPRESS_INIT_FAILED:
        snprintf(why, sizeof why, "der Dekompressor konnte nicht gestartet werden");
        break;
    case DECOMPRESS_READ_FAILED:
        snprintf(why, sizeof why, "Lesefehler");
        break;
    case DECOMPRESS_DATA_ERROR:
        snprintf(why, sizeof why, "keine gültigen %s-Daten oder beschädigt", name);
        break;
    case DECOMPRESS_TRUNCATED:
        snprintf(why, sizeof why, "Datei ist unvollständig, der %s-Datenstrom bricht vorzeitig ab", name);
        break;
    default:
        snprintf(why, sizeof why, "unbekannter Fehler");
        break;
    }
    if (format == FORMAT_GZIP)
        printf("ERROR: Kann Datei '%s' nicht vollständig dekomprimieren: %s!\n", terminal_safe(path).c_str(), why);
    else
        printf("ERROR: Kann Datei '%s' nicht vollständig dekomprimieren (%s): %s!\n", terminal_safe(path).c_str(), name,
               why);
}

// The lines of one file that one thread and many print alike.
void print_file_start(const char* path, const ReadResult& opened)
{
    if (opened.format == FORMAT_NONE)
        printf("INFO: Lade Datei: %s\n", terminal_safe(path).c_str());
    else
        printf("INFO: Dekomprimiere Datei: %s\n", terminal_safe(path).c_str());
    begin_file_progress(path, total_entries);
}

// Returns 1 when the file was read to its end without a fault and its last line was
// not cut short, else 0.
int32_t print_file_end(const char* path, const ReadResult& result, bool cut_short, int32_t count)
{
    pause_progress();
    if (result.trailing_bytes)
        printf("WARNING: Ignoriere Daten nach dem Ende des %s-Datenstroms in '%s'\n", format_name(result.format),
               terminal_safe(path).c_str());
    if (result.kind == ReadResult::READ_FAILED)
        printf("ERROR: Fehler beim Lesen der Datei '%s': %s\n", terminal_safe(path).c_str(), strerror(result.detail));
    if (result.kind == ReadResult::STREAM_FAILED)
        print_decompress_fault(path, result.format, result.detail);
    report_cut_short(cut_short, path);
    if (result.format == FORMAT_NONE)
        printf("  -> %d Einträge aus dieser Datei geladen.\n", count);
    else
        printf(" -> %d Einträge aus dieser Datei geladen.\n", count);
    return result.kind == ReadResult::READ_OK && !cut_short;
}

void print_open_failed(const char* path)
{
    printf("ERROR: Kann Datei '%s' nicht öffnen!\n", terminal_safe(path).c_str());
}

// One file on the calling thread, line by line: the plain twin of commit_file. A file
// is read by the decoder its first bytes name, whatever the file is called; a plain
// log never begins with a compressed format's magic. Otherwise the name decides.
int32_t load_one_file(const char* path, bool named_gzip)
{
    ReadResult opened;
    ByteSourcePtr source = open_byte_source(path, named_gzip, opened);
    if (source == nullptr) {
        print_open_failed(path);
        return 0;
    }
    print_file_start(path, opened);
    FileLoad load{store_source_path(path)};
    ReadResult result = read_lines(*source, load);
    return print_file_end(path, result, load.cut_short, load.count);
}

// One file of a parallel load, chunk by chunk, in the order the pipeline was given.
int32_t commit_file(Pipeline& pipeline, const LoadFileJob& job)
{
    ReadResult opened = begin_next_file(pipeline);
    if (opened.kind == ReadResult::OPEN_FAILED) {
        (void)end_file(pipeline);
        print_open_failed(job.path);
        return 0;
    }
    print_file_start(job.path, opened);
    int32_t count = 0;
    bool cut_short = false;
    while (const Chunk* chunk = next_chunk(pipeline)) {
        uint64_t position = chunk->source_position;
        cut_short |= commit_chunk(pipeline, *chunk, count) == 0;
        advance_progress(position, total_entries);
    }
    ReadResult result = end_file(pipeline);
    return print_file_end(job.path, result, cut_short, count);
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

// Names logrotate gives to rotations compressed by gzip or another compresscmd.
bool has_compressed_name(std::string_view name)
{
    return contains(name, ".gz") || contains(name, ".xz") || contains(name, ".zst") || contains(name, ".bz2");
}

// PLAIN_LOG and GZ_LOG say how a file is read when its first bytes are no compressed
// format's magic: as text, or as gzip (which then reports it as not gzip).
enum EntryKind { SKIP_DOTS, SKIP_ERROR_LOG, PASS_OVER, NOT_REGULAR, PLAIN_LOG, GZ_LOG };

EntryKind classify_entry(std::string_view name, const std::string& joined)
{
    if (name == "." || name == "..")
        return SKIP_DOTS;
    if (contains(name, "error"))
        return SKIP_ERROR_LOG;
    if (!is_log_file(name) && !has_compressed_name(name))
        return PASS_OVER;
    if (!is_regular_file(joined.c_str()))
        return NOT_REGULAR;
    return contains(name, ".gz") ? GZ_LOG : PLAIN_LOG;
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
            uint64_t size = source_size(joined.c_str());
            bytes += size == SIZE_UNKNOWN ? 0 : size;
        }
    }
    rewinddir(directory);
}

// The message of an entry that is not read; false for an entry that is a log file.
bool print_skipped_entry(EntryKind kind, const char* name)
{
    switch (kind) {
    case SKIP_DOTS:
        printf("WARNING: Überspringe Datei %s, unerwartete Dateisignatur\n", terminal_safe(name).c_str());
        return true;
    case SKIP_ERROR_LOG:
        printf("WARNING: Überspringe Datei %s, vermutlich Errorlog\n", terminal_safe(name).c_str());
        printf("INFO: Error-Logs werden in dieser Version nicht unterstützt.\n");
        return true;
    case PASS_OVER:
        return true;
    case NOT_REGULAR:
        printf("WARNING: Überspringe %s, keine reguläre Datei\n", terminal_safe(name).c_str());
        return true;
    case PLAIN_LOG:
    case GZ_LOG:
        break;
    }
    return false;
}

// What a directory came to: whether it could be listed, how many files were
// processed, and whether every one of them was read completely.
struct DirectoryLoad {
    bool listed = true;
    int32_t files = 0;
    int32_t all_read = 1;
};

void add_file_result(DirectoryLoad& load, int32_t complete)
{
    load.all_read &= complete;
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
            add_file_result(load, load_one_file(joined.c_str(), kind == GZ_LOG));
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
            jobs.push_back({entry.joined.c_str(), store_source_path(entry.joined), entry.kind == GZ_LOG});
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
        printf("DEBUG: Verzeichnis erkannt: %s\n", terminal_safe(path).c_str());
        printf("DEBUG: Suche nach .log Dateien...\n");
    }
    DIR* directory = opendir(path);
    if (directory == nullptr) {
        printf("ERROR: Kann Verzeichnis '%s' nicht öffnen!\n", terminal_safe(path).c_str());
        return {false, 0, 0};
    }
    if (stderr_is_terminal) {
        int32_t files = 0;
        uint64_t bytes = 0;
        count_directory_files(directory, path, files, bytes);
        start_progress(files, bytes, 1);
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

int32_t load_single_file(const char* path)
{
    bool named_gzip = contains(path, ".gz");
    if (thread_count() <= 1)
        return load_one_file(path, named_gzip);
    LoadFileJob job{path, store_source_path(path), named_gzip};
    PipelinePtr pipeline = start_pipeline({&job, 1}, thread_count(), chunk_bytes());
    return commit_file(*pipeline, job);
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
    bool named_like_log =
        contains(name, ".log") || contains(name, "access") || contains(name, "combined") || contains(name, "redirect");
    return named_like_log && !contains(name, "error") && !contains(name, ".gz");
}

int32_t load_regular_file(const char* path)
{
    return load_one_file(path, false);
}

int32_t load_gz_file(const char* path)
{
    return load_one_file(path, true);
}

SourceLoad load_source(const char* path)
{
    SourceLoad load{};
    if (is_directory(path)) {
        DirectoryLoad directory = load_directory(path);
        load.listed = directory.listed;
        load.complete = directory.listed && directory.all_read;
    } else {
        if (flag_verbose)
            printf("DEBUG: Einzelne Datei erkannt: %s\n", terminal_safe(path).c_str());
        start_progress(1, source_size(path), 0);
        load.complete = load_single_file(path);
        load.listed = 1;
        end_progress();
    }
    return load;
}

void print_load_totals()
{
    printf("INFO: Erfolgreich %d Einträge insgesamt geladen.\n", total_entries);
    if (flag_verbose)
        printf("DEBUG: Aktueller Speicherverbrauch: %lu Bytes für %d Einträge\n",
               static_cast<unsigned long>(max_entries) * sizeof(LogEntry), max_entries);
}

int32_t load_log_file(const char* path)
{
    total_entries = 0;
    SourceLoad load = load_source(path);
    if (!load.listed)
        return 0;  // unreadable directory: no totals line
    print_load_totals();
    return load.complete;
}
