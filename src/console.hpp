// What reaches a human's screen: the progress line on standard error while logs load.
// The loader drives it; nothing else writes its state.
#pragma once

#include <cstdint>

// Starts a load of file_count files of bytes_total bytes on disk (compressed size for
// .gz). Shows nothing unless standard error is a terminal.
void start_progress(int32_t file_count, uint64_t bytes_total);

// A new file begins; shows the line at once. `path` is borrowed for this call only.
void begin_file_progress(const char* path, int32_t entries);

// bytes_file of the current file are read, entries loaded in all; redraws at most ten
// times a second. Called once per block read, never per line.
void advance_progress(uint64_t bytes_file, int32_t entries);

// Erases the line so that console messages start on a clean line; the next update
// shows it again.
void pause_progress();

// Erases the line; no update shows it again until the next start_progress.
void end_progress();
