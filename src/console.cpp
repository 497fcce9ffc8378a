#include "console.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

// One line rewritten in place at most ten times a second, erased when loading ends.
// Standard output never sees it.
struct Progress {
    bool enabled = false;
    int32_t file_number = 0;    // of the file being read, from 1
    int32_t file_count = 0;     // files to read, when known
    uint64_t bytes_total = 0;   // on disk (compressed for .gz), when known
    uint64_t bytes_before = 0;  // of the files already finished
    uint64_t bytes_file = 0;    // of the current file so far
    int32_t entries = 0;        // loaded in all
    char name[64] = "";         // of the file being read, control bytes replaced
    bool visible = false;
    double started = 0;
    double shown = 0;
};
Progress progress;

double seconds_now()
{
    // The monotonic clock keeps the rate and the drawing interval right when the system time is
    // set.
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
            progress.entries, rate);
}

}  // namespace

void start_progress(int32_t file_count, uint64_t bytes_total)
{
    progress = Progress{};
    progress.enabled = isatty(STDERR_FILENO) == 1;
    progress.file_count = file_count;
    progress.bytes_total = bytes_total;
    progress.started = seconds_now();
}

void begin_file_progress(const char* path, int32_t entries)
{
    if (!progress.enabled)
        return;
    progress.bytes_before += progress.bytes_file;
    progress.bytes_file = 0;
    progress.entries = entries;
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

void advance_progress(uint64_t bytes_file, int32_t entries)
{
    if (!progress.enabled)
        return;
    progress.bytes_file = bytes_file;
    progress.entries = entries;
    double now = seconds_now();
    if (now - progress.shown >= 0.1)
        show_progress(now);
}

// Leaves the progress enabled, so a later advance_progress draws the line again. The line becomes
// visible only when standard error is a terminal, so a redirected one receives no erase sequences.
void pause_progress()
{
    if (progress.visible)
        fputs("\r\x1b[K", stderr);
    progress.visible = false;
}

// From here begin_file_progress and advance_progress do nothing until the next start_progress.
void end_progress()
{
    pause_progress();
    progress.enabled = false;
}
