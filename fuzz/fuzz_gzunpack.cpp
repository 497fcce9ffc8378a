// gzUnpackFile and the pull stream on arbitrary input: a status from the documented
// set, the same bytes from both forms after a complete stream, and after a fault one
// output a prefix of the other (how much of a corrupt block comes out before the fault
// is seen depends on the size of the output block), never a crash or a leak.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "gzunpack.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;  // fmemopen refuses an empty buffer
    FILE* source = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    char* written = nullptr;
    size_t written_size = 0;
    FILE* destination = open_memstream(&written, &written_size);
    if (source == nullptr || destination == nullptr)
        abort();
    int32_t status = gzUnpackFile(source, destination);
    fclose(destination);
    fclose(source);
    if (status != GZ_OK && status != GZ_DATA_ERROR && status != GZ_TRUNCATED)
        abort();

    source = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    std::string pulled;
    {
        GzStreamPtr stream = gz_stream_open(source);
        if (stream == nullptr)
            abort();
        char block[4096];
        while (size_t n = gz_stream_read(*stream, block, sizeof block))
            pulled.append(block, n);
        if (gz_stream_status(*stream) != status)
            abort();
    }
    fclose(source);
    std::string_view whole(written, written_size);
    std::string_view shorter = pulled.size() < whole.size() ? std::string_view(pulled) : whole;
    std::string_view longer = pulled.size() < whole.size() ? whole : std::string_view(pulled);
    bool same = status == GZ_OK ? pulled == whole : longer.substr(0, shorter.size()) == shorter;
    if (!same)
        abort();
    free(written);
    return 0;
}
