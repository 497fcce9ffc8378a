#include "output/csv_export.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include "common/byte_buffer.hpp"
#include "common/console.hpp"
#include "common/file_handles.hpp"
#include "output/csv_row.hpp"
#include "output/export_messages.hpp"
#include "output/guarded_file.hpp"

// ---------------------------------------------------------------------------
// The file. The rows of each chunk go out in one write as the loader commits them;
// the first failure is kept and ends the writing (loading goes on, so the messages of
// every file are still those of a complete run).

namespace {

// Characters of a base name, terminator not counted: the longer of the two limits, so a
// name from either way in keeps what its own limit allowed.
constexpr size_t BASE_NAME_MAX = std::max(EXPORT_NAME_MAX, PROMPT_NAME_MAX);
constexpr size_t FILE_NAME_MAX = BASE_NAME_MAX + 4;  // with ".csv"

// Reads the export name, one word, from standard input into name (PROMPT_NAME_MAX + 1
// bytes).
int32_t ask_for_base_name(char* name)
{
    say_export_prompt();
    fflush(stdout);
    static_assert(PROMPT_NAME_MAX == 90, "the width in the scanf format is PROMPT_NAME_MAX");
    if (scanf("%90s", name) != 1) {
        say_invalid_export_name();
        return 0;
    }
    return 1;
}

// Rows of an export whose name is asked for only after loading: held in memory in
// blocks, so that nothing is written anywhere before the name is known.
constexpr size_t HELD_BLOCK_SIZE = size_t{8} << 20;

struct HeldRows {
    std::vector<ByteBuffer> blocks;
    size_t last_used = 0;  // bytes of the last block in use
};

bool hold_rows(HeldRows& held, std::string_view rows)
{
    while (!rows.empty()) {
        if (held.blocks.empty() || held.last_used == held.blocks.back().capacity) {
            ByteBuffer block;
            if (!reserve_bytes(block, std::max(HELD_BLOCK_SIZE, rows.size()), 0))
                return false;
            held.blocks.push_back(std::move(block));
            held.last_used = 0;
        }
        ByteBuffer& block = held.blocks.back();
        size_t n = std::min(rows.size(), block.capacity - held.last_used);
        memcpy(block.data + held.last_used, rows.data(), n);
        held.last_used += n;
        rows.remove_prefix(n);
    }
    return true;
}

// What the export of this run has come to while the logs load.
struct ExportState {
    bool active = false;
    bool named = false;  // the name was given: the temporary file exists from the start
    char file_name[FILE_NAME_MAX + 1] = {};
    std::unique_ptr<GuardedTempFile> temp;  // owns the descriptor; null while there is no file
    int error = 0;                          // errno of the first write failure; 0 while all is well
    bool create_failed = false;
    int create_error = 0;  // errno of the failed creation
    dev_t device = 0;      // of the temporary file, while it exists
    ino_t inode = 0;
    HeldRows held;
    // While rows are held there is no file, yet the run is still one an interruption
    // ends without an export: the guard's notice says so until the file guards itself.
    bool holds_guard = false;
};
ExportState export_state;

void release_held_guard(ExportState& state)
{
    if (state.holds_guard)
        release_interrupt_guard();
    state.holds_guard = false;
}

// Writes all of `bytes` unless a write fails; the first failure's errno is kept.
void write_all(ExportState& state, std::string_view bytes)
{
    while (!bytes.empty() && state.error == 0) {
        ssize_t n = write(state.temp->fd(), bytes.data(), bytes.size());
        if (n > 0)
            bytes.remove_prefix(static_cast<size_t>(n));
        else if (n < 0 && errno == EINTR)
            continue;
        else
            state.error = n < 0 ? errno : EIO;
    }
}

// A directory of the final name would refuse only the rename at the end, after every
// row was written: it is found when the file is made.
void create_temp_file(ExportState& state)
{
    struct stat target;
    if (stat(state.file_name, &target) == 0 && S_ISDIR(target.st_mode)) {
        state.create_failed = true;
        state.create_error = EISDIR;
        return;
    }
    state.temp = std::make_unique<GuardedTempFile>(state.file_name);
    state.create_failed = state.temp->fd() < 0;
    state.create_error = state.create_failed ? errno : 0;
    struct stat status;
    if (!state.create_failed && fstat(state.temp->fd(), &status) == 0) {
        state.device = status.st_dev;
        state.inode = status.st_ino;
    }
    if (state.create_failed)
        state.temp.reset();
}

// The name cut to its limit first, as given or typed; a name that then ends in .csv
// already names the file.
void make_file_name(ExportState& state, const char* base_name)
{
    char name[BASE_NAME_MAX + 1] = {};
    snprintf(name, sizeof name, "%s", base_name);
    snprintf(state.file_name, sizeof state.file_name, names_csv_file(name) ? "%s" : "%s.csv", name);
}

// Closes the file; the first failure of the writes, the mode and the close wins.
int close_export_file(ExportState& state)
{
    int error = state.error;
    if (fchmod(state.temp->fd(), plain_file_mode(state.file_name)) != 0 && error == 0)
        error = errno;
    // No fsync: it doubled the time of a large export, and a full disk is already
    // reported by the writes themselves (the file systems reserve space when the data
    // is written).
    if (state.temp->close() != 0 && error == 0)
        error = errno;
    return error;
}

// Writes the rows held while the name was not known into the new file.
void write_held_rows(ExportState& state)
{
    for (size_t i = 0; i < state.held.blocks.size(); i++) {
        size_t used = i + 1 == state.held.blocks.size() ? state.held.last_used : state.held.blocks[i].capacity;
        write_all(state, {state.held.blocks[i].data, used});
    }
    state.held = HeldRows{};
}

int32_t write_out_file(ExportState& state)
{
    if (!state.named) {
        create_temp_file(state);
        release_held_guard(state);
        if (!state.create_failed)
            write_held_rows(state);
    }
    if (state.create_failed) {
        say_export_not_creatable(state.file_name, state.create_error);
        return 0;
    }
    int error = close_export_file(state);
    if (error != 0) {
        state.temp->discard();
        say_export_write_failed(state.file_name, error);
        return 0;
    }
    // The name may be taken by something a file cannot replace (a directory).
    if (!state.temp->commit(state.file_name)) {
        say_export_not_creatable(state.file_name, errno);
        return 0;
    }
    return 1;
}

}  // namespace

