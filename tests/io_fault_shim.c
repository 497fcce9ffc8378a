// A preloaded library for the end-to-end tests: it makes one file misbehave while the
// tool reads it, at the same byte every run, which no writer racing the tool can do.
// Everything is chosen by environment variables, read once at load:
//   VARNOTEK_SHIM_FILE        the file the faults below apply to (known by device and
//                             inode, so a truncated or renamed file stays the same file)
//   VARNOTEK_SHIM_EIO_AT      reads of it at or past this offset fail with EIO; a read
//                             that begins before it returns the bytes up to it. A pipe,
//                             a FIFO or a device has no offset: there the bytes its
//                             descriptor has read so far stand for it
//   VARNOTEK_SHIM_TRUNCATE_AT the first read of it that would reach past this offset
//                             first truncates the file to it, so no read ever sees a
//                             byte beyond it
//   VARNOTEK_SHIM_APPEND_AT   the first read that would reach past this offset first
//   VARNOTEK_SHIM_APPEND_FROM appends the content of this other file to it
//   VARNOTEK_SHIM_UNLINK      this path is removed when the first directory listing is
//                             closed: a log that was listed and is gone when its turn comes
//   VARNOTEK_SHIM_UNLISTABLE  opendir of this directory (known by device and inode) fails
//                             with EACCES, which root would not see after a chmod
//   VARNOTEK_SHIM_UNOPENABLE  open of this file (known by device and inode) fails with
//                             EACCES, likewise
//   VARNOTEK_SHIM_LOG         a file the shim appends what it did to, one word a line:
//                             "loaded" (its read and pread are the ones the process
//                             calls), "preempted" (a sanitizer runtime's come first, so
//                             nothing will happen), then "eio", "truncated", "appended",
//                             "unlinked", "unlisted", "unopened" once each. A test skips when "loaded"
//                             is missing.
#define _GNU_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <stdarg.h>
#include <stdatomic.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

typedef ssize_t (*read_fn)(int, void*, size_t);
typedef ssize_t (*pread_fn)(int, void*, size_t, off_t);
typedef ssize_t (*pread64_fn)(int, void*, size_t, off64_t);
typedef int (*closedir_fn)(DIR*);
typedef DIR* (*opendir_fn)(const char*);
typedef int (*open_fn)(const char*, int, ...);

static read_fn real_read;
static pread_fn real_pread;
static pread64_fn real_pread64;
static closedir_fn real_closedir;
static opendir_fn real_opendir;
static open_fn real_open;

static const char* target_path;
static dev_t target_dev;
static ino_t target_ino;
static int have_target;
static dev_t unlistable_dev;
static ino_t unlistable_ino;
static int have_unlistable;
static dev_t unopenable_dev;
static ino_t unopenable_ino;
static int have_unopenable;

// The bytes read so far from each descriptor that cannot seek, by descriptor number.
#define STREAM_FDS 1024
static _Atomic int64_t stream_bytes[STREAM_FDS];

static int64_t eio_at = -1;
static int64_t truncate_at = -1;
static int64_t append_at = -1;
static const char* append_from;
static const char* unlink_path;
static const char* log_path;

static atomic_int truncated_once;
static atomic_int appended_once;
static atomic_int unlinked_once;
static atomic_int eio_logged;
static atomic_int unlisted_logged;
static atomic_int unopened_logged;

