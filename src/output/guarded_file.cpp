#include "output/guarded_file.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "common/console.hpp"

mode_t plain_file_mode(const char* file_name)
{
    struct stat existing;
    if (stat(file_name, &existing) == 0 && S_ISREG(existing.st_mode))
        return existing.st_mode & 0777;
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

std::string temp_file_pattern(const char* file_name)
{
    const char* slash = strrchr(file_name, '/');
    const char* base = slash == nullptr ? file_name : slash + 1;
    std::string pattern(file_name, static_cast<size_t>(base - file_name));
    pattern += '.';
    pattern += base;
    pattern += ".XXXXXX";
    return pattern;
}

// ---------------------------------------------------------------------------
// Interruption: Ctrl-C, a closed terminal or a kill while a long file is written must
// not leave a partial copy of the evidence behind (mode 0600, hidden, never cleaned
// up). While a temporary file exists the console's guard of the terminating signals
// holds its name in a slot of its own, and its handler removes every armed name and
// then ends the process as the signal itself would.

namespace {

sigset_t terminating_signal_set()
{
    sigset_t set;
    sigemptyset(&set);
    for (int signal_number : INTERRUPT_SIGNALS)
        sigaddset(&set, signal_number);
    return set;
}

// A file-size limit must fail the write (EFBIG, the write-error path), not kill the
// process with a temporary file still there. Ignored while any guarded file exists; the
// disposition found by the first is restored after the last.
int file_size_holds = 0;
struct sigaction saved_file_size;

void hold_file_size_ignore()
{
    if (file_size_holds++ > 0)
        return;
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGXFSZ, &ignore, &saved_file_size);
}

void release_file_size_ignore()
{
    if (file_size_holds == 0 || --file_size_holds > 0)
        return;
    sigaction(SIGXFSZ, &saved_file_size, nullptr);
}

}  // namespace

GuardedTempFile::GuardedTempFile(const char* file_name) : name_(temp_file_pattern(file_name))
{
    // Blocked, a signal cannot fall between the file's creation and its guard.
    sigset_t blocked = terminating_signal_set();
    sigset_t previous;
    sigprocmask(SIG_BLOCK, &blocked, &previous);
    int error = ENAMETOOLONG;
    if (name_.size() < INTERRUPT_REMOVAL_NAME_MAX) {
        fd_ = FdCloser(mkstemp(name_.data()));
        error = errno;
    }
    if (fd_.get() >= 0) {
        slot_ = arm_interrupt_removal(name_.c_str());
        if (slot_ < 0) {
            // Nothing would remove it on an interrupt: not made at all.
            error = EMFILE;
            (void)fd_.close();
            unlink(name_.c_str());
        } else {
            hold_interrupt_guard();
            hold_file_size_ignore();
        }
    }
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    errno = error;  // why the file could not be made, for the message
}

int32_t GuardedTempFile::settle(const char* final_name)
{
    if (slot_ < 0)
        return 0;
    sigset_t blocked = terminating_signal_set();
    sigset_t previous;
    sigprocmask(SIG_BLOCK, &blocked, &previous);
    int32_t renamed = final_name != nullptr && rename(name_.c_str(), final_name) == 0;
    int error = errno;
    if (!renamed)
        unlink(name_.c_str());
    disarm_interrupt_removal(slot_);
    slot_ = -1;
    release_interrupt_guard();
    release_file_size_ignore();
    // A signal that came meanwhile is delivered here, under the disposition it had.
    sigprocmask(SIG_SETMASK, &previous, nullptr);
    errno = error;
    return renamed;
}
