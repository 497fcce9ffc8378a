/*
 * Writes a finished Report to disk as an HTML page or JSON, and reads the option text that asks
 * for one. write_report_file renders the whole report into memory, fills a GuardedTempFile through
 * write_and_close, and commits it to the final name once that returned 0.
 */
#include "output/report_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "output/guarded_file.hpp"
#include "output/report_html.hpp"
#include "output/report_json.hpp"
#include "output/report_file_messages.hpp"

int32_t parse_report_target(std::string_view text, ReportTarget& target)
{
    static constexpr struct {
        std::string_view prefix;
        ReportFileKind kind;
    } kinds[] = {{"html:", REPORT_FILE_HTML}, {"json:", REPORT_FILE_JSON}};
    for (const auto& k : kinds) {
        // Strictly longer than the prefix, so a bare "html:" with no path is refused.
        if (text.size() > k.prefix.size() && text.substr(0, k.prefix.size()) == k.prefix) {
            target.kind = k.kind;
            target.path = text.substr(k.prefix.size());
            return 1;
        }
    }
    return 0;
}

namespace {

// 0, or the errno of the first write that failed.
int write_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        // write may take fewer bytes than offered, so the loop drops what went out and offers the
        // rest; a return of 0 counts as EIO, since retrying it could loop forever.
        ssize_t n = write(fd, bytes.data(), bytes.size());
        if (n > 0)
            bytes.remove_prefix(static_cast<size_t>(n));
        else if (n < 0 && errno == EINTR)
            continue;
        else
            return n < 0 ? errno : EIO;
    }
    return 0;
}

// The file's bytes, the mode and the close; the first failure wins.
int write_and_close(GuardedTempFile& temp, const char* path, std::string_view bytes)
{
    int error = write_all(temp.fd(), bytes);
    // Mode and close are attempted even after a failed write, and errno is taken only while
    // `error` is still 0.
    if (fchmod(temp.fd(), plain_file_mode(path)) != 0 && error == 0)
        error = errno;
    if (temp.close() != 0 && error == 0)
        error = errno;
    return error;
}

}  // namespace

int32_t write_report_file(const Report& report, ReportFileKind kind, const char* path)
{
    // A directory of the final name would refuse only the rename, after every write.
    struct stat target;
    if (stat(path, &target) == 0 && S_ISDIR(target.st_mode)) {
        say_report_not_creatable(path, EISDIR);
        return 0;
    }
    std::string bytes = kind == REPORT_FILE_HTML ? report_html(report) : report_json(report);
    GuardedTempFile temp(path);
    if (temp.fd() < 0) {
        say_report_not_creatable(path, errno);
        return 0;
    }
    int error = write_and_close(temp, path, bytes);
    if (error != 0) {
        temp.discard();
        say_report_write_failed(path, error);
        return 0;
    }
    if (!temp.commit(path)) {
        say_report_not_creatable(path, errno);
        return 0;
    }
    say_report_written(path, kind == REPORT_FILE_HTML);
    return 1;
}