static void note(const char* word)
{
    if (log_path == NULL)
        return;
    int fd = open(log_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    char line[64];
    int n = snprintf(line, sizeof line, "%s\n", word);
    if (n > 0 && write(fd, line, (size_t)n) != n) {
        // A note lost only makes the test skip or fail; nothing to do here.
    }
    close(fd);
}

static int64_t offset_setting(const char* name)
{
    const char* text = getenv(name);
    if (text == NULL || *text == '\0')
        return -1;
    char* end = NULL;
    long long value = strtoll(text, &end, 10);
    return *end == '\0' && value >= 0 ? (int64_t)value : -1;
}

// The symbol the process resolves `name` to lives in this library.
static int resolves_here(const char* name)
{
    Dl_info mine;
    Dl_info found;
    void* symbol = dlsym(RTLD_DEFAULT, name);
    if (symbol == NULL || dladdr(&have_target, &mine) == 0 || dladdr(symbol, &found) == 0)
        return 0;
    return mine.dli_fbase == found.dli_fbase;
}

// dlsym hands out an object pointer; ISO C has no cast from it to a function pointer.
static void next_symbol(const char* name, void* function_pointer)
{
    void* symbol = dlsym(RTLD_NEXT, name);
    memcpy(function_pointer, &symbol, sizeof symbol);
}

__attribute__((constructor)) static void shim_start(void)
{
    next_symbol("read", &real_read);
    next_symbol("pread", &real_pread);
    next_symbol("pread64", &real_pread64);
    next_symbol("closedir", &real_closedir);
    next_symbol("opendir", &real_opendir);
    next_symbol("open", &real_open);
    log_path = getenv("VARNOTEK_SHIM_LOG");
    target_path = getenv("VARNOTEK_SHIM_FILE");
    struct stat status;
    if (target_path != NULL && stat(target_path, &status) == 0) {
        target_dev = status.st_dev;
        target_ino = status.st_ino;
        have_target = 1;
    }
    const char* unlistable = getenv("VARNOTEK_SHIM_UNLISTABLE");
    if (unlistable != NULL && stat(unlistable, &status) == 0) {
        unlistable_dev = status.st_dev;
        unlistable_ino = status.st_ino;
        have_unlistable = 1;
    }
    const char* unopenable = getenv("VARNOTEK_SHIM_UNOPENABLE");
    if (unopenable != NULL && stat(unopenable, &status) == 0) {
        unopenable_dev = status.st_dev;
        unopenable_ino = status.st_ino;
        have_unopenable = 1;
    }
    eio_at = offset_setting("VARNOTEK_SHIM_EIO_AT");
    truncate_at = offset_setting("VARNOTEK_SHIM_TRUNCATE_AT");
    append_at = offset_setting("VARNOTEK_SHIM_APPEND_AT");
    append_from = getenv("VARNOTEK_SHIM_APPEND_FROM");
    unlink_path = getenv("VARNOTEK_SHIM_UNLINK");
    int ours = resolves_here("read") && resolves_here("pread") && resolves_here("pread64") &&
               resolves_here("closedir") && resolves_here("opendir") && (!have_unopenable || resolves_here("open"));
    note(ours ? "loaded" : "preempted");
}

static int is_target(int fd)
{
    struct stat status;
    return have_target && fstat(fd, &status) == 0 && status.st_dev == target_dev && status.st_ino == target_ino;
}

// 0: not yet, 1: one thread is at it, 2: done. Every other reader that gets here waits
// until it is done, so that no read on another thread slips past the change.
static int first_to_act(atomic_int* state)
{
    int expected = 0;
    if (atomic_compare_exchange_strong(state, &expected, 1))
        return 1;
    while (atomic_load(state) != 2)
        sched_yield();
    return 0;
}

static void truncate_once(void)
{
    if (!first_to_act(&truncated_once))
        return;
    note(truncate(target_path, truncate_at) == 0 ? "truncated" : "truncate failed");
    atomic_store(&truncated_once, 2);
}

static void append_once(void)
{
    if (append_from == NULL || !first_to_act(&appended_once))
        return;
    int in = open(append_from, O_RDONLY | O_CLOEXEC);
    int out = open(target_path, O_WRONLY | O_APPEND | O_CLOEXEC);
    char block[65536];
    ssize_t n;
    int ok = in >= 0 && out >= 0;
    while (ok && (n = real_read(in, block, sizeof block)) > 0)
        ok = write(out, block, (size_t)n) == n;
    if (in >= 0)
        close(in);
    if (out >= 0)
        close(out);
    note(ok ? "appended" : "append failed");
    atomic_store(&appended_once, 2);
}

// What a read of `count` bytes at `offset` of the target may do: the changes the read
// is to see come first; returns the bytes it may read (0: fail with EIO).
static size_t before_read(int64_t offset, size_t count, int* fail)
{
    *fail = 0;
    int64_t reach = offset + (int64_t)count;
    if (truncate_at >= 0 && reach > truncate_at)
        truncate_once();
    if (append_at >= 0 && reach > append_at)
        append_once();
    if (eio_at < 0 || reach <= eio_at || count == 0)
        return count;
    if (offset >= eio_at) {
        *fail = 1;
        if (atomic_exchange(&eio_logged, 1) == 0)
            note("eio");
        return 0;
    }
    return (size_t)(eio_at - offset);
}

ssize_t read(int fd, void* buffer, size_t count)
{
    if (real_read == NULL || !is_target(fd))
        return real_read != NULL ? real_read(fd, buffer, count) : (errno = ENOSYS, -1);
    off_t offset = lseek(fd, 0, SEEK_CUR);
    int stream = offset < 0 && fd < STREAM_FDS;
    if (stream)
        offset = (off_t)atomic_load(&stream_bytes[fd]);
    int fail = 0;
    size_t allowed = offset < 0 ? count : before_read(offset, count, &fail);
    if (fail) {
        errno = EIO;
        return -1;
    }
    ssize_t n = real_read(fd, buffer, allowed);
    if (stream && n > 0)
        atomic_fetch_add(&stream_bytes[fd], (int64_t)n);
    return n;
}

// The bytes a pread of the target may read; -1 with errno EIO when it is to fail.
static ssize_t pread_allowance(int fd, size_t count, int64_t offset)
{
    if (!is_target(fd))
        return (ssize_t)count;
    int fail = 0;
    size_t allowed = before_read(offset, count, &fail);
    if (fail) {
        errno = EIO;
        return -1;
    }
    return (ssize_t)allowed;
}

ssize_t pread(int fd, void* buffer, size_t count, off_t offset)
{
    if (real_pread == NULL)
        return errno = ENOSYS, -1;
    ssize_t allowed = pread_allowance(fd, count, offset);
    return allowed < 0 ? -1 : real_pread(fd, buffer, (size_t)allowed, offset);
}

ssize_t pread64(int fd, void* buffer, size_t count, off64_t offset)
{
    if (real_pread64 == NULL)
        return errno = ENOSYS, -1;
    ssize_t allowed = pread_allowance(fd, count, offset);
    return allowed < 0 ? -1 : real_pread64(fd, buffer, (size_t)allowed, offset);
}

int closedir(DIR* directory)
{
    int result = real_closedir != NULL ? real_closedir(directory) : (errno = ENOSYS, -1);
    if (unlink_path != NULL && atomic_exchange(&unlinked_once, 1) == 0)
        note(unlink(unlink_path) == 0 ? "unlinked" : "unlink failed");
    return result;
}

DIR* opendir(const char* name)
{
    if (real_opendir == NULL)
        return errno = ENOSYS, NULL;
    struct stat status;
    if (have_unlistable && stat(name, &status) == 0 && status.st_dev == unlistable_dev &&
        status.st_ino == unlistable_ino) {
        if (atomic_exchange(&unlisted_logged, 1) == 0)
            note("unlisted");
        errno = EACCES;
        return NULL;
    }
    return real_opendir(name);
}

int open(const char* path, int flags, ...)
{
    mode_t mode = 0;
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list arguments;
        va_start(arguments, flags);
        mode = (mode_t)va_arg(arguments, int);
        va_end(arguments);
    }
    struct stat status;
    if (have_unopenable && stat(path, &status) == 0 && status.st_dev == unopenable_dev &&
        status.st_ino == unopenable_ino) {
        if (atomic_exchange(&unopened_logged, 1) == 0)
            note("unopened");
        errno = EACCES;
        return -1;
    }
    if (real_open == NULL)
        return errno = ENOSYS, -1;
    return real_open(path, flags, mode);
}
