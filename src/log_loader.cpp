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

#include "console.hpp"
#include "entry_table.hpp"
#include "gzunpack.hpp"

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
    if (parse_simple_log_line(line, total_entries, load.source)) {
        total_entries += 1;
        load.count += 1;
    }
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
void report_cut_short(const FileLoad& load, const char* path)
{
    if (load.cut_short)
        printf("WARNING: Letzte Zeile von '%s' ist unvollständig (kein Zeilenende) und wird übersprungen\n",
               terminal_safe(path).c_str());
}

// Only for the progress line: a pipe has no size to show a total of.
uint64_t source_size(const char* path)
{
    struct stat status;
    return stat(path, &status) == 0 && S_ISREG(status.st_mode) ? static_cast<uint64_t>(status.st_size)
                                                                  : SIZE_UNKNOWN;
}

// ---------------------------------------------------------------------------
// Files.

struct FdCloser {
    int fd;
    ~FdCloser()
    {
        if (fd >= 0)
            close(fd);
    }
};

struct FileCloser {
    void operator()(FILE* file) const noexcept { fclose(file); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;

bool contains(std::string_view text, std::string_view part)
{
    return text.find(part) != std::string_view::npos;
}

// Reads fd to its end through the line buffer; returns 0, or the errno of a read error.
int read_plain_lines(int fd, FileLoad& load)
{
    uint64_t bytes_read = 0;
    for (;;) {
        size_t free_bytes = 0;
        char* into = prepare_space(line_buffer, free_bytes);
        ssize_t n = read(fd, into, free_bytes);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            int error = errno;
            finish_lines(line_buffer, load, false);
            return error;
        }
        if (n == 0)
            break;
        consume_lines(line_buffer, static_cast<size_t>(n), load);
        bytes_read += static_cast<uint64_t>(n);
        advance_progress(bytes_read, total_entries);
    }
    finish_lines(line_buffer, load, true);
    return 0;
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

// Decompresses `file` through the line buffer; returns the stream's final status.
int32_t read_gz_lines(FILE* file, const char* path, FileLoad& load)
{
    GzStreamPtr stream = gz_stream_open(file);
    if (stream == nullptr)
        return GZ_INIT_FAILED;
    for (;;) {
        size_t free_bytes = 0;
        char* into = prepare_space(line_buffer, free_bytes);
        size_t n = gz_stream_read(*stream, into, free_bytes);
        if (n == 0)
            break;
        consume_lines(line_buffer, n, load);
        advance_progress(gz_stream_compressed_bytes(*stream), total_entries);
    }
    pause_progress();
    int32_t status = gz_stream_status(*stream);
    // After a fault the text behind the last line break is a fragment, not a line.
    finish_lines(line_buffer, load, status == GZ_OK);
    if (gz_stream_has_trailing_bytes(*stream))
        printf("WARNING: Ignoriere Daten nach dem Ende des gzip-Datenstroms in '%s'\n", terminal_safe(path).c_str());
    return status;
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
            uint64_t size = source_size(joined.c_str());
            bytes += size == SIZE_UNKNOWN ? 0 : size;
        }
    }
    rewinddir(directory);
}

// Loads the qualifying entries of an open directory; returns the files processed.
int32_t load_directory_entries(DIR* directory, const char* path, int32_t& all_read)
{
    int32_t files = 0;
    while (const dirent* entry = readdir(directory)) {
        std::string joined = join_path(path, entry->d_name);
        switch (classify_entry(entry->d_name, joined)) {
        case SKIP_DOTS:
            printf("WARNING: Überspringe Datei %s, unerwartete Dateisignatur\n", terminal_safe(entry->d_name).c_str());
            break;
        case SKIP_ERROR_LOG:
            printf("WARNING: Überspringe Datei %s, vermutlich Errorlog\n", terminal_safe(entry->d_name).c_str());
            printf("INFO: Error-Logs werden in dieser Version nicht unterstützt.\n");
            break;
        case PASS_OVER:
            break;
        case NOT_REGULAR:
            printf("WARNING: Überspringe %s, keine reguläre Datei\n", terminal_safe(entry->d_name).c_str());
            break;
        case PLAIN_LOG:
            all_read &= load_regular_file(joined.c_str());
            files += 1;
            break;
        case GZ_LOG:
            all_read &= load_gz_file(joined.c_str());
            files += 1;
            break;
        }
    }
    return files;
}

