// Reading the entries of a gzip-compressed tar archive: the POSIX ustar and pax
// formats, GNU tar's long names and the old V7 layout.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "install/gzip_stream.h"

namespace brenlo::install {

enum class TarType { kFile, kFolder, kHardLink, kSymlink, kOther };

struct TarEntry {
  std::string path;  // as stored: the pax or GNU long name, or the ustar prefix and name
  std::string link;  // a link's target
  TarType type = TarType::kOther;
  unsigned mode = 0;       // permission bits
  std::uint64_t size = 0;  // bytes of content that ReadData gives
};

class TarReader {
 public:
  // Errors read "gzip: ..." (see GzipStream).
  static Result<TarReader> Open(std::string_view gzip_bytes);

  // The next entry, skipping what is left of the current one; nullopt at the end of
  // the archive. A damaged or cut-off archive is an error.
  Result<std::optional<TarEntry>> Next();

  // Up to `size` bytes of the current entry's content; 0 once it is all read.
  Result<size_t> ReadData(char* out, size_t size);

 private:
  explicit TarReader(GzipStream gzip) : gzip_(std::move(gzip)) {}
  // Reads exactly `size` bytes ("unexpected end of archive" when they are not there).
  Status ReadExactly(char* out, size_t size);
  Status Skip(std::uint64_t size);
  Result<std::string> ReadSmallContent(std::uint64_t size, std::string_view what);

  GzipStream gzip_;
  std::uint64_t data_left_ = 0;  // content of the current entry not read yet
  std::uint64_t padding_ = 0;    // zero bytes that fill its last block
};

}  // namespace brenlo::install
