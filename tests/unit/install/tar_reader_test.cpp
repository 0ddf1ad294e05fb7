// Reading tar.gz archives as the common writers make them, and refusing damaged ones.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>

#include "install/tar_reader.h"

namespace brenlo::install {
namespace {

// One archive entry as the tests write it and read it back. Type defaults to a regular file and
// mode to 0644. ReadAll fills content only for files.
struct Item {
  std::string path;
  TarType type = TarType::kFile;
  unsigned mode = 0644;
  std::string content;
  std::string link;
};

using SetFormat = int (*)(archive*);

// An uncompressed tar archive in one of libarchive's formats.
std::string MakeTar(SetFormat format, const std::vector<Item>& items) {
  std::string out;
  // bytes_in_last_block of 1 stops libarchive from padding the last block to a full 10240-byte
  // record, so the output ends right after the end-of-archive blocks.
  archive* a = archive_write_new();
  format(a);
  archive_write_set_bytes_in_last_block(a, 1);
  // The write callback appends each block to out and reports all n bytes as written. The open and
  // close callbacks are null.
  archive_write_open(
      a, &out, nullptr,
      [](archive*, void* data, const void* buf, size_t n) -> la_ssize_t {
        static_cast<std::string*>(data)->append(static_cast<const char*>(buf), n);
        return static_cast<la_ssize_t>(n);
      },
      nullptr);
  for (const Item& item : items) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, item.path.c_str());
    archive_entry_set_perm(entry, item.mode);
    // A hard link gets AE_IFREG from this ternary; the hard-link target set below is what marks it
    // as a link.
    archive_entry_set_filetype(entry, item.type == TarType::kFolder ? AE_IFDIR
                                      : item.type == TarType::kSymlink ? AE_IFLNK : AE_IFREG);
    if (item.type == TarType::kSymlink) archive_entry_set_symlink(entry, item.link.c_str());
    if (item.type == TarType::kHardLink) archive_entry_set_hardlink(entry, item.link.c_str());
    // Size is taken from content for every type, so folders and links are written with size zero.
    archive_entry_set_size(entry, static_cast<la_int64_t>(item.content.size()));
    // A header the format cannot hold fails the test, with the entry's path and libarchive's
    // message.
    EXPECT_EQ(archive_write_header(a, entry), ARCHIVE_OK) << item.path << ": " << archive_error_string(a);
    archive_write_data(a, item.content.data(), item.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

std::string Gzip(const std::string& raw) {
  z_stream z{};
  // windowBits of 16 + MAX_WBITS makes zlib wrap the deflate data in a gzip header and trailer
  // instead of a zlib wrapper.
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // deflateBound plus slack lets the single Z_FINISH call write all output. The string is then
  // trimmed to total_out.
  std::string out(deflateBound(&z, raw.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
  z.avail_in = static_cast<uInt>(raw.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// A single header block with a correct checksum, for the layouts writers do not make.
std::string Header(const std::string& name, char flag, size_t size) {
  // ustar layout: name at 0 (at most 100 bytes, longer names are cut), octal mode at 100, octal
  // size at 124 in 11 digits, type flag at 156, and the "ustar" magic with version "00" at 257.
  std::string block(512, '\0');
  std::memcpy(block.data(), name.data(), std::min<size_t>(name.size(), 100));
  std::snprintf(block.data() + 100, 8, "%07o", 0644);
  std::snprintf(block.data() + 124, 12, "%011zo", size);
  block[156] = flag;
  std::memcpy(block.data() + 257, "ustar\0" "00", 8);
  // While summing, the checksum field counts as eight spaces. It then gets six octal digits and a
  // NUL, and its eighth byte stays a space.
  std::memset(block.data() + 148, ' ', 8);
  unsigned sum = 0;
  for (unsigned char c : block) sum += c;
  std::snprintf(block.data() + 148, 8, "%06o", sum);
  return block;
}

// Zero-pads to the next multiple of 512: 10 bytes gain 502, 512 bytes gain none, and empty stays
// empty.
std::string Padded(const std::string& content) { return content + std::string((512 - content.size() % 512) % 512, '\0'); }

// Every entry with its content, or the first error.
Result<std::vector<Item>> ReadAll(std::string_view gz) {
  Result<TarReader> reader = TarReader::Open(gz);
  if (!reader) return reader.AsError();
  std::vector<Item> items;
  // Next gives an empty optional at the archive's end, which returns the items gathered so far.
  // The first error from Open, Next or ReadData ends the walk instead.
  for (;;) {
    Result<std::optional<TarEntry>> entry = reader->Next();
    if (!entry) return entry.AsError();
    if (!*entry) return items;
    Item item{(*entry)->path, (*entry)->type, (*entry)->mode, "", (*entry)->link};
    // Links' content is read only for files, as the unpacker does.
    char buf[1000];
    // ReadData returns 0 at the end of an entry's content. The 1300-byte file below arrives as
    // 1000 bytes, then 300.
    while (item.type == TarType::kFile) {
      Result<size_t> n = reader->ReadData(buf, sizeof buf);
      if (!n) return n.AsError();
      if (*n == 0) break;
      item.content.append(buf, *n);
    }
    items.push_back(item);
  }
}

// All five fields count, so a wrong mode, type or link target fails the EXPECT_EQ on vectors of
// Item.
bool operator==(const Item& a, const Item& b) {
  return a.path == b.path && a.type == b.type && a.mode == b.mode && a.content == b.content && a.link == b.link;
}

// gtest finds this by argument lookup when it prints a mismatch. Content and link are not printed.
void PrintTo(const Item& i, std::ostream* os) { *os << i.path << " type " << static_cast<int>(i.type) << " mode " << i.mode; }

TEST(TarReader, ReadsWhatTheCommonFormatsWrite) {
  // 60 + 1 + 60 = 121 characters, so any name under this folder overflows the 100-byte name field.
  const std::string long_dir = std::string(60, 'd') + "/" + std::string(60, 'e');
  std::string content;
  // 1300 bytes span three 512-byte blocks and need two reads of ReadAll's 1000-byte buffer.
  for (int i = 0; i < 1300; ++i) content += static_cast<char>('a' + i % 26);
  const std::vector<Item> plain = {
      {"folder/", TarType::kFolder, 0755},
      {"folder/file.txt", TarType::kFile, 0600, content},
      {"run.sh", TarType::kFile, 0755, "#!/bin/sh\n"},
      {"empty", TarType::kFile, 0644, ""},
      {"to-file", TarType::kSymlink, 0777, "", "folder/file.txt"},
      {"again", TarType::kHardLink, 0644, "", "run.sh"},
  };
  // gnu and pax can carry long paths and long link targets, so both kinds are added to the plain
  // set.
  std::vector<Item> with_long_names = plain;
  with_long_names.push_back({long_dir + "/" + std::string(90, 'f'), TarType::kFile, 0644, "deep"});
  with_long_names.push_back({"far", TarType::kSymlink, 0777, "", long_dir + "/" + std::string(90, 'l')});
  // The path is 121 + 1 + 90 = 212 bytes. The 121-byte folder fits the 155-byte prefix field and
  // the 90-byte leaf fits the name field.
  std::vector<Item> ustar_long = plain;  // ustar splits a long name at a slash, links stay short
  ustar_long.push_back({long_dir + "/" + std::string(90, 'f'), TarType::kFile, 0644, "deep"});

  struct Case {
    const char* name;
    SetFormat format;
    std::vector<Item> items;
  };
  // v7 gets only the plain entries, because it has no way to write a long name.
  const std::vector<Case> cases = {
      {"gnu", &archive_write_set_format_gnutar, with_long_names},
      {"pax", &archive_write_set_format_pax, with_long_names},
      {"pax restricted", &archive_write_set_format_pax_restricted, with_long_names},
      {"ustar", &archive_write_set_format_ustar, ustar_long},
      {"v7", &archive_write_set_format_v7tar, plain},
  };
  for (const Case& c : cases) {
    Result<std::vector<Item>> read = ReadAll(Gzip(MakeTar(c.format, c.items)));
    ASSERT_TRUE(read.ok()) << c.name << ": " << read.error();
    std::vector<Item> want = c.items;
    for (Item& item : want) {
      // Folders are stored with their slash; v7 has no folder type and keeps only it.
      if (item.type == TarType::kFolder && item.path.back() != '/') item.path += '/';
    }
    EXPECT_EQ(*read, want) << c.name;
  }
}

TEST(TarReader, EndsAndJoinsAsGzipAllows) {
  // ustar places a's header at 0, a's content at 512, b's header at 1024, b's content at 1536, and
  // the zero end blocks from 2048. So 700 falls inside a's content, and 4 * 512 stops just before
  // the end marker.
  const std::string tar = MakeTar(&archive_write_set_format_ustar, {{"a", TarType::kFile, 0644, "one"}, {"b", TarType::kFile, 0644, "two"}});
  const std::vector<Item> both = {{"a", TarType::kFile, 0644, "one"}, {"b", TarType::kFile, 0644, "two"}};
  // Two gzip members, split in the middle of an entry, read as one stream.
  Result<std::vector<Item>> joined = ReadAll(Gzip(tar.substr(0, 700)) + Gzip(tar.substr(700)));
  ASSERT_TRUE(joined.ok()) << joined.error();
  EXPECT_EQ(*joined, both);
  // Bytes after the gzip data that are not gzip are ignored.
  Result<std::vector<Item>> trailing = ReadAll(Gzip(tar) + "trailing garbage");
  ASSERT_TRUE(trailing.ok()) << trailing.error();
  EXPECT_EQ(*trailing, both);
  // Without the end marker the archive ends with its last whole entry.
  Result<std::vector<Item>> unmarked = ReadAll(Gzip(tar.substr(0, 4 * 512)));
  ASSERT_TRUE(unmarked.ok()) << unmarked.error();
  EXPECT_EQ(*unmarked, both);
  // A regular entry whose name ends in a slash is a folder in old archives.
  Result<std::vector<Item>> old_folder = ReadAll(Gzip(Header("old/", '0', 0)));
  ASSERT_TRUE(old_folder.ok()) << old_folder.error();
  // Flag '0' is a regular file, but the trailing slash makes the reader report a folder. Mode 0644
  // comes from Header.
  EXPECT_EQ(*old_folder, (std::vector<Item>{{"old/", TarType::kFolder, 0644}}));
}

TEST(TarReader, DamagedArchivesAreErrors) {
  // 2000 bytes of content take four blocks, so the entry runs from 0 to 512 + 2048 = 2560.
  const std::string tar = MakeTar(&archive_write_set_format_ustar, {{"a", TarType::kFile, 0644, std::string(2000, 'x')}});
  std::string bad_sum = tar;
  // Byte 10 lies in the name field, so the stored checksum no longer matches the header.
  bad_sum[10] = 'Z';
  // A pax record starts with its own decimal length. 99 is more than both the ten-byte record and
  // the 12-byte body declared in the header.
  std::string bad_pax = Header("././@PaxHeader", 'x', 12) + Padded("99 path=x\n") + Header("f", '0', 0);
  const std::string gz = Gzip(tar);
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;
  };
  // "corrupt" overwrites 40 bytes from offset 10, just past the fixed gzip header, so the damage
  // lands in the deflate data. 1024 keeps one of four content blocks. 100 stops inside the first
  // header. 2 << 20 declares a 2 MiB long name with no data behind it, so the error comes from the
  // size alone.
  const std::vector<Case> cases = {
      {"not gzip", "plain text", "gzip: invalid header"},
      {"cut in the middle of the compressed data", gz.substr(0, gz.size() / 2), "gzip: unexpected end of data"},
      {"corrupt compressed data", gz.substr(0, 10) + std::string(40, '\xff') + gz.substr(50), ""},
      {"cut inside an entry's content", Gzip(tar.substr(0, 1024)), "unexpected end of archive"},
      {"cut inside a header", Gzip(tar.substr(0, 100)), "unexpected end of archive"},
      {"wrong checksum", Gzip(bad_sum), "damaged header (checksum mismatch)"},
      {"bad pax record", Gzip(bad_pax), "damaged pax header"},
      {"sparse file", Gzip(Header("holes", 'S', 0)), "sparse entry holes is not supported"},
      {"oversized long name", Gzip(Header("././@LongLink", 'L', 2 << 20)), "oversized long name"},
  };
  for (const Case& c : cases) {
    Result<std::vector<Item>> read = ReadAll(c.bytes);
    ASSERT_FALSE(read.ok()) << c.name;
    // An empty expected message leaves the decompressor's wording open; only the "gzip: " prefix
    // of a gzip-level failure is checked.
    if (!c.error.empty()) EXPECT_EQ(read.error(), c.error) << c.name;
    else EXPECT_TRUE(read.error().starts_with("gzip: ")) << c.name << ": " << read.error();
  }
}

}  // namespace
}  // namespace brenlo::install
