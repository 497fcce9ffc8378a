/*
 * Pulls decompressed blocks from a gzip stream and writes each out until a read yields nothing,
 * then flushes and translates the stream's final status, so a failed write or flush outranks a
 * stream fault.
 */
#include "gz_unpack.hpp"

#include <memory>
#include <new>

namespace {

static_assert(static_cast<int32_t>(GZ_TRUNCATED) == static_cast<int32_t>(DECOMPRESS_TRUNCATED) &&
                  static_cast<int32_t>(GZ_DATA_ERROR) == static_cast<int32_t>(DECOMPRESS_DATA_ERROR),
              "a meaning the stream has too keeps its number");

GzUnpackStatus unpack_status(DecompressStatus stream_status)
{
    switch (stream_status) {
    case DECOMPRESS_OK:
        return GZ_OK;
    case DECOMPRESS_INIT_FAILED:
        return GZ_INIT_FAILED;
    case DECOMPRESS_READ_FAILED:
        return GZ_READ_FAILED;
    case DECOMPRESS_TRUNCATED:
        return GZ_TRUNCATED;
    // Any status not named above ends as a failure, never as GZ_OK.
    default:
        return GZ_DATA_ERROR;
    }
}

}  // namespace

GzUnpackStatus gz_unpack_file(FILE* source, FILE* destination)
{
    DecompressorPtr stream = decompress_open(FORMAT_GZIP, source);
    // With nothrow a failed allocation gives null, reported below as GZ_INIT_FAILED instead of
    // thrown.
    std::unique_ptr<char[]> block(new (std::nothrow) char[GZ_BLOCK_SIZE]);
    if (stream == nullptr || block == nullptr)
        return GZ_INIT_FAILED;
    for (;;) {
        size_t n = decompress_read(*stream, block.get(), GZ_BLOCK_SIZE);
        // Zero means end or fault alike; the status read after the loop tells which.
        if (n == 0)
            break;
        if (fwrite(block.get(), 1, n, destination) != n || ferror(destination))
            return GZ_WRITE_FAILED;
    }
    // A buffered destination reports a full disk only when its buffer is written out.
    if (fflush(destination) != 0 || ferror(destination))
        return GZ_WRITE_FAILED;
    return unpack_status(decompress_status(*stream));
}
