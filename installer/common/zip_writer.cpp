/*
 * Builds a ZIP archive in one string. MakeZip first checks every entry's name, size and
 * uniqueness, so nothing is written for a bad set. AddEntry then appends each local header and its
 * data, stored or deflated by one shared Deflater, and returns the header fields as a Written.
 * Those records, in entry order, feed the central directory, and an end record after it points
 * back at it. Every number is written little-endian by Put16 and Put32.
 */
#include "common/zip_writer.h"

#include <zlib.h>

#include <cstdint>
#include <limits>
#include <set>
#include <string_view>

namespace brenlo {
namespace {

constexpr std::uint32_t kLocalHeader = 0x04034b50;
constexpr std::uint32_t kCentralHeader = 0x02014b50;
constexpr std::uint32_t kEndOfCentralDirectory = 0x06054b50;
constexpr std::uint16_t kDosTime = 0;                         // 00:00:00
// DOS dates hold years since 1980 in bits 9 to 15, the month in bits 5 to 8 and the day in bits 0
// to 4: year 0, month 1, day 1.
constexpr std::uint16_t kDosDate = (0 << 9) | (1 << 5) | 1;  // 1980-01-01
constexpr std::uint16_t kMadeByUnix = (3 << 8) | 30;         // Unix, format 3.0
constexpr std::uint16_t kUtf8Name = 1 << 11;
// The Unix file-type bits of a regular file, joined with the permission bits and written into the
// upper half of the external attributes.
constexpr std::uint32_t kUnixRegularFile = 0100000;
// Offsets, sizes and the entry count live in 32-bit and 16-bit fields of the plain format, which
// sets these bounds.
constexpr std::uint64_t kMaxSize = std::numeric_limits<std::uint32_t>::max();
constexpr size_t kMaxEntries = std::numeric_limits<std::uint16_t>::max();

void Put16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xff);
  out += static_cast<char>(v >> 8);
}

void Put32(std::string& out, std::uint32_t v) {
  Put16(out, static_cast<std::uint16_t>(v & 0xffff));
  Put16(out, static_cast<std::uint16_t>(v >> 16));
}

