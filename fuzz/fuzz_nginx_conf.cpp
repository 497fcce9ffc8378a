// The nginx configuration reader on arbitrary bytes: the input is an nginx.conf in a
// directory of its own, which is also the root, so that no include or log path of it
// can reach a file outside. The reader must end without a fault; a refusal names a file
// it read and a line within it, and a configuration it takes has no directive without
// a name and no log whose format is not among its formats.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "load/nginx_conf_logs.hpp"

namespace {

std::string scratch_directory()
{
    static std::string made = [] {
        char pattern[] = "/tmp/fuzz-nginx-conf-XXXXXX";
        const char* dir = mkdtemp(pattern);
        if (dir == nullptr)
            abort();
        return std::string(dir);
    }();
    return made;
}

void check_directives(const std::vector<ConfDirective>& directives)
{
    for (const ConfDirective& d : directives) {
        if (d.words.empty() || d.line < 1)
            abort();
        check_directives(d.children);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string dir = scratch_directory();
    std::string path = dir + "/nginx.conf";
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        abort();
    if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size))
        abort();
    close(fd);
    int32_t lines = 1;
    for (size_t i = 0; i < size; i++)
        lines += data[i] == '\n';

    ConfTree tree = read_nginx_conf(path, dir);
    if (tree.refusal.refused()) {
        bool known = false;
        for (const std::string& file : tree.files)
            known |= file == tree.refusal.file;
        if (!known || tree.refusal.line < 0 || (tree.refusal.file == path && tree.refusal.line > lines))
            abort();
    } else {
        check_directives(tree.top);
    }
    ConfLogs logs = read_conf_logs(path, dir);
    if (!logs.refusal.refused())
        for (const ConfAccessLog& log : logs.logs)
            if (log.format < 0 || static_cast<size_t>(log.format) >= logs.formats.size())
                abort();
    return 0;
}
