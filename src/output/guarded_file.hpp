// A file that appears under its final name only once it is complete: its bytes go to a
// hidden temporary file beside it, renamed over the final name at the end, and a
// terminating signal meanwhile removes the temporary file. The export and the report
// files of a run are written so; several may exist at once, each guarded.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "common/file_handles.hpp"

// The mode a plain fopen for writing would leave on file_name: an existing file keeps
// its permissions (a file someone restricted stays restricted), a new one gets 0666 less
// the umask. mkstemp alone would make every file private to its owner.
[[nodiscard]] mode_t plain_file_mode(const char* file_name);

// ".<name>.XXXXXX" beside file_name, the pattern mkstemp fills: hidden from listings
// and globs such as *.csv, so a partial file is never taken for a finished one, yet it
// still shows whose it is.
[[nodiscard]] std::string temp_file_pattern(const char* file_name);

// The hidden temporary file of one final file, its descriptor, and the signal
// dispositions that guard it while it exists. Whatever way the object ends, the
// descriptor is closed and the temporary name is gone afterwards. Main thread only.
class GuardedTempFile {
public:
    // Creates ".<name>.XXXXXX" beside file_name; fd() is -1 when that failed, errno then
    // saying why (EMFILE when the signal guard has no free slot for its name,
    // ENAMETOOLONG when the name does not fit one).
    explicit GuardedTempFile(const char* file_name);
    ~GuardedTempFile()
    {
        (void)fd_.close();
        settle(nullptr);
    }
    GuardedTempFile(const GuardedTempFile&) = delete;
    GuardedTempFile& operator=(const GuardedTempFile&) = delete;

    // The file's open descriptor, owned by this object, to write and fstat through; -1
    // when creation failed or after close().
    int fd() const { return fd_.get(); }

    // Closes the descriptor: 0, or -1 with errno when close(2) failed (a failure of the
    // writes that only the close sees). The file itself stays until commit or discard.
    [[nodiscard]] int close() { return fd_.close(); }

    // Renames the file to file_name; 1 on success. On failure the file is removed and
    // errno says why.
    [[nodiscard]] int32_t commit(const char* file_name) { return settle(file_name); }

    // Removes the file.
    void discard() { settle(nullptr); }

private:
    int32_t settle(const char* final_name);

    std::string name_;
    FdCloser fd_;
    int32_t slot_ = -1;  // of the signal guard's removal, while the file exists
};
