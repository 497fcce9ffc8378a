// What one call of a decoder did, the shape in which every decoder of decompress.cpp
// and inflate_backend.cpp reports to the stream machine; and that call for the
// libraries whose stream struct has zlib's four fields (zlib, ISA-L, liblzma, libbz2).
#pragma once

#include <cstddef>
#include <cstdint>

enum DecodeOutcome : int32_t {
    DECODE_MORE = 0,        // needs more input or more output space
    DECODE_STREAM_END = 1,  // one stream, frame or member decoded to its verified end
    DECODE_BAD_DATA = 2,    // corrupt data, a bad header or checksum, unsupported options, no memory
};

struct DecodeStep {
    size_t consumed;  // input bytes taken, at most the input offered
    size_t produced;  // output bytes written, at most the space offered
    DecodeOutcome outcome;
};

// Offers in[0, in_size) and out[0, out_size) through the stream's next_in, avail_in,
// next_out and avail_out, runs call(stream), which returns the outcome, and counts
// what moved. The sizes must fit the library's counters (32 bits but for liblzma);
// none of the libraries writes through next_in. An input count the library leaves
// beyond what it was offered (ISA-L does after some errors) counts as nothing taken,
// so the stream's count of compressed bytes stays within its input.
template <typename Stream, typename Call>
[[nodiscard]] DecodeStep decode_spans(Stream& stream, const unsigned char* in, size_t in_size, char* out,
                                      size_t out_size, Call call)
{
    stream.next_in = reinterpret_cast<decltype(stream.next_in)>(const_cast<unsigned char*>(in));
    stream.avail_in = static_cast<decltype(stream.avail_in)>(in_size);
    stream.next_out = reinterpret_cast<decltype(stream.next_out)>(out);
    stream.avail_out = static_cast<decltype(stream.avail_out)>(out_size);
    DecodeOutcome outcome = call(stream);
    size_t left = stream.avail_in <= in_size ? stream.avail_in : in_size;
    return {in_size - left, out_size - stream.avail_out, outcome};
}
