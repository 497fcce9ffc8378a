#include "input/decompress.hpp"

#include <bzlib.h>
#include <lzma.h>
#include <zstd.h>

#include <cstdint>
#include <cstring>
#include <new>

#include "input/inflate_backend.hpp"

namespace {

// ---------------------------------------------------------------------------
// The compressed input every decoder reads ahead in: one block of the source, the
// bytes not yet consumed at its front after each refill.

struct InputBlock {
    FILE* source = nullptr;  // borrowed: never closed or positioned
    unsigned char bytes[DECOMPRESS_BLOCK_SIZE];
    size_t next = 0;       // first unconsumed byte
    size_t available = 0;  // unconsumed bytes from next on
    uint64_t bytes_read = 0;
    bool source_ended = false;  // a read returned no byte
};

// Moves the unconsumed bytes to the front and reads more of the source behind them.
// Returns false on a read error (the source's error indicator is set).
bool refill_input(InputBlock& block)
{
    if (block.next > 0) {
        memmove(block.bytes, block.bytes + block.next, block.available);
        block.next = 0;
    }
    size_t n = fread(block.bytes + block.available, 1, sizeof block.bytes - block.available, block.source);
    if (ferror(block.source))
        return false;
    if (n == 0)
        block.source_ended = true;
    block.available += n;
    block.bytes_read += n;
    return true;
}

// ---------------------------------------------------------------------------
// Magic numbers. A stream boundary needs to know more than "is it this format": a
// proper prefix of the magic at the very end of the source is a file cut short when it
// is all there is, and mere trailing bytes after a complete stream.

enum MagicMatch : int32_t {
    MAGIC_NO = 0,      // a byte differs from the magic
    MAGIC_PREFIX = 1,  // every byte given matches, but the magic is longer
    MAGIC_YES = 2,     // the whole magic
};

constexpr unsigned char GZIP_MAGIC[] = {0x1f, 0x8b};
constexpr unsigned char XZ_MAGIC[] = {0xfd, '7', 'z', 'X', 'Z', 0x00};
constexpr unsigned char ZSTD_MAGIC[] = {0x28, 0xb5, 0x2f, 0xfd};
// A skippable frame's magic is 0x184D2A50..0x184D2A5F little-endian: any low nibble.
constexpr unsigned char ZSTD_SKIPPABLE_HIGH = 0x50;
constexpr unsigned char ZSTD_SKIPPABLE_TAIL[] = {0x2a, 0x4d, 0x18};
constexpr unsigned char BZIP2_MAGIC[] = {'B', 'Z', 'h'};
constexpr size_t BZIP2_MAGIC_SIZE = sizeof BZIP2_MAGIC + 1;  // and the block-size digit

static_assert(sizeof XZ_MAGIC == MAGIC_PEEK, "the longest magic sets how far detection looks");

template <size_t N>
MagicMatch match_bytes(std::string_view head, const unsigned char (&magic)[N])
{
    size_t n = head.size() < N ? head.size() : N;
    if (memcmp(head.data(), magic, n) != 0)
        return MAGIC_NO;
    return n < N ? MAGIC_PREFIX : MAGIC_YES;
}

MagicMatch match_zstd(std::string_view head)
{
    if (head.empty())
        return MAGIC_PREFIX;
    unsigned char first = static_cast<unsigned char>(head[0]);
    if (first == ZSTD_MAGIC[0])
        return match_bytes(head, ZSTD_MAGIC);
    if ((first & 0xf0) == ZSTD_SKIPPABLE_HIGH)
        return match_bytes(head.substr(1), ZSTD_SKIPPABLE_TAIL);
    return MAGIC_NO;
}

MagicMatch match_bzip2(std::string_view head)
{
    MagicMatch letters = match_bytes(head, BZIP2_MAGIC);
    if (letters != MAGIC_YES)
        return letters;
    if (head.size() < BZIP2_MAGIC_SIZE)
        return MAGIC_PREFIX;
    char level = head[BZIP2_MAGIC_SIZE - 1];
    return level >= '1' && level <= '9' ? MAGIC_YES : MAGIC_NO;
}

MagicMatch match_magic(DecompressFormat format, std::string_view head)
{
    switch (format) {
    case FORMAT_GZIP:
        return match_bytes(head, GZIP_MAGIC);
    case FORMAT_XZ:
        return match_bytes(head, XZ_MAGIC);
    case FORMAT_ZSTD:
        return match_zstd(head);
    case FORMAT_BZIP2:
        return match_bzip2(head);
    default:
        return MAGIC_NO;
    }
}

// ---------------------------------------------------------------------------
// One decoder call goes from an input span straight into the caller's output span and
// reports a DecodeStep. Each library checks its own headers and checksums; the stream
// below only decides where streams begin and end.

// bzip2, zlib and ISA-L count in 32 bits; a bigger output span is simply offered in parts.
constexpr size_t SPAN_MAX = UINT32_MAX;

}  // namespace