int32_t names_csv_file(std::string_view name)
{
    constexpr std::string_view SUFFIX = ".csv";
    if (name.size() <= SUFFIX.size())
        return 0;
    std::string_view end = name.substr(name.size() - SUFFIX.size());
    for (size_t i = 0; i < SUFFIX.size(); i++) {
        char c = end[i] >= 'A' && end[i] <= 'Z' ? static_cast<char>(end[i] - 'A' + 'a') : end[i];
        if (c != SUFFIX[i])
            return 0;
    }
    return 1;
}

int32_t begin_export(const char* base_name, bool extended, std::span<const std::string> extra_columns)
{
    ExportState& state = export_state;
    release_held_guard(state);
    state = ExportState{};
    state.active = true;
    state.named = base_name != nullptr;
    if (state.named) {
        make_file_name(state, base_name);
        create_temp_file(state);
        if (state.create_failed) {
            say_export_not_creatable(state.file_name, state.create_error);
            state.active = false;
            return 0;
        }
    } else {
        hold_interrupt_guard();
        state.holds_guard = true;
    }
    (void)export_rows(csv_header_with(extended, extra_columns));  // held rows: the few bytes of the header find memory
    return 1;
}

int32_t export_rows(std::string_view rows)
{
    ExportState& state = export_state;
    if (!state.named)
        return hold_rows(state.held, rows);
    if (!state.create_failed)
        write_all(state, rows);
    return 1;
}

const char* settle_export_name()
{
    ExportState& state = export_state;
    if (!state.active)
        return nullptr;
    if (state.named || state.file_name[0] != '\0')
        return state.file_name;
    char name[PROMPT_NAME_MAX + 1] = {};
    if (!ask_for_base_name(name)) {
        state.held = HeldRows{};
        release_held_guard(state);
        state.active = false;
        return nullptr;
    }
    make_file_name(state, name);
    return state.file_name;
}

int32_t finish_export(const char* file_name, int64_t rows)
{
    ExportState& state = export_state;
    if (!state.active || file_name == nullptr)
        return 0;
    if (file_name != state.file_name)
        snprintf(state.file_name, sizeof state.file_name, "%s", file_name);
    state.active = false;
    say_export_writing(state.file_name);
    int32_t written = write_out_file(state);
    state.temp.reset();  // closes the descriptor if still open; removes a file not renamed
    if (!written)
        return 0;
    say_export_written(state.file_name, rows);
    return 1;
}

void abandon_export()
{
    ExportState& state = export_state;
    state.temp.reset();  // closes the descriptor and removes the temporary file
    state.held = HeldRows{};
    release_held_guard(state);
    state.active = false;
}

int32_t is_export_temp_file(dev_t device, ino_t inode)
{
    const ExportState& state = export_state;
    return state.temp != nullptr && state.temp->fd() >= 0 && state.device == device && state.inode == inode;
}
