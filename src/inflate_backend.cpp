#include "inflate_backend.hpp"

#include <zlib.h>

#include <new>

#ifndef VARNOTEK_USE_ISAL
#define VARNOTEK_USE_ISAL 0
#endif
#if VARNOTEK_USE_ISAL
#include <isa-l/igzip_lib.h>
#endif

struct Inflater {
    int32_t backend = INFLATE_ZLIB;
    z_stream zlib{};  // all zero: default allocators, no input yet
#if VARNOTEK_USE_ISAL
    inflate_state isal{};
#endif
};

namespace {

constexpr int GZIP_WINDOW_BITS = MAX_WBITS + 16;  // 32 KiB window, gzip wrapper only
constexpr size_t FLAGS_AT = 3;                    // magic, method, then the flags byte
constexpr unsigned char GZIP_RESERVED_FLAGS = 0xe0;

DecodeStep zlib_run(z_stream& z, const unsigned char* in, size_t in_size, char* out, size_t out_size)
{
    z.next_in = const_cast<Bytef*>(in);  // zlib never writes through next_in
    z.avail_in = static_cast<uInt>(in_size);
    z.next_out = reinterpret_cast<Bytef*>(out);
    z.avail_out = static_cast<uInt>(out_size);
    int result = inflate(&z, Z_NO_FLUSH);
    DecodeStep step{in_size - z.avail_in, out_size - z.avail_out, DECODE_MORE};
    switch (result) {
    case Z_OK:
    case Z_BUF_ERROR:  // no progress possible now; the caller sees whether input is over
        break;
    case Z_STREAM_END:
        step.outcome = DECODE_STREAM_END;
        break;
    case Z_NEED_DICT:
    case Z_DATA_ERROR:
    case Z_STREAM_ERROR:
    case Z_MEM_ERROR:
    default:
        step.outcome = DECODE_BAD_DATA;
        break;
    }
    return step;
}

#if VARNOTEK_USE_ISAL

// ISA-L parses the gzip header and verifies the trailer only with ISAL_GZIP set; a
// reset keeps the flag, but setting it again costs nothing and states the intent.
void isal_reset(inflate_state& state)
{
    isal_inflate_reset(&state);
    state.crc_flag = ISAL_GZIP;
}

DecodeStep isal_run(inflate_state& state, const unsigned char* in, size_t in_size, char* out, size_t out_size)
{
    state.next_in = const_cast<uint8_t*>(in);  // ISA-L never writes through next_in
    state.avail_in = static_cast<uint32_t>(in_size);
    state.next_out = reinterpret_cast<uint8_t*>(out);
    state.avail_out = static_cast<uint32_t>(out_size);
    int result = isal_inflate(&state);
    // After some errors ISA-L leaves avail_in at UINT32_MAX; nothing is then taken as
    // consumed, so the stream's count of compressed bytes stays within the input.
    size_t consumed = state.avail_in <= in_size ? in_size - state.avail_in : 0;
    DecodeStep step{consumed, out_size - state.avail_out, DECODE_MORE};
    switch (result) {
    case ISAL_DECOMP_OK:
    case ISAL_END_INPUT:
        if (state.block_state == ISAL_BLOCK_FINISH)
            step.outcome = DECODE_STREAM_END;
        break;
    case ISAL_NEED_DICT:
    case ISAL_INVALID_BLOCK:
    case ISAL_INVALID_SYMBOL:
    case ISAL_INVALID_LOOKBACK:
    case ISAL_INVALID_WRAPPER:
    case ISAL_UNSUPPORTED_METHOD:
    case ISAL_INCORRECT_CHECKSUM:
    default:
        step.outcome = DECODE_BAD_DATA;
        break;
    }
    return step;
}

#endif

}  // namespace

int32_t default_inflate_backend()
{
    return VARNOTEK_USE_ISAL ? INFLATE_ISAL : INFLATE_ZLIB;
}

int32_t inflate_backend_built(int32_t backend)
{
    return backend == INFLATE_ZLIB || (VARNOTEK_USE_ISAL && backend == INFLATE_ISAL);
}

void InflaterCloser::operator()(Inflater* inflater) const noexcept
{
    if (inflater->backend == INFLATE_ZLIB)
        inflateEnd(&inflater->zlib);
    delete inflater;
}

InflaterPtr inflater_open(int32_t backend)
{
    if (!inflate_backend_built(backend))
        return nullptr;
    Inflater* inflater = new (std::nothrow) Inflater;
    if (inflater == nullptr)
        return nullptr;
    inflater->backend = backend;
#if VARNOTEK_USE_ISAL
    if (backend == INFLATE_ISAL) {
        isal_inflate_init(&inflater->isal);
        isal_reset(inflater->isal);
        return InflaterPtr(inflater);
    }
#endif
    if (inflateInit2(&inflater->zlib, GZIP_WINDOW_BITS) != Z_OK) {
        delete inflater;  // nothing to end: the init failed
        return nullptr;
    }
    return InflaterPtr(inflater);
}

int32_t inflater_begin_member(Inflater& inflater, std::string_view head)
{
    // zlib refuses reserved flags itself and ISA-L ignores them; checked here so that
    // both backends refuse such a header before any of its data.
    if (head.size() > FLAGS_AT && (static_cast<unsigned char>(head[FLAGS_AT]) & GZIP_RESERVED_FLAGS) != 0)
        return 0;
#if VARNOTEK_USE_ISAL
    if (inflater.backend == INFLATE_ISAL) {
        isal_reset(inflater.isal);
        return 1;
    }
#endif
    inflateReset(&inflater.zlib);
    return 1;
}

DecodeStep inflater_run(Inflater& inflater, const unsigned char* in, size_t in_size, char* out, size_t out_size)
{
#if VARNOTEK_USE_ISAL
    if (inflater.backend == INFLATE_ISAL)
        return isal_run(inflater.isal, in, in_size, out, out_size);
#endif
    return zlib_run(inflater.zlib, in, in_size, out, out_size);
}
