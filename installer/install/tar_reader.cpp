#include "install/tar_reader.h"

#include <algorithm>
#include <array>

namespace brenlo::install {
namespace {

constexpr size_t kBlock = 512;
// Room for one GNU long name or one pax header; real ones are far smaller.
constexpr std::uint64_t kMaxMetadata = 1 << 20;

using Block = std::array<char, kBlock>;

// Offsets and lengths of the header fields that are read.
struct FieldPos {
  size_t offset, length;
};
constexpr FieldPos kName{0, 100}, kMode{100, 8}, kSize{124, 12}, kChecksum{148, 8}, kLinkName{157, 100},
    kMagic{257, 8}, kPrefix{345, 155};
constexpr size_t kTypeFlag = 156;

// A text field ends at its first NUL or at the field's end.
std::string Text(const Block& block, FieldPos f) {
  std::string_view field(block.data() + f.offset, f.length);
  return std::string(field.substr(0, field.find('\0')));
}

// A number field: octal digits between blanks and NULs, or, when the first byte has
// its high bit set, a big-endian binary number (GNU tar's form for large values).
std::optional<std::uint64_t> Number(const Block& block, FieldPos f) {
  const auto* p = reinterpret_cast<const unsigned char*>(block.data() + f.offset);
  std::uint64_t value = 0;
  if (p[0] & 0x80) {
    if (p[0] != 0x80) return std::nullopt;  // negative, or too large to be real
    for (size_t i = 1; i < f.length; ++i) {
      if (value >> 56) return std::nullopt;
      value = value << 8 | p[i];
    }
    return value;
  }
  size_t i = 0;
  while (i < f.length && p[i] == ' ') ++i;
  for (; i < f.length && p[i] >= '0' && p[i] <= '7'; ++i) {
    if (value >> 60) return std::nullopt;
    value = value * 8 + (p[i] - '0');
  }
  for (; i < f.length; ++i) {
    if (p[i] != ' ' && p[i] != '\0') return std::nullopt;
  }
  return value;
}

// The checksum counts the header's bytes with its own field read as blanks; old
// writers summed signed bytes, so either sum is accepted.
bool ChecksumMatches(const Block& block) {
  const std::optional<std::uint64_t> stored = Number(block, kChecksum);
  if (!stored) return false;
  std::int64_t unsigned_sum = 0, signed_sum = 0;
  for (size_t i = 0; i < kBlock; ++i) {
    const bool in_field = i >= kChecksum.offset && i < kChecksum.offset + kChecksum.length;
    const char c = in_field ? ' ' : block[i];
    unsigned_sum += static_cast<unsigned char>(c);
    signed_sum += static_cast<signed char>(c);
  }
  return static_cast<std::int64_t>(*stored) == unsigned_sum || static_cast<std::int64_t>(*stored) == signed_sum;
}

bool IsZero(const Block& block) {
  return std::all_of(block.begin(), block.end(), [](char c) { return c == '\0'; });
}

// The stored name: POSIX ustar splits a long one into prefix and name; GNU tar uses
// the prefix's room for other fields, and V7 headers have none.
std::string HeaderPath(const Block& block) {
  const std::string_view magic(block.data() + kMagic.offset, 6);
  const std::string name = Text(block, kName);
  if (magic != std::string_view("ustar\0", 6)) return name;
  const std::string prefix = Text(block, kPrefix);
  return prefix.empty() ? name : prefix + "/" + name;
}

TarType TypeOf(char flag, std::string_view path) {
  switch (flag) {
    case '0':
    case '\0':
    case '7':
      // Old archives mark a folder by the slash at the end of a file entry's name.
      return !path.empty() && path.back() == '/' ? TarType::kFolder : TarType::kFile;
    case '1':
      return TarType::kHardLink;
    case '2':
      return TarType::kSymlink;
    case '5':
    case 'D':  // GNU tar's folder with a listing of its content
      return TarType::kFolder;
    default:
      return TarType::kOther;
  }
}

// What the metadata entries before a header (pax records, GNU long names) change.
struct Overrides {
  std::optional<std::string> path, link;
  std::optional<std::uint64_t> size;
  bool sparse = false;
};

// pax records: "<length> <key>=<value>\n", the length counting the whole record.
Status ApplyPax(std::string_view records, Overrides& out) {
  while (!records.empty()) {
    const size_t blank = records.find(' ');
    std::uint64_t length = 0;
    if (blank == 0 || blank == std::string_view::npos) return Error{"damaged pax header"};
    for (char c : records.substr(0, blank)) {
      if (c < '0' || c > '9' || length > records.size()) return Error{"damaged pax header"};
      length = length * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (length <= blank + 1 || length > records.size() || records[length - 1] != '\n') {
      return Error{"damaged pax header"};
    }
    const std::string_view record = records.substr(blank + 1, length - blank - 2);
    records.remove_prefix(length);
    const size_t equals = record.find('=');
    if (equals == std::string_view::npos) return Error{"damaged pax header"};
    const std::string_view key = record.substr(0, equals), value = record.substr(equals + 1);
    if (key == "path") out.path = std::string(value);
    else if (key == "linkpath") out.link = std::string(value);
    else if (key.starts_with("GNU.sparse.")) out.sparse = true;
    else if (key == "size") {
      std::uint64_t size = 0;
      for (char c : value) {
        if (c < '0' || c > '9' || size >> 59) return Error{"damaged pax header"};
        size = size * 10 + static_cast<std::uint64_t>(c - '0');
      }
      out.size = size;
    }
  }
  return Status::Ok();
}

}  // namespace

Result<TarReader> TarReader::Open(std::string_view gzip_bytes) {
  Result<GzipStream> gzip = GzipStream::Open(gzip_bytes);
  if (!gzip) return gzip.AsError();
  return TarReader(std::move(*gzip));
}

Status TarReader::ReadExactly(char* out, size_t size) {
  Result<size_t> got = gzip_.Read(out, size);
  if (!got) return got.AsError();
  if (*got < size) return Error{"unexpected end of archive"};
  return Status::Ok();
}

Status TarReader::Skip(std::uint64_t size) {
  std::array<char, 16 * kBlock> scratch;
  while (size > 0) {
    const size_t piece = static_cast<size_t>(std::min<std::uint64_t>(size, scratch.size()));
    if (Status s = ReadExactly(scratch.data(), piece); !s) return s;
    size -= piece;
  }
  return Status::Ok();
}

Result<std::string> TarReader::ReadSmallContent(std::uint64_t size, std::string_view what) {
  if (size > kMaxMetadata) return Error{"oversized " + std::string(what)};
  std::string content(static_cast<size_t>(size), '\0');
  if (Status s = ReadExactly(content.data(), content.size()); !s) return s.AsError();
  if (Status s = Skip(padding_); !s) return s.AsError();
  data_left_ = padding_ = 0;
  return content;
}

Result<std::optional<TarEntry>> TarReader::Next() {
  Overrides pending;
  for (;;) {
    if (Status s = Skip(data_left_ + padding_); !s) return s.AsError();
    data_left_ = padding_ = 0;
    Block block;
    Result<size_t> got = gzip_.Read(block.data(), block.size());
    if (!got) return got.AsError();
    // Data that stops at a block boundary without the end marker ends there as well.
    if (*got == 0 || (*got == kBlock && IsZero(block))) return std::optional<TarEntry>();
    if (*got < kBlock) return Error{"unexpected end of archive"};
    if (!ChecksumMatches(block)) return Error{"damaged header (checksum mismatch)"};
    const std::optional<std::uint64_t> size = Number(block, kSize);
    if (!size) return Error{"damaged header (size)"};
    data_left_ = *size;
    padding_ = (kBlock - *size % kBlock) % kBlock;

    const char flag = block[kTypeFlag];
    if (flag == 'L' || flag == 'K' || flag == 'x' || flag == 'g') {
      Result<std::string> content = ReadSmallContent(*size, flag == 'x' || flag == 'g' ? "pax header" : "long name");
      if (!content) return content.AsError();
      const std::string text = content->substr(0, content->find('\0'));
      if (flag == 'L') pending.path = text;
      if (flag == 'K') pending.link = text;
      if (flag == 'x') {
        if (Status s = ApplyPax(*content, pending); !s) return s.AsError();
      }
      continue;  // global pax headers ('g') change nothing that is read here
    }
    if (pending.size) {
      data_left_ = *pending.size;
      padding_ = (kBlock - *pending.size % kBlock) % kBlock;
    }
    TarEntry entry;
    entry.path = pending.path ? *pending.path : HeaderPath(block);
    entry.link = pending.link ? *pending.link : Text(block, kLinkName);
    entry.type = TypeOf(flag, entry.path);
    entry.mode = static_cast<unsigned>(Number(block, kMode).value_or(0) & 07777);
    entry.size = data_left_;
    if (flag == 'S' || pending.sparse) return Error{"sparse entry " + entry.path + " is not supported"};
    return std::optional<TarEntry>(std::move(entry));
  }
}

Result<size_t> TarReader::ReadData(char* out, size_t size) {
  const size_t piece = static_cast<size_t>(std::min<std::uint64_t>(size, data_left_));
  if (piece == 0) return size_t{0};
  if (Status s = ReadExactly(out, piece); !s) return s.AsError();
  data_left_ -= piece;
  return piece;
}

}  // namespace brenlo::install