struct Decompressor {
    DecompressFormat format = FORMAT_NONE;
    InflateBackend inflate_backend = INFLATE_ZLIB;
    InflaterPtr gzip;
    lzma_stream xz{};  // all zero is liblzma's documented initial state
    ZSTD_DCtx* zstd = nullptr;
    uint64_t zstd_declared = 0;  // content size the current frame's header declares, if any
    uint64_t zstd_decoded = 0;   // bytes the current frame has given so far
    bz_stream bzip2{};
    bool bzip2_active = false;    // BZ2_bzDecompressInit succeeded and no End since
    InputBlock in;                // the source and the bytes read ahead of the decoder
    bool between_streams = true;  // the next bytes must begin a stream (or end the file)
    uint64_t streams_begun = 0;
    bool finished = false;
    DecompressStatus status = DECOMPRESS_OK;
    bool trailing_bytes = false;
};

namespace {

// ---------------------------------------------------------------------------
// gzip (inflate_backend, zlib or ISA-L). One inflater for all members, reset for each.

DecompressStatus gzip_begin(Decompressor& d, std::string_view head)
{
    if (d.gzip == nullptr)
        d.gzip = inflater_open(d.inflate_backend);
    if (d.gzip == nullptr)
        return DECOMPRESS_INIT_FAILED;
    return inflater_begin_member(*d.gzip, head) ? DECOMPRESS_OK : DECOMPRESS_DATA_ERROR;
}

// ---------------------------------------------------------------------------
// xz (liblzma). One stream at a time rather than LZMA_CONCATENATED: with it, garbage
// after the last stream is indistinguishable from a corrupt next stream.

bool xz_begin(Decompressor& d)
{
    // Re-initialising a used lzma_stream reuses its memory.
    return lzma_stream_decoder(&d.xz, UINT64_MAX, 0) == LZMA_OK;
}

// LZMA_BUF_ERROR: no progress possible now; the stream sees whether its input is over.
// LZMA_FORMAT_ERROR, LZMA_OPTIONS_ERROR, LZMA_DATA_ERROR, LZMA_MEM_ERROR, ... are bad data.
DecodeOutcome xz_code(lzma_stream& s)
{
    lzma_ret result = lzma_code(&s, LZMA_RUN);
    if (result == LZMA_STREAM_END)
        return DECODE_STREAM_END;
    return result == LZMA_OK || result == LZMA_BUF_ERROR ? DECODE_MORE : DECODE_BAD_DATA;
}

// ---------------------------------------------------------------------------
// zstd. The context passes over skippable frames itself and reports the end of every
// frame, skippable ones included, by returning 0. When a whole frame is at hand and the
// output has room for its declared size, libzstd decodes it in one pass and checks that
// size; its streaming path does not, so a damaged frame would pass or fail by how much
// output space the caller offers. The size is checked here for both.

// A context that takes any window the format allows (2 GiB on 64 bits, zstd --long=31)
// rather than libzstd's default of 128 MiB: the frame's header says how much memory
// its window needs, as an xz stream's header says its dictionary's. Null without memory.
ZSTD_DCtx* zstd_context()
{
    ZSTD_DCtx* context = ZSTD_createDCtx();
    int window_log_max = ZSTD_dParam_getBounds(ZSTD_d_windowLogMax).upperBound;
    if (context != nullptr && ZSTD_isError(ZSTD_DCtx_setParameter(context, ZSTD_d_windowLogMax, window_log_max))) {
        ZSTD_freeDCtx(context);
        return nullptr;
    }
    return context;
}

bool zstd_begin(Decompressor& d, const unsigned char* in, size_t in_size)
{
    if (d.zstd == nullptr)
        d.zstd = zstd_context();
    unsigned long long declared = ZSTD_getFrameContentSize(in, in_size);  // 0 for a skippable frame
    d.zstd_declared = declared == ZSTD_CONTENTSIZE_ERROR ? ZSTD_CONTENTSIZE_UNKNOWN : declared;
    d.zstd_decoded = 0;
    // A session-only reset keeps the window limit set above.
    return d.zstd != nullptr && !ZSTD_isError(ZSTD_DCtx_reset(d.zstd, ZSTD_reset_session_only));
}

DecodeStep zstd_run(Decompressor& d, const unsigned char* in, size_t in_size, char* out, size_t out_size)
{
    ZSTD_inBuffer input{in, in_size, 0};
    ZSTD_outBuffer output{out, out_size, 0};
    size_t result = ZSTD_decompressStream(d.zstd, &output, &input);
    DecodeStep step{input.pos, output.pos, DECODE_MORE};
    d.zstd_decoded += output.pos;
    bool size_known = d.zstd_declared != ZSTD_CONTENTSIZE_UNKNOWN;
    if (ZSTD_isError(result))
        step.outcome = DECODE_BAD_DATA;  // also a window beyond the format's limit
    else if (size_known && d.zstd_decoded > d.zstd_declared)
        step.outcome = DECODE_BAD_DATA;
    else if (result == 0)
        step.outcome = size_known && d.zstd_decoded != d.zstd_declared ? DECODE_BAD_DATA : DECODE_STREAM_END;
    return step;
}

// ---------------------------------------------------------------------------
// bzip2 (libbz2). A concatenated file is a new decoder per stream, as bzip2 -d does.

bool bzip2_begin(Decompressor& d)
{
    if (d.bzip2_active) {
        BZ2_bzDecompressEnd(&d.bzip2);
        d.bzip2_active = false;
    }
    d.bzip2 = bz_stream{};
    d.bzip2_active = BZ2_bzDecompressInit(&d.bzip2, 0, 0) == BZ_OK;
    return d.bzip2_active;
}

// BZ_DATA_ERROR, BZ_DATA_ERROR_MAGIC, BZ_MEM_ERROR, BZ_PARAM_ERROR are bad data.
DecodeOutcome bzip2_decompress(bz_stream& s)
{
    int result = BZ2_bzDecompress(&s);
    if (result == BZ_STREAM_END)
        return DECODE_STREAM_END;
    return result == BZ_OK ? DECODE_MORE : DECODE_BAD_DATA;
}

// ---------------------------------------------------------------------------
// The formats side by side.

// Sets the decoder up for the stream whose first bytes are next in the input: returns
// DECOMPRESS_OK, DECOMPRESS_INIT_FAILED, or DECOMPRESS_DATA_ERROR for a header refused
// before any of its data.
DecompressStatus begin_decoder(Decompressor& d)
{
    const unsigned char* in = d.in.bytes + d.in.next;
    bool ready = false;
    switch (d.format) {
    case FORMAT_GZIP:
        return gzip_begin(d, {reinterpret_cast<const char*>(in), d.in.available});
    case FORMAT_XZ:
        ready = xz_begin(d);
        break;
    case FORMAT_ZSTD:
        ready = zstd_begin(d, in, d.in.available);
        break;
    case FORMAT_BZIP2:
        ready = bzip2_begin(d);
        break;
    case FORMAT_NONE:  // refused by decompress_open
        break;
    }
    return ready ? DECOMPRESS_OK : DECOMPRESS_INIT_FAILED;
}

DecodeStep run_decoder(Decompressor& d, char* out, size_t out_size)
{
    const unsigned char* in = d.in.bytes + d.in.next;
    switch (d.format) {
    case FORMAT_GZIP:
        return inflater_run(*d.gzip, in, d.in.available, out, out_size);
    case FORMAT_XZ:
        return decode_spans(d.xz, in, d.in.available, out, out_size, xz_code);
    case FORMAT_ZSTD:
        return zstd_run(d, in, d.in.available, out, out_size);
    case FORMAT_BZIP2:
        return decode_spans(d.bzip2, in, d.in.available, out, out_size, bzip2_decompress);
    default:
        return DecodeStep{0, 0, DECODE_BAD_DATA};
    }
}

// ---------------------------------------------------------------------------
// The stream: one input block, the decoder, and where it stands between streams.

void finish(Decompressor& d, DecompressStatus status)
{
    d.finished = true;
    d.status = status;
}

// Reads more of the source behind the unconsumed bytes. Returns false and finishes the
// stream with DECOMPRESS_READ_FAILED on a read error.
bool fill_input(Decompressor& d)
{
    if (refill_input(d.in))
        return true;
    finish(d, DECOMPRESS_READ_FAILED);
    return false;
}

// Bytes that begin no stream: before the first one the source is not (or barely) this
// format, after one they are trailing bytes and the stream has ended well.
void end_at_foreign_bytes(Decompressor& d, DecompressStatus status_if_first)
{
    if (d.streams_begun == 0) {
        finish(d, status_if_first);
    } else {
        d.trailing_bytes = true;
        finish(d, DECOMPRESS_OK);
    }
}

// xz allows zero bytes in groups of four after every stream. Passes over them; returns
// false when that ended the stream (a read error, or zeros that are no valid padding).
bool skip_xz_padding(Decompressor& d)
{
    uint64_t zeros = 0;
    for (;;) {
        while (d.in.available > 0 && d.in.bytes[d.in.next] == 0) {
            d.in.next += 1;
            d.in.available -= 1;
            zeros += 1;
        }
        if (d.in.available > 0 || d.in.source_ended)
            break;
        if (!fill_input(d))
            return false;
    }
    if (zeros % 4 != 0) {
        end_at_foreign_bytes(d, DECOMPRESS_DATA_ERROR);
        return false;
    }
    return true;
}

// At a stream boundary: the source is over (a clean end), or a stream begins, or
// something else follows.
void begin_stream(Decompressor& d)
{
    if (d.format == FORMAT_XZ && d.streams_begun > 0 && !skip_xz_padding(d))
        return;
    // A handed-over head is topped up to a whole block first, so the decoder meets the
    // same input spans as without one: zstd judges some damaged frames by how they arrive.
    if (d.streams_begun == 0 && !d.in.source_ended && d.in.available < sizeof d.in.bytes && !fill_input(d))
        return;
    while (d.in.available < MAGIC_PEEK && !d.in.source_ended) {
        if (!fill_input(d))
            return;
    }
    if (d.in.available == 0) {
        finish(d, DECOMPRESS_OK);
        return;
    }
    std::string_view head(reinterpret_cast<const char*>(d.in.bytes + d.in.next), d.in.available);
    switch (match_magic(d.format, head)) {
    case MAGIC_YES: {
        DecompressStatus status = begin_decoder(d);
        if (status != DECOMPRESS_OK) {
            finish(d, status);
            return;
        }
        d.streams_begun += 1;
        d.between_streams = false;
        break;
    }
    case MAGIC_PREFIX:  // only at the end of the source: the magic itself was cut
        end_at_foreign_bytes(d, DECOMPRESS_TRUNCATED);
        break;
    case MAGIC_NO:
        end_at_foreign_bytes(d, DECOMPRESS_DATA_ERROR);
        break;
    }
}

// One decoder call on the input there is. When it can make no progress it wants more
// input: read more behind what is left, or, at the end of the source, the stream was
// cut short. Returns the bytes written to out; may finish the stream.
size_t decode_once(Decompressor& d, char* out, size_t capacity)
{
    DecodeStep step = run_decoder(d, out, capacity);
    d.in.next += step.consumed;
    d.in.available -= step.consumed;
    if (step.outcome == DECODE_BAD_DATA) {
        finish(d, DECOMPRESS_DATA_ERROR);
    } else if (step.outcome == DECODE_STREAM_END) {
        d.between_streams = true;
    } else if (step.produced == 0 && step.consumed == 0) {
        if (d.in.source_ended)
            finish(d, DECOMPRESS_TRUNCATED);
        else if (d.in.available == sizeof d.in.bytes)
            finish(d, DECOMPRESS_DATA_ERROR);  // a whole block that moves nothing is no such data
        else
            fill_input(d);
    }
    return step.produced;
}

}  // namespace

