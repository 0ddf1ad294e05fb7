// Helpers of the payload tests: a folder's files, an archive's files and entries.
#pragma once

#include <archive.h>
#include <archive_entry.h>

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "install/tar_extract.h"
#include "unit/engine/test_util.h"

namespace brenlo::payloads::testing {

using install::testing::TempDir;

// Path below the folder -> content.
using Files = std::map<std::string, std::string>;

// The regular files below a folder, leaving out the .gitkeep and PLACEHOLDER markers.
inline Files FolderFiles(const std::string& root) {
  Files files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    const std::string last = entry.path().filename().string();
    if (!entry.is_regular_file() || last == ".gitkeep" || last == "PLACEHOLDER") continue;
    files[std::filesystem::relative(entry.path(), root).string()] = install::testing::ReadFile(entry.path().string());
  }
  return files;
}

// The files an archive unpacks to with the installer's own unpacker.
inline Result<Files> Unpack(std::string_view archive) {
  TempDir dir;
  const std::string target = dir / "out";
  if (Status s = install::ExtractTarGz(archive, target); !s) return s.AsError();
  return FolderFiles(target);
}

struct TarEntry {
  std::string name;
  long long mtime;
  long long uid, gid;
  std::string uname, gname;
  unsigned mode;
};

// The entries of a gzip tar archive in the order they are stored.
inline Result<std::vector<TarEntry>> ListEntries(std::string_view archive) {
  struct archive* a = archive_read_new();
  archive_read_support_filter_gzip(a);
  archive_read_support_format_tar(a);
  std::vector<TarEntry> entries;
  Status status;
  if (archive_read_open_memory(a, archive.data(), archive.size()) != ARCHIVE_OK) {
    status = Error{archive_error_string(a)};
  } else {
    struct archive_entry* e = nullptr;
    int r;
    while ((r = archive_read_next_header(a, &e)) == ARCHIVE_OK) {
      const char* uname = archive_entry_uname(e);
      const char* gname = archive_entry_gname(e);
      entries.push_back({archive_entry_pathname(e), static_cast<long long>(archive_entry_mtime(e)),
                         archive_entry_uid(e), archive_entry_gid(e), uname ? uname : "", gname ? gname : "",
                         static_cast<unsigned>(archive_entry_perm(e))});
    }
    if (r != ARCHIVE_EOF) status = Error{archive_error_string(a)};
  }
  archive_read_free(a);
  if (!status) return status.AsError();
  return entries;
}

}  // namespace brenlo::payloads::testing
