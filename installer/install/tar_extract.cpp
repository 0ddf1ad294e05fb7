/*
 * Unpacks a gzip-compressed tar held in memory, using libarchive, into a folder held open as a
 * descriptor. ExtractTarGz opens and checks the target folder, then ExtractTarGzInto reads the
 * archive entry by entry. Each path is cleaned and split, and only regular files and folders are
 * created, through OpenFoldersBelow relative to that descriptor. Other entry types, hard links and
 * names starting with ".." are passed over.
 */
#include "install/tar_extract.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "common/files.h"
#include "install/private_folder.h"

namespace brenlo::install {
namespace {

// Reads errno, so it must be called straight after the failing call.
std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

// Opens the target folder itself: created when missing, refused when it is a link or
// belongs to somebody else.
Result<UniqueFd> OpenTarget(const std::string& target) {
  Result<UniqueFd> dir = MakeFoldersNoFollow(target);
  if (!dir) return Error{"mkdir " + target + ": " + dir.error()};
  struct stat st {};
  if (::fstat(dir->get(), &st) != 0) return Error{Errno("stat " + target)};
  if (st.st_uid != ::geteuid()) return Error{"unsafe target folder " + target + ": owned by another user"};
  return dir;
}

Status ExtractFile(archive* in, int root, const std::vector<std::string>& parts, unsigned mode,
                   const std::string& shown) {
  // Opens every part but the last as folders. parts is never empty here because Skipped refuses
  // that case.
  Result<UniqueFd> parent = OpenFoldersBelow(root, parts, parts.size() - 1, shown);
  if (!parent) return parent.AsError();
  // Permission bits only: an archive cannot make a setuid program appear.
  UniqueFd file(::openat(parent->get(), parts.back().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                         (mode & 0777) | 0644));
  if (!file.valid()) return Error{Errno("open " + shown)};
  // openat's mode applies only to a newly created file and is narrowed by the umask, so fchmod
  // also sets the bits on an existing file. The | 0644 always leaves the owner write access and
  // everyone read access.
  if (::fchmod(file.get(), (mode & 0777) | 0644) != 0) return Error{Errno("chmod " + shown)};
  const void* block = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  for (;;) {
    const int r = archive_read_data_block(in, &block, &size, &offset);
    if (r == ARCHIVE_EOF) return Status::Ok();
    if (r != ARCHIVE_OK) return Error{"read " + shown + ": " + archive_error_string(in)};
    // Each block carries its own offset. Seeking to it puts the data in place even when blocks are
    // not contiguous, as in sparse entries.
    if (::lseek(file.get(), offset, SEEK_SET) < 0) return Error{Errno("seek " + shown)};
    if (Status w = WriteAll(file.get(), std::string_view(static_cast<const char*>(block), size)); !w) {
      return Error{shown + ": " + w.error()};
    }
  }
}

bool Skipped(const std::vector<std::string>& parts) {
  return parts.empty() || parts.back() == "PLACEHOLDER" || parts.back() == ".gitkeep";
}

struct ArchiveFree {
  void operator()(archive* a) const { archive_read_free(a); }
};

}  // namespace

Status ExtractTarGzInto(std::string_view bytes, int folder, const std::string& target) {
  // Checks the two gzip magic bytes before handing the data to libarchive.
  if (bytes.size() < 2 || static_cast<unsigned char>(bytes[0]) != 0x1f || static_cast<unsigned char>(bytes[1]) != 0x8b) {
    return Error{"gzip reader: gzip: invalid header"};
  }
  std::unique_ptr<archive, ArchiveFree> in(archive_read_new());
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  if (archive_read_open_memory(in.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
    return Error{std::string("gzip reader: ") + archive_error_string(in.get())};
  }
  for (;;) {
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) return Status::Ok();
    // ARCHIVE_WARN still gives a usable header, so only worse results stop the extraction.
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return Error{std::string("tar next: ") + archive_error_string(in.get())};

    const std::string name = CleanPath(archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "");
    const std::vector<std::string> parts = SplitPath(name);
    if (name.rfind("..", 0) == 0 || Skipped(parts)) continue;
    const std::string shown = target + "/" + name;
    // Hard links report the type of what they point at: they are links all the same.
    if (archive_entry_hardlink(entry) != nullptr) continue;
    const mode_t type = archive_entry_filetype(entry);
    if (type == AE_IFREG) {
      if (Status s = ExtractFile(in.get(), folder, parts, archive_entry_perm(entry), shown); !s) return s;
    } else if (type == AE_IFDIR) {
      // A folder entry creates every part of its path, its own name included.
      Result<UniqueFd> dir = OpenFoldersBelow(folder, parts, parts.size(), shown);
      if (!dir) return dir.AsError();
    }
  }
}

Status ExtractTarGz(std::string_view bytes, const std::string& target) {
  Result<UniqueFd> root = OpenTarget(target);
  if (!root) return root.AsError();
  return ExtractTarGzInto(bytes, root->get(), target);
}

}  // namespace brenlo::install
