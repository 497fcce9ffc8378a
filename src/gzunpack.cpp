#include "gzunpack.hpp"

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "input_block.hpp"

static_assert(GZ_BLOCK_SIZE == INPUT_BLOCK_SIZE, "the stream reads its source a block at a time");

#if VARNOTEK_USE_ISAL
#include <isa-l/igzip_lib.h>
#else
#include <zlib.h>
#endif

namespace {

// ---------------------------------------------------------------------------
// The inflate backend: one gzip member at a time, from an input span straight into the
// caller's output span. Both backends check the member's header and its CRC/size
// trailer themselves; the stream below only decides where members begin and end.

enum InflateOutcome : int32_t {
    INFLATE_MORE = 0,        // needs more input or more output space
    INFLATE_MEMBER_END = 1,  // the member's trailer was read and verified
    INFLATE_BAD_DATA = 2,    // corrupt data, bad header or checksum, dictionary wanted
};

struct InflateStep {
    size_t consumed;
    size_t produced;
    InflateOutcome outcome;
};

// Both libraries count in 32 bits; a bigger output span is simply offered in parts.
constexpr size_t INFLATE_SPAN_MAX = UINT32_MAX;

#if VARNOTEK_USE_ISAL

constexpr const char BACKEND_NAME[] = "isa-l";

struct Inflater {
    inflate_state state;
};

// ISA-L parses the gzip header and verifies the trailer only with ISAL_GZIP set, and a
// reset keeps the flag, but setting it again costs nothing and states the intent.
bool inflater_init(Inflater& inflater)
{
    isal_inflate_init(&inflater.state);
    inflater.state.crc_flag = ISAL_GZIP;
    return true;
}

void inflater_reset(Inflater& inflater)
{
    isal_inflate_reset(&inflater.state);
    inflater.state.crc_flag = ISAL_GZIP;
}

void inflater_end(Inflater&) {}

InflateStep inflater_run(Inflater& inflater, const unsigned char* in, size_t in_size, char* out, size_t out_size)
{
    inflate_state& state = inflater.state;
    state.next_in = const_cast<uint8_t*>(in);  // ISA-L never writes through next_in
    state.avail_in = static_cast<uint32_t>(in_size);
    state.next_out = reinterpret_cast<uint8_t*>(out);
    state.avail_out = static_cast<uint32_t>(out_size);
    int result = isal_inflate(&state);
    // After some errors ISA-L leaves avail_in at UINT32_MAX; nothing is then taken as
    // consumed, so the stream's count of compressed bytes stays within the input.
    size_t consumed = state.avail_in <= in_size ? in_size - state.avail_in : 0;
    InflateStep step{consumed, out_size - state.avail_out, INFLATE_MORE};
    switch (result) {
    case ISAL_DECOMP_OK:
    case ISAL_END_INPUT:
        if (state.block_state == ISAL_BLOCK_FINISH)
            step.outcome = INFLATE_MEMBER_END;
        break;
    case ISAL_NEED_DICT:
    case ISAL_INVALID_BLOCK:
    case ISAL_INVALID_SYMBOL:
    case ISAL_INVALID_LOOKBACK:
    case ISAL_INVALID_WRAPPER:
    case ISAL_UNSUPPORTED_METHOD:
    case ISAL_INCORRECT_CHECKSUM:
    default:
        step.outcome = INFLATE_BAD_DATA;
        break;
    }
    return step;
}

#else

constexpr const char BACKEND_NAME[] = "zlib";
constexpr int GZIP_WINDOW_BITS = MAX_WBITS + 16;  // 32 KiB window, gzip wrapper only

struct Inflater {
    z_stream z;
};

bool inflater_init(Inflater& inflater)
{
    memset(&inflater.z, 0, sizeof inflater.z);  // default allocators, no input yet
    return inflateInit2(&inflater.z, GZIP_WINDOW_BITS) == Z_OK;
}

void inflater_reset(Inflater& inflater)
{
    inflateReset(&inflater.z);
}

void inflater_end(Inflater& inflater)
{
    inflateEnd(&inflater.z);
}

InflateStep inflater_run(Inflater& inflater, const unsigned char* in, size_t in_size, char* out, size_t out_size)
{
    z_stream& z = inflater.z;
    z.next_in = const_cast<Bytef*>(in);  // zlib never writes through next_in
    z.avail_in = static_cast<uInt>(in_size);
    z.next_out = reinterpret_cast<Bytef*>(out);
    z.avail_out = static_cast<uInt>(out_size);
    int result = inflate(&z, Z_NO_FLUSH);
    InflateStep step{in_size - z.avail_in, out_size - z.avail_out, INFLATE_MORE};
    switch (result) {
    case Z_OK:
    case Z_BUF_ERROR:  // no progress possible now; the caller sees whether input is over
        break;
    case Z_STREAM_END:
        step.outcome = INFLATE_MEMBER_END;
        break;
    case Z_NEED_DICT:
    case Z_DATA_ERROR:
    case Z_STREAM_ERROR:
    case Z_MEM_ERROR:
    default:
        step.outcome = INFLATE_BAD_DATA;
        break;
    }
    return step;
}

#endif

constexpr unsigned char GZIP_MAGIC_1 = 0x1f;
constexpr unsigned char GZIP_MAGIC_2 = 0x8b;
constexpr size_t HEADER_PEEK = 4;  // magic, method, flags
constexpr unsigned char GZIP_RESERVED_FLAGS = 0xe0;

}  // namespace