bool ValidName(std::string_view name) {
  if (name.empty() || name.size() > std::numeric_limits<std::uint16_t>::max()) return false;
  for (unsigned char c : name) {
    if (c < 0x20 || c == 0x7f || c == '\\') return false;
  }
  size_t start = 0;
  for (;;) {
    const size_t slash = name.find('/', start);
    // With no further slash the count is npos, which takes the rest of the name. An empty part
    // catches a leading, doubled or trailing slash: "a//b" splits into "a", "" and "b".
    const std::string_view part = name.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

// Only names with a byte of 0x80 or more get the UTF-8 name flag.
bool IsAscii(std::string_view text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

// Raw deflate data: ZIP keeps its own header and checksum. One compressor serves every
// entry of an archive (a report has hundreds). zlib's fastest level: the report's QR
// code drawings repeat themselves so much that the default level spends most of an
// archive's time searching for matches (about 60 of 105 ms for 200 codes) to save a quarter
// of the size.
class Deflater {
 public:
  // Negative window bits select raw deflate with no zlib header or trailer; when setup fails,
  // every Deflate call reports an error.
  Deflater() { ready_ = deflateInit2(&z_, Z_BEST_SPEED, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK; }
  ~Deflater() {
    if (ready_) deflateEnd(&z_);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  Result<std::string> Deflate(const std::string& content) {
    // deflateReset keeps the allocated state for the next entry and restarts total_out at zero, so
    // the resize below gives this entry's length alone.
    if (!ready_ || deflateReset(&z_) != Z_OK) return Error{"zip: deflate setup failed"};
    // deflateBound is the worst-case output size, so the single Z_FINISH call has room to finish
    // the stream.
    std::string out(deflateBound(&z_, static_cast<uLong>(content.size())), '\0');
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
    z_.avail_in = static_cast<uInt>(content.size());
    z_.next_out = reinterpret_cast<Bytef*>(out.data());
    z_.avail_out = static_cast<uInt>(out.size());
    const int code = deflate(&z_, Z_FINISH);
    out.resize(z_.total_out);
    if (code != Z_STREAM_END) return Error{"zip: deflate failed"};
    return out;
  }

 private:
  z_stream z_{};
  bool ready_ = false;
};

// What the central directory repeats about an entry.
struct Written {
  std::uint16_t version_needed, flags, method;
  std::uint32_t crc, stored_size, size, offset, mode;
};

// The fields that the local and the central header share, from "version needed" on.
void PutCommon(std::string& out, const Written& w, std::string_view name) {
  Put16(out, w.version_needed);
  Put16(out, w.flags);
  Put16(out, w.method);
  Put16(out, kDosTime);
  Put16(out, kDosDate);
  Put32(out, w.crc);
  Put32(out, w.stored_size);
  Put32(out, w.size);
  Put16(out, static_cast<std::uint16_t>(name.size()));
  Put16(out, 0);  // no extra fields
}

Result<Written> AddEntry(std::string& out, const ZipEntry& entry, Deflater& deflater) {
  const bool deflated = entry.method == ZipMethod::kDeflated;
  Result<std::string> deflate_data = deflated ? deflater.Deflate(entry.content) : Result<std::string>(std::string());
  if (!deflate_data) return deflate_data.AsError();
  const std::string& data = deflated ? *deflate_data : entry.content;
  // Checked before the casts below, because the entry's offset and stored size must fit in 32
  // bits.
  if (out.size() > kMaxSize || data.size() > kMaxSize) return Error{"zip: archive larger than 4 GiB"};
  // CRC and size describe the uncompressed content, and the stored size the bytes actually
  // written. Version 2.0 is needed for deflate and 1.0 for stored data.
  const Written w{
      .version_needed = static_cast<std::uint16_t>(deflated ? 20 : 10),
      .flags = IsAscii(entry.name) ? std::uint16_t{0} : kUtf8Name,
      .method = static_cast<std::uint16_t>(deflated ? Z_DEFLATED : 0),
      .crc = static_cast<std::uint32_t>(
          crc32(0, reinterpret_cast<const Bytef*>(entry.content.data()), static_cast<uInt>(entry.content.size()))),
      .stored_size = static_cast<std::uint32_t>(data.size()),
      .size = static_cast<std::uint32_t>(entry.content.size()),
      .offset = static_cast<std::uint32_t>(out.size()),
      .mode = kUnixRegularFile | (entry.mode & 07777),
  };
  Put32(out, kLocalHeader);
  PutCommon(out, w, entry.name);
  out += entry.name;
  out += data;
  return w;
}

void PutCentralHeader(std::string& out, const Written& w, std::string_view name) {
  Put32(out, kCentralHeader);
  Put16(out, kMadeByUnix);
  PutCommon(out, w, name);
  Put16(out, 0);  // no comment
  Put16(out, 0);  // disk 0
  Put16(out, 0);  // no internal attributes
  // The Unix mode goes into the high 16 bits of the external attributes, where Unix unpackers read
  // it.
  Put32(out, w.mode << 16);
  Put32(out, w.offset);
  out += name;
}

}  // namespace

Result<std::string> MakeZip(const std::vector<ZipEntry>& entries) {
  if (entries.size() > kMaxEntries) return Error{"zip: more than 65535 entries"};
  std::set<std::string_view> names;
  for (const ZipEntry& entry : entries) {
    if (!ValidName(entry.name)) return Error{"zip: invalid entry name \"" + entry.name + "\""};
    if (entry.content.size() > kMaxSize) return Error{"zip: entry " + entry.name + " larger than 4 GiB"};
    if (!names.insert(entry.name).second) return Error{"zip: entry name \"" + entry.name + "\" given twice"};
  }
  std::string out;
  std::vector<Written> written;
  Deflater deflater;
  for (const ZipEntry& entry : entries) {
    Result<Written> w = AddEntry(out, entry, deflater);
    if (!w) return w.AsError();
    written.push_back(*w);
  }
  const size_t directory_start = out.size();
  // The central directory repeats each entry's fields from its Written record, in the same order
  // as the local headers.
  for (size_t i = 0; i < entries.size(); ++i) PutCentralHeader(out, written[i], entries[i].name);
  // The directory's start and size must also fit the 32-bit fields of the end record.
  if (out.size() > kMaxSize) return Error{"zip: archive larger than 4 GiB"};
  const size_t directory_size = out.size() - directory_start;
  Put32(out, kEndOfCentralDirectory);
  Put16(out, 0);  // this disk
  Put16(out, 0);  // the disk where the directory starts
  Put16(out, static_cast<std::uint16_t>(entries.size()));
  Put16(out, static_cast<std::uint16_t>(entries.size()));
  Put32(out, static_cast<std::uint32_t>(directory_size));
  Put32(out, static_cast<std::uint32_t>(directory_start));
  Put16(out, 0);  // no comment
  return out;
}

}  // namespace brenlo
