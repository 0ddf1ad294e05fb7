/*
 * Streams the decompressed bytes of gzip data held in memory into caller buffers, member after
 * member. Open checks the magic bytes and the size and sets up an inflate stream that reads only
 * the gzip wrapper, pointing it at the caller's bytes without copying them. Read inflates until
 * the buffer is full or the data is finished. At each member's end, NextMember either resets for a
 * following member or marks the stream finished.
 */
#include "install/gzip_stream.h"

#include <zlib.h>

#include <algorithm>
#include <limits>
#include <string>

namespace brenlo::install {
namespace {

// Window bits that make zlib read (only) the gzip wrapper around deflate data.
constexpr int kGzipWindowBits = 16 + MAX_WBITS;

bool StartsLikeGzip(const unsigned char* data, size_t size) {
  return size >= 2 && data[0] == 0x1f && data[1] == 0x8b;
}

Error ZlibError(const z_stream& z, int code) {
  // zlib's own message is more specific; zError gives the generic text for the code.
  const char* message = z.msg != nullptr ? z.msg : zError(code);
  return Error{std::string("gzip: ") + message};
}

}  // namespace

void GzipStream::ZlibEnd::operator()(z_stream_s* z) const {
  // inflateEnd frees zlib's internal state before the z_stream itself is deleted.
  inflateEnd(z);
  delete z;
}

GzipStream::GzipStream(GzipStream&&) noexcept = default;
GzipStream& GzipStream::operator=(GzipStream&&) noexcept = default;
GzipStream::~GzipStream() = default;

Result<GzipStream> GzipStream::Open(std::string_view bytes) {
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  if (!StartsLikeGzip(data, bytes.size())) return Error{"gzip: invalid header"};
  // zlib counts input in 32-bit units; embedded archives are far smaller than that.
  if (bytes.size() > std::numeric_limits<uInt>::max()) return Error{"gzip: data too large"};
  auto z = std::make_unique<z_stream>();
  z->next_in = const_cast<Bytef*>(data);
  z->avail_in = static_cast<uInt>(bytes.size());
  if (const int code = inflateInit2(z.get(), kGzipWindowBits); code != Z_OK) {
    // A plain delete, not ZlibEnd, since no inflate state was set up.
    delete z.release();
    return Error{std::string("gzip: ") + zError(code)};
  }
  return GzipStream(std::unique_ptr<z_stream_s, ZlibEnd>(z.release()));
}

Status GzipStream::NextMember() {
  // Bytes after a member that do not start like gzip, or no bytes at all, end the stream without
  // error.
  if (!StartsLikeGzip(z_->next_in, z_->avail_in)) {
    finished_ = true;
    return Status::Ok();
  }
  // inflateReset keeps next_in, so the next member is read from where the last one ended.
  if (const int code = inflateReset(z_.get()); code != Z_OK) return ZlibError(*z_, code);
  return Status::Ok();
}

Result<size_t> GzipStream::Read(char* out, size_t size) {
  size_t produced = 0;
  while (produced < size && !finished_) {
    // avail_out is 32-bit, so a larger request is filled over several rounds.
    const size_t want = std::min<size_t>(size - produced, std::numeric_limits<uInt>::max());
    z_->next_out = reinterpret_cast<Bytef*>(out + produced);
    z_->avail_out = static_cast<uInt>(want);
    const int code = inflate(z_.get(), Z_NO_FLUSH);
    // avail_out shrinks by what was written: with want 4096 and 1000 left, 3096 bytes were
    // produced.
    produced += want - z_->avail_out;
    if (code == Z_STREAM_END) {
      if (Status next = NextMember(); !next) return next.AsError();
    } else if (code == Z_BUF_ERROR && z_->avail_in == 0) {
      return Error{"gzip: unexpected end of data"};
    } else if (code != Z_OK && code != Z_BUF_ERROR) {
      return ZlibError(*z_, code);
    }
  }
  // Fewer bytes than asked only once finished; a result of 0 means the end.
  return produced;
}

}  // namespace brenlo::install
