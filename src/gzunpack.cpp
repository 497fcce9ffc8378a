#include "gzunpack.hpp"

struct GzStream {};
void GzStreamCloser::operator()(GzStream* stream) const noexcept { delete stream; }
GzStreamPtr gz_stream_open(FILE*) { return nullptr; }
size_t gz_stream_read(GzStream&, char*, size_t) { return 0; }
int32_t gz_stream_status(const GzStream&) { return GZ_INIT_FAILED; }
int32_t gz_stream_has_trailing_bytes(const GzStream&) { return 0; }
uint64_t gz_stream_compressed_bytes(const GzStream&) { return 0; }
const char* gz_backend_name() { return "none"; }
int32_t gzUnpackFile(FILE*, FILE*) { return GZ_INIT_FAILED; }
