// The decompress pull interface on arbitrary input, in the format its first bytes name
// (or, when they name none, one chosen by the first byte, so every decoder also meets
// data that is not its own). Read twice: once from the source alone with small output
// spans, once with the first bytes handed over as already read and large spans. Both
// must end with the same status from the documented set and the same trailing-bytes
// flag; after a complete stream with the same bytes, after a fault one output a prefix
// of the other (how much of a damaged block comes out first depends on the span). Never
// a crash or a leak.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "input/decompress.hpp"

namespace {

struct Pass {
    std::string out;
    DecompressStatus status;
    bool trailing;
    uint64_t consumed;
};

Pass read_all(DecompressFormat format, std::string_view data, size_t head_size, size_t block)
{
    std::string_view rest = data.substr(head_size);
    // fmemopen refuses an empty buffer; an empty rest is /dev/null.
    FILE* source =
        rest.empty() ? fopen("/dev/null", "rb") : fmemopen(const_cast<char*>(rest.data()), rest.size(), "rb");
    if (source == nullptr)
        abort();
    Pass pass{};
    {
        DecompressorPtr stream = decompress_open(format, source, data.substr(0, head_size));
        if (stream == nullptr)
            abort();
        static char buffer[1 << 16];
        while (size_t n = decompress_read(*stream, buffer, block))
            pass.out.append(buffer, n);
        pass.status = decompress_status(*stream);
        pass.trailing = decompress_has_trailing_bytes(*stream);
        pass.consumed = decompress_compressed_bytes(*stream);
    }
    fclose(source);
    return pass;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string_view input(reinterpret_cast<const char*>(data), size);
    DecompressFormat format = detect_format(input);
    if (format == FORMAT_NONE)
        format = size == 0 ? FORMAT_XZ : static_cast<DecompressFormat>(FORMAT_GZIP + data[0] % 4);
    Pass small = read_all(format, input, 0, 509);
    Pass large = read_all(format, input, size < MAGIC_PEEK ? size : MAGIC_PEEK, sizeof(char[1 << 16]));
    for (const Pass* pass : {&small, &large}) {
        if (pass->status != DECOMPRESS_OK && pass->status != DECOMPRESS_DATA_ERROR &&
            pass->status != DECOMPRESS_TRUNCATED)
            abort();
        if (pass->consumed > size)
            abort();
        if (pass->status == DECOMPRESS_OK && !pass->trailing && pass->consumed != size)
            abort();
    }
    if (small.status != large.status || small.trailing != large.trailing)
        abort();
    std::string_view a = small.out;
    std::string_view b = large.out;
    bool same = small.status == DECOMPRESS_OK ? a == b : a.size() < b.size() ? b.starts_with(a) : a.starts_with(b);
    if (!same)
        abort();
    return 0;
}
