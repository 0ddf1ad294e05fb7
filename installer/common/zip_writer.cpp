#include "common/zip_writer.h"

#include <zlib.h>

#include <cstdint>
#include <limits>

namespace brenlo {
namespace {

constexpr uint32_t kLocalHeader = 0x04034b50;
constexpr uint32_t kCentralHeader = 0x02014b50;
constexpr uint32_t kEndRecord = 0x06054b50;
constexpr uint16_t kVersion = 20;       // 2.0: Deflate
constexpr uint16_t kUtf8Names = 0x0800;  // general purpose flag bit 11
constexpr uint16_t kDeflate = 8;

void Put16(std::string& out, uint16_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>(v >> 8);
}

void Put32(std::string& out, uint32_t v) {
  Put16(out, static_cast<uint16_t>(v & 0xffff));
  Put16(out, static_cast<uint16_t>(v >> 16));
}

Result<std::string> RawDeflate(std::string_view content) {
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return Error{"zip: deflate cannot start"};
  }
  std::string out(deflateBound(&z, static_cast<uLong>(content.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
  z.avail_in = static_cast<uInt>(content.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int done = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (done != Z_STREAM_END) return Error{"zip: deflate failed"};
  return out;
}

// The fields the local header and the directory entry share, from "version needed".
std::string CommonFields(uint32_t crc, size_t packed, size_t size, size_t name_size) {
  std::string out;
  Put16(out, kVersion);
  Put16(out, kUtf8Names);
  Put16(out, kDeflate);
  Put16(out, 0);  // time
  Put16(out, 0);  // date
  Put32(out, crc);
  Put32(out, static_cast<uint32_t>(packed));
  Put32(out, static_cast<uint32_t>(size));
  Put16(out, static_cast<uint16_t>(name_size));
  Put16(out, 0);  // extra field
  return out;
}

}  // namespace

Status ZipWriter::Add(std::string_view name, std::string_view content) {
  constexpr size_t kMax32 = std::numeric_limits<uint32_t>::max();
  if (name.empty() || name.size() > 0xffff) return Error{"zip: an entry name must be 1 to 65535 bytes"};
  if (content.size() >= kMax32 || data_.size() >= kMax32 || entries_ >= 0xffff) {
    return Error{"zip: the archive would need ZIP64"};
  }
  Result<std::string> packed = RawDeflate(content);
  if (!packed) return packed.AsError();
  const uint32_t crc = static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(content.data()), static_cast<uInt>(content.size())));
  const std::string common = CommonFields(crc, packed->size(), content.size(), name.size());
  const uint32_t offset = static_cast<uint32_t>(data_.size());

  Put32(data_, kLocalHeader);
  data_ += common;
  data_ += name;
  data_ += *packed;

  Put32(directory_, kCentralHeader);
  Put16(directory_, kVersion);  // made by
  directory_ += common;
  Put16(directory_, 0);  // comment
  Put16(directory_, 0);  // disk
  Put16(directory_, 0);  // internal attributes
  Put32(directory_, 0);  // external attributes
  Put32(directory_, offset);
  directory_ += name;
  ++entries_;
  return Status::Ok();
}

std::string ZipWriter::Finish() {
  std::string out = data_ + directory_;
  Put32(out, kEndRecord);
  Put16(out, 0);  // this disk
  Put16(out, 0);  // the directory's disk
  Put16(out, static_cast<uint16_t>(entries_));
  Put16(out, static_cast<uint16_t>(entries_));
  Put32(out, static_cast<uint32_t>(directory_.size()));
  Put32(out, static_cast<uint32_t>(data_.size()));
  Put16(out, 0);  // comment
  return out;
}

}  // namespace brenlo
