// The ZIP writer, checked by the readers an operator uses: Python's zipfile and unzip.
#include <gtest/gtest.h>

#include <cstdlib>

#include "common/zip_writer.h"
#include "unit/engine/test_util.h"

namespace brenlo {
namespace {

using install::testing::RunShell;
using install::testing::TempDir;
using install::testing::WriteFile;

// Lists every entry as Python's zipfile reads it, one line each:
// name|method|time|mode|crc ok|content as hex.
constexpr const char* kListWithPython = R"(
import sys, zipfile, zlib
with zipfile.ZipFile(sys.argv[1]) as z:
    assert z.testzip() is None
    for i in z.infolist():
        data = z.read(i)
        print('|'.join([i.filename, str(i.compress_type), '%d-%d-%d %d:%d:%d' % i.date_time,
                        oct(i.external_attr >> 16), str(zlib.crc32(data) == i.CRC), data.hex()]))
)";

// Runs the command inside the folder.
install::testing::ShellRun RunIn(const TempDir& dir, const std::string& command) {
  return RunShell(dir.path(), "cd '" + dir.path() + "' && " + command, {std::string("PATH=") + std::getenv("PATH")});
}

std::string Hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) out += {digits[c >> 4], digits[c & 15]};
  return out;
}

TEST(ZipWriter, ReadersAcceptTheArchiveAndSeeTheEntriesInOrder) {
  std::string binary;
  for (int i = 0; i < 70000; ++i) binary += static_cast<char>((i * 7919) % 251);
  const std::vector<ZipEntry> entries = {
      {"report.txt", "Отчёт об установке\n", ZipMethod::kDeflated},
      {"clients/alice.conf", "[Interface]\nPrivateKey = x\n", ZipMethod::kStored, 0600},
      {"clients/empty.txt", "", ZipMethod::kDeflated},
      {"клиенты/qr.bin", binary, ZipMethod::kDeflated, 0755},
      {"a-first-after-all", "order is kept", ZipMethod::kStored},
  };
  Result<std::string> zip = MakeZip(entries);
  ASSERT_TRUE(zip.ok()) << zip.error();
  TempDir dir;
  WriteFile(dir / "out.zip", *zip);
  WriteFile(dir / "list.py", kListWithPython);

  install::testing::ShellRun python = RunIn(dir, "python3 list.py out.zip");
  ASSERT_EQ(python.status, "") << python.output;
  std::string want;
  for (const ZipEntry& e : entries) {
    want += e.name + "|" + (e.method == ZipMethod::kStored ? "0" : "8") + "|1980-1-1 0:0:0|" +
            (e.mode == 0644 ? "0o100644" : e.mode == 0600 ? "0o100600" : "0o100755") + "|True|" + Hex(e.content) + "\n";
  }
  EXPECT_EQ(python.output, want);

  install::testing::ShellRun unzip = RunIn(dir, "unzip -t out.zip");
  EXPECT_EQ(unzip.status, "") << unzip.output;
  EXPECT_NE(unzip.output.find("No errors detected in compressed data of out.zip."), std::string::npos)
      << unzip.output;
  // Deflating shrinks repetitive content; stored content stays as it is.
  EXPECT_LT(zip->size(), binary.size() / 2);
  EXPECT_NE(zip->find("order is kept"), std::string::npos);
}

TEST(ZipWriter, TheSameEntriesGiveTheSameBytes) {
  const std::vector<ZipEntry> entries = {{"a.txt", "alpha"}, {"b/c.txt", "gamma", ZipMethod::kStored}};
  Result<std::string> first = MakeZip(entries);
  Result<std::string> second = MakeZip(entries);
  ASSERT_TRUE(first.ok() && second.ok());
  EXPECT_EQ(*first, *second);
  Result<std::string> reordered = MakeZip({entries[1], entries[0]});
  ASSERT_TRUE(reordered.ok());
  EXPECT_NE(*first, *reordered);
}

TEST(ZipWriter, AnEmptyListGivesAnEmptyArchive) {
  Result<std::string> zip = MakeZip({});
  ASSERT_TRUE(zip.ok()) << zip.error();
  TempDir dir;
  WriteFile(dir / "empty.zip", *zip);
  WriteFile(dir / "list.py", kListWithPython);
  install::testing::ShellRun python = RunIn(dir, "python3 list.py empty.zip");
  EXPECT_EQ(python.status, "") << python.output;
  EXPECT_EQ(python.output, "");
}

TEST(ZipWriter, RefusesNamesThatLeaveTheArchiveOrRepeat) {
  const std::vector<std::string> bad = {
      "",     "/etc/passwd", "../up.txt", "a/../../b", "a//b", "./a", "a/.", "folder/",
      "a\\b", "tab\there",  std::string("nul\0x", 5), std::string(70000, 'n'),
  };
  for (const std::string& name : bad) {
    Result<std::string> zip = MakeZip({{name, "x"}});
    ASSERT_FALSE(zip.ok()) << name;
    EXPECT_EQ(zip.error(), "zip: invalid entry name \"" + name + "\"");
  }
  Result<std::string> twice = MakeZip({{"same.txt", "1"}, {"other.txt", "2"}, {"same.txt", "3"}});
  ASSERT_FALSE(twice.ok());
  EXPECT_EQ(twice.error(), "zip: entry name \"same.txt\" given twice");
}

}  // namespace
}  // namespace brenlo
