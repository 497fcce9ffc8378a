// Gzip's inflater: one member at a time, from an input span straight into the caller's
// output span, by zlib or, where the build has it, by ISA-L (about twice as fast). A
// build with ISA-L has zlib too, so that the tests and the fuzz target can hold the
// fast backend against the plain one; a run uses the build's default. Where members
// begin and end is decided by decompress's stream, not here. Prints nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "input/decode_step.hpp"

enum InflateBackend : int32_t {
    INFLATE_ZLIB = 1,
    INFLATE_ISAL = 2,
};

// The backend a run inflates with: INFLATE_ISAL when this build has it, else INFLATE_ZLIB.
[[nodiscard]] InflateBackend default_inflate_backend();

// Whether this build has `backend` (false also for a value that names no backend).
[[nodiscard]] bool inflate_backend_built(InflateBackend backend);

struct Inflater;  // one backend's state; opaque to callers
struct InflaterCloser {
    void operator()(Inflater* inflater) const noexcept;
};
using InflaterPtr = std::unique_ptr<Inflater, InflaterCloser>;

// An inflater of `backend`. Null when this build lacks the backend or it cannot be set
// up (no memory).
[[nodiscard]] InflaterPtr inflater_open(InflateBackend backend);

// Gets ready for a member whose first bytes are `head` (the magic, then as much of the
// header as the source holds). Returns false when the header sets reserved flags,
// which RFC 1952 says to refuse: then no byte of the member may be inflated.
[[nodiscard]] bool inflater_begin_member(Inflater& inflater, std::string_view head);

// One inflate call on in[0, in_size) into out[0, out_size); both sizes at most
// UINT32_MAX. The backend checks the member's header and its CRC/size trailer itself;
// DECODE_STREAM_END comes after a verified trailer.
[[nodiscard]] DecodeStep inflater_run(Inflater& inflater, const unsigned char* in, size_t in_size, char* out,
                                      size_t out_size);