int32_t load_directory(const char* path)
{
    if (flag_verbose) {
        printf("DEBUG: Verzeichnis erkannt: %s\n", terminal_safe(path).c_str());
        printf("DEBUG: Suche nach .log Dateien...\n");
    }
    DIR* directory = opendir(path);
    if (directory == nullptr) {
        printf("ERROR: Kann Verzeichnis '%s' nicht öffnen!\n", terminal_safe(path).c_str());
        return -1;
    }
    if (stderr_is_terminal) {
        int32_t files = 0;
        uint64_t bytes = 0;
        count_directory_files(directory, path, files, bytes);
        start_progress(files, bytes, 1);
    }
    int32_t all_read = 1;
    int32_t files = load_directory_entries(directory, path, all_read);
    closedir(directory);
    end_progress();
    if (files > 0) {
        printf("INFO: Insgesamt %d .log Dateien verarbeitet.\n", files);
    } else {
        printf("WARNING: Keine .log Dateien im Verzeichnis gefunden.\n");
        printf("    Tipp: Für .gz Dateien verwenden Sie 'gunzip *.gz' zum Dekomprimieren\n");
    }
    return all_read;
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
    FdCloser file{open(path, O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) {
        printf("ERROR: Kann Datei '%s' nicht öffnen!\n", terminal_safe(path).c_str());
        return 0;
    }
    printf("INFO: Lade Datei: %s\n", terminal_safe(path).c_str());
    begin_file_progress(path, total_entries);
    FileLoad load{store_source_path(path)};
    int error = read_plain_lines(file.fd, load);
    pause_progress();
    if (error != 0)
        printf("ERROR: Fehler beim Lesen der Datei '%s': %s\n", terminal_safe(path).c_str(), strerror(error));
    report_cut_short(load, path);
    printf("  -> %d Einträge aus dieser Datei geladen.\n", load.count);
    return error == 0 && !load.cut_short;
}

int32_t load_gz_file(const char* path)
{
    FilePtr file(fopen(path, "rb"));
    if (file == nullptr) {
        printf("ERROR: Kann Datei '%s' nicht öffnen!\n", terminal_safe(path).c_str());
        return 0;
    }
    printf("INFO: Dekomprimiere Datei: %s\n", terminal_safe(path).c_str());
    begin_file_progress(path, total_entries);
    FileLoad load{store_source_path(path)};
    int32_t status = read_gz_lines(file.get(), path, load);
    if (status != GZ_OK)
        printf("ERROR: Kann Datei '%s' nicht vollständig dekomprimieren: %s!\n", terminal_safe(path).c_str(),
               gz_fault_text(status));
    report_cut_short(load, path);
    printf(" -> %d Einträge aus dieser Datei geladen.\n", load.count);
    return status == GZ_OK && !load.cut_short;
}

int32_t load_log_file(const char* path)
{
    total_entries = 0;
    int32_t all_read;
    if (is_directory(path)) {
        all_read = load_directory(path);
        if (all_read < 0)
            return 0;  // unreadable directory: no totals line
    } else {
        if (flag_verbose)
            printf("DEBUG: Einzelne Datei erkannt: %s\n", terminal_safe(path).c_str());
        start_progress(1, source_size(path), 0);
        all_read = contains(path, ".gz") ? load_gz_file(path) : load_regular_file(path);
        end_progress();
    }
    printf("INFO: Erfolgreich %d Einträge insgesamt geladen.\n", total_entries);
    if (flag_verbose)
        printf("DEBUG: Aktueller Speicherverbrauch: %lu Bytes für %d Einträge\n",
               static_cast<unsigned long>(max_entries) * sizeof(LogEntry), max_entries);
    return all_read;
}
