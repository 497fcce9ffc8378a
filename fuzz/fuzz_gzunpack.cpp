// gz_unpack_file, which inflates with the build's backend (ISA-L where it has it), held
// against the pull stream inflating with zlib, the plain twin, on arbitrary input: a
// status from the documented set; what zlib reads whole is read whole by both, to the
// same bytes; otherwise one output is a prefix of the other (how much of a corrupt
// block comes out before the fault is seen depends on the backend and the output
// block). Never a crash or a leak.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "input/decompress.hpp"
#include "input/inflate_backend.hpp"
#include "support/gz_unpack.hpp"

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
    int32_t status = gz_unpack_file(source, destination);
    fclose(destination);
    fclose(source);
    if (status != GZ_OK && status != GZ_DATA_ERROR && status != GZ_TRUNCATED)
        abort();

    source = fmemopen(const_cast<uint8_t*>(data), size, "rb");
    std::string pulled;
    int32_t pulled_status = -1;
    {
        DecompressorPtr stream = decompress_open_using(FORMAT_GZIP, source, {}, INFLATE_ZLIB);
        if (stream == nullptr)
            abort();
        char block[4096];
        while (size_t n = decompress_read(*stream, block, sizeof block))
            pulled.append(block, n);
        pulled_status = decompress_status(*stream);
    }
    fclose(source);
    // What zlib reads whole and valid, the build's backend must read so too. Not the
    // other way round: ISA-L takes some malformed code tables that zlib refuses, and
    // which fault damaged data shows first may differ.
    if (pulled_status == DECOMPRESS_OK && status != GZ_OK)
        abort();
    std::string_view whole(written, written_size);
    std::string_view shorter = pulled.size() < whole.size() ? std::string_view(pulled) : whole;
    std::string_view longer = pulled.size() < whole.size() ? whole : std::string_view(pulled);
    bool same = status == GZ_OK && pulled_status == DECOMPRESS_OK ? pulled == whole
                                                                  : longer.substr(0, shorter.size()) == shorter;
    if (!same)
        abort();
    free(written);
    return 0;
}