// ---------------------------------------------------------------------------
// The stream: one input block, the inflater, and where it stands between members.

struct GzStream {
    Inflater inflater;
    InputBlock in;                // the source and the bytes read ahead of the decoder
    int32_t between_members = 1;  // the next bytes must begin a member (or end the file)
    int32_t members_begun = 0;
    int32_t finished = 0;
    int32_t status = GZ_OK;
    int32_t trailing_bytes = 0;
};

void GzStreamCloser::operator()(GzStream* stream) const noexcept
{
    inflater_end(stream->inflater);
    delete stream;
}

namespace {

void finish(GzStream& stream, int32_t status)
{
    stream.finished = 1;
    stream.status = status;
}

// Reads more of the source behind the unconsumed bytes. Returns 0 and finishes the
// stream with GZ_READ_FAILED on a read error.
int32_t fill_input(GzStream& stream)
{
    if (refill_input(stream.in))
        return 1;
    finish(stream, GZ_READ_FAILED);
    return 0;
}

// What the bytes at a member boundary hold.
enum Boundary : int32_t {
    BOUNDARY_END = 0,        // no byte left
    BOUNDARY_MEMBER = 1,     // the gzip magic: a member begins
    BOUNDARY_OTHER = 2,      // bytes that are not the magic
    BOUNDARY_LONE_BYTE = 3,  // the first magic byte and then the end of the source
    BOUNDARY_BAD_FLAGS = 4,  // the magic with reserved header flags set
};

// head[0, available) are the next bytes, at least HEADER_PEEK of them unless the
// source ends sooner.
Boundary classify_boundary(const unsigned char* head, size_t available)
{
    if (available == 0)
        return BOUNDARY_END;
    if (head[0] != GZIP_MAGIC_1 || (available >= 2 && head[1] != GZIP_MAGIC_2))
        return BOUNDARY_OTHER;
    if (available == 1)
        return BOUNDARY_LONE_BYTE;
    // zlib rejects reserved flag bits itself and ISA-L ignores them; checked here so
    // both backends refuse such a header, as RFC 1952 asks.
    if (available >= HEADER_PEEK && (head[HEADER_PEEK - 1] & GZIP_RESERVED_FLAGS) != 0)
        return BOUNDARY_BAD_FLAGS;
    return BOUNDARY_MEMBER;
}

// Bytes that begin no member: before any member the source is not (or barely) gzip,
// after one they are trailing bytes and the stream has ended well.
void end_at_foreign_bytes(GzStream& stream, bool first, int32_t status_if_first)
{
    if (first) {
        finish(stream, status_if_first);
    } else {
        stream.trailing_bytes = 1;
        finish(stream, GZ_OK);
    }
}

// At a member boundary: the source is over (a clean end), or a member begins, or
// something else follows. A member cut inside its header is left to the inflater,
// which sees the cut.
void begin_member(GzStream& stream)
{
    while (stream.in.available < HEADER_PEEK && !stream.in.source_ended) {
        if (!fill_input(stream))
            return;
    }
    bool first = stream.members_begun == 0;
    switch (classify_boundary(stream.in.bytes + stream.in.next, stream.in.available)) {
    case BOUNDARY_END:
        finish(stream, GZ_OK);
        break;
    case BOUNDARY_MEMBER:
        if (!first)
            inflater_reset(stream.inflater);
        stream.members_begun += 1;
        stream.between_members = 0;
        break;
    case BOUNDARY_OTHER:
        end_at_foreign_bytes(stream, first, GZ_DATA_ERROR);
        break;
    case BOUNDARY_LONE_BYTE:
        end_at_foreign_bytes(stream, first, GZ_TRUNCATED);
        break;
    case BOUNDARY_BAD_FLAGS:
        finish(stream, GZ_DATA_ERROR);
        break;
    }
}

// One inflate call on the input there is. When it can make no progress it wants more
// input: read more behind what is left, or, at the end of the source, the member was
// cut short. Returns the bytes written to out; may finish the stream.
size_t inflate_once(GzStream& stream, char* out, size_t capacity)
{
    InflateStep step =
        inflater_run(stream.inflater, stream.in.bytes + stream.in.next, stream.in.available, out, capacity);
    stream.in.next += step.consumed;
    stream.in.available -= step.consumed;
    if (step.outcome == INFLATE_BAD_DATA) {
        finish(stream, GZ_DATA_ERROR);
    } else if (step.outcome == INFLATE_MEMBER_END) {
        stream.between_members = 1;
    } else if (step.produced == 0 && step.consumed == 0) {
        if (stream.in.source_ended)
            finish(stream, GZ_TRUNCATED);
        else if (stream.in.available == sizeof stream.in.bytes)
            finish(stream, GZ_DATA_ERROR);  // a whole block that moves nothing is no deflate data
        else
            fill_input(stream);
    }
    return step.produced;
}

}  // namespace

