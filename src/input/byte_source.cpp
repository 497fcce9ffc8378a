#include "input/byte_source.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "common/file_handles.hpp"
#include "input/decompress.hpp"

struct ByteSource {
    DecompressFormat format = FORMAT_NONE;
    int fd = -1;                                            // of a text source; a compressed one's went to `file`
    uint64_t limit = std::numeric_limits<uint64_t>::max();  // the size at open, for a regular file
    uint64_t offset = 0;  // bytes handed out or consumed by the decoder, head included
    char head[MAGIC_PEEK] = {};
    size_t head_size = 0;
    FilePtr file;  // the decoders read through stdio
    DecompressorPtr stream;
    ReadResult result;
};

void ByteSourceCloser::operator()(ByteSource* source) const noexcept
{
    source->stream.reset();
    source->file.reset();
    if (source->fd >= 0)
        close(source->fd);
    delete source;
}

namespace {

// The first bytes, enough to tell every format; 0 or the errno of a read error.
int read_head(ByteSource& source)
{
    while (source.head_size < MAGIC_PEEK) {
        ssize_t n = read(source.fd, source.head + source.head_size, MAGIC_PEEK - source.head_size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            break;
        source.head_size += static_cast<size_t>(n);
    }
    return 0;
}

// Lines a writer appends while the file is read are not part of this load: the same
// entries whether the reading took one thread or many. A size of 0 says nothing: files
// of /proc and /sys show it and still have content.
void note_size_at_open(ByteSource& source)
{
    struct stat status;
    if (fstat(source.fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size > 0)
        source.limit = static_cast<uint64_t>(status.st_size);
}

// The descriptor passes to a FILE, which the decoder reads after the head.
void start_decoder(ByteSource& source)
{
    source.file.reset(fdopen(source.fd, "rb"));
    if (source.file == nullptr) {
        source.result = {ReadResult::STREAM_FAILED, DECOMPRESS_INIT_FAILED, source.format, false};
        return;
    }
    source.fd = -1;
    source.stream = decompress_open(source.format, source.file.get(), {source.head, source.head_size});
    if (source.stream == nullptr)
        source.result = {ReadResult::STREAM_FAILED, DECOMPRESS_INIT_FAILED, source.format, false};
}

size_t read_plain(ByteSource& source, char* out, size_t capacity)
{
    if (source.offset < source.head_size) {
        size_t n = std::min(capacity, source.head_size - static_cast<size_t>(source.offset));
        memcpy(out, source.head + source.offset, n);
        source.offset += n;
        return n;
    }
    size_t want = static_cast<size_t>(std::min<uint64_t>(capacity, source.limit - source.offset));
    while (want > 0) {
        ssize_t n = read(source.fd, out, want);
        if (n > 0) {
            source.offset += static_cast<uint64_t>(n);
            return static_cast<size_t>(n);
        }
        if (n == 0)
            return 0;  // shorter than at open: truncated while read
        if (errno != EINTR) {
            source.result = {ReadResult::READ_FAILED, errno, FORMAT_NONE, false};
            return 0;
        }
    }
    return 0;
}

size_t read_compressed(ByteSource& source, char* out, size_t capacity)
{
    size_t n = decompress_read(*source.stream, out, capacity);
    if (n == 0) {
        DecompressStatus status = decompress_status(*source.stream);
        ReadResult::Kind kind = status == DECOMPRESS_OK ? ReadResult::READ_OK : ReadResult::STREAM_FAILED;
        source.result = {kind, status, source.format, decompress_has_trailing_bytes(*source.stream)};
    }
    return n;
}

}  // namespace

ByteSourcePtr open_byte_source(const char* path, bool named_gzip, ReadResult& result)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        result = {ReadResult::OPEN_FAILED, errno, FORMAT_NONE, false};
        return nullptr;
    }
    ByteSourcePtr source(new ByteSource);
    source->fd = fd;
    note_size_at_open(*source);
    int error = read_head(*source);
    DecompressFormat format = error == 0 ? detect_format({source->head, source->head_size}) : FORMAT_NONE;
    source->format = format == FORMAT_NONE && named_gzip ? FORMAT_GZIP : format;
    if (error != 0 && source->format == FORMAT_NONE)
        source->result = {ReadResult::READ_FAILED, error, FORMAT_NONE, false};
    else if (error != 0)
        source->result = {ReadResult::STREAM_FAILED, DECOMPRESS_READ_FAILED, source->format, false};
    else if (source->format != FORMAT_NONE)
        start_decoder(*source);
    source->result.format = source->format;
    result = source->result;
    return source;
}

size_t read_byte_source(ByteSource& source, char* out, size_t capacity)
{
    if (source.result.kind != ReadResult::READ_OK)
        return 0;
    return source.format == FORMAT_NONE ? read_plain(source, out, capacity) : read_compressed(source, out, capacity);
}

ReadResult byte_source_result(const ByteSource& source)
{
    return source.result;
}

uint64_t byte_source_position(const ByteSource& source)
{
    return source.stream != nullptr ? decompress_compressed_bytes(*source.stream) : source.offset;
}

uint64_t byte_source_fixed_size(const ByteSource& source)
{
    bool fixed = source.format == FORMAT_NONE && source.result.kind == ReadResult::READ_OK &&
                 source.limit != std::numeric_limits<uint64_t>::max();
    return fixed ? source.limit : 0;
}

size_t read_byte_source_at(const ByteSource& source, char* out, size_t capacity, uint64_t offset, ReadResult& result)
{
    size_t done = 0;
    uint64_t end = std::min<uint64_t>(source.limit, offset + capacity);
    while (offset + done < end) {
        ssize_t n =
            pread(source.fd, out + done, static_cast<size_t>(end - offset - done), static_cast<off_t>(offset + done));
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n == 0) {
            break;
        } else if (errno != EINTR) {
            result = {ReadResult::READ_FAILED, errno, FORMAT_NONE, false};
            break;
        }
    }
    return done;
}
