// Owners for the two kinds of open file the tool uses: a descriptor and a C stream.
// Each closes on every path out of the scope that opened it; neither can be copied,
// so a file is never closed twice.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <memory>

struct FdCloser {
    int fd;  // -1: nothing to close (or handed over to a FILE)
    explicit FdCloser(int descriptor) : fd(descriptor) {}
    FdCloser(const FdCloser&) = delete;
    FdCloser& operator=(const FdCloser&) = delete;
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