GzStreamPtr gz_stream_open(FILE* source)
{
    GzStream* stream = new (std::nothrow) GzStream;
    if (stream == nullptr)
        return nullptr;
    if (!inflater_init(stream->inflater)) {
        delete stream;
        return nullptr;
    }
    stream->in.source = source;
    return GzStreamPtr(stream);
}

GzStreamPtr gz_stream_open(FILE* source, std::string_view head)
{
    if (head.size() > GZ_BLOCK_SIZE)
        return nullptr;
    GzStreamPtr stream = gz_stream_open(source);
    if (stream != nullptr && !head.empty()) {
        memcpy(stream->in.bytes, head.data(), head.size());
        stream->in.available = head.size();
        stream->in.bytes_read = head.size();
    }
    return stream;
}

size_t gz_stream_read(GzStream& stream, char* out, size_t capacity)
{
    if (capacity == 0)
        return 0;
    if (capacity > INFLATE_SPAN_MAX)
        capacity = INFLATE_SPAN_MAX;
    while (!stream.finished) {
        if (stream.between_members) {
            begin_member(stream);
            continue;
        }
        size_t produced = inflate_once(stream, out, capacity);
        if (produced > 0)
            return produced;
    }
    return 0;
}

int32_t gz_stream_status(const GzStream& stream)
{
    return stream.status;
}

int32_t gz_stream_has_trailing_bytes(const GzStream& stream)
{
    return stream.trailing_bytes;
}

uint64_t gz_stream_compressed_bytes(const GzStream& stream)
{
    return stream.in.bytes_read - stream.in.available;
}

const char* gz_backend_name()
{
    return BACKEND_NAME;
}

// ---------------------------------------------------------------------------
// File to file.

int32_t gzUnpackFile(FILE* source, FILE* destination)
{
    GzStreamPtr stream = gz_stream_open(source);
    std::unique_ptr<char[]> block(new (std::nothrow) char[GZ_BLOCK_SIZE]);
    if (stream == nullptr || block == nullptr)
        return GZ_INIT_FAILED;
    for (;;) {
        size_t n = gz_stream_read(*stream, block.get(), GZ_BLOCK_SIZE);
        if (n == 0)
            break;
        if (fwrite(block.get(), 1, n, destination) != n || ferror(destination))
            return GZ_WRITE_FAILED;
    }
    // A buffered destination reports a full disk only when its buffer is written out.
    if (fflush(destination) != 0 || ferror(destination))
        return GZ_WRITE_FAILED;
    return gz_stream_status(*stream);
}
