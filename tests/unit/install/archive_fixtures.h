// Test helpers: gzip tar archives built in memory, and file contents and modes.
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace brenlo::install::testing_fixtures {

// One archive member as MakeTarGz writes it. type takes libarchive's AE_IF* values, and content is
// written only for a regular file whose link is empty.
struct Entry {
  std::string name;
  mode_t type = AE_IFREG;
  unsigned perm = 0644;
  std::string content;
  std::string link;  // symlink target or hardlink source
};

// Builds a gzip-compressed, restricted pax tar entirely in memory. The write callback appends each
// compressed block to out, so the returned string is the whole archive once archive_write_close
// has flushed it. The return codes of the libarchive calls are not checked.
inline std::string MakeTarGz(const std::vector<Entry>& entries) {
  std::string out;
  archive* a = archive_write_new();
  archive_write_add_filter_gzip(a);
  archive_write_set_format_pax_restricted(a);
  archive_write_open(
      a, &out, nullptr,
      [](archive*, void* data, const void* buf, size_t n) -> la_ssize_t {
        static_cast<std::string*>(data)->append(static_cast<const char*>(buf), n);
        return static_cast<la_ssize_t>(n);
      },
      nullptr);
  for (const auto& e : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, e.name.c_str());
    archive_entry_set_filetype(entry, e.type);
    archive_entry_set_perm(entry, e.perm);
    if (e.type == AE_IFLNK) archive_entry_set_symlink(entry, e.link.c_str());
    if (e.type == AE_IFREG && !e.link.empty()) archive_entry_set_hardlink(entry, e.link.c_str());
    // The size must match the data written below. Links and non-regular entries get 0, so {"hard",
    // AE_IFREG, 0644, "", "x/y"} records a hardlink to x/y with no body.
    archive_entry_set_size(entry, static_cast<la_int64_t>(e.type == AE_IFREG && e.link.empty() ? e.content.size() : 0));
    archive_write_header(a, entry);
    if (e.type == AE_IFREG && e.link.empty()) archive_write_data(a, e.content.data(), e.content.size());
    archive_entry_free(entry);
  }
  archive_write_close(a);
  archive_write_free(a);
  return out;
}

// An unopened stream copies nothing, so a missing file reads as "".
inline std::string Read(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// lstat reports a link itself, not its target. The mask 07777 keeps the permission bits plus the
// setuid, setgid and sticky bits. If lstat fails, the zeroed st gives 0.
inline unsigned Mode(const std::filesystem::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

}  // namespace brenlo::install::testing_fixtures
