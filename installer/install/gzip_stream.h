// Reading gzip data held in memory, piece by piece, so that unpacking an archive never
// needs its whole uncompressed size in memory at once.
#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "common/result.h"

struct z_stream_s;

namespace brenlo::install {

class GzipStream {
 public:
  // Fails with "gzip: invalid header" when the bytes do not start like gzip data.
  // The bytes must outlive the stream.
  static Result<GzipStream> Open(std::string_view bytes);

  GzipStream(GzipStream&&) noexcept;
  GzipStream& operator=(GzipStream&&) noexcept;
  ~GzipStream();

  // Fills `out` with up to `size` uncompressed bytes and returns how many it wrote:
  // fewer than `size` only at the end of the data. Concatenated gzip members read as
  // one stream; bytes after the last member that are not gzip data are ignored.
  // Damaged or cut-off data is an error ("gzip: ...").
  Result<size_t> Read(char* out, size_t size);

 private:
  struct ZlibEnd {
    void operator()(z_stream_s* z) const;
  };
  explicit GzipStream(std::unique_ptr<z_stream_s, ZlibEnd> z) : z_(std::move(z)) {}
  // At the end of a member: starts the next one when gzip data follows.
  Status NextMember();

  std::unique_ptr<z_stream_s, ZlibEnd> z_;
  bool finished_ = false;
};

}  // namespace brenlo::install
