#include "input/inflate_backend.hpp"

#include <zlib.h>

#include <new>

#ifndef VARNOTEK_USE_ISAL
#define VARNOTEK_USE_ISAL 0
#endif
#if VARNOTEK_USE_ISAL
#include <isa-l/igzip_lib.h>
#endif

struct Inflater {
    InflateBackend backend = INFLATE_ZLIB;
    z_stream zlib{};  // all zero: default allocators, no input yet
#if VARNOTEK_USE_ISAL
    inflate_state isal{};  // a zlib inflater of this build (tests only) carries it unused
#endif
};

namespace {

constexpr int GZIP_WINDOW_BITS = MAX_WBITS + 16;  // 32 KiB window, gzip wrapper only
constexpr size_t FLAGS_AT = 3;                    // magic, method, then the flags byte
constexpr unsigned char GZIP_RESERVED_FLAGS = 0xe0;

// Z_BUF_ERROR: no progress possible now; the stream sees whether its input is over.
// Z_NEED_DICT, Z_DATA_ERROR, Z_STREAM_ERROR and Z_MEM_ERROR are bad data.
DecodeOutcome zlib_inflate(z_stream& z)
{
    int result = inflate(&z, Z_NO_FLUSH);
    if (result == Z_STREAM_END)
        return DECODE_STREAM_END;
    return result == Z_OK || result == Z_BUF_ERROR ? DECODE_MORE : DECODE_BAD_DATA;
}

#if VARNOTEK_USE_ISAL

// ISA-L parses the gzip header and verifies the trailer only with ISAL_GZIP set; a
// reset keeps the flag, but setting it again costs nothing and states the intent.
void isal_reset(inflate_state& state)
{
    isal_inflate_reset(&state);
    state.crc_flag = ISAL_GZIP;
}

// A member has ended when ISA-L's block state says so, after a call that went well.
// ISAL_NEED_DICT, ISAL_INVALID_BLOCK, _SYMBOL, _LOOKBACK, _WRAPPER,
// ISAL_UNSUPPORTED_METHOD and ISAL_INCORRECT_CHECKSUM are bad data.
DecodeOutcome isal_run(inflate_state& state)
{
    int result = isal_inflate(&state);
    if (result != ISAL_DECOMP_OK && result != ISAL_END_INPUT)
        return DECODE_BAD_DATA;
    return state.block_state == ISAL_BLOCK_FINISH ? DECODE_STREAM_END : DECODE_MORE;
}

#endif

}  // namespace

InflateBackend default_inflate_backend()
{
    return VARNOTEK_USE_ISAL ? INFLATE_ISAL : INFLATE_ZLIB;
}

bool inflate_backend_built(InflateBackend backend)
{
    return backend == INFLATE_ZLIB || (VARNOTEK_USE_ISAL && backend == INFLATE_ISAL);
}

void InflaterCloser::operator()(Inflater* inflater) const noexcept
{
    if (inflater->backend == INFLATE_ZLIB)
        inflateEnd(&inflater->zlib);
    delete inflater;
}

InflaterPtr inflater_open(InflateBackend backend)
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

bool inflater_begin_member(Inflater& inflater, std::string_view head)
{
    // zlib refuses reserved flags itself and ISA-L ignores them; checked here so that
    // both backends refuse such a header before any of its data.
    if (head.size() > FLAGS_AT && (static_cast<unsigned char>(head[FLAGS_AT]) & GZIP_RESERVED_FLAGS) != 0)
        return false;
#if VARNOTEK_USE_ISAL
    if (inflater.backend == INFLATE_ISAL) {
        isal_reset(inflater.isal);
        return true;
    }
#endif
    inflateReset(&inflater.zlib);
    return true;
}

DecodeStep inflater_run(Inflater& inflater, const unsigned char* in, size_t in_size, char* out, size_t out_size)
{
#if VARNOTEK_USE_ISAL
    if (inflater.backend == INFLATE_ISAL)
        return decode_spans(inflater.isal, in, in_size, out, out_size, isal_run);
#endif
    return decode_spans(inflater.zlib, in, in_size, out, out_size, zlib_inflate);
}