void DecompressorCloser::operator()(Decompressor* stream) const noexcept
{
    lzma_end(&stream->xz);
    ZSTD_freeDCtx(stream->zstd);
    if (stream->bzip2_active)
        BZ2_bzDecompressEnd(&stream->bzip2);
    delete stream;
}

DecompressFormat detect_format(std::string_view head)
{
    for (DecompressFormat format : {FORMAT_GZIP, FORMAT_XZ, FORMAT_ZSTD, FORMAT_BZIP2}) {
        if (match_magic(format, head) == MAGIC_YES)
            return format;
    }
    return FORMAT_NONE;
}

const char* format_name(int32_t format)
{
    switch (format) {
    case FORMAT_GZIP:
        return "gzip";
    case FORMAT_XZ:
        return "xz";
    case FORMAT_ZSTD:
        return "zstd";
    case FORMAT_BZIP2:
        return "bzip2";
    default:
        return "";
    }
}

DecompressorPtr decompress_open(DecompressFormat format, FILE* source, std::string_view head)
{
    return decompress_open_using(format, source, head, default_inflate_backend());
}

DecompressorPtr decompress_open_using(DecompressFormat format, FILE* source, std::string_view head,
                                      InflateBackend inflate_backend)
{
    if (format < FORMAT_GZIP || format > FORMAT_BZIP2 || head.size() > DECOMPRESS_HEAD_MAX)
        return nullptr;
    if (format == FORMAT_GZIP && !inflate_backend_built(inflate_backend))
        return nullptr;
    DecompressorPtr stream(new (std::nothrow) Decompressor);
    if (stream == nullptr)
        return nullptr;
    stream->format = format;
    stream->inflate_backend = inflate_backend;
    stream->in.source = source;
    if (!head.empty())
        memcpy(stream->in.bytes, head.data(), head.size());
    stream->in.available = head.size();
    stream->in.bytes_read = head.size();
    return stream;
}

size_t decompress_read(Decompressor& stream, char* out, size_t capacity)
{
    if (capacity == 0)
        return 0;
    if (capacity > SPAN_MAX)
        capacity = SPAN_MAX;
    while (!stream.finished) {
        if (stream.between_streams) {
            begin_stream(stream);
            continue;
        }
        size_t produced = decode_once(stream, out, capacity);
        if (produced > 0)
            return produced;
    }
    return 0;
}

DecompressStatus decompress_status(const Decompressor& stream)
{
    return stream.status;
}

bool decompress_has_trailing_bytes(const Decompressor& stream)
{
    return stream.trailing_bytes;
}

uint64_t decompress_compressed_bytes(const Decompressor& stream)
{
    return stream.in.bytes_read - stream.in.available;
}
