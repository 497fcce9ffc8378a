// Owners for the two kinds of open file the tool uses: a descriptor and a C stream.
// Each closes on every path out of the scope that opened it; neither can be copied,
// so a file is never closed twice.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <memory>

// Owns one open descriptor: closes it when the owner ends, unless close() already did.
// get() lends the number (to read, write or fstat through; never to close).
class FdCloser {
public:
    FdCloser() = default;
    explicit FdCloser(int descriptor) : fd_(descriptor) {}
    FdCloser(const FdCloser&) = delete;
    FdCloser& operator=(const FdCloser&) = delete;
    FdCloser(FdCloser&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    FdCloser& operator=(FdCloser&& other) noexcept
    {
        if (this != &other) {
            (void)close();
            fd_ = other.fd_;
            other.fd_ = -1;
        }
        return *this;
    }
    ~FdCloser() { (void)close(); }

    // The descriptor; -1 when none is open.
    [[nodiscard]] int get() const { return fd_; }

    // Closes the descriptor now: close(2)'s result, 0 or -1 with errno (the descriptor
    // is gone either way). 0 when none was open.
    int close()
    {
        if (fd_ < 0)
            return 0;
        int fd = fd_;
        fd_ = -1;
        return ::close(fd);
    }

private:
    int fd_ = -1;
};

struct FileCloser {
    void operator()(FILE* file) const noexcept { fclose(file); }
};
using FilePtr = std::unique_ptr<FILE, FileCloser>;
